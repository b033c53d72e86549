/*
 * Registers the handlers for picture uploads, door control, remote prompts, attendance, serial
 * data, card reading and photo comparison in the shared handler map. Each handler checks its form
 * fields in a fixed order and refuses with the code of the first check that fails. Only when every
 * check passes does it write into `state.settings` and answer with success. Most handlers replace
 * a whole settings member through `set`, while door commands and sent data are appended to arrays
 * that `resetSettings` creates.
 */
#include "SimHandlers.h"

#include "SimPhoto.h"
#include "SimState.h"

#include "Base64Lines.h"
#include "TerminalSim.h"

#include <algorithm>
#include <cmath>

namespace vlsim {

void addPictureAndPeripheralHandlers(HandlerMap& handlers, SimState& state)
{
    // Assigning through the map replaces any handler already registered for the same path.
    const auto on = [&handlers](const char* path, Handler h) { handlers[QString::fromLatin1(path)] = std::move(h); };
    // Replaces the whole settings member under `key`. The handlers that append to an array use
    // `state` directly instead.
    const auto set = [&state](const char* key, Json value) { state.settings[key] = std::move(value); };

    // Builds one upload handler per settings key. An empty text is refused first and a text that
    // does not decode to a picture second, so nothing is stored unless both checks pass.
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
    on("/device/openDoorControl", [&state](const Form& f) {
        if (!f.has(QStringLiteral("type")))
            return refuse("LAN_EXP-2064");
        const auto type = intField(f.value(QStringLiteral("type")));
        // A missing number and a number outside 1 to 4 are refused with the same code.
        if (!type || *type < 1 || *type > 4)
            return refuse("LAN_EXP-2065");
        const QString content = f.value(QStringLiteral("content"));
        // Only type 4 needs its content to be a JSON object. Text that is not JSON parses to a
        // discarded value, which is not an object, so it is refused too.
        if (*type == 4 && !parseJsonText(content).is_object())
            return refuse("LAN_EXP-2214");
        // Each door command is appended, so `settings["door"]` keeps the history of commands since
        // the last reset.
        state.settings["door"].push_back({{"type", *type}, {"content", std8(content)}});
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
        // The method is only checked for being an integer here; `toInt` below converts it for
        // storage.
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
    on("/device/sendData", [&state](const Form& f) {
        const QString text = f.value(QStringLiteral("data"));
        if (text.isEmpty())
            return refuse("LAN_EXP-2165");
        const QByteArray bytes = base64Lenient(text);
        if (bytes.isEmpty())
            return refuse("LAN_EXP-2164");
        // Stored as hex of the decoded bytes. The echo re-encodes those bytes, so text that the
        // lenient decoder accepted comes back as standard base64.
        state.settings["sentData"].push_back(bytes.toHex().toStdString());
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
    on("/photoComparison", [](const Form& f) {
        const QString img1 = f.value(QStringLiteral("img1"));
        const QString img2 = f.value(QStringLiteral("img2"));
        if (img1.isEmpty())
            return refuse("LAN_EXP-4026");
        if (img2.isEmpty())
            return refuse("LAN_EXP-4027");
        const double score = TerminalSim::photoSimilarity(base64Lenient(img1), base64Lenient(img2));
        // Per `photoSimilarity`, -1 means the first picture could not be decoded and -2 the
        // second.
        if (score == -1)
            return refuse("LAN_EXP-4028");
        if (score == -2)
            return refuse("LAN_EXP-4029");
        // Always "0." and four digits, as the terminal writes its score.
        const int digits = std::clamp(int(std::floor(score * 10000)), 0, 9999);
        Reply r = Reply::ok();
        // `rawData` makes the envelope write this text verbatim, so the score is a JSON number
        // with exactly four decimals.
        r.rawData = QStringLiteral("0.%1").arg(digits, 4, 10, QLatin1Char('0')).toStdString();
        return r;
    });
}

}  // namespace vlsim
