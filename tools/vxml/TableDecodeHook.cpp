#include "TableDecodeHook.h"

#include "JsonObjects.h"
#include "OmPivotTable.h"
#include "TableStream.h"

namespace vxml {
nlohmann::json decodeTableStreamToJson(const std::string& stream, std::string& reason) {
    std::unique_ptr<OmPivotTable> table = vx::readTableStream(stream.data(), stream.size(), &reason);
    if (!table) {
        if (reason.empty()) reason = "unreadable table stream";
        return nullptr;
    }
    reason.clear();
    return tableToJson(*table);
}
}  // namespace vxml
