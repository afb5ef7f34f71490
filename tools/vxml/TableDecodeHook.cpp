#include "TableDecodeHook.h"

namespace vxml {
// Replaced by the table stream reader once it is built; until then no
// recording carries fast tables, and one that claims to is reported.
nlohmann::json decodeTableStreamToJson(const std::string&, std::string& reason) {
    reason = "this build cannot read table streams";
    return nullptr;
}
}  // namespace vxml
