// Visualization formats from format keys, and footnote affixes on formats.
#pragma once

#include <cstdint>

#include "generator/VariableManager.h"

class ViZFormat;
class CTFormatType;

namespace vx {

// Fills `format` from a format key (FormatKeys.h) through the host formatters.
// Number, date, duration and currency types get the error character "*";
// every other type (strings included) only stops reading strings as numbers.
void fillFormat(ViZFormat& format, uint32_t key);

// One suffix affix per footnote, in order: the marker, defining reference
// index + 1, in the superscript position (1) or the other one (2).
void addFootnoteAffixes(CTFormatType& format, const FootnoteList& footnotes, bool superscript);

}  // namespace vx
