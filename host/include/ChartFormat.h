// Chart-utility library: fills a visualization format from the back end's
// number format.
#pragma once

#include <cstdint>

class ViZFormat;

// The back end's number format as the formatters take it.
struct KOVA_Format {
    uint16_t width = 8;
    uint8_t type = 5;
    uint8_t decimals = 2;
};

namespace ChartBase {
// Each sets the format's kind, pattern, decimals, grouping and affixes for
// the format type and returns true; a type outside the formatter's family
// leaves the format as it was and returns false.
//
// Numbers: 3 comma (grouping ",", point "."), 4 dollar (prefix "$", grouped),
// 5 and 40 fixed, 8, 9, 12, 15 integer-coded types shown fixed, 16 zero-padded
// to the width, 17 scientific, 31 percent (suffix "%"), 32 dot (grouping ".",
// point ",").
bool FormatNumber(ViZFormat& format, const KOVA_Format& kova);
// Dates: 20, 22, 23, 24, 26 (weekday), 27 (month), 28, 29, 30, 38, 39, 85, 86
// and times 21; the pattern uses d, M (MMM a month abbreviation, MMMM its
// name), y, D (day of year), q (quarter), w (week), H, m, s, EEEE (weekday).
bool FormatDate(ViZFormat& format, const KOVA_Format& kova);
// Durations (25): "d HH:mm:ss" with the decimals on the seconds.
bool FormatElapsedTime(ViZFormat& format, const KOVA_Format& kova);
// Custom currencies 33 to 37: kind "currency", the currency number 1 to 5
// (the back end's CCA to CCE), grouped with the decimals.
bool FormatCustomCurrency(ViZFormat& format, const KOVA_Format& kova);
}  // namespace ChartBase
