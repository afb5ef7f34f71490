// Helpers shared by the outline modules: procedures, completion, selection,
// dumps and log lines.
#pragma once

#include <cstdint>
#include <string>

#include "ChartString.h"
#include "document/FactoryData.h"

namespace vx {

// `xml:lang` / `lang` of the XHTML texts: the language part of the host's
// default locale name ("en" for "en_US.UTF-8"); empty when the host has none.
ChartString languageTag();
// `locale` of a heading: the default locale name before its last "." with
// "-" turned into "_".
ChartString localeAttribute();
// `olang` of a heading: the output language code with "-" turned into "_".
ChartString olangAttribute();

// The diagnostics directory (DumpXMLPath); "" when unset or empty. An empty
// value counts as unset: it would otherwise put files in the file-system root.
std::string dumpDirectory();
// Dump-file names: each of " * / : < > ? \ | becomes "_".
std::string dumpSafeName(std::string name);

// Ends the running procedure the way the exported EndProcedure does: the
// procedure's delivery, the elapsed-time line and the exception rule.
void endProcedure(viewerFactory::Data& d);

}  // namespace vx
