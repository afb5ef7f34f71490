// Decodes a table stream into the JSON table form; `reason` is set (and null
// returned) when the stream cannot be read.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

class OmPivotTable;

namespace vxml {
nlohmann::json decodeTableStreamToJson(const std::string& stream, std::string& reason);
// The host table a stream holds; null with `reason` set when it cannot be read.
std::unique_ptr<OmPivotTable> decodeTableStream(const std::string& stream, std::string& reason);
}  // namespace vxml
