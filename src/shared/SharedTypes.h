#pragma once

#include "VlError.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

// Where a log line comes from.
enum class TFdObj { FdFaceDriver, FdBd };

// Receives log lines of the terminal client and the callback server.
using TFdLogProc = std::function<void(TFdObj FdObj, const QString& Mes)>;

// Kind of terminal callback; each is the request path of the same name with a leading "/".
enum class TFdCallBackType { EventCallBack, IdentifyCallBack, ImgRegCallBack, DeviceHeartBeat, CardRegCallBack };

QString callBackTypeName(TFdCallBackType type);  // "EventCallBack", ...

// Called for every terminal callback; the lists live only during the call.
using TFdOnCallBack = std::function<void(TFdCallBackType CallBack, const QString& Ip, const QStringList& Data,
                                         const QStringList& Body)>;

// One terminal as the list shows it.
struct TDriverInfo {
    QString ip;
    QString faceCount;
    QString personCount;
    QString version;
    QString deviceKey;
    QString info;
    QString contrname;
    QString contrid;

    bool operator==(const TDriverInfo&) const = default;
};
using TDriverInfoList = QList<TDriverInfo>;

// A text that cannot be converted to what it is meant to fill (JSON into a record, a setting
// into its type). Reaches the user through the general error handler.
class EConvertError : public EVlError {
public:
    explicit EConvertError(const QString& message) : EVlError("EConvertError", message) {}
};

// Column numbers of the terminal list; every reader of the list addresses cells through it.
struct TGridCols {
    quint8 checkbox = 0;
    quint8 ip = 0;
    quint8 faceCount = 0;
    quint8 personCount = 0;
    quint8 version = 0;
    quint8 deviceKey = 0;
    quint8 contrname = 0;
    quint8 contrid = 0;
    quint8 info = 0;
};
