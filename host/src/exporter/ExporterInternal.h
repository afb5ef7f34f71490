// Pieces of the exporter shared between its source files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ExAccessor.h"
#include "OutputRenderer.h"

namespace kovaexport {
// Writes bytes to path through the one file writer (VxFile.h); the reason of a failure reads
// "cannot write PATH: system error".
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);
// Carries out an export request over the document and its fast tables; false with the reason.
bool exportRequest(const std::string& request, const kovarender::RenderInput& input, std::string& error);
// The page wrapped as a single-file web archive (MIME multipart/related).
std::string wrapMht(const std::string& html, const std::string& location);
}  // namespace kovaexport
