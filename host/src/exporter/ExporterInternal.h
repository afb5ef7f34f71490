// Pieces of the exporter shared between its source files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ExAccessor.h"

namespace kovaexport {
// Writes bytes to path through a temporary file in the same folder and a
// rename, so a failed write never leaves a half-written file under the name.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);
// Carries out an export request over the document; false with the reason.
bool exportRequest(const std::string& request, const ExOutputDocument& doc, std::string& error);
// The HTML page of the document's outline and texts.
struct HtmlOptions {
    std::string title;                                      // "" for the first document's label
    std::string tableStyle;                                 // a style sheet to link, "" for none
    std::string javaScriptFile;                             // a script to load, "" for none
    std::vector<std::pair<std::string, std::string>> urls;  // (label, url)
    bool reportHeader = false;  // a title heading and the URL list above the output
};
bool renderHtml(const ExOutputDocument& doc, const HtmlOptions& options, std::string& html,
                std::string& error);
// The page wrapped as a single-file web archive (MIME multipart/related).
std::string wrapMht(const std::string& html, const std::string& location);
}  // namespace kovaexport
