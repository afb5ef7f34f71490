// Decodes a table stream into the JSON table form; `reason` is set (and null
// returned) when the stream cannot be read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vxml {
nlohmann::json decodeTableStreamToJson(const std::string& stream, std::string& reason);
}
