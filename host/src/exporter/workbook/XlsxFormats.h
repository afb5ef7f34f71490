// What a workbook needs from the output: Excel number formats for the host's
// display formats, sheet names and start cells Excel accepts, and Excel's
// limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "OmCellText.h"

namespace vxworkbook {

constexpr std::size_t kMaxRows = 1048576;
constexpr std::size_t kMaxColumns = 16384;
constexpr std::size_t kMaxCellChars = 32767;  // UTF-16 code units
constexpr std::size_t kMaxSheetName = 31;     // UTF-16 code units

// A host number as a workbook cell: the value to store and the Excel number
// format that shows it as the host does. `number` false means the host's
// format has no Excel equivalent for this value (a date before 1900, a
// negative duration, a Julian day or week number, system-missing): the cell
// is then written as the host's display text.
struct ExcelNumber {
    bool number = false;
    double value = 0;
    std::string format;  // "" for General
};
ExcelNumber excelNumber(double value, const OmFormatSpec& format);

// A sheet name Excel accepts: []:*?/\ become '_', a leading or trailing
// apostrophe goes, the name is cut to 31 UTF-16 units (never inside a
// character); empty gives "Sheet1". changed tells whether anything was done.
std::string cleanSheetName(const std::string& name, bool* changed = nullptr);

// "A1" .. "XFD1048576" (letters in either case, optional '$' before each
// part) as zero-based row and column; false with the reason otherwise.
bool parseCell(const std::string& text, std::size_t& row, std::size_t& col, std::string& error);

// Text cut to Excel's cell limit (counted in UTF-16 units, never inside a
// character); true when it was cut.
bool cutToCellLimit(std::string& text, std::size_t limit = kMaxCellChars);

// Bytes of text that end in a control character Excel refuses (all below
// 0x20 but tab, line feed and carriage return) are dropped from the text.
std::string dropControlChars(const std::string& text);

}  // namespace vxworkbook
