// The export option records as JSON (docs/export-json.md) read into an
// export request, as vxml export-request and vxml export read them.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "ExportSpec.h"

namespace vxml {

// Fills `opts` from the records in `root`; throws UsageError naming `file`
// and the JSON path of anything it cannot take.
void loadExportSpec(const nlohmann::json& root, const std::string& file, ExportSpec& opts);

}  // namespace vxml
