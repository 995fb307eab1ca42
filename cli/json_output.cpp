/*
 * Serialises a JSON document onto one compact line of stdout, with non-ASCII text kept as UTF-8.
 */
#include "cli/json_output.h"

#include <cstdio>

namespace x35::cli {

void printJson(const nlohmann::ordered_json& document) {
    const std::string text = document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

} // namespace x35::cli
