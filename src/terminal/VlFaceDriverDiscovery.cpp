#include "VlFaceDriver.h"

#include "Discovery.h"

// Discovery needs none of the client's state; the member keeps the client's interface whole.
bool TVlFaceDriver::GetIpFromServerVl(const QString& ServIP, const QString& login, const QString& pass,
                                      QStringList& ListIp, TDriverInfoList& DriverInfoList)
{
    return serverlink::GetIpFromServerVl(ServIP, login, pass, ListIp, DriverInfoList);
}
