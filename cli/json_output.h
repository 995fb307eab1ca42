#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace x35::cli {

// Prints a JSON document on stdout, always valid UTF-8: a text that is not (a path with bytes of
// another encoding) has each bad byte replaced by U+FFFD.
void printJson(const nlohmann::ordered_json& document);

} // namespace x35::cli
