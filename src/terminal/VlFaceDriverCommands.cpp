// The terminal's commands: each builds its form fields and hands them to DoRequest.

#include "VlFaceDriver.h"

#include "Base64Lines.h"
#include "DateTimeText.h"
#include "ImgFunctionLib.h"
#include "Platform.h"
#include "TransferLimits.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <initializer_list>

using C = TVlCommand;

namespace {

// "name=value" lines with the names of the command's row, so that the field names live in
// one place only.
QStringList fields(TVlCommand command, std::initializer_list<QString> values)
{
    QStringList lines;
    const TVlCommandRow* row = findCommand(command);
    if (!row)
        return lines;
    Q_ASSERT(row->fields.size() == qsizetype(values.size()));
    qsizetype i = 0;
    for (const QString& value : values)
        lines << row->fields.value(i++) + QLatin1Char('=') + value;
    return lines;
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// The terminal's two-valued settings travel as 1 and 2.
QString oneTwo(bool two) { return two ? QStringLiteral("2") : QStringLiteral("1"); }

// Where the terminal reports to: empty when no server is given, which switches the report off.
QString callbackUrl(const QString& server, quint16 port, const char* path)
{
    if (server.isEmpty())
        return {};
    return QStringLiteral("http://") + server + QLatin1Char(':') + QString::number(port) + QLatin1Char('/')
        + QLatin1String(path);
}

// A file to be sent, read whole only when it is a regular file within the upload cap (a
// device, a pipe or a file of gigabytes would otherwise be read into memory). A missing
// file fails silently, as callers expect; a refused one says why in the log.
bool readFile(const QString& fileName, QByteArray& bytes, const TFdLogProc& log)
{
    if (!QFileInfo::exists(fileName))
        return false;
    if (const QString problem = transferlimits::uploadFileProblem(fileName); !problem.isEmpty()) {
        if (log)
            log(TFdObj::FdFaceDriver, problem);
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.read(transferlimits::maxUploadFileBytes);
    return true;
}

// A member's JSON value as a form value: one surrounding pair of quotes dropped, the escapes
// of quote, backslash and control characters kept, other characters (Cyrillic) as they are.
QString formValueOfJson(const QString& json)
{
    QString v = json;
    if (v.startsWith(QLatin1Char('"'))) {
        v.remove(0, 1);
        if (v.endsWith(QLatin1Char('"')))
            v.chop(1);
    }
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v.at(i) != QLatin1Char('\\') || i + 1 >= v.size()) {
            out += v.at(i);
            continue;
        }
        if (v.at(i + 1) == QLatin1Char('u') && i + 5 < v.size()) {
            bool ok = false;
            const uint code = v.mid(i + 2, 4).toUInt(&ok, 16);
            if (ok && code > 127) {
                out += QChar(char16_t(code));
                i += 5;
                continue;
            }
        }
        out += v.at(i);
        out += v.at(i + 1);
        ++i;
    }
    return out;
}

// The text of a JSON string, so that escapes such as \r\n do not leave their letters behind;
// any other JSON text as it is.
QString jsonStringValue(const QString& json)
{
    const nlohmann::json value = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (!value.is_string())
        return json;
    const std::string& text = value.get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

// --- Information and identity ---

bool TVlFaceDriver::GetDeviceInfo(TDriverInfo& DriverInfo)
{
    QString data;
    if (!DoRequest(C::DeviceInformation, {}, data))
        return false;
    TAnsw_DeviceInfo info;
    info.SetAsJson(data);
    DriverInfo.ip = DrviverIp();
    DriverInfo.faceCount = QString::number(info.FaceCount());
    DriverInfo.personCount = QString::number(info.PersonCount());
    DriverInfo.version = info.Version();
    DriverInfo.deviceKey = info.DeviceKey();
    DriverInfo.info = QStringLiteral("Обновлено ") + currentDateTimeText();
    return true;
}

bool TVlFaceDriver::GetDeviceInfo(QString& DriverInfo)
{
    TDriverInfo info;
    if (!GetDeviceInfo(info)) {
        DriverInfo.clear();
        return false;
    }
    DriverInfo = QStringLiteral("ip=") + info.ip + QLatin1Char(' ') + info.version + QStringLiteral(" personCount=")
        + info.personCount + QStringLiteral(" faceCount=") + info.faceCount;
    return true;
}

bool TVlFaceDriver::GetDeviceInfoAsJson(QString& Data) { return DoRequest(C::DeviceInformation, {}, Data); }

bool TVlFaceDriver::RestartDevice() { return DoRequest(C::RestartDevice); }

bool TVlFaceDriver::DeviceReset(bool FullReset) { return DoRequest(C::DeviceReset, fields(C::DeviceReset, {boolText(FullReset)})); }

// --- Time ---

bool TVlFaceDriver::SetTime()
{
    // The terminal takes milliseconds but only whole seconds are meant.
    const qint64 secs = platform::currentDateTimeUtc().toSecsSinceEpoch();
    return DoRequest(C::SetTime, fields(C::SetTime, {QString::number(secs) + QStringLiteral("000")}));
}

bool TVlFaceDriver::DeviceSetTimeZone()
{
    // Whole hours only; the terminal has no notion of half-hour zones.
    const QString hours = QString::number(platform::standardBiasMinutes() / -60);
    QString zone = QStringLiteral("GMT");
    if (hours != QLatin1String("0"))
        zone += hours.startsWith(QLatin1Char('-')) ? hours : QLatin1Char('+') + hours;
    return DoRequest(C::DeviceSetTimeZone, fields(C::DeviceSetTimeZone, {zone}));
}

// --- Network and password ---

bool TVlFaceDriver::SetNetInfo(bool isDHCPMod, const QString& ip, const QString& gateway, const QString& subnetMask)
{
    // The gateway doubles as DNS server: the terminal's form has no field of its own for it.
    return DoRequest(C::SetNetInfo, fields(C::SetNetInfo, {oneTwo(!isDHCPMod), ip, gateway, subnetMask, gateway}));
}

bool TVlFaceDriver::SetPassWord(const QString& newPass)
{
    return DoRequest(C::SetPassWord, fields(C::SetPassWord, {FPass, newPass}));
}

bool TVlFaceDriver::SetFTP(const QString& username, const QString& password)
{
    return DoRequest(C::SetFTP, fields(C::SetFTP, {username, password}));
}

// --- Recognition configuration ---

bool TVlFaceDriver::GetDeviceConfig()
{
    QString data;
    if (!DoRequest(C::DeviceConfig, {}, data))
        return false;
    // Members the terminal does not report fall back to the defaults. Read into a fresh
    // record first so that an answer the record cannot take leaves the old one whole; the
    // record is then replaced in place so that references from Config() stay valid.
    TAnsw_DeviceConfig fresh;
    fresh.SetAsJson(data);
    *FConfig = fresh;
    return true;
}

bool TVlFaceDriver::GetDeviceConfig(QString& Data)
{
    QString data;
    if (!DoRequest(C::DeviceConfig, {}, data))
        return false;
    Data = data;
    // Merged over the record as it is; all or nothing, as above.
    TAnsw_DeviceConfig merged = *FConfig;
    merged.SetAsJson(data);
    *FConfig = merged;
    return true;
}

bool TVlFaceDriver::SetConfig() { return DoRequest(C::SetConfig, fields(C::SetConfig, {FConfig->AsJson()})); }

// Both clear in place: callers hold the references Config() and TempConfig() hand out.
bool TVlFaceDriver::ConfigClear()
{
    *FConfig = TAnsw_DeviceConfig();
    return true;
}

bool TVlFaceDriver::TempConfigClear()
{
    *FTempConfig = TAnsw_TempConfig();
    return true;
}

bool TVlFaceDriver::SetTemperatureConfig()
{
    QStringList params;
    for (const auto& [key, json] : FTempConfig->MemberTexts())
        params << key + QLatin1Char('=') + formValueOfJson(json);
    return DoRequest(C::SetTemperatureConfig, params);
}

bool TVlFaceDriver::SetMaskConfig(bool MaskEn, bool SkipWithOutMask)
{
    return DoRequest(C::SetMaskConfig,
                     fields(C::SetMaskConfig, {oneTwo(!MaskEn), oneTwo(SkipWithOutMask), QStringLiteral("2"), QString()}));
}

// --- Hardware and screen ---

bool TVlFaceDriver::SetHardWareInterface(bool EnableTamper, quint8 Volume, quint8 Brightness)
{
    const auto clamp = [](quint8 v) { return QString::number(std::clamp<int>(v, 1, 100)); };
    // The firmware parses this text itself and expects exactly this layout.
    const QString config = QStringLiteral("{\"antitamper\": %1,\"audioVolume\": %2,\"lightBrightness\": %3}")
                               .arg(oneTwo(EnableTamper), clamp(Volume), clamp(Brightness));
    return DoRequest(C::SetHardWareInterface, fields(C::SetHardWareInterface, {config}));
}

bool TVlFaceDriver::DeviceScreenSaverTime(quint8 TimeInMin, bool showTime, bool BlackScreen)
{
    return DoRequest(C::DeviceScreenSaverTime,
                     fields(C::DeviceScreenSaverTime, {QString::number(TimeInMin), oneTwo(!showTime), oneTwo(BlackScreen)}));
}

bool TVlFaceDriver::SystemModeIcon(bool isShow) { return DoRequest(C::SystemModeIcon, fields(C::SystemModeIcon, {boolText(isShow)})); }

bool TVlFaceDriver::ChangeLogo(const QString& imgBase64) { return DoRequest(C::ChangeLogo, fields(C::ChangeLogo, {imgBase64})); }

bool TVlFaceDriver::ChangeLogoFromFile(const QString& FileName)
{
    QByteArray bytes;
    return readFile(FileName, bytes, FOnLog) && ChangeLogo(base64Lines(bytes));
}

bool TVlFaceDriver::SetScreenImg(const QString& imgBase64) { return DoRequest(C::SetScreenImg, fields(C::SetScreenImg, {imgBase64})); }

bool TVlFaceDriver::SetScreenImgFromFile(const QString& ImgFile)
{
    QByteArray bytes;
    return readFile(ImgFile, bytes, FOnLog) && SetScreenImg(base64Lines(bytes));
}

// --- Door, outputs, prompts, attendance ---

bool TVlFaceDriver::OpenDoorControl(quint8 ControlType, const QString& Content)
{
    QString content = Content;
    if (ControlType == 3) {
        content = QStringLiteral("#26WG") + Content + QLatin1Char('#');
    } else if (ControlType == 4) {
        // Escaped by the JSON writer, so quotes or backslashes in the text cannot break the object.
        const nlohmann::json object = {{"displayModContent", Content.toStdString()}};
        const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        content = QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    return DoRequest(C::OpenDoorControl, fields(C::OpenDoorControl, {QString::number(ControlType), content}));
}

bool TVlFaceDriver::Device_remotePrompt(const QString& text1, const QString& text2)
{
    // Each line is sent only when given, so the terminal keeps the other one.
    const TVlCommandRow* row = findCommand(C::RemotePrompt);
    QStringList params;
    if (row && !text1.isEmpty())
        params << row->fields.value(0) + QLatin1Char('=') + text1;
    if (row && !text2.isEmpty())
        params << row->fields.value(1) + QLatin1Char('=') + text2;
    return DoRequest(C::RemotePrompt, params);
}

bool TVlFaceDriver::SetAttendanceStatus(bool Enable, const QString& Conf)
{
    const QString config = Conf.isEmpty() ? QStringLiteral(R"([{"id":1,"status":"Вход"},{"id":2,"status":"Выход"}])") : Conf;
    return DoRequest(C::SetAttendanceStatus, fields(C::SetAttendanceStatus, {config, QStringLiteral("1"), QStringLiteral("2"), oneTwo(Enable)}));
}

// --- Serial data and card reader ---

bool TVlFaceDriver::SendData(QByteArray& RxTxData)
{
    if (RxTxData.isEmpty())
        return false;
    QString data;  // stays null when the answer carries no data
    if (!DoRequest(C::SendData, fields(C::SendData, {base64Lines(RxTxData)}), data))
        return false;
    if (data.isNull())
        return true;
    // Only text is base64: null or a number would decode into bytes the port never sent.
    const nlohmann::json value = nlohmann::json::parse(data.toStdString(), nullptr, false);
    if (!value.is_discarded() && !value.is_string()) {
        FLastErrCode = QStringLiteral("-1");
        WriteLog(TFdObj::FdFaceDriver, FIp);
        return false;
    }
    RxTxData = base64Lenient(jsonStringValue(data));
    return true;
}

bool TVlFaceDriver::StartReadCardNo() { return DoRequest(C::StartReadCardNo); }

bool TVlFaceDriver::StopReadCardNo() { return DoRequest(C::StopReadCardNo); }

// --- Callback addresses and firmware ---

bool TVlFaceDriver::SetIdentifyCallBack(const QString& Server, bool base64Enable, quint16 Port)
{
    return DoRequest(C::SetIdentifyCallBack,
                     fields(C::SetIdentifyCallBack, {callbackUrl(Server, Port, "IdentifyCallBack"), oneTwo(base64Enable)}));
}

bool TVlFaceDriver::SetImgRegCallBack(const QString& Server, bool base64Enable, quint16 Port)
{
    return DoRequest(C::SetImgRegCallBack,
                     fields(C::SetImgRegCallBack, {callbackUrl(Server, Port, "ImgRegCallBack"), oneTwo(base64Enable)}));
}

bool TVlFaceDriver::SetDeviceHeartBeat(const QString& Server, quint16 Port)
{
    return DoRequest(C::SetDeviceHeartBeat,
                     fields(C::SetDeviceHeartBeat, {callbackUrl(Server, Port, "DeviceHeartBeat"), QStringLiteral("60")}));
}

bool TVlFaceDriver::SetEventCallBack(const QString& Server, quint16 Port)
{
    return DoRequest(C::EventCallBack, fields(C::EventCallBack, {callbackUrl(Server, Port, "EventCallBack")}));
}

bool TVlFaceDriver::SetCardRegCallBack(const QString& Server, quint16 Port)
{
    return DoRequest(C::SetCardRegCallBack, fields(C::SetCardRegCallBack, {callbackUrl(Server, Port, "CardRegCallBack")}));
}

bool TVlFaceDriver::SetQRCodeCallback(const QString& Server, quint16 Port)
{
    return DoRequest(C::SetQRCodeCallback, fields(C::SetQRCodeCallback, {callbackUrl(Server, Port, "QRCodeCallback")}));
}

bool TVlFaceDriver::GetCallBack(QString& Data) { return DoRequest(C::DeviceCallback, {}, Data); }

bool TVlFaceDriver::DeviceUpgrade(const QString& FW, const QString& Host, quint16 Port)
{
    // The terminal fetches this address as given: a blank, "#", "?" or "%" in the file name
    // would cut it or make it invalid.
    const QString url = QStringLiteral("http://") + Host + QLatin1Char(':') + QString::number(Port) + QStringLiteral("/GetFw/")
        + QString::fromLatin1(QUrl::toPercentEncoding(FW));
    return DoRequest(C::DeviceUpgrade, fields(C::DeviceUpgrade, {url}));
}

// --- Persons ---

bool TVlFaceDriver::PersonCreate(TAnsw_Person& Person)
{
    QString data;
    if (!DoRequest(C::PersonCreate, fields(C::PersonCreate, {Person.AsJson()}), data))
        return false;
    Person.SetAsJson(data);
    return true;
}

bool TVlFaceDriver::PersonFind(const QString& Id, std::unique_ptr<TAnsw_FindPerson_>& Persons)
{
    QString data;
    if (!DoRequest(C::PersonFind, fields(C::PersonFind, {Id}), data))
        return false;
    Persons = std::make_unique<TAnsw_FindPerson_>();
    Persons->SetAsJson(data);
    return true;
}

bool TVlFaceDriver::PersonDelete(const QString& Id)
{
    return DoRequest(C::PersonDelete, fields(C::PersonDelete, {Id.isEmpty() ? QStringLiteral("-1") : Id}));
}

// --- Faces ---

bool TVlFaceDriver::Face(const QString& PersonId, const QString& imgBase64, bool isEasyWay)
{
    return DoRequest(C::Face, fields(C::Face, {PersonId, QString(), imgBase64, boolText(isEasyWay)}));
}

bool TVlFaceDriver::FaceFromFile(const QString& PersonId, const QString& ImgFile, bool isEasyWay)
{
    QByteArray photo;
    if (!readFile(ImgFile, photo, FOnLog))
        return false;
    if (FCheckPhoto)
        PreparePhoto(photo);
    return Face(PersonId, base64Lines(photo), isEasyWay);
}

bool TVlFaceDriver::FaceFromBytes(const QString& PersonId, const QByteArray& Photo)
{
    if (Photo.isEmpty())
        return false;
    QByteArray photo = Photo;
    if (FCheckPhoto)
        PreparePhoto(photo);
    return Face(PersonId, base64Lines(photo), false);
}

bool TVlFaceDriver::FaceDeletePerson(const QString& PersonId)
{
    return DoRequest(C::FaceDeletePerson, fields(C::FaceDeletePerson, {PersonId}));
}

bool TVlFaceDriver::face_takeImg(const QString& PersonId)
{
    return DoRequest(C::FaceTakeImg, fields(C::FaceTakeImg, {PersonId}));
}

// --- Photo comparison ---

bool TVlFaceDriver::PhotoComparison(const QString& img1_B64, const QString& img2_B64, qint64& Data)
{
    Data = 0;
    QString score;
    if (!DoRequest(C::PhotoComparison, fields(C::PhotoComparison, {img1_B64, img2_B64}), score))
        return false;
    Data = ScoreToPercent(score);
    return true;
}

bool TVlFaceDriver::PhotoComparisonFromFile(const QString& ImgFile1, const QString& ImgFile2, qint64& Data)
{
    QByteArray photo1;
    QByteArray photo2;
    if (!readFile(ImgFile1, photo1, FOnLog) || !readFile(ImgFile2, photo2, FOnLog))
        return false;
    return PhotoComparison(base64Lines(photo1), base64Lines(photo2), Data);
}

qint64 TVlFaceDriver::ScoreToPercent(const QString& score)
{
    // The terminal writes the similarity as "0." and digits; the first two digits are the percentage.
    if (score.size() < 3)
        return 0;
    QString digits = score.mid(2);
    if (digits.size() == 1)
        digits += QLatin1Char('0');
    bool ok = false;
    const qint64 percent = digits.left(2).trimmed().toLongLong(&ok);
    return ok ? percent : 0;
}

// --- Recognition records ---

namespace {
QString recordTimeText(const QDateTime& t)
{
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("0");
}
QString personOrAll(const QString& personId) { return personId.isEmpty() ? QStringLiteral("-1") : personId; }
}  // namespace

bool TVlFaceDriver::FindRecords(const QString& PersonId, const QDateTime& startTime, const QDateTime& endTime,
                                std::unique_ptr<TAnsw_FindRecords>& Logs)
{
    QString data;
    const QStringList params = fields(C::NewFindRecords, {personOrAll(PersonId), recordTimeText(startTime),
                                                          recordTimeText(endTime), QStringLiteral("1")});
    if (!DoRequest(C::NewFindRecords, params, data))
        return false;
    Logs = std::make_unique<TAnsw_FindRecords>();
    Logs->SetAsJson(data);
    return true;
}

bool TVlFaceDriver::DeleteRecord()
{
    return DoRequest(C::NewDeleteRecords,
                     fields(C::NewDeleteRecords, {QStringLiteral("-1"), QStringLiteral("2000-01-01 00:00:00"),
                                                  QStringLiteral("3000-01-01 00:00:00"), QStringLiteral("-1")}));
}

bool TVlFaceDriver::DeleteRecordsByUnixTime(const QString& PersonId, qint64 startTime, qint64 endTime)
{
    return DoRequest(C::NewDeleteRecordsByUnixTime,
                     fields(C::NewDeleteRecordsByUnixTime, {personOrAll(PersonId), QString::number(startTime),
                                                            QString::number(endTime), QStringLiteral("-1")}));
}

qint32 TVlFaceDriver::LogProcess(std::unique_ptr<TAnsw_FindRecords>& Logs)
{
    if (!FindRecords(QString(), QDateTime(), QDateTime(), Logs))
        return -1;
    const qint32 total = Logs->PageInfo().Total();
    if (total <= 0)
        return total;
    // An answer lists one page of the records, oldest first. Deleting up to the newest listed
    // record removes that page, and the next search lists the following one. Only the records
    // counted at the start are handled, so records made meanwhile cannot keep this going.
    qint32 handled = 0;
    qint64 deletedUpTo = 0;
    const TAnsw_FindRecords* page = Logs.get();
    std::unique_ptr<TAnsw_FindRecords> next;
    for (;;) {
        const auto& records = page->Records();
        const qsizetype held = std::min<qsizetype>(total - handled, qsizetype(records.size()));
        if (held <= 0)
            break;
        qint64 newest = records[0]->Time();
        for (qsizetype i = 1; i < held; ++i)
            newest = std::max(newest, records[size_t(i)]->Time());
        // A page that lists nothing newer than what is gone: the terminal did not delete.
        if (handled > 0 && newest <= deletedUpTo)
            break;
        if (!DeleteRecordsByUnixTime(QString(), 0, newest))
            break;
        deletedUpTo = newest;
        handled += qint32(held);
        if (handled >= total || !FindRecords(QString(), QDateTime(), QDateTime(), next))
            break;
        if (next->PageInfo().Total() <= 0) {
            handled = total;  // records of one time on both sides of a page end went together
            break;
        }
        page = next.get();
    }
    return handled;
}
