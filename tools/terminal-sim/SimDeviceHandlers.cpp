/*
 * Registers the simulated terminal's device, time, network, configuration, hardware and callback
 * endpoints in a path-keyed handler map. Each handler reads the request form and checks its fields
 * in a fixed order. It answers with a refusal code at the first failed check, and otherwise
 * changes SimState and replies ok. Handlers capture the state and the outbound helper by
 * reference, so both must outlive the map. The set helper, copied into handlers, replaces one
 * whole top-level settings entry.
 */
#include "SimHandlers.h"

#include "SimOutbound.h"
#include "SimState.h"

#include "Base64Lines.h"
#include "VlFaceDriverApi.h"

#include <QDateTime>
#include <QRegularExpression>

namespace vlsim {

namespace {

// The device configuration as the terminal reads it: a value of the wrong type is refused
// instead of being turned into 0.
class StrictDeviceConfig : public TAnsw_DeviceConfig {
protected:
    // With strict types on, ReadStrict in /setConfig throws on a value of the wrong type, which
    // the handler turns into a refusal.
    bool strictTypes() const override { return true; }
};

}  // namespace

void addDeviceHandlers(HandlerMap& handlers, SimState& state, SimOutbound& outbound)
{
    const auto on = [&handlers](const char* path, Handler h) { handlers[QString::fromLatin1(path)] = std::move(h); };
    const auto set = [&state](const char* key, Json value) { state.settings[key] = std::move(value); };

    // Information and identity.
    on("/device/information", [&state](const Form&) {
        TAnsw_DeviceInfo info;
        info.SetDeviceKey(state.deviceKey);
        info.SetVersion(state.version);
        // Reads the address from the stored network settings, so a /setNetInfo change shows here
        // although the listener does not move.
        info.SetIp(QString::fromStdString(state.settings["network"]["ip"].get<std::string>()));
        info.SetSDKVersion(QStringLiteral("SIM-SDK 1"));
        info.SetCpuUsageRate(QStringLiteral("12.5"));
        info.SetCpuTemperature(41);
        info.SetFreeDiskSpace(QStringLiteral("2048"));
        info.SetMemoryUsageRate(QStringLiteral("30"));
        info.SetLanguageType(QStringLiteral("ru"));
        info.SetTime(state.terminalTime());
        info.SetTimeZone(state.timeZone);
        info.SetisDisable(QStringLiteral("false"));
        info.SetdeviceName(QStringLiteral("Терминал ") + state.options.address);
        // Counts come live from the state, so they follow person and face changes made through
        // other endpoints.
        info.SetPersonCount(int(state.persons.size()));
        info.SetFaceCount(state.faceCount());
        return Reply::ok(parseJsonText(info.AsJson()));
    });
    on("/restartDevice", [&state](const Form&) {
        ++state.restarts;
        return Reply::ok();
    });
    on("/device/reset", [&state](const Form& f) {
        // A missing field and a value other than exactly "true" or "false" get distinct codes.
        if (!f.has(QStringLiteral("delete")))
            return refuse("LAN_EXP-2205");
        const QString del = f.value(QStringLiteral("delete"));
        if (del != QLatin1String("true") && del != QLatin1String("false"))
            return refuse("LAN_EXP-2206");
        ++state.resets;
        // Settings are reset in both cases; persons and records are cleared only when delete is
        // "true".
        state.resetSettings();
        if (del == QLatin1String("true")) {
            state.persons.clear();
            state.records.clear();
        }
        return Reply::ok();
    });

    // Time.
    on("/setTime", [&state](const Form& f) {
        if (!f.has(QStringLiteral("timestamp")) || f.value(QStringLiteral("timestamp")).isEmpty())
            return refuse("LAN_EXP-2067");
        // An empty or missing value is refused earlier with its own code; non-numeric or negative
        // values get this one.
        const auto ms = int64Field(f.value(QStringLiteral("timestamp")));
        if (!ms || *ms < 0)
            return refuse("LAN_EXP-2068");
        // Keeps only the offset from the host clock, e.g. a timestamp 60000 ms ahead of now stores
        // 60000.
        state.clockOffsetMs = *ms - QDateTime::currentMSecsSinceEpoch();
        return Reply::ok();
    });
    on("/device/setTimeZone", [&state](const Form& f) {
        // Accepts "GMT" or GMT followed by a sign and 0 to 14 without leading zeros: "GMT+3" and
        // "GMT-14" pass, while "GMT+03" and "GMT+15" fail, and \z allows nothing after the number.
        static const QRegularExpression zone(QStringLiteral("^GMT([+-](1[0-4]|[0-9]))?\\z"));
        const QString tz = f.value(QStringLiteral("timeZone"));
        if (tz.isEmpty())
            return refuse("LAN_EXP-2188");
        if (!zone.match(tz).hasMatch())
            return refuse("LAN_EXP-2189");
        state.timeZone = tz;
        return Reply::ok();
    });

    // Network, password, FTP.
    on("/setNetInfo", [set](const Form& f) {
        const QString dhcp = f.value(QStringLiteral("isDHCPMod"));
        if (!oneOrTwo(dhcp))
            return refuse("LAN_EXP-2081");
        const QString ip = f.value(QStringLiteral("ip")), gateway = f.value(QStringLiteral("gateway")),
                      mask = f.value(QStringLiteral("subnetMask")), dns = f.value(QStringLiteral("DNS"));
        // Addresses are validated only in mode "2"; in the other mode they are stored unchecked,
        // and DNS may always be empty.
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
    on("/setPassWord", [&state](const Form& f) {
        if (!f.has(QStringLiteral("oldPass")))
            return refuse("LAN_EXP-2001");
        if (!f.has(QStringLiteral("newPass")))
            return refuse("LAN_EXP-2002");
        const QString newPass = f.value(QStringLiteral("newPass"));
        // The new password is checked before the old one, so a malformed new password is refused
        // even when the old one is wrong.
        if (newPass.isEmpty() || newPass.contains(QRegularExpression(QStringLiteral("\\s"))))
            return refuse("LAN_EXP-2004");
        if (f.value(QStringLiteral("oldPass")) != state.pass)
            return refuse("LAN_EXP-2005");
        state.pass = newPass;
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
    on("/device/config", [&state](const Form&) { return Reply::ok(parseJsonText(state.config->AsJson())); });
    on("/setConfig", [&state](const Form& f) {
        const QString text = f.value(QStringLiteral("config"));
        if (text.isEmpty())
            return refuse("LAN_EXP-2013");
        if (!parseJsonText(text).is_object())
            return refuse("LAN_EXP-2008");
        // Read into a copy so that a refused text changes nothing.
        StrictDeviceConfig candidate;
        // The candidate starts from the current configuration, so fields missing from the text
        // keep their values.
        candidate.SetAsJson(state.config->AsJson());
        try {
            // Only conversion errors are refused here; any other exception leaves the handler.
            candidate.ReadStrict(text);
        } catch (const EConvertError&) {
            return refuse("LAN_EXP-2008");
        }
        state.config->SetAsJson(candidate.AsJson());
        return Reply::ok();
    });
    on("/setTemperatureConfig", [&state](const Form& f) {
        Json members = Json::object();
        // Every field except the password becomes a string member, so an empty form or one with
        // only pass is refused.
        for (const auto& [name, value] : f.fields)
            if (name != QLatin1String("pass"))
                members[std8(name)] = std8(value);
        if (members.empty())
            return refuse("LAN_EXP-2013");
        state.tempConfig->SetAsJson(QString::fromStdString(dumpJson(members)));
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
    on("/device/setHardWareInterface", [&state, set](const Form& f) {
        // With the option off, the refusal carries a missing-resource message, as from a terminal
        // without this endpoint.
        if (!state.options.hardwareInterface) {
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
        // Changes go into a copy that is stored only after every key has passed, so one bad value
        // leaves all hardware settings unchanged; absent keys keep their old values.
        Json hw = state.settings["hardware"];
        for (const char* key : {"antitamper", "audioVolume", "lightBrightness"}) {
            if (!j.contains(key))
                continue;
            // Only JSON integers pass: 50.0 or "50" is refused.
            if (!j[key].is_number_integer())
                return refuse("LAN_EXP-2009");
            const int v = j[key].get<int>();
            // antitamper must be 1 or 2; audioVolume and lightBrightness must be 0 to 100.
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
        // Missing or non-numeric time and values outside 0..255 all get the same code.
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

    // Callback addresses and firmware.
    const auto callback = [&state](const char* kind, const char* urlField, const char* extraField) {
        return [&state, kind, urlField, extraField](const Form& f) {
            const QString url = f.value(QString::fromLatin1(urlField));
            if (!validUrl(url, true))
                return refuse("LAN_EXP-2099");
            // Starts from the stored entry, so fields this request does not set are kept.
            Json entry = state.settings["callbacks"][kind];
            entry["url"] = std8(url);
            if (extraField) {
                const QString extra = QString::fromLatin1(extraField);
                const auto n = intField(f.value(extra));
                // base64Enable must be 1 or 2; any other extra field must be a positive integer
                // and is stored under the lowercase key "interval".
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
            state.settings["callbacks"][kind] = entry;
            return Reply::ok();
        };
    };
    on("/setIdentifyCallBack", callback("identifyCallBack", "callbackUrl", "base64Enable"));
    on("/setImgRegCallBack", callback("imgRegCallBack", "url", "base64Enable"));
    // The form field is "Interval" with a capital I, unlike the stored key.
    on("/setDeviceHeartBeat", callback("deviceHeartBeat", "url", "Interval"));
    on("/eventCallBack", callback("eventCallBack", "callbackUrl", nullptr));
    on("/setCardRegCallBack", callback("cardRegCallBack", "url", nullptr));
    on("/device/setQRCodeCallback", callback("qrCodeCallback", "url", nullptr));
    // Returns every callback kind set so far in one object.
    on("/device/callback", [&state](const Form&) { return Reply::ok(state.settings["callbacks"]); });
    on("/device/upgrade", [&state, &outbound, set](const Form& f) {
        const QString url = f.value(QStringLiteral("url"));
        if (url.isEmpty())
            return refuse("LAN_EXP-2102");
        // An empty URL and an invalid one get different codes; the address is stored before the
        // download is started.
        if (!validUrl(url, false))
            return refuse("LAN_EXP-2103");
        set("upgradeUrl", std8(url));
        outbound.fetchFirmware(url);
        return Reply::ok();
    });
}

}  // namespace vlsim
