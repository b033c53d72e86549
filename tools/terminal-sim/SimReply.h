#pragma once

// What a simulated command answers, and the terminal's answer envelope around it. Private to
// the simulator.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vlsim {

using Json = nlohmann::ordered_json;

inline std::string std8(const QString& s) { return s.toStdString(); }

// Success with optional data, or a refusal code.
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

inline Reply refuse(const char* code) { return Reply::refuse(QString::fromLatin1(code)); }

// Compact JSON; text that is not UTF-8 is replaced rather than thrown at.
std::string dumpJson(const Json& j);
// The JSON text, or a discarded value when it is not JSON.
Json parseJsonText(const QString& text);
// {"code":..,"data":..,"msg":..,"result":1,"success":..} as the terminal writes it.
std::string envelope(const Reply& reply);

}  // namespace vlsim
