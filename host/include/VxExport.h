// Running an export request over recorded output that is already decoded (a
// recording's payloads, a native output document and the fast tables), as
// `vxml export` does; ExAccessor::ExportOutput is the same over its own
// decoded stream.
#pragma once

#include <string>

#include "OutputRenderer.h"

namespace kovahost {
// Carries out the request; response receives the export response document
// (also on failure). False with the first failure's reason in error.
bool exportOutput(const kovarender::RenderInput& input, const std::string& request, std::string& response,
                  std::string& error);
}  // namespace kovahost
