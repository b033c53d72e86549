#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

// JSON text read into an ordered document, as the records' reader reads it: members in their
// written order, a repeated key keeping its first place and taking the last value, each key
// found through an index (a text of n keys costs n steps, not n * n: a terminal's answer or a
// file of a few hundred thousand keys is read at once), nesting deeper than 512 refused.
// Nothing when the text is not JSON.
std::optional<nlohmann::ordered_json> readOrderedJson(std::string_view text);
