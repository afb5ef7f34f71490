// Display texts of numbers in the host's formats (the list of types is in
// OmCellText.h).
#include <cmath>
#include <cstdio>
#include <string>

#include "OmCellText.h"

namespace {

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Bounds the printf precision to 0..16, so -3 acts as 0 and 20 as 16.
int clampDecimals(int d) {
    return d < 0 ? 0 : d > 16 ? 16 : d;
}

std::string fixed(double v, int decimals) {
    // A double near its maximum prints over 300 integer digits with %f, so the buffer holds that
    // plus 16 decimals, a sign and the terminator.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", clampDecimals(decimals), v);
    std::string s = buf;
    // No "-0.00": a value that rounds to zero shows without a sign.
    if (!s.empty() && s[0] == '-' && s.find_first_of("123456789") == std::string::npos) s.erase(0, 1);
    return s;
}

// Inserts `group` between thousands and turns the decimal point into `point`.
std::string grouped(double v, int decimals, char group, char point) {
    // Works on the fixed text: 1234567.891 with 2 decimals becomes "1234567.89", then
    // "1,234,567.89"; a separator goes before each digit whose count of digits to its right is a
    // multiple of 3.
    std::string s = fixed(v, decimals);
    std::string sign;
    if (!s.empty() && s[0] == '-') {
        sign = "-";
        s.erase(0, 1);
    }
    std::size_t dot = s.find('.');
    std::string intPart = s.substr(0, dot);
    // With 0 decimals there is no point, so frac stays empty and no decimal mark is written.
    std::string frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    std::string out;
    for (std::size_t i = 0; i < intPart.size(); ++i) {
        if (i > 0 && (intPart.size() - i) % 3 == 0) out += group;
        out += intPart[i];
    }
    if (!frac.empty()) {
        out += point;
        out += frac;
    }
    return sign + out;
}

// Uppercase exponent: 12345 with 2 decimals gives "1.23E+04".
std::string scientific(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", clampDecimals(decimals), v);
    return buf;
}

// Days since 1970-01-01 -> civil date (proleptic Gregorian).
void civilFromDays(long long z, long long& y, int& m, int& d) {
    z += 719468;
    // C++ division truncates toward zero, so negative day counts are shifted first to round down
    // to the previous 400-year era.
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

// 1582-10-14 counted from 1970-01-01.
constexpr long long kEpochDays = -141428;

// yday is the 1-based day of the year; second keeps the fraction.
struct DateParts {
    long long year;
    int month, day, yday, hour, minute;
    double second;
};

long long daysFromCivil(long long y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Seconds count from kEpochDays; floor keeps the remainder non-negative, so 90061 gives 1582-10-15
// 01:01:01 and -1 gives 1582-10-13 23:59:59.
DateParts dateParts(double seconds) {
    DateParts p{};
    const double days = std::floor(seconds / 86400.0);
    double rest = seconds - days * 86400.0;
    const long long civil = static_cast<long long>(days) + kEpochDays;
    civilFromDays(civil, p.year, p.month, p.day);
    p.yday = static_cast<int>(civil - daysFromCivil(p.year, 1, 1) + 1);
    p.hour = static_cast<int>(rest / 3600.0);
    rest -= p.hour * 3600.0;
    p.minute = static_cast<int>(rest / 60.0);
    p.second = rest - p.minute * 60.0;
    return p;
}

// Rounds to the shown decimals first, so 59.999 seconds never shows as "60".
double roundTo(double v, int decimals) {
    // With 2 decimals 12.3456 becomes 1234.56, rounds to 1235, and gives 12.35.
    const double scale = std::pow(10.0, clampDecimals(decimals));
    return std::round(v * scale) / scale;
}

std::string two(long long v) {
    char buf[32];
    // Pads to two digits but never cuts: 5 gives "05", 123 gives "123".
    std::snprintf(buf, sizeof buf, "%02lld", v);
    return buf;
}

std::string seconds(double s, int decimals) {
    const int d = clampDecimals(decimals);
    char buf[64];
    // Width d + 3 covers two integer digits, the point and d decimals: 5.5 with 1 decimal gives
    // "05.5", with 0 decimals "06".
    std::snprintf(buf, sizeof buf, "%0*.*f", d ? d + 3 : 2, d, s);
    return buf;
}

// Hours do not wrap at 24, and the sign is written once in front: 90061 gives "25:01:01".
std::string clock(double v, int decimals, bool withSeconds) {
    const std::string sign = v < 0 ? "-" : "";
    double a = std::fabs(v);
    const long long h = static_cast<long long>(a / 3600.0);
    a -= static_cast<double>(h) * 3600.0;
    const long long m = static_cast<long long>(a / 60.0);
    a -= static_cast<double>(m) * 60.0;
    std::string s = sign + two(h) + ":" + two(m);
    if (withSeconds) s += ":" + seconds(a, decimals);
    return s;
}

std::string year4(long long y) {
    char buf[32];
    // 987 gives "0987"; longer years print in full.
    std::snprintf(buf, sizeof buf, "%04lld", y);
    return buf;
}

}  // namespace

std::string OmFormatNumber(double v, const OmFormatSpec& f) {
    // NaN, infinities and anything at or below kOmSysmis all print as ".".
    if (std::isnan(v) || std::isinf(v) || v <= kOmSysmis) return ".";
    const int d = f.decimals();
    const int type = f.type();
    const bool timeType = (type >= 20 && type <= 30) || type == 38 || type == 39 || type == 85 || type == 86;
    // Rounding before the value is split into parts lets a carry reach the minutes or the day.
    if (timeType && std::fabs(v) < 1e14) v = roundTo(v, d);
    // Dates are only meaningful within a few thousand years of the epoch.
    const bool dateRange = std::fabs(v) < 1e14;
    switch (type) {
        case 3:
        case 33:
        case 34:
        case 35:
        case 36:
        case 37:
            return grouped(v, d, ',', '.');
        case 32:
            return grouped(v, d, '.', ',');
        case 4: {
            std::string s = grouped(std::fabs(v), d, ',', '.');
            // The minus sign goes before "$" only when a non-zero digit is shown: -1234.5 with 2
            // decimals gives "-$1,234.50", -0.001 gives "$0.00".
            bool negative = v < 0 && s.find_first_of("123456789") != std::string::npos;
            return (negative ? "-$" : "$") + s;
        }
        case 31:
            // The value is not scaled: 12.5 with 2 decimals gives "12.50%".
            return fixed(v, d) + "%";
        case 17:
            return scientific(v, d);
        case 16: {
            // Drops the sign and decimals and pads with zeros to the width: 42 with width 5 gives
            // "00042"; longer numbers are not cut.
            std::string s = fixed(std::fabs(v), 0);
            const std::size_t w = static_cast<std::size_t>(f.width());
            if (s.size() < w) s.insert(0, w - s.size(), '0');
            return s;
        }
        case 5:
        case 8:
        case 9:
        case 12:
        case 15:
        case 40:
            return fixed(v, d);
        case 21:
            // Beyond the date range the hour count no longer fits an integer;
            // the plain number is the honest text there.
            return dateRange ? clock(v, d, true) : fixed(v, d);
        case 25: {
            if (!dateRange) return fixed(v, d);
            const std::string sign = v < 0 ? "-" : "";
            const double a = std::fabs(v);
            const long long days = static_cast<long long>(a / 86400.0);
            // Days lead as two digits: 90061 gives "01 01:01:01".
            return sign + two(days) + " " + clock(a - static_cast<double>(days) * 86400.0, d, true);
        }
        case 85: {
            // Minutes and seconds of a duration in seconds: the minutes run past 59.
            if (!dateRange) return fixed(v, d);
            const double a = std::fabs(v);
            const long long minutes = static_cast<long long>(a / 60.0);
            return (v < 0 ? "-" : "") + two(minutes) + ":" +
                   seconds(a - static_cast<double>(minutes) * 60.0, d);
        }
        case 26:
            // 1 is Sunday; the value was rounded above, so 2.7 with 0 decimals becomes 3 and shows
            // Tuesday.
            return v >= 1 && v < 8 ? kWeekdays[static_cast<int>(v) - 1] : fixed(v, 0);
        case 27:
            return v >= 1 && v < 13 ? kMonthNames[static_cast<int>(v) - 1] : fixed(v, 0);
        case 20:
        case 22:
        case 23:
        case 24:
        case 28:
        case 29:
        case 30:
        case 38:
        case 39:
        case 86: {
            if (!dateRange) return fixed(v, d);
            const DateParts p = dateParts(v);
            const std::string dd = two(p.day), mm = two(p.month), yyyy = year4(p.year);
            // Built for every date type, though only the two formats with a time use it.
            const std::string time = two(p.hour) + ":" + two(p.minute) + ":" + seconds(p.second, d);
            switch (type) {
                case 20:
                    // Gives, for example, "15-OCT-1582".
                    return dd + "-" + kMonths[p.month - 1] + "-" + yyyy;
                case 22:
                    return dd + "-" + kMonths[p.month - 1] + "-" + yyyy + " " + time;
                case 23:
                    return mm + "/" + dd + "/" + yyyy;
                case 24: {
                    char buf[16];
                    // Day of year as three digits: 1582-10-15 is day 288 and gives "1582288".
                    std::snprintf(buf, sizeof buf, "%03d", p.yday);
                    return yyyy + buf;
                }
                case 28:
                    return std::string(kMonths[p.month - 1]) + " " + yyyy;
                case 29:
                    // Month 10 falls in quarter 4, giving "4 Q 1582".
                    return std::to_string((p.month - 1) / 3 + 1) + " Q " + yyyy;
                case 30:
                    // Weeks count in sevens from 1 January, not by weekday: day 288 gives "42 WK
                    // 1582".
                    return two((p.yday - 1) / 7 + 1) + " WK " + yyyy;
                case 38:
                    return dd + "." + mm + "." + yyyy;
                case 39:
                    return yyyy + "/" + mm + "/" + dd;
                default:
                    // Reached only by type 86, the one listed type without its own case.
                    return yyyy + "-" + mm + "-" + dd + " " + time;
            }
        }
        default: {
            char buf[64];
            // Any other type prints up to 15 significant digits in the shorter of fixed and
            // exponent form.
            std::snprintf(buf, sizeof buf, "%.15g", v);
            return buf;
        }
    }
}
