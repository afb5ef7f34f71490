// Date texts of the visualization library.
#include <cmath>
#include <cstdio>

#include "ViZDocument.h"

namespace {
// Days since 1970-01-01 -> proleptic Gregorian date.
void civilFromDays(long long z, long long& y, int& m, int& d) {
    // Shifts the count so that day 0 is 0000-03-01, which puts each leap day at the end of its
    // year. Each era is a 400-year cycle of 146097 days, and the z - 146096 branch makes the
    // division floor for days before that start. Worked: z = 0 gives era 4, doe 135080, yoe 369,
    // doy 306 and mp 10, so d = 1, m = 1, and y becomes 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2) ++y;
}

constexpr double kOriginToUnixDays = 141428.0;  // 1582-10-14 .. 1970-01-01
constexpr double kSecondsPerDay = 86400.0;
constexpr double kSysmis = -1.7976931348623157e308;
// 9999-12-31 23:59:59 counted from the origin.
constexpr double kLast = (2932896.0 + kOriginToUnixDays + 1.0) * kSecondsPerDay - 1.0;
}  // namespace

ChartString formatter::formattedDate(double value) {
    ChartString out;
    // Non-finite, negative, kSysmis and later-than-kLast values give an empty text; the upper
    // bound keeps the year at 9999 or below.
    if (!std::isfinite(value) || value == kSysmis || value < 0.0 || value > kLast) return out;
    // Round to milliseconds first so 59.9999 does not print as 60.
    double ms = std::round(value * 1000.0);
    long long totalMs = static_cast<long long>(ms);
    long long days = totalMs / (86400LL * 1000);
    long long rest = totalMs % (86400LL * 1000);
    long long y;
    int m, d;
    civilFromDays(days - static_cast<long long>(kOriginToUnixDays), y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", y, m, d);
    out.appendAscii(buf);
    // Exact midnight prints the date alone. Otherwise, e.g. 86400.5 seconds gives rest 500,
    // printed as 00:00:00 followed by .500 trimmed to .5.
    if (rest != 0) {
        int h = static_cast<int>(rest / 3600000);
        int mi = static_cast<int>(rest / 60000 % 60);
        int s = static_cast<int>(rest / 1000 % 60);
        int frac = static_cast<int>(rest % 1000);
        std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", h, mi, s);
        out.appendAscii(buf);
        if (frac != 0) {
            std::snprintf(buf, sizeof buf, ".%03d", frac);
            std::string f = buf;
            while (f.back() == '0') f.pop_back();
            out.appendAscii(f.c_str());
        }
    }
    return out;
}
