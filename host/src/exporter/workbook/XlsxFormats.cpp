// Workbook cells from the host's numbers, sheet names and start cells.
#include "XlsxFormats.h"

#include <cctype>
#include <cmath>
#include <string>

namespace vxworkbook {
namespace {

// Days from the host's day 0 (1582-10-14) to Excel's (1899-12-30).
constexpr double kExcelEpochDays = 115859.0;
// Excel's first day that is a real date in its calendar (1900-03-01;
// before it the 1900 calendar counts a day that never was) and its last.
constexpr double kFirstSerial = 61.0;
constexpr double kLastSerial = 2958466.0;  // 10000-01-01

std::string decimals(int d) {
    if (d <= 0) return std::string();
    if (d > 15) d = 15;  // Excel keeps 15 significant digits; more zeros say nothing
    return "." + std::string(static_cast<std::size_t>(d), '0');
}

std::string fixedFormat(int d) {
    return "0" + decimals(d);
}

std::string groupedFormat(int d) {
    return "#,##0" + decimals(d);
}

// UTF-8 code point lengths; a stray byte counts as one.
std::size_t charLength(unsigned char c) {
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

}  // namespace

ExcelNumber excelNumber(double v, const OmFormatSpec& f) {
    ExcelNumber n;
    if (std::isnan(v) || std::isinf(v) || v <= kOmSysmis) return n;  // "." as the host shows it
    const int d = f.decimals();
    n.number = true;
    n.value = v;
    switch (f.type()) {
        case 5:
        case 40:
        case 8:
        case 9:
        case 12:
        case 15:
            n.format = fixedFormat(d);
            return n;
        case 3:
        case 32:  // Excel groups as the reader's locale says; its format codes have one grouping sign
        case 33:
        case 34:
        case 35:
        case 36:
        case 37:
            n.format = groupedFormat(d);
            return n;
        case 4:
            n.format = "$" + groupedFormat(d);
            return n;
        case 31:
            // The host's percent values are already in percent; Excel's
            // percent format multiplies by 100, so the cell holds the fraction.
            n.value = v / 100.0;
            n.format = fixedFormat(d) + "%";
            return n;
        case 17:
            n.format = "0" + decimals(d) + "E+00";
            return n;
        case 16: {
            const int w = f.width() < 1 ? 1 : f.width() > 40 ? 40 : f.width();
            n.format = std::string(static_cast<std::size_t>(w), '0');
            if (v < 0) n.number = false;  // the host shows the magnitude only
            return n;
        }
        case 21:
        case 25:
        case 85: {
            // Durations: Excel counts them in days and shows no negative ones.
            if (v < 0 || v / 86400.0 > kLastSerial) {
                n.number = false;
                return n;
            }
            n.value = v / 86400.0;
            const std::string secs = "ss" + decimals(d);
            if (f.type() == 21) n.format = "[hh]:mm:" + secs;
            if (f.type() == 85) n.format = "[mm]:" + secs;
            if (f.type() == 25) {
                // Excel's day code counts days of a month, so only up to 31 days is a count.
                if (n.value >= 32) n.number = false;
                n.format = "dd hh:mm:" + secs;
            }
            return n;
        }
        case 20:
        case 22:
        case 23:
        case 28:
        case 38:
        case 39:
        case 86: {
            const double serial = v / 86400.0 - kExcelEpochDays;
            if (serial < kFirstSerial || serial >= kLastSerial) {
                n.number = false;
                return n;
            }
            n.value = serial;
            const std::string time = "hh:mm:ss" + decimals(d);
            switch (f.type()) {
                case 20:
                    n.format = "dd-mmm-yyyy";
                    break;
                case 22:
                    n.format = "dd-mmm-yyyy " + time;
                    break;
                case 23:
                    n.format = "mm/dd/yyyy";
                    break;
                case 28:
                    n.format = "mmm yyyy";
                    break;
                case 38:
                    n.format = "dd.mm.yyyy";
                    break;
                case 39:
                    n.format = "yyyy/mm/dd";
                    break;
                default:
                    n.format = "yyyy-mm-dd " + time;
                    break;
            }
            return n;
        }
        case 1:
        case 2:
            n.format = "";
            return n;
        default:
            // Julian days (24), quarters (29), weeks (30), weekday and month
            // names (26, 27) have no Excel format: the host's text stands.
            if (f.type() == 24 || f.type() == 26 || f.type() == 27 || f.type() == 29 || f.type() == 30)
                n.number = false;
            return n;
    }
}

std::string cleanSheetName(const std::string& name, bool* changed) {
    std::string out;
    std::size_t units = 0;
    bool cut = false;
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        std::size_t len = charLength(c);
        if (i + len > name.size()) len = name.size() - i;
        const std::size_t u = len == 4 ? 2 : 1;
        if (units + u > kMaxSheetName) {
            cut = true;
            break;
        }
        if (len == 1 && (std::string("[]:*?/\\").find(static_cast<char>(c)) != std::string::npos || c < 0x20))
            out += '_';
        else
            out.append(name, i, len);
        units += u;
        i += len;
    }
    while (!out.empty() && out.front() == '\'') out.erase(0, 1);
    while (!out.empty() && out.back() == '\'') out.pop_back();
    if (out.empty()) out = "Sheet1";
    if (changed) *changed = cut || out != name;
    return out;
}

bool parseCell(const std::string& text, std::size_t& row, std::size_t& col, std::string& error) {
    std::size_t i = 0;
    auto bad = [&](const std::string& why) {
        error = "the start cell \"" + text + "\" " + why;
        return false;
    };
    if (i < text.size() && text[i] == '$') ++i;
    std::size_t c = 0, letters = 0;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
        if (++letters > 3) return bad("names a column beyond XFD, the last column of a sheet");
        c = c * 26 + static_cast<std::size_t>(std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
        ++i;
    }
    if (letters == 0) return bad("is not a cell name like B3 (it has no column letters)");
    if (c > kMaxColumns) return bad("names a column beyond XFD, the last column of a sheet");
    if (i < text.size() && text[i] == '$') ++i;
    std::size_t r = 0, digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (++digits > 8) return bad("names a row beyond 1048576, the last row of a sheet");
        r = r * 10 + static_cast<std::size_t>(text[i] - '0');
        ++i;
    }
    if (digits == 0) return bad("is not a cell name like B3 (it has no row number)");
    if (i != text.size()) return bad("is not a cell name like B3");
    if (r == 0) return bad("names row 0; rows are numbered from 1");
    if (r > kMaxRows) return bad("names a row beyond 1048576, the last row of a sheet");
    row = r - 1;
    col = c - 1;
    return true;
}

bool cutToCellLimit(std::string& text, std::size_t limit) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = charLength(static_cast<unsigned char>(text[i]));
        if (i + len > text.size()) len = text.size() - i;
        const std::size_t u = len == 4 ? 2 : 1;
        if (units + u > limit) {
            text.resize(i);
            return true;
        }
        units += u;
        i += len;
    }
    return false;
}

std::string dropControlChars(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        out += ch;
    }
    return out;
}

}  // namespace vxworkbook
