/*
 * Wraps the table-stream reader so that a failed decode gives null with a reason (a default one if
 * the reader gave none), a success clears the reason, and the JSON form comes from the decoded
 * table.
 */
#include "TableDecodeHook.h"

#include "JsonObjects.h"
#include "OmPivotTable.h"
#include "TableStream.h"

namespace vxml {
std::unique_ptr<OmPivotTable> decodeTableStream(const std::string& stream, std::string& reason) {
    std::unique_ptr<OmPivotTable> table = vx::readTableStream(stream.data(), stream.size(), &reason);
    if (!table) {
        if (reason.empty()) reason = "unreadable table stream";
        return nullptr;
    }
    reason.clear();
    return table;
}

nlohmann::json decodeTableStreamToJson(const std::string& stream, std::string& reason) {
    std::unique_ptr<OmPivotTable> table = decodeTableStream(stream, reason);
    return table ? tableToJson(*table) : nlohmann::json(nullptr);
}
}  // namespace vxml
