#pragma once

// A command's form fields and the checks the terminal makes on them. Private to the simulator.

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlsim {

// The form fields of a command, in the order they arrived.
struct Form {
    std::vector<std::pair<QString, QString>> fields;

    bool has(const QString& name) const;
    QString value(const QString& name) const;  // the first of that name; empty when absent
};

// A url-encoded body or query string; "+" stands for a blank.
Form parseForm(const std::string& encoded);

// Person and photo ids: digits and English letters only, 1 to 255 of them.
bool validId(const QString& id);
std::optional<int> intField(const QString& text);
// Digits only (with an optional minus), as the terminal reads a time in milliseconds.
std::optional<qint64> int64Field(const QString& text);
// The terminal's "1 or 2" switches.
bool oneOrTwo(const QString& text);
bool validIpv4(const QString& text);
// A callback or download address: empty (switched off, when allowed) or an http(s) URL with a host.
bool validUrl(const QString& text, bool allowEmpty);
// Local terminal time text "yyyy-MM-dd HH:mm:ss"; "0" or nothing means no bound (an empty
// inner optional). No value at all when the text is neither.
std::optional<std::optional<qint64>> boundFromText(const QString& text);

}  // namespace vlsim
