// The chart-utility formatters: back-end format -> visualization format.
#include "ChartFormat.h"

#include <string>

#include "ViZDocument.h"

namespace {
// Only an upper bound of 16 is applied. The result feeds both setDecimals and the pattern.
int clampDecimals(int d) {
    return d > 16 ? 16 : d;
}

// "#,##0.00" style pattern with the decimals.
ChartString numberPattern(bool grouping, int decimals, int minIntegerDigits) {
    // With grouping the prefix is "#,##", so grouping with 2 decimals gives "#,##0.00". A
    // minIntegerDigits above 1 replaces the whole prefix with that many zeros (3 gives "000"),
    // dropping any grouping.
    std::string p = grouping ? "#,##" : "#";
    if (minIntegerDigits <= 1) {
        p += '0';
    } else {
        p.assign(static_cast<std::size_t>(minIntegerDigits), '0');
    }
    if (decimals > 0) {
        p += '.';
        p.append(static_cast<std::size_t>(decimals), '0');
    }
    return ChartString::ascii(p.c_str());
}

// Sets the kind name and copies the field width; every formatter below calls it.
void common(ViZFormat& f, const char* kind, const KOVA_Format& k) {
    f.setKind(kind);
    f.setWidth(k.width);
}
}  // namespace

// Returns false and leaves f untouched for any type not listed, so kind, width and pattern are set
// only for the types handled here.
bool ChartBase::FormatNumber(ViZFormat& f, const KOVA_Format& k) {
    int dec = clampDecimals(k.decimals);
    switch (k.type) {
        case 3:
        case 4:
        case 32: {
            common(f, "number", k);
            f.setDecimals(dec);
            f.setUseGrouping(true);
            // Type 32 groups with '.' and separates decimals with ','. Types 3 and 4 use ',' and
            // '.', and type 4 also adds a "$" prefix.
            bool dot = k.type == 32;
            f.setGroupingSeparator(dot ? u"." : u",");
            f.setDecimalSeparator(dot ? u"," : u".");
            f.setPattern(numberPattern(true, dec, 1));
            if (k.type == 4) f.setPrefix(u"$");
            return true;
        }
        case 5:
        case 8:
        case 9:
        case 12:
        case 15:
        case 40:
            common(f, "number", k);
            f.setDecimals(dec);
            f.setUseGrouping(false);
            f.setPattern(numberPattern(false, dec, 1));
            return true;
        case 16:
            common(f, "number", k);
            f.setDecimals(0);
            f.setLeadingZeros(true);
            // Integer digits come from the field width, capped at 40, so a width of 6 gives the
            // pattern "000000".
            f.setPattern(numberPattern(false, 0, k.width > 40 ? 40 : k.width));
            return true;
        case 17:
            common(f, "number", k);
            f.setDecimals(dec);
            f.setScientific(true);
            // A mantissa with dec decimals and a signed two-digit exponent: dec 2 gives
            // "0.00E+00", and dec 0 gives "0E+00".
            f.setPattern(ChartString::ascii(
                (std::string(dec > 0 ? "0." : "0") + std::string(static_cast<std::size_t>(dec), '0') + "E+00")
                    .c_str()));
            return true;
        case 31:
            common(f, "number", k);
            f.setDecimals(dec);
            f.setSuffix(u"%");
            f.setPattern(numberPattern(false, dec, 1));
            return true;
        default:
            return false;
    }
}

// Maps each listed type to a fixed pattern; any other type returns false before f is touched.
bool ChartBase::FormatDate(ViZFormat& f, const KOVA_Format& k) {
    const char* pattern = nullptr;
    switch (k.type) {
        case 20:
            pattern = "dd-MMM-yyyy";
            break;
        case 21:
            pattern = "HH:mm:ss";
            break;
        case 22:
            pattern = "dd-MMM-yyyy HH:mm:ss";
            break;
        case 23:
            pattern = "MM/dd/yyyy";
            break;
        case 24:
            pattern = "yyyyDDD";
            break;
        case 26:
            pattern = "EEEE";
            break;
        case 27:
            pattern = "MMMM";
            break;
        case 28:
            pattern = "MMM yyyy";
            break;
        case 29:
            pattern = "q Q yyyy";
            break;
        case 30:
            pattern = "ww WK yyyy";
            break;
        case 38:
            pattern = "dd.MM.yyyy";
            break;
        case 39:
            pattern = "yyyy/MM/dd";
            break;
        case 85:
            pattern = "mm:ss";
            break;
        case 86:
            pattern = "yyyy-MM-dd HH:mm:ss";
            break;
        default:
            return false;
    }
    // Types 21 and 85 show only clock fields and are tagged "time". The rest, including the
    // date-and-time types 22 and 86, are tagged "date".
    common(f, k.type == 21 || k.type == 85 ? "time" : "date", k);
    f.setPattern(ChartString::ascii(pattern));
    // Seconds carry the decimals in the types that show them.
    if (k.type == 21 || k.type == 22 || k.type == 85 || k.type == 86)
        f.setDecimals(clampDecimals(k.decimals));
    return true;
}

bool ChartBase::FormatElapsedTime(ViZFormat& f, const KOVA_Format& k) {
    if (k.type != 25) return false;
    common(f, "elapsedTime", k);
    f.setPattern(u"d HH:mm:ss");
    f.setDecimals(clampDecimals(k.decimals));
    return true;
}

// Types 33 to 37 become currency numbers 1 to 5, formatted with grouping and with the decimals in
// the pattern.
bool ChartBase::FormatCustomCurrency(ViZFormat& f, const KOVA_Format& k) {
    if (k.type < 33 || k.type > 37) return false;
    common(f, "currency", k);
    f.setInt("currency", k.type - 32);
    f.setDecimals(clampDecimals(k.decimals));
    f.setUseGrouping(true);
    f.setPattern(numberPattern(true, clampDecimals(k.decimals), 1));
    return true;
}
