#include "TerminalSim.h"

#include "SimOutbound.h"

#include "Base64Lines.h"
#include "CommandTable.h"
#include "Platform.h"
#include "ErrorCatalogue.h"
#include "VlFaceDriverApi.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QHostAddress>
#include <QImage>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using Json = nlohmann::ordered_json;

namespace {

// The form fields of a command, in the order they arrived.
struct Form {
    std::vector<std::pair<QString, QString>> fields;

    bool has(const QString& name) const
    {
        for (const auto& f : fields)
            if (f.first == name)
                return true;
        return false;
    }
    QString value(const QString& name) const
    {
        for (const auto& f : fields)
            if (f.first == name)
                return f.second;
        return {};
    }
};

Form parseForm(const std::string& encoded)
{
    Form form;
    // QByteArray::fromPercentEncoding keeps "+" literal; the form encoding uses it for a blank.
    QByteArray raw = QByteArray::fromStdString(encoded);
    raw.replace('+', ' ');
    for (const QByteArray& piece : raw.split('&')) {
        if (piece.isEmpty())
            continue;
        const qsizetype eq = piece.indexOf('=');
        const QByteArray name = eq < 0 ? piece : piece.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : piece.mid(eq + 1);
        form.fields.emplace_back(QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                                 QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return form;
}

std::string std8(const QString& s) { return s.toStdString(); }

// What a command handler answers: success with optional data, or a refusal code.
struct Reply {
    bool success = true;
    QString code = QStringLiteral("LAN_SUS-0");
    std::optional<Json> data;
    std::optional<std::string> rawData;  // data written as this exact JSON text
    std::optional<QString> msg;          // instead of the catalogue text

    static Reply ok(std::optional<Json> data = std::nullopt)
    {
        Reply r;
        r.data = std::move(data);
        return r;
    }
    static Reply refuse(const QString& code)
    {
        Reply r;
        r.success = false;
        r.code = code;
        return r;
    }
};

Reply refuse(const char* code) { return Reply::refuse(QString::fromLatin1(code)); }

std::string dumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string envelope(const Reply& reply)
{
    // Written member by member so that a number's text can be given exactly.
    std::string out = "{\"code\":" + dumpJson(Json(std8(reply.code)));
    if (reply.rawData)
        out += ",\"data\":" + *reply.rawData;
    else if (reply.data)
        out += ",\"data\":" + dumpJson(*reply.data);
    out += ",\"msg\":" + dumpJson(Json(std8(reply.msg.value_or(errorText(reply.code)))));
    out += ",\"result\":1,\"success\":";
    out += reply.success ? "true}" : "false}";
    return out;
}

Json parseJsonText(const QString& text) { return Json::parse(std8(text), nullptr, false); }

// Person and photo ids: digits and English letters only, 1 to 255 of them.
bool validId(const QString& id)
{
    if (id.isEmpty() || id.size() > 255)
        return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
            return false;
    }
    return true;
}

std::optional<int> intField(const QString& text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

std::optional<qint64> int64Field(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]+$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

bool oneOrTwo(const QString& text)
{
    const auto n = intField(text);
    return n && (*n == 1 || *n == 2);
}

bool validIpv4(const QString& text)
{
    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    if (!dotted.match(text).hasMatch())
        return false;
    for (const QString& part : text.split(QLatin1Char('.')))
        if (part.toInt() > 255)
            return false;
    return true;
}

// A callback or download address: empty (switched off) or an http(s) URL with a host.
bool validUrl(const QString& text, bool allowEmpty)
{
    if (text.isEmpty())
        return allowEmpty;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

QImage decodePicture(const QByteArray& bytes)
{
    QImage image;
    if (!bytes.isEmpty())
        image.loadFromData(bytes);
    return image;
}

Json pictureJson(const QByteArray& bytes, const QImage& image)
{
    Json j;
    j["bytes"] = bytes.size();
    j["width"] = image.width();
    j["height"] = image.height();
    return j;
}

// Local terminal time text "yyyy-MM-dd HH:mm:ss"; "0" or nothing means no bound.
std::optional<std::optional<qint64>> boundFromText(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String("0"))
        return std::optional<qint64>();
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid())
        return std::nullopt;
    return std::optional<qint64>(t.toMSecsSinceEpoch());
}

// The device configuration as the terminal reads it: a value of the wrong type is refused
// instead of being turned into 0.
class StrictDeviceConfig : public TAnsw_DeviceConfig {
protected:
    bool strictTypes() const override { return true; }
};

class StrictPerson : public TAnsw_Person {
protected:
    bool strictTypes() const override { return true; }
};

const QString kSuccess = QStringLiteral("LAN_SUS-0");
constexpr qint64 kMaxFaceBytes = 2 * 1024 * 1024;
constexpr int kMaxFaces = 3;
constexpr qint64 kFirstRecordTime = 1704067200000;  // 2024-01-01 00:00:00 UTC

}  // namespace

struct TerminalSim::Impl {
    Options options;
    httplib::Server server;
    std::thread thread;
    quint16 boundPort = 0;
    CommandHook hook;
    SimOutbound outbound;  // firmware fetches, heartbeats and events it sends itself

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    SimFaults faults;

    // Terminal state, guarded by `mutex`.
    struct Face {
        QString faceId;
        Json picture;
    };
    struct Person {
        QString id;
        Json record;  // TAnsw_Person members as the terminal stored them
        qint64 createTime = 0;
        std::vector<Face> faces;
    };
    struct Record {
        QString id;
        QString personId;
        QString name;
        qint64 time = 0;
    };

    QString pass;
    QString deviceKey;
    QString version = QStringLiteral("VL-Sim 1.0");
    int restarts = 0;
    int resets = 0;
    int commands = 0;
    qint64 clockOffsetMs = 0;
    QString timeZone = QStringLiteral("GMT+3");
    std::unique_ptr<TAnsw_DeviceConfig> config;
    std::unique_ptr<TAnsw_TempConfig> tempConfig;
    Json settings;  // mask, hardware, network, screen and the other plain settings
    std::vector<Person> persons;
    std::vector<Record> records;
    int nextPersonSeq = 1;
    int nextFaceSeq = 1;
    int nextRecordSeq = 1;

    using Handler = std::function<Reply(const Form&)>;
    std::map<QString, Handler> handlers;

    void installHandlers();
    void resetSettings();
    void seedRecords(int count);
    void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    Json stateLocked() const;

    Person* findPerson(const QString& id)
    {
        for (Person& p : persons)
            if (p.id == id)
                return &p;
        return nullptr;
    }
    int faceCount() const
    {
        int n = 0;
        for (const Person& p : persons)
            n += int(p.faces.size());
        return n;
    }
    qint64 terminalTime() const { return QDateTime::currentMSecsSinceEpoch() + clockOffsetMs; }
    Json personJson(const Person& p) const
    {
        Json j;
        j["createTime"] = p.createTime;
        for (auto it = p.record.begin(); it != p.record.end(); ++it)
            j[it.key()] = it.value();
        return j;
    }
    static Json recordJson(const Record& r)
    {
        Json j;
        j["aliveType"] = 1;
        j["attendance"] = Json{{"attendanceId", 0}, {"attendanceStatus", ""}};
        j["id"] = std8(r.id);
        j["idcardNum"] = "";
        j["identifyType"] = 1;
        j["isImgDeleted"] = 0;
        j["isPass"] = true;
        j["maskState"] = "";
        j["model"] = 0;
        j["name"] = std8(r.name);
        j["passTimeType"] = 1;
        j["path"] = "";
        j["permissionTimeType"] = 1;
        j["personId"] = std8(r.personId);
        j["qrCode"] = "";
        j["recModeType"] = 1;
        j["recType"] = 1;
        j["state"] = 1;
        j["temperatureState"] = "";
        j["time"] = r.time;
        j["type"] = 1;
        return j;
    }
};

TerminalSim::TerminalSim(Options options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    d->pass = d->options.pass;
    d->deviceKey = QStringLiteral("SIM%1").arg(QHostAddress(d->options.address).toIPv4Address(), 8, 16, QLatin1Char('0')).toUpper();
    d->resetSettings();
    d->seedRecords(d->options.records);
    d->installHandlers();
}

TerminalSim::~TerminalSim() { stop(); }

void TerminalSim::Impl::resetSettings()
{
    config = std::make_unique<TAnsw_DeviceConfig>();
    tempConfig = std::make_unique<TAnsw_TempConfig>();
    clockOffsetMs = 0;
    timeZone = QStringLiteral("GMT+3");
    settings = Json::object();
    settings["mask"] = {{"isMaskOpen", 2}, {"isMaskForceOpen", 1}, {"isVoiceOpen", 2}, {"voiceContext", ""}};
    settings["hardware"] = {{"antitamper", 1}, {"audioVolume", 50}, {"lightBrightness", 80}};
    settings["network"] = {{"isDHCPMod", 2}, {"ip", std8(options.address)}, {"gateway", ""}, {"subnetMask", "255.255.255.0"}, {"DNS", ""}};
    settings["screenSaver"] = {{"time", 0}, {"showTime", 2}, {"mode", 1}};
    settings["modeIcon"] = true;
    settings["logo"] = nullptr;
    settings["screenImage"] = nullptr;
    settings["door"] = Json::array();
    settings["prompt"] = nullptr;
    settings["attendance"] = nullptr;
    settings["cardReading"] = false;
    settings["sentData"] = Json::array();
    settings["ftp"] = {{"username", ""}, {"password", ""}};
    settings["upgradeUrl"] = "";
    settings["takeImg"] = Json::array();
    settings["callbacks"] = {
        {"identifyCallBack", {{"url", ""}, {"base64Enable", 1}}},
        {"imgRegCallBack", {{"url", ""}, {"base64Enable", 1}}},
        {"deviceHeartBeat", {{"url", ""}, {"interval", 60}}},
        {"eventCallBack", {{"url", ""}}},
        {"cardRegCallBack", {{"url", ""}}},
        {"qrCodeCallback", {{"url", ""}}},
    };
}

void TerminalSim::Impl::seedRecords(int count)
{
    for (int i = 0; i < count; ++i) {
        Record r;
        r.id = QString::number(nextRecordSeq++);
        r.personId = QString::number(i % 5 + 1);
        r.name = QStringLiteral("Person %1").arg(r.personId);
        r.time = kFirstRecordTime + qint64(i) * 60000;
        records.push_back(r);
    }
}

void TerminalSim::Impl::installHandlers()
{
    const auto on = [this](const char* path, Handler h) { handlers[QString::fromLatin1(path)] = std::move(h); };
    const auto set = [this](const char* key, Json value) { settings[key] = std::move(value); };

    // Every command of the table answers; the ones below do what the terminal would.
    for (const TVlCommandRow& row : commandTable())
        handlers[row.path] = [](const Form&) { return Reply::ok(); };

    // Information and identity.
    on("/device/information", [this](const Form&) {
        TAnsw_DeviceInfo info;
        info.SetDeviceKey(deviceKey);
        info.SetVersion(version);
        info.SetIp(QString::fromStdString(settings["network"]["ip"].get<std::string>()));
        info.SetSDKVersion(QStringLiteral("SIM-SDK 1"));
        info.SetCpuUsageRate(QStringLiteral("12.5"));
        info.SetCpuTemperature(41);
        info.SetFreeDiskSpace(QStringLiteral("2048"));
        info.SetMemoryUsageRate(QStringLiteral("30"));
        info.SetLanguageType(QStringLiteral("ru"));
        info.SetTime(terminalTime());
        info.SetTimeZone(timeZone);
        info.SetisDisable(QStringLiteral("false"));
        info.SetdeviceName(QStringLiteral("Терминал ") + options.address);
        info.SetPersonCount(int(persons.size()));
        info.SetFaceCount(faceCount());
        return Reply::ok(parseJsonText(info.AsJson()));
    });
    on("/restartDevice", [this](const Form&) {
        ++restarts;
        return Reply::ok();
    });
    on("/device/reset", [this](const Form& f) {
        if (!f.has(QStringLiteral("delete")))
            return refuse("LAN_EXP-2205");
        const QString del = f.value(QStringLiteral("delete"));
        if (del != QLatin1String("true") && del != QLatin1String("false"))
            return refuse("LAN_EXP-2206");
        ++resets;
        resetSettings();
        if (del == QLatin1String("true")) {
            persons.clear();
            records.clear();
        }
        return Reply::ok();
    });

    // Time.
    on("/setTime", [this](const Form& f) {
        if (!f.has(QStringLiteral("timestamp")) || f.value(QStringLiteral("timestamp")).isEmpty())
            return refuse("LAN_EXP-2067");
        const auto ms = int64Field(f.value(QStringLiteral("timestamp")));
        if (!ms || *ms < 0)
            return refuse("LAN_EXP-2068");
        clockOffsetMs = *ms - QDateTime::currentMSecsSinceEpoch();
        return Reply::ok();
    });
    on("/device/setTimeZone", [this](const Form& f) {
        static const QRegularExpression zone(QStringLiteral("^GMT([+-](1[0-4]|[0-9]))?$"));
        const QString tz = f.value(QStringLiteral("timeZone"));
        if (tz.isEmpty())
            return refuse("LAN_EXP-2188");
        if (!zone.match(tz).hasMatch())
            return refuse("LAN_EXP-2189");
        timeZone = tz;
        return Reply::ok();
    });

    // Network, password, FTP.
    on("/setNetInfo", [set](const Form& f) {
        const QString dhcp = f.value(QStringLiteral("isDHCPMod"));
        if (!oneOrTwo(dhcp))
            return refuse("LAN_EXP-2081");
        const QString ip = f.value(QStringLiteral("ip")), gateway = f.value(QStringLiteral("gateway")),
                      mask = f.value(QStringLiteral("subnetMask")), dns = f.value(QStringLiteral("DNS"));
        if (dhcp == QLatin1String("2")) {
            if (!validIpv4(ip))
                return refuse("LAN_EXP-2073");
            if (!validIpv4(gateway))
                return refuse("LAN_EXP-2075");
            if (!validIpv4(mask))
                return refuse("LAN_EXP-2077");
            if (!dns.isEmpty() && !validIpv4(dns))
                return refuse("LAN_EXP-2079");
        }
        // The terminal keeps listening where it is; the new address only shows in its state.
        set("network", {{"isDHCPMod", dhcp.toInt()}, {"ip", std8(ip)}, {"gateway", std8(gateway)},
                        {"subnetMask", std8(mask)}, {"DNS", std8(dns)}});
        return Reply::ok();
    });
    on("/setPassWord", [this](const Form& f) {
        if (!f.has(QStringLiteral("oldPass")))
            return refuse("LAN_EXP-2001");
        if (!f.has(QStringLiteral("newPass")))
            return refuse("LAN_EXP-2002");
        const QString newPass = f.value(QStringLiteral("newPass"));
        if (newPass.isEmpty() || newPass.contains(QRegularExpression(QStringLiteral("\\s"))))
            return refuse("LAN_EXP-2004");
        if (f.value(QStringLiteral("oldPass")) != pass)
            return refuse("LAN_EXP-2005");
        pass = newPass;
        return Reply::ok();
    });
    on("/setFTP", [set](const Form& f) {
        if (f.value(QStringLiteral("username")).isEmpty())
            return refuse("LAN_EXP-2177");
        set("ftp", {{"username", std8(f.value(QStringLiteral("username")))},
                    {"password", std8(f.value(QStringLiteral("password")))}});
        return Reply::ok();
    });

    // Recognition configuration, temperature and mask.
    on("/device/config", [this](const Form&) { return Reply::ok(parseJsonText(config->AsJson())); });
    on("/setConfig", [this](const Form& f) {
        const QString text = f.value(QStringLiteral("config"));
        if (text.isEmpty())
            return refuse("LAN_EXP-2013");
        if (!parseJsonText(text).is_object())
            return refuse("LAN_EXP-2008");
        // Read into a copy so that a refused text changes nothing.
        StrictDeviceConfig candidate;
        candidate.SetAsJson(config->AsJson());
        try {
            candidate.ReadStrict(text);
        } catch (const EConvertError&) {
            return refuse("LAN_EXP-2008");
        }
        config->SetAsJson(candidate.AsJson());
        return Reply::ok();
    });
    on("/setTemperatureConfig", [this](const Form& f) {
        Json members = Json::object();
        for (const auto& [name, value] : f.fields)
            if (name != QLatin1String("pass"))
                members[std8(name)] = std8(value);
        if (members.empty())
            return refuse("LAN_EXP-2013");
        tempConfig->SetAsJson(QString::fromStdString(dumpJson(members)));
        return Reply::ok();
    });
    on("/setMaskConfig", [set](const Form& f) {
        if (!oneOrTwo(f.value(QStringLiteral("isMaskOpen"))))
            return refuse("LAN_EXP-2147");
        if (!oneOrTwo(f.value(QStringLiteral("isMaskForceOpen"))))
            return refuse("LAN_EXP-2149");
        if (!oneOrTwo(f.value(QStringLiteral("isVoiceOpen"))))
            return refuse("LAN_EXP-2151");
        set("mask", {{"isMaskOpen", f.value(QStringLiteral("isMaskOpen")).toInt()},
                     {"isMaskForceOpen", f.value(QStringLiteral("isMaskForceOpen")).toInt()},
                     {"isVoiceOpen", f.value(QStringLiteral("isVoiceOpen")).toInt()},
                     {"voiceContext", std8(f.value(QStringLiteral("voiceContext")))}});
        return Reply::ok();
    });

    // Hardware and screen.
    on("/device/setHardWareInterface", [this, set](const Form& f) {
        if (!options.hardwareInterface) {
            Reply r = refuse("LAN_EXP-1006");
            r.msg = QStringLiteral("The resource [/device/setHardWareInterface] does not exist");
            return r;
        }
        const QString text = f.value(QStringLiteral("config"));
        if (text.isEmpty())
            return refuse("LAN_EXP-2013");
        const Json j = parseJsonText(text);
        if (!j.is_object())
            return refuse("LAN_EXP-2008");
        Json hw = settings["hardware"];
        for (const char* key : {"antitamper", "audioVolume", "lightBrightness"}) {
            if (!j.contains(key))
                continue;
            if (!j[key].is_number_integer())
                return refuse("LAN_EXP-2009");
            const int v = j[key].get<int>();
            const bool ok = std::string(key) == "antitamper" ? (v == 1 || v == 2) : (v >= 0 && v <= 100);
            if (!ok)
                return refuse("LAN_EXP-2009");
            hw[key] = v;
        }
        set("hardware", hw);
        return Reply::ok();
    });
    on("/device/screenSaverTime", [set](const Form& f) {
        const auto time = intField(f.value(QStringLiteral("time")));
        if (!time || *time < 0 || *time > 255)
            return refuse("LAN_EXP-2114");
        if (!oneOrTwo(f.value(QStringLiteral("showTime"))))
            return refuse("LAN_EXP-2116");
        if (!oneOrTwo(f.value(QStringLiteral("mode"))))
            return refuse("LAN_EXP-2118");
        set("screenSaver", {{"time", *time}, {"showTime", f.value(QStringLiteral("showTime")).toInt()},
                            {"mode", f.value(QStringLiteral("mode")).toInt()}});
        return Reply::ok();
    });
    on("/device/systemModeIcon", [set](const Form& f) {
        const QString show = f.value(QStringLiteral("isShow"));
        if (show != QLatin1String("true") && show != QLatin1String("false"))
            return refuse("LAN_EXP-2181");
        set("modeIcon", show == QLatin1String("true"));
        return Reply::ok();
    });
    const auto picture = [set](const char* key) {
        return [set, key](const Form& f) {
            const QString text = f.value(QStringLiteral("imgBase64"));
            if (text.isEmpty())
                return refuse("LAN_EXP-2024");
            const QByteArray bytes = base64Lenient(text);
            const QImage image = decodePicture(bytes);
            if (image.isNull())
                return refuse("LAN_EXP-2025");
            set(key, pictureJson(bytes, image));
            return Reply::ok();
        };
    };
    on("/changeLogo", picture("logo"));
    on("/device/setScreenImg", picture("screenImage"));

    // Door, outputs, prompts, attendance.
    on("/device/openDoorControl", [this](const Form& f) {
        if (!f.has(QStringLiteral("type")))
            return refuse("LAN_EXP-2064");
        const auto type = intField(f.value(QStringLiteral("type")));
        if (!type || *type < 1 || *type > 4)
            return refuse("LAN_EXP-2065");
        const QString content = f.value(QStringLiteral("content"));
        if (*type == 4 && !parseJsonText(content).is_object())
            return refuse("LAN_EXP-2214");
        settings["door"].push_back({{"type", *type}, {"content", std8(content)}});
        return Reply::ok();
    });
    on("/device/remotePrompt", [set](const Form& f) {
        set("prompt", {{"text1", std8(f.value(QStringLiteral("text1")))}, {"text2", std8(f.value(QStringLiteral("text2")))}});
        return Reply::ok();
    });
    on("/device/setAttendanceStatus", [set](const Form& f) {
        const Json conf = parseJsonText(f.value(QStringLiteral("config")));
        if (!conf.is_array())
            return refuse("LAN_EXP-2009");
        if (!intField(f.value(QStringLiteral("method"))))
            return refuse("LAN_EXP-2272");
        if (!oneOrTwo(f.value(QStringLiteral("keepActive"))))
            return refuse("LAN_EXP-2274");
        if (!oneOrTwo(f.value(QStringLiteral("enable"))))
            return refuse("LAN_EXP-2276");
        set("attendance", {{"config", conf}, {"method", f.value(QStringLiteral("method")).toInt()},
                           {"keepActive", f.value(QStringLiteral("keepActive")).toInt()},
                           {"enable", f.value(QStringLiteral("enable")).toInt()}});
        return Reply::ok();
    });
    on("/device/sendData", [this](const Form& f) {
        const QString text = f.value(QStringLiteral("data"));
        if (text.isEmpty())
            return refuse("LAN_EXP-2165");
        const QByteArray bytes = base64Lenient(text);
        if (bytes.isEmpty())
            return refuse("LAN_EXP-2164");
        settings["sentData"].push_back(bytes.toHex().toStdString());
        // The simulated serial line echoes what it was given.
        return Reply::ok(Json(bytes.toBase64().toStdString()));
    });
    on("/device/startReadCardNo", [set](const Form&) {
        set("cardReading", true);
        return Reply::ok();
    });
    on("/device/stopReadCardNo", [set](const Form&) {
        set("cardReading", false);
        return Reply::ok();
    });

    // Callback addresses and firmware.
    const auto callback = [this](const char* kind, const char* urlField, const char* extraField) {
        return [this, kind, urlField, extraField](const Form& f) {
            const QString url = f.value(QString::fromLatin1(urlField));
            if (!validUrl(url, true))
                return refuse("LAN_EXP-2099");
            Json entry = settings["callbacks"][kind];
            entry["url"] = std8(url);
            if (extraField) {
                const QString extra = QString::fromLatin1(extraField);
                const auto n = intField(f.value(extra));
                if (extra == QLatin1String("base64Enable")) {
                    if (!n || (*n != 1 && *n != 2))
                        return refuse("LAN_EXP-2167");
                    entry["base64Enable"] = *n;
                } else {
                    if (!n || *n <= 0)
                        return refuse("LAN_EXP-2174");
                    entry["interval"] = *n;
                }
            }
            settings["callbacks"][kind] = entry;
            return Reply::ok();
        };
    };
    on("/setIdentifyCallBack", callback("identifyCallBack", "callbackUrl", "base64Enable"));
    on("/setImgRegCallBack", callback("imgRegCallBack", "url", "base64Enable"));
    on("/setDeviceHeartBeat", callback("deviceHeartBeat", "url", "Interval"));
    on("/eventCallBack", callback("eventCallBack", "callbackUrl", nullptr));
    on("/setCardRegCallBack", callback("cardRegCallBack", "url", nullptr));
    on("/device/setQRCodeCallback", callback("qrCodeCallback", "url", nullptr));
    on("/device/callback", [this](const Form&) { return Reply::ok(settings["callbacks"]); });
    on("/device/upgrade", [this, set](const Form& f) {
        const QString url = f.value(QStringLiteral("url"));
        if (url.isEmpty())
            return refuse("LAN_EXP-2102");
        if (!validUrl(url, false))
            return refuse("LAN_EXP-2103");
        set("upgradeUrl", std8(url));
        outbound.fetchFirmware(url);
        return Reply::ok();
    });

    // Persons.
    on("/person/create", [this](const Form& f) {
        const QString text = f.value(QStringLiteral("person"));
        if (text.isEmpty())
            return refuse("LAN_EXP-3001");
        if (!parseJsonText(text).is_object())
            return refuse("LAN_EXP-3002");
        StrictPerson person;
        try {
            person.ReadStrict(text);
        } catch (const EConvertError&) {
            return refuse("LAN_EXP-3002");
        }
        if (person.Id().isEmpty()) {
            // Like the terminal, give a person without an id one of its own.
            do
                person.SetId(QStringLiteral("P%1").arg(nextPersonSeq++));
            while (findPerson(person.Id()));
        }
        if (!validId(person.Id()))
            return refuse("LAN_EXP-3003");
        if (person.Name().trimmed().isEmpty())
            return refuse("LAN_EXP-3004");
        if (findPerson(person.Id()))
            return refuse("LAN_EXP-3005");
        Person p;
        p.id = person.Id();
        p.record = parseJsonText(person.AsJson());
        p.createTime = terminalTime();
        persons.push_back(p);
        return Reply::ok(p.record);
    });
    on("/person/find", [this](const Form& f) {
        const QString id = f.value(QStringLiteral("id"));
        Json list = Json::array();
        if (id.isEmpty() || id == QLatin1String("-1")) {
            for (const Person& p : persons)
                list.push_back(personJson(p));
        } else {
            if (!validId(id))
                return refuse("LAN_EXP-3003");
            const Person* p = findPerson(id);
            if (!p)
                return refuse("LAN_EXP-3009");
            list.push_back(personJson(*p));
        }
        return Reply::ok(list);
    });
    on("/person/delete", [this](const Form& f) {
        const QString id = f.value(QStringLiteral("id"));
        if (id.isEmpty())
            return refuse("LAN_EXP-3014");
        if (id == QLatin1String("-1")) {
            persons.clear();
            return Reply::ok();
        }
        // A comma-separated list deletes several; an unknown id refuses the whole request.
        const QStringList ids = id.split(QLatin1Char(','));
        for (const QString& one : ids) {
            if (!validId(one))
                return refuse("LAN_EXP-3003");
            if (!findPerson(one))
                return refuse("LAN_EXP-3009");
        }
        std::erase_if(persons, [&](const Person& p) { return ids.contains(p.id); });
        return Reply::ok();
    });

    // Faces.
    const auto personFor = [this](const Form& f, Person*& person) -> std::optional<Reply> {
        const QString id = f.value(QStringLiteral("personId"));
        if (id.isEmpty())
            return refuse("LAN_EXP-4019");
        if (!validId(id))
            return refuse("LAN_EXP-4005");
        person = findPerson(id);
        if (!person)
            return refuse("LAN_EXP-3009");
        return std::nullopt;
    };
    on("/face", [this, personFor](const Form& f) {
        Person* person = nullptr;
        if (auto refused = personFor(f, person))
            return *refused;
        QString faceId = f.value(QStringLiteral("faceId"));
        if (!faceId.isEmpty() && !validId(faceId))
            return refuse("LAN_EXP-4006");
        for (const Person& p : persons)
            for (const Face& face : p.faces)
                if (!faceId.isEmpty() && face.faceId == faceId)
                    return refuse("LAN_EXP-4007");
        const QString text = f.value(QStringLiteral("base64"));
        if (text.isEmpty())
            return refuse("LAN_EXP-4008");
        const QString easy = f.value(QStringLiteral("isEasyWay"));
        if (!easy.isEmpty() && easy != QLatin1String("true") && easy != QLatin1String("false"))
            return refuse("LAN_EXP-4009");
        const QByteArray bytes = base64Lenient(text);
        if (bytes.size() > kMaxFaceBytes)
            return refuse("LAN_EXP-4039");
        const QImage image = decodePicture(bytes);
        if (image.isNull())
            return refuse("LAN_EXP-4010");
        if (int(person->faces.size()) >= kMaxFaces)
            return refuse("LAN_EXP-4012");
        if (faceId.isEmpty())
            faceId = QStringLiteral("F%1").arg(nextFaceSeq++);
        person->faces.push_back(Face{faceId, pictureJson(bytes, image)});
        return Reply::ok();
    });
    on("/face/deletePerson", [personFor](const Form& f) {
        Person* person = nullptr;
        if (auto refused = personFor(f, person))
            return *refused;
        person->faces.clear();
        return Reply::ok();
    });
    on("/face/takeImg", [this, personFor](const Form& f) {
        Person* person = nullptr;
        if (auto refused = personFor(f, person))
            return *refused;
        settings["takeImg"].push_back(std8(person->id));
        return Reply::ok();
    });
    on("/photoComparison", [](const Form& f) {
        const QString img1 = f.value(QStringLiteral("img1"));
        const QString img2 = f.value(QStringLiteral("img2"));
        if (img1.isEmpty())
            return refuse("LAN_EXP-4026");
        if (img2.isEmpty())
            return refuse("LAN_EXP-4027");
        const double score = TerminalSim::photoSimilarity(base64Lenient(img1), base64Lenient(img2));
        if (score == -1)
            return refuse("LAN_EXP-4028");
        if (score == -2)
            return refuse("LAN_EXP-4029");
        // Always "0." and four digits, as the terminal writes its score.
        const int digits = std::clamp(int(std::floor(score * 10000)), 0, 9999);
        Reply r = Reply::ok();
        r.rawData = QStringLiteral("0.%1").arg(digits, 4, 10, QLatin1Char('0')).toStdString();
        return r;
    });

    // Recognition records.
    const auto personFilter = [](const QString& id) { return id.isEmpty() || id == QLatin1String("-1") ? QString() : id; };
    on("/newFindRecords", [this, personFilter](const Form& f) {
        const auto from = boundFromText(f.value(QStringLiteral("startTime")));
        if (!from)
            return refuse("LAN_EXP-5017");
        const auto to = boundFromText(f.value(QStringLiteral("endTime")));
        if (!to)
            return refuse("LAN_EXP-5018");
        const QString person = personFilter(f.value(QStringLiteral("personId")));
        std::vector<const Record*> matched;
        for (const Record& r : records)
            if ((person.isEmpty() || r.personId == person) && (!*from || r.time >= **from) && (!*to || r.time <= **to))
                matched.push_back(&r);
        const bool ascending = f.value(QStringLiteral("order")) != QLatin1String("2");
        std::stable_sort(matched.begin(), matched.end(), [ascending](const Record* a, const Record* b) {
            return ascending ? a->time < b->time : a->time > b->time;
        });
        Json list = Json::array();
        for (size_t i = 0; i < matched.size() && int(i) < options.pageSize; ++i)
            list.push_back(recordJson(*matched[i]));
        Json data;
        data["pageInfo"] = {{"index", 0}, {"length", options.pageSize}, {"size", list.size()}, {"total", matched.size()}};
        data["records"] = list;
        return Reply::ok(data);
    });
    // Deletes the records of a person (or of all) inside the bounds; an absent bound is open.
    auto deleteWithin = [this, personFilter](const Form& f, std::optional<qint64> from, std::optional<qint64> to) {
        if (!intField(f.value(QStringLiteral("model"))))
            return refuse("LAN_EXP-5007");
        const QString person = personFilter(f.value(QStringLiteral("personId")));
        std::erase_if(records, [&](const Record& r) {
            return (person.isEmpty() || r.personId == person) && (!from || r.time >= *from) && (!to || r.time <= *to);
        });
        return Reply::ok();
    };
    on("/newDeleteRecordsByUnixTime", [deleteWithin](const Form& f) {
        const auto start = int64Field(f.value(QStringLiteral("startTime")));
        if (!start)
            return refuse("LAN_EXP-5015");
        const auto end = int64Field(f.value(QStringLiteral("endTime")));
        if (!end)
            return refuse("LAN_EXP-5016");
        return deleteWithin(f, start, end);
    });
    on("/newDeleteRecords", [deleteWithin](const Form& f) {
        const auto from = boundFromText(f.value(QStringLiteral("startTime")));
        if (!from)
            return refuse("LAN_EXP-5017");
        const auto to = boundFromText(f.value(QStringLiteral("endTime")));
        if (!to)
            return refuse("LAN_EXP-5018");
        return deleteWithin(f, *from, *to);
    });
}

double TerminalSim::photoSimilarity(const QByteArray& picture1, const QByteArray& picture2)
{
    const QImage a = decodePicture(picture1);
    if (a.isNull())
        return -1;
    const QImage b = decodePicture(picture2);
    if (b.isNull())
        return -2;
    // A thumbnail comparison: both pictures as 16 x 16 grey levels, one minus the mean
    // difference. The same picture scores 1 (shown as 0.9999), unrelated ones much less.
    constexpr int side = 16;
    const auto thumb = [](const QImage& image) {
        return image.convertToFormat(QImage::Format_Grayscale8)
            .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const QImage ta = thumb(a), tb = thumb(b);
    double sum = 0;
    for (int y = 0; y < side; ++y) {
        const uchar* la = ta.constScanLine(y);
        const uchar* lb = tb.constScanLine(y);
        for (int x = 0; x < side; ++x)
            sum += std::abs(int(la[x]) - int(lb[x]));
    }
    const double score = 1.0 - sum / (side * side * 255.0);
    return std::min(score, 0.9999);
}

Json TerminalSim::Impl::stateLocked() const
{
    Json j;
    j["address"] = std8(options.address);
    j["port"] = boundPort;
    j["pass"] = std8(pass);
    j["commands"] = commands;
    j["restarts"] = restarts;
    j["resets"] = resets;
    j["time"] = terminalTime();
    j["timeZone"] = std8(timeZone);
    j["hardwareInterface"] = options.hardwareInterface;
    const SimOutbound::Firmware fw = outbound.firmware();
    j["firmware"] = Json{{"url", std8(fw.url)},         {"status", std8(fw.status)}, {"httpStatus", fw.httpStatus},
                         {"size", fw.size},             {"sha256", std8(fw.sha256)}, {"error", std8(fw.error)}};
    j["heartbeatsSent"] = outbound.heartbeatsSent();
    j["config"] = parseJsonText(config->AsJson());
    j["temperature"] = parseJsonText(tempConfig->AsJson());
    for (auto it = settings.begin(); it != settings.end(); ++it)
        j[it.key()] = it.value();
    Json people = Json::array();
    for (const Person& p : persons) {
        Json pj = personJson(p);
        Json faces = Json::array();
        for (const Face& f : p.faces) {
            Json fj = f.picture;
            fj["faceId"] = std8(f.faceId);
            faces.push_back(fj);
        }
        pj["faces"] = faces;
        people.push_back(pj);
    }
    j["persons"] = people;
    Json recs = Json::array();
    for (const Record& r : records)
        recs.push_back({{"id", std8(r.id)}, {"personId", std8(r.personId)}, {"time", r.time}});
    j["records"] = recs;
    return j;
}

void TerminalSim::Impl::serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
{
    std::string body;
    if (reader) {
        (*reader)([&](const char* data, size_t len) {
            body.append(data, len);
            return true;
        });
    }

    SimFaults f;
    {
        std::unique_lock lock(mutex);
        f = faults;
        if (f.hang) {
            // Hold the connection without a word until told otherwise or stopped.
            wake.wait(lock, [&] { return stopping || !faults.hang; });
            return;
        }
    }
    if (f.delayMs > 0) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(f.delayMs), [&] { return stopping; });
    }
    if (f.status != 0) {
        res.status = f.status;
        res.set_content(f.body.toStdString(), "text/plain; charset=utf-8");
        return;
    }

    const size_t q = req.target.find('?');
    const std::string target = req.target.substr(0, q);
    const QString path = QString::fromStdString(target);
    const std::string query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    const Form form = parseForm(req.method == "GET" ? query : body);

    std::string answer;
    bool succeeded = false;
    CommandHook hookCopy;
    {
        std::lock_guard lock(mutex);
        ++commands;
        auto it = handlers.find(path);
        const TVlCommandRow* row = findCommandByPath(path);
        if (it == handlers.end() || !row) {
            res.status = 404;
            res.set_content("The resource [" + target + "] does not exist", "text/plain");
            return;
        }
        Reply reply;
        if (!form.has(QStringLiteral("pass")))
            reply = refuse("LAN_EXP-1002");
        else if (form.value(QStringLiteral("pass")) != pass)
            reply = refuse("LAN_EXP-1001");
        else if (std8(methodName(row->method)) != req.method)
            reply = refuse("LAN_EXP-1006");
        else
            reply = it->second(form);
        succeeded = reply.success;
        answer = envelope(reply);
        hookCopy = hook;
    }
    if (succeeded && hookCopy)
        hookCopy(path, form.fields);

    if (f.closeMidAnswer) {
        auto shared = std::make_shared<std::string>(std::move(answer));
        res.set_content_provider(shared->size(), "application/json",
                                 [shared](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0)
                                         sink.write(shared->data(), shared->size() / 2);
                                     return false;  // drop the connection half-way
                                 });
        return;
    }
    res.set_content(answer, "application/json");
}

bool TerminalSim::start(QString* error)
{
    Impl& s = *d;
    platform::ignoreBrokenPipe();  // a client that hangs up mid-answer must not end the simulator
    s.outbound.setSourceAddress(s.options.address);
    const size_t threads = size_t(std::max(1, s.options.threads));
    s.server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    s.server.set_keep_alive_max_count(1);
    s.server.set_read_timeout(std::chrono::seconds(30));
    s.server.set_payload_max_length(64 * 1024 * 1024);
    auto handlerWithBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        d->serve(req, res, &reader);
    };
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { d->serve(req, res, nullptr); };
    s.server.Get("/sim/state", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(stateJson().toStdString(), "application/json");
    });
    s.server.Post("/sim/faults", [this](const httplib::Request& req, httplib::Response& res) {
        const Json j = Json::parse(req.body, nullptr, false);
        if (!j.is_object()) {
            res.status = 400;
            return;
        }
        SimFaults f;
        f.delayMs = j.value("delayMs", 0);
        f.hang = j.value("hang", false);
        f.status = j.value("status", 0);
        f.body = QString::fromStdString(j.value("body", std::string()));
        f.closeMidAnswer = j.value("closeMidAnswer", false);
        setFaults(f);
        res.set_content("{}", "application/json");
    });
    s.server.Post("/sim/event", [this](const httplib::Request& req, httplib::Response& res) {
        QString error;
        if (!postEvent(QByteArray::fromStdString(req.body), &error)) {
            res.status = 409;
            res.set_content(error.toStdString(), "text/plain");
        }
    });
    // A request with a body goes to the handlers that take a reader before all others, so
    // these must leave the simulator's own paths to the ones above.
    s.server.Get(".*", handler);
    s.server.Post("(?!/sim/).*", handlerWithBody);
    s.server.Put("(?!/sim/).*", handlerWithBody);
    // Without a body those are skipped: a command with no fields at all is refused for its
    // missing password like any other.
    s.server.Post(".*", handler);
    s.server.Put(".*", handler);

    // The library's default also sets SO_REUSEPORT, with which a second simulator "binds"
    // an address and port in use and the two answer in turn; a port in use must fail.
    s.server.set_socket_options([](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    const std::string host = s.options.address.toStdString();
    const bool bound = s.options.port == 0 ? (s.boundPort = quint16(std::max(s.server.bind_to_any_port(host), 0))) != 0
                                           : s.server.bind_to_port(host, s.options.port);
    if (!bound) {
        if (error)
            *error = QStringLiteral("cannot bind %1:%2: address in use or not available here")
                         .arg(s.options.address)
                         .arg(s.options.port);
        return false;
    }
    if (s.options.port != 0)
        s.boundPort = s.options.port;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = false;
    }
    s.thread = std::thread([this] { d->server.listen_after_bind(); });
    // Until the loop runs, a stop() would be lost and leave the loop waiting for ever.
    while (!s.server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TerminalSim::stop()
{
    Impl& s = *d;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.wake.notify_all();
    s.outbound.stop();
    if (s.thread.joinable()) {
        s.server.stop();
        s.thread.join();
    }
}

QString TerminalSim::address() const { return d->options.address; }
quint16 TerminalSim::port() const { return d->boundPort; }
QString TerminalSim::hostPort() const { return d->options.address + QLatin1Char(':') + QString::number(d->boundPort); }

void TerminalSim::setFaults(const SimFaults& faults)
{
    {
        std::lock_guard lock(d->mutex);
        d->faults = faults;
    }
    d->wake.notify_all();
}

SimFaults TerminalSim::faults() const
{
    std::lock_guard lock(d->mutex);
    return d->faults;
}

QString TerminalSim::password() const
{
    std::lock_guard lock(d->mutex);
    return d->pass;
}

void TerminalSim::setCommandHook(CommandHook hook)
{
    std::lock_guard lock(d->mutex);
    d->hook = std::move(hook);
}

QString TerminalSim::stateJson() const
{
    std::lock_guard lock(d->mutex);
    return QString::fromStdString(dumpJson(d->stateLocked()));
}

bool TerminalSimFarm::start(int count, const QString& firstAddress, quint16 port, const QString& pass, QString* error)
{
    TerminalSim::Options o;
    o.address = firstAddress;
    o.port = port;
    o.pass = pass;
    return start(count, o, error);
}

bool TerminalSimFarm::start(int count, const TerminalSim::Options& options, QString* error)
{
    const quint32 first = QHostAddress(options.address).toIPv4Address();
    for (int i = 0; i < count; ++i) {
        TerminalSim::Options o = options;
        o.address = QHostAddress(first + quint32(i)).toString();
        auto sim = std::make_unique<TerminalSim>(o);
        if (!sim->start(error)) {
            stop();
            return false;
        }
        m_terminals.push_back(std::move(sim));
    }
    return true;
}

void TerminalSimFarm::stop()
{
    for (auto& t : m_terminals)
        t->stop();
    m_terminals.clear();
}

namespace {
QString callbackUrl(const Json& settings, const char* kind)
{
    const auto callbacks = settings.find("callbacks");
    if (callbacks == settings.end() || !callbacks->contains(kind))
        return {};
    return QString::fromStdString((*callbacks)[kind].value("url", std::string()));
}
}  // namespace

void TerminalSim::startHeartbeat(int seconds)
{
    d->outbound.startHeartbeat(
        seconds,
        [this] {
            std::lock_guard lock(d->mutex);
            return callbackUrl(d->settings, "deviceHeartBeat");
        },
        [this] {
            std::lock_guard lock(d->mutex);
            const Json beat{{"deviceKey", std8(d->deviceKey)}, {"ip", std8(d->options.address)},
                            {"personCount", int(d->persons.size())}, {"faceCount", d->faceCount()},
                            {"time", d->terminalTime()}, {"version", std8(d->version)}};
            return QByteArray::fromStdString(beat.dump());
        });
}

bool TerminalSim::postEvent(const QByteArray& body, QString* error)
{
    QString url;
    {
        std::lock_guard lock(d->mutex);
        url = callbackUrl(d->settings, "eventCallBack");
    }
    if (url.isEmpty()) {
        if (error)
            *error = QStringLiteral("no event callback address set");
        return false;
    }
    const int status = SimOutbound::postJson(url, body, error);
    return status > 0;
}
