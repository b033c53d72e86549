/*
 * Turns a callback kind into its name, which is its request path without the leading slash.
 */
#include "SharedTypes.h"

QString callBackTypeName(TFdCallBackType type)
{
    switch (type) {
    case TFdCallBackType::EventCallBack: return QStringLiteral("EventCallBack");
    case TFdCallBackType::IdentifyCallBack: return QStringLiteral("IdentifyCallBack");
    case TFdCallBackType::ImgRegCallBack: return QStringLiteral("ImgRegCallBack");
    case TFdCallBackType::DeviceHeartBeat: return QStringLiteral("DeviceHeartBeat");
    case TFdCallBackType::CardRegCallBack: return QStringLiteral("CardRegCallBack");
    }
    // A value outside the five enumerators gives an empty text.
    return {};
}
