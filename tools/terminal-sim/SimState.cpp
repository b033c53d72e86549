/*
 * Implements the simulated terminal's state. The constructor derives the device key, puts every
 * setting at its default and seeds the requested number of records. The remaining methods look
 * things up and build JSON views: one record, one person, one heartbeat body, and the full view
 * served as the simulator's state. That full view copies every settings member to the top level,
 * then appends persons and a short form of the records.
 */
#include "SimState.h"

#include "SimOutbound.h"

#include <QDateTime>
#include <QHostAddress>

namespace vlsim {

namespace {
constexpr qint64 kFirstRecordTime = 1704067200000;  // 2024-01-01 00:00:00 UTC
}  // namespace

SimState::SimState(const TerminalSim::Options& options) : options(options), pass(options.pass)
{
    deviceKey = QStringLiteral("SIM%1").arg(QHostAddress(options.address).toIPv4Address(), 8, 16, QLatin1Char('0')).toUpper();
    resetSettings();
    seedRecords(options.records);
}

void SimState::resetSettings()
{
    // Besides the settings object, a reset replaces both configuration objects with new defaults
    // and puts the clock offset and time zone back to their defaults.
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

void SimState::seedRecords(int count)
{
    for (int i = 0; i < count; ++i) {
        Record r;
        // Ids come from `nextRecordSeq`, so seeding again continues the numbering instead of
        // reusing ids.
        r.id = QString::number(nextRecordSeq++);
        // Persons cycle through 1 to 5. For example, i = 7 gives person "3" at the first time plus
        // 7 minutes.
        r.personId = QString::number(i % 5 + 1);
        r.name = QStringLiteral("Person %1").arg(r.personId);
        r.time = kFirstRecordTime + qint64(i) * 60000;
        records.push_back(r);
    }
}

// Linear search. The pointer stays valid only until `persons` is resized or reallocated.
SimState::Person* SimState::findPerson(const QString& id)
{
    for (Person& p : persons)
        if (p.id == id)
            return &p;
    return nullptr;
}

int SimState::faceCount() const
{
    int n = 0;
    for (const Person& p : persons)
        n += int(p.faces.size());
    return n;
}

// The offset can be negative, which puts the terminal's clock behind the host's clock.
qint64 SimState::terminalTime() const { return QDateTime::currentMSecsSinceEpoch() + clockOffsetMs; }

Json SimState::personJson(const Person& p) const
{
    Json j;
    j["createTime"] = p.createTime;
    // Stored members are copied after "createTime", so a stored member of that name overwrites it.
    for (auto it = p.record.begin(); it != p.record.end(); ++it)
        j[it.key()] = it.value();
    return j;
}

// Apart from the id, name, person id and time, every member has a fixed value.
Json SimState::recordJson(const Record& r)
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

QString SimState::callbackUrl(const char* kind) const
{
    const auto callbacks = settings.find("callbacks");
    // The address is empty when there are no callbacks, when the kind is absent, or when the kind
    // has no "url" member.
    if (callbacks == settings.end() || !callbacks->contains(kind))
        return {};
    return QString::fromStdString((*callbacks)[kind].value("url", std::string()));
}

Json SimState::heartbeatJson() const
{
    return Json{{"deviceKey", std8(deviceKey)}, {"ip", std8(options.address)},
                {"personCount", int(persons.size())}, {"faceCount", faceCount()},
                {"time", terminalTime()}, {"version", std8(version)}};
}

Json SimState::json(quint16 port, const SimOutbound& outbound) const
{
    Json j;
    j["address"] = std8(options.address);
    j["port"] = port;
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
    // Settings members become top-level members of the view, after the fixed ones.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        j[it.key()] = it.value();
    Json people = Json::array();
    for (const Person& p : persons) {
        Json pj = personJson(p);
        Json faces = Json::array();
        for (const Face& f : p.faces) {
            // Each face shows its stored picture JSON with "faceId" added to it.
            Json fj = f.picture;
            fj["faceId"] = std8(f.faceId);
            faces.push_back(fj);
        }
        pj["faces"] = faces;
        people.push_back(pj);
    }
    j["persons"] = people;
    Json recs = Json::array();
    // Records appear here with only the id, person and time, not the full form `recordJson` gives.
    for (const Record& r : records)
        recs.push_back({{"id", std8(r.id)}, {"personId", std8(r.personId)}, {"time", r.time}});
    j["records"] = recs;
    return j;
}

}  // namespace vlsim
