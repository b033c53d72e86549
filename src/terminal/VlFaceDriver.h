#pragma once

#include "CommandTable.h"
#include "Defaults.h"
#include "SharedTypes.h"
#include "VlFaceDriverApi.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

// The client of a face-recognition terminal's HTTP interface. Point it at a terminal with
// SetDrviverIp / SetDrviverPass, then call commands; each is one synchronous exchange that
// returns true when the terminal accepted it. A failure leaves its code in LastErrCode and
// sends one line to OnLog. Not for concurrent use: one instance per thread.
class TVlFaceDriver {
public:
    explicit TVlFaceDriver(qint32 Timeout);
    virtual ~TVlFaceDriver();
    TVlFaceDriver(const TVlFaceDriver&) = delete;
    TVlFaceDriver& operator=(const TVlFaceDriver&) = delete;

    // Properties.
    const TFdLogProc& OnLog() const { return FOnLog; }
    void SetOnLog(TFdLogProc proc) { FOnLog = std::move(proc); }
    QString LastErrCode() const { return FLastErrCode; }
    void SetLastErrCode(const QString& code) { FLastErrCode = code; }
    QString LastPersonName() const { return FLastPersonName; }
    void SetLastPersonName(const QString& name) { FLastPersonName = name; }
    QString DrviverIp() const;                 // the address without its port
    void SetDrviverIp(const QString& value);   // ":8090" appended when no port is given
    QString DrviverPass() const { return FPass; }
    void SetDrviverPass(const QString& pass) { FPass = pass; }
    bool CheckPhoto() const { return FCheckPhoto; }
    void SetCheckPhoto(bool check) { FCheckPhoto = check; }
    TAnsw_DeviceConfig& Config() { return *FConfig; }
    TAnsw_TempConfig& TempConfig() { return *FTempConfig; }

    // The address as stored, port included ("192.168.1.20:8090").
    QString Address() const { return FIp; }
    // The timeouts in force between commands.
    int ConnectTimeout() const;
    int ReadTimeout() const;

    QString GetErrStr(const QString& ErrCode) const;

    // Information and identity.
    bool GetDeviceInfo(TDriverInfo& DriverInfo);
    bool GetDeviceInfo(QString& DriverInfo);
    bool GetDeviceInfoAsJson(QString& Data);
    // Face terminals that the access-control server at ServIP knows (addresses and access-point
    // names); false on any failure of the server link.
    bool GetIpFromServerVl(const QString& ServIP, const QString& login, const QString& pass, QStringList& ListIp,
                           TDriverInfoList& DriverInfoList);
    bool RestartDevice();
    bool DeviceReset(bool FullReset);

    // Time.
    bool SetTime();
    bool DeviceSetTimeZone();

    // Network and password.
    bool SetNetInfo(bool isDHCPMod, const QString& ip, const QString& gateway, const QString& subnetMask);
    bool SetPassWord(const QString& newPass);
    bool SetFTP(const QString& username, const QString& password);

    // Recognition configuration.
    bool GetDeviceConfig();
    bool GetDeviceConfig(QString& Data);
    bool SetConfig();
    bool ConfigClear();
    bool TempConfigClear();
    bool SetTemperatureConfig();
    bool SetMaskConfig(bool MaskEn, bool SkipWithOutMask);

    // Hardware and screen.
    bool SetHardWareInterface(bool EnableTamper, quint8 Volume, quint8 Brightness);
    bool DeviceScreenSaverTime(quint8 TimeInMin, bool showTime, bool BlackScreen);
    bool SystemModeIcon(bool isShow);
    bool ChangeLogo(const QString& imgBase64);
    bool ChangeLogoFromFile(const QString& FileName);
    bool SetScreenImg(const QString& imgBase64);
    bool SetScreenImgFromFile(const QString& ImgFile);

    // Door, outputs, prompts, attendance.
    bool OpenDoorControl(quint8 ControlType, const QString& Content);
    bool Device_remotePrompt(const QString& text1, const QString& text2);
    bool SetAttendanceStatus(bool Enable, const QString& Conf);

    // Serial data and card reader.
    bool SendData(QByteArray& RxTxData);
    bool StartReadCardNo();
    bool StopReadCardNo();

    // Callback addresses and firmware.
    bool SetIdentifyCallBack(const QString& Server, bool base64Enable, quint16 Port);
    bool SetImgRegCallBack(const QString& Server, bool base64Enable, quint16 Port);
    bool SetDeviceHeartBeat(const QString& Server, quint16 Port);
    bool SetEventCallBack(const QString& Server, quint16 Port);
    bool SetCardRegCallBack(const QString& Server, quint16 Port);
    bool SetQRCodeCallback(const QString& Server, quint16 Port);
    bool GetCallBack(QString& Data);
    bool DeviceUpgrade(const QString& FW, const QString& Host, quint16 Port);

    // Persons.
    bool PersonCreate(TAnsw_Person& Person);
    bool PersonFind(const QString& Id, std::unique_ptr<TAnsw_FindPerson_>& Persons);
    bool PersonDelete(const QString& Id);

    // Faces.
    bool Face(const QString& PersonId, const QString& imgBase64, bool isEasyWay);
    bool FaceFromFile(const QString& PersonId, const QString& ImgFile, bool isEasyWay);
    bool FaceFromBytes(const QString& PersonId, const QByteArray& Photo);
    bool FaceDeletePerson(const QString& PersonId);
    bool face_takeImg(const QString& PersonId);

    // Photo comparison: Data receives the similarity as an integer percentage.
    bool PhotoComparison(const QString& img1_B64, const QString& img2_B64, qint64& Data);
    bool PhotoComparisonFromFile(const QString& ImgFile1, const QString& ImgFile2, qint64& Data);
    static qint64 ScoreToPercent(const QString& score);

    // Recognition records. A null QDateTime stands for "no bound".
    bool FindRecords(const QString& PersonId, const QDateTime& startTime, const QDateTime& endTime,
                     std::unique_ptr<TAnsw_FindRecords>& Logs);
    bool DeleteRecord();
    bool DeleteRecordsByUnixTime(const QString& PersonId, qint64 startTime, qint64 endTime);
    // Deletes the records the terminal counts, page by page. Logs gets the first answer; the
    // result is its total when every counted record went, else the number deleted, and -1
    // when the first search failed.
    qint32 LogProcess(std::unique_ptr<TAnsw_FindRecords>& Logs);

protected:
    // One row of the command table: Params are "name=value" lines sent after "pass" in order.
    // The answer's "data" member, when there is one, comes back in Data as JSON text.
    bool DoRequest(TVlCommand command, const QStringList& Params, QString& Data);
    bool DoRequest(TVlCommand command, const QStringList& Params = {});
    // How a terminal's answer (HTTP status and body) reads: true when the command was
    // accepted, with the answer's "data" member in Data; otherwise LastErrCode and the log say
    // why. A body that is not a JSON object raises EConvertError. No socket involved.
    bool TakeAnswer(int status, const QString& body, QString& Data);
    void WriteLog(TFdObj FdObj, const QString& Mes);

private:
    struct Http;
    std::unique_ptr<Http> FRESTClient;  // base URL, method, form parameters, timeouts, last answer
    TFdLogProc FOnLog;
    QString FIp;
    QString FPass = vldefaults::terminalPassword();
    std::unique_ptr<TAnsw_DeviceConfig> FConfig;
    std::unique_ptr<TAnsw_TempConfig> FTempConfig;
    QString FLastErrCode;
    QString FLastPersonName;
    bool FCheckPhoto = false;
    qint32 FRESTRequestTimeoutTemp = 0;
    qint32 FRespTimeoutTemp = 0;
};
