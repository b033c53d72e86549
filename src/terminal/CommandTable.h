#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The terminal's commands: one row per HTTP path. Operations name a command; the request
// core takes method, path and timeouts from its row.
enum class TVlCommand {
    DeviceInformation,
    RestartDevice,
    DeviceReset,
    PersonDelete,
    DeviceConfig,
    SetTime,
    DeviceSetTimeZone,
    DeviceScreenSaverTime,
    SetNetInfo,
    PersonCreate,
    PersonFind,
    SetConfig,
    SetMaskConfig,
    SetTemperatureConfig,
    NewDeleteRecords,
    DeviceUpgrade,
    SetPassWord,
    ChangeLogo,
    SetHardWareInterface,
    SystemModeIcon,
    SetIdentifyCallBack,
    SetImgRegCallBack,
    SetDeviceHeartBeat,
    EventCallBack,
    SetCardRegCallBack,
    DeviceCallback,
    SetFTP,
    Face,
    FaceDeletePerson,
    NewFindRecords,
    NewDeleteRecordsByUnixTime,
    PhotoComparison,
    SetScreenImg,
    OpenDoorControl,
    SetAttendanceStatus,
    SetQRCodeCallback,
    FaceTakeImg,
    RemotePrompt,
    StartReadCardNo,
    StopReadCardNo,
    SendData,
};

enum class TVlMethod { Get, Post, Put };

struct TVlCommandRow {
    TVlCommand command;
    QString path;          // "/person/delete"
    TVlMethod method;
    QStringList fields;    // form fields after "pass", in order; the temperature command
                           // sends one field per member of its record instead
    int connectTimeoutMs;  // 0: the instance's own
    int readTimeoutMs;     // 0: the instance's own
};

const std::vector<TVlCommandRow>& commandTable();
const TVlCommandRow* findCommand(TVlCommand command);  // nullptr: no row
const TVlCommandRow* findCommandByPath(const QString& path);
QString methodName(TVlMethod method);  // "GET", "POST", "PUT"
