// Names shared by the request writer and the response reader.
#pragma once

#include <string>

namespace vx {

// The namespace of request and response documents.
inline constexpr const char* kOutputExportNamespace =
    "http://www.kova.example/software/analytics/kova/xml/output-export";
// The schema that describes both; the host's entity resolver serves it by this name.
inline constexpr const char* kOutputExportSchemaName = "output-export-1.0.xsd";

// Escapes the five XML special characters of a value in the back end's
// multibyte encoding. Bytes of multi-byte characters are copied unchanged.
std::string escapeForXML(const std::string& value);

}  // namespace vx
