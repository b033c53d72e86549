/*
 * Holds the single table of terminal commands and the lookups over it. Each row pairs a command
 * with its path, its HTTP method, the form field names sent after "pass" and two optional
 * timeouts. The table is built on the first call and kept until the program ends, so the reference
 * and the row pointers the lookups return stay valid throughout. Every one of the 41 commands has
 * exactly one row, and no two rows share a path. Both lookups walk the rows from the top and give
 * nullptr when nothing matches.
 */
#include "CommandTable.h"

namespace {
// Builds a field list from literals; Latin-1 is enough because every name here is plain ASCII.
QStringList f(std::initializer_list<const char*> names)
{
    QStringList list;
    for (const char* n : names)
        list << QString::fromLatin1(n);
    return list;
}
}  // namespace

const std::vector<TVlCommandRow>& commandTable()
{
    using C = TVlCommand;
    using M = TVlMethod;
    // A function-local static is initialised once and safely even with concurrent first calls. In
    // each row, {} means no field besides "pass", except for the temperature command, which sends
    // its record's members. The last two numbers are the connect and read timeouts in
    // milliseconds, where 0 keeps the instance's own. For example, StartReadCardNo uses 1000 ms to
    // connect and 4000 ms to read, SetNetInfo only shortens the connect timeout to 500 ms, and the
    // request core puts these in place for that one call.
    static const std::vector<TVlCommandRow> table = {
        {C::DeviceInformation, QStringLiteral("/device/information"), M::Get, {}, 0, 0},
        {C::RestartDevice, QStringLiteral("/restartDevice"), M::Post, {}, 0, 0},
        {C::DeviceReset, QStringLiteral("/device/reset"), M::Post, f({"delete"}), 0, 0},
        {C::PersonDelete, QStringLiteral("/person/delete"), M::Post, f({"id"}), 0, 0},
        {C::DeviceConfig, QStringLiteral("/device/config"), M::Get, {}, 0, 0},
        {C::SetTime, QStringLiteral("/setTime"), M::Post, f({"timestamp"}), 0, 0},
        {C::DeviceSetTimeZone, QStringLiteral("/device/setTimeZone"), M::Post, f({"timeZone"}), 0, 0},
        {C::DeviceScreenSaverTime, QStringLiteral("/device/screenSaverTime"), M::Put, f({"time", "showTime", "mode"}), 0, 0},
        {C::SetNetInfo, QStringLiteral("/setNetInfo"), M::Post, f({"isDHCPMod", "ip", "gateway", "subnetMask", "DNS"}), 500, 0},
        {C::PersonCreate, QStringLiteral("/person/create"), M::Post, f({"person"}), 0, 0},
        {C::PersonFind, QStringLiteral("/person/find"), M::Get, f({"id"}), 0, 0},
        {C::SetConfig, QStringLiteral("/setConfig"), M::Post, f({"config"}), 0, 0},
        {C::SetMaskConfig, QStringLiteral("/setMaskConfig"), M::Post, f({"isMaskOpen", "isMaskForceOpen", "isVoiceOpen", "voiceContext"}), 0, 0},
        {C::SetTemperatureConfig, QStringLiteral("/setTemperatureConfig"), M::Post, {}, 0, 0},
        {C::NewDeleteRecords, QStringLiteral("/newDeleteRecords"), M::Post, f({"personId", "startTime", "endTime", "model"}), 0, 0},
        {C::DeviceUpgrade, QStringLiteral("/device/upgrade"), M::Put, f({"url"}), 0, 0},
        {C::SetPassWord, QStringLiteral("/setPassWord"), M::Post, f({"oldPass", "newPass"}), 0, 0},
        {C::ChangeLogo, QStringLiteral("/changeLogo"), M::Post, f({"imgBase64"}), 0, 0},
        {C::SetHardWareInterface, QStringLiteral("/device/setHardWareInterface"), M::Post, f({"config"}), 0, 0},
        {C::SystemModeIcon, QStringLiteral("/device/systemModeIcon"), M::Put, f({"isShow"}), 0, 0},
        {C::SetIdentifyCallBack, QStringLiteral("/setIdentifyCallBack"), M::Post, f({"callbackUrl", "base64Enable"}), 0, 0},
        {C::SetImgRegCallBack, QStringLiteral("/setImgRegCallBack"), M::Post, f({"url", "base64Enable"}), 0, 0},
        {C::SetDeviceHeartBeat, QStringLiteral("/setDeviceHeartBeat"), M::Post, f({"url", "Interval"}), 0, 0},
        {C::EventCallBack, QStringLiteral("/eventCallBack"), M::Post, f({"callbackUrl"}), 0, 0},
        {C::SetCardRegCallBack, QStringLiteral("/setCardRegCallBack"), M::Post, f({"url"}), 0, 0},
        {C::DeviceCallback, QStringLiteral("/device/callback"), M::Get, {}, 0, 0},
        {C::SetFTP, QStringLiteral("/setFTP"), M::Post, f({"username", "password"}), 0, 0},
        {C::Face, QStringLiteral("/face"), M::Post, f({"personId", "faceId", "base64", "isEasyWay"}), 0, 0},
        {C::FaceDeletePerson, QStringLiteral("/face/deletePerson"), M::Post, f({"personId"}), 0, 0},
        {C::NewFindRecords, QStringLiteral("/newFindRecords"), M::Get, f({"personId", "startTime", "endTime", "order"}), 0, 0},
        {C::NewDeleteRecordsByUnixTime, QStringLiteral("/newDeleteRecordsByUnixTime"), M::Post, f({"personId", "startTime", "endTime", "model"}), 0, 0},
        {C::PhotoComparison, QStringLiteral("/photoComparison"), M::Post, f({"img1", "img2"}), 0, 0},
        {C::SetScreenImg, QStringLiteral("/device/setScreenImg"), M::Post, f({"imgBase64"}), 0, 0},
        {C::OpenDoorControl, QStringLiteral("/device/openDoorControl"), M::Post, f({"type", "content"}), 0, 0},
        {C::SetAttendanceStatus, QStringLiteral("/device/setAttendanceStatus"), M::Post, f({"config", "method", "keepActive", "enable"}), 0, 0},
        {C::SetQRCodeCallback, QStringLiteral("/device/setQRCodeCallback"), M::Post, f({"url"}), 0, 0},
        {C::FaceTakeImg, QStringLiteral("/face/takeImg"), M::Post, f({"personId"}), 0, 0},
        {C::RemotePrompt, QStringLiteral("/device/remotePrompt"), M::Post, f({"text1", "text2"}), 0, 0},
        {C::StartReadCardNo, QStringLiteral("/device/startReadCardNo"), M::Post, {}, 1000, 4000},
        {C::StopReadCardNo, QStringLiteral("/device/stopReadCardNo"), M::Post, {}, 1000, 0},
        {C::SendData, QStringLiteral("/device/sendData"), M::Post, f({"data"}), 1000, 0},
    };
    return table;
}

const TVlCommandRow* findCommand(TVlCommand command)
{
    // A linear search over the 41 rows; the cost is small, and the first match is the only one.
    for (const TVlCommandRow& row : commandTable())
        if (row.command == command)
            return &row;
    // Because every command has a row, this is reached only for a value outside the enumerators.
    return nullptr;
}

const TVlCommandRow* findCommandByPath(const QString& path)
{
    // Paths are compared exactly, letter case included and with no query string: "/person/delete"
    // finds PersonDelete, while "/Person/delete" or "/person/delete/" gives nullptr.
    for (const TVlCommandRow& row : commandTable())
        if (row.path == path)
            return &row;
    return nullptr;
}

QString methodName(TVlMethod method)
{
    // The names are the HTTP verbs in upper case, as they go on the request line.
    switch (method) {
    case TVlMethod::Get: return QStringLiteral("GET");
    case TVlMethod::Post: return QStringLiteral("POST");
    case TVlMethod::Put: return QStringLiteral("PUT");
    }
    // A value outside the three enumerators gives an empty text.
    return {};
}
