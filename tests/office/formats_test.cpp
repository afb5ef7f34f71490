// Excel number formats for the host's display formats, sheet names, start
// cells and the cell-text limit.
#include <gtest/gtest.h>

#include <string>

#include "../../host/src/exporter/workbook/XlsxFormats.h"

namespace {

using vxworkbook::excelNumber;

// Seconds since the host's day 0 (1582-10-14) of a civil date and time.
double hostSeconds(int y, int m, int d, int hh = 0, int mm = 0, double ss = 0) {
    // Counts days from a fixed origin on the Gregorian calendar; only differences are used, so the
    // origin itself never matters.
    auto days = [](long long y, unsigned m, unsigned d) {
        // January and February count with the previous year so that a leap day falls last in its
        // year: 2020-02-29 is handled as year 2019.
        y -= m <= 2;
        // Rounds the 400-year era down for negative years too, where plain division would round
        // toward zero.
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        // Months are numbered from March as 0 to 11; for February 2 + 9 = 11, (153 * 11 + 2) / 5 =
        // 337, and day 29 gives doy 365.
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        // An era has 146097 days; inside it each year adds 365 days, plus one every fourth year,
        // less one every hundredth.
        return era * 146097 + static_cast<long long>(yoe * 365 + yoe / 4 - yoe / 100 + doy);
    };
    // Whole days become seconds and the time of day is added, so hour 18 adds 64800 seconds, which
    // the table expects as the .75 of Excel serial 43890.75.
    return static_cast<double>(days(y, m, d) - days(1582, 10, 14)) * 86400.0 + hh * 3600 + mm * 60 + ss;
}

// When number is false the loop stops after that check, so excelValue and format are then not
// read.
struct NumberCase {
    int type, width, decimals;
    double value;
    bool number;
    double excelValue;
    const char* format;
};

TEST(ExcelNumberFormat, EachHostFormatGetsTheExcelFormatThatShowsTheSameText) {
    // Fields are type, width, decimals, host value, whether Excel gets a number, and the expected
    // Excel value and format; percent values are divided by 100 and durations by 86400, since
    // Excel's percent format multiplies by 100 and its times count in days.
    const NumberCase cases[] = {
        {5, 8, 2, 1234.5, true, 1234.5, "0.00"},
        {5, 8, 0, 7, true, 7, "0"},
        {40, 8, 3, -0.25, true, -0.25, "0.000"},
        {3, 10, 2, 1234567.891, true, 1234567.891, "#,##0.00"},
        {32, 10, 1, 1234.5, true, 1234.5, "#,##0.0"},
        {35, 10, 2, 9.5, true, 9.5, "#,##0.00"},
        {4, 10, 2, -1234.5, true, -1234.5, "$#,##0.00"},
        {31, 8, 1, 12.5, true, 0.125, "0.0%"},
        {17, 10, 2, 1234.5, true, 1234.5, "0.00E+00"},
        {16, 5, 0, 42, true, 42, "00000"},
        // 2020-02-29 is Excel serial 43890.
        {20, 11, 0, hostSeconds(2020, 2, 29), true, 43890, "dd-mmm-yyyy"},
        {23, 10, 0, hostSeconds(2020, 2, 29), true, 43890, "mm/dd/yyyy"},
        {38, 10, 0, hostSeconds(2020, 2, 29), true, 43890, "dd.mm.yyyy"},
        {39, 10, 0, hostSeconds(2020, 2, 29), true, 43890, "yyyy/mm/dd"},
        {28, 8, 0, hostSeconds(2020, 2, 29), true, 43890, "mmm yyyy"},
        {22, 20, 0, hostSeconds(2020, 2, 29, 18), true, 43890.75, "dd-mmm-yyyy hh:mm:ss"},
        {86, 20, 2, hostSeconds(2020, 2, 29, 6), true, 43890.25, "yyyy-mm-dd hh:mm:ss.00"},
        {21, 8, 0, 90000, true, 90000 / 86400.0, "[hh]:mm:ss"},
        {85, 8, 1, 3725, true, 3725 / 86400.0, "[mm]:ss.0"},
        {25, 11, 0, 2 * 86400 + 3600, true, 2 + 1 / 24.0, "dd hh:mm:ss"},
        // Beyond what Excel can show as the host does: the host's text stands.
        {20, 11, 0, hostSeconds(1850, 1, 1), false, 0, ""},
        {21, 8, 0, -60, false, 0, ""},
        {25, 11, 0, 40 * 86400, false, 0, ""},
        {24, 7, 0, hostSeconds(2020, 2, 29), false, 0, ""},
        {29, 8, 0, hostSeconds(2020, 2, 29), false, 0, ""},
        {30, 10, 0, hostSeconds(2020, 2, 29), false, 0, ""},
        {26, 9, 0, 2, false, 0, ""},
        {27, 9, 0, 3, false, 0, ""},
        {16, 5, 0, -42, false, 0, ""},
        {5, 8, 2, kOmSysmis, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " value " + std::to_string(c.value));
        const auto n = excelNumber(c.value, OmFormatSpec(c.type, c.width, c.decimals));
        EXPECT_EQ(n.number, c.number);
        if (!c.number) continue;
        // A tolerance, because values such as 3725 / 86400.0 are not exact in binary.
        EXPECT_NEAR(n.value, c.excelValue, 1e-9);
        EXPECT_EQ(n.format, c.format);
    }
}

TEST(SheetName, IsCutAndCleanedToWhatExcelAccepts) {
    const struct {
        std::string in, out;
        bool changed;
    } cases[] = {
        {"Results", "Results", false},
        {std::string(100, 'x'), std::string(31, 'x'), true},
        {"[a]:b*c?d/e\\f", "_a__b_c_d_e_f", true},
        {"'quoted'", "quoted", true},
        {"", "Sheet1", true},
        {"'", "Sheet1", true},
        // 40 two-byte letters: 31 of them, never half of one.
        {[] {
             // 40 copies of a two-byte letter, 80 bytes; the expected result keeps 31 of them, 62
             // bytes, so the cut counts letters, not bytes.
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 31; ++i) s += "\xC3\xA9";
             return s;
         }(),
         true},
        // A character outside the basic plane counts two of the 31 units.
        {std::string(30, 'a') + "\xF0\x9F\x98\x80", std::string(30, 'a'), true},
    };
    for (const auto& c : cases) {
        bool changed = false;
        EXPECT_EQ(vxworkbook::cleanSheetName(c.in, &changed), c.out) << c.in;
        EXPECT_EQ(changed, c.changed) << c.in;
    }
}

TEST(StartCell, ParsesCellNamesAndRefusesWhatNoSheetHas) {
    const struct {
        const char* text;
        bool ok;
        std::size_t row, col;
        const char* why;
    } cases[] = {
        {"A1", true, 0, 0, ""},
        {"b3", true, 2, 1, ""},
        {"$C$10", true, 9, 2, ""},
        {"XFD1048576", true, 1048575, 16383, ""},
        {"ZZZZ0", false, 0, 0, "beyond XFD"},
        {"XFE1", false, 0, 0, "beyond XFD"},
        {"A0", false, 0, 0, "row 0"},
        {"A1048577", false, 0, 0, "beyond 1048576"},
        {"", false, 0, 0, "no column letters"},
        {"12", false, 0, 0, "no column letters"},
        {"AB", false, 0, 0, "no row number"},
        {"A1B", false, 0, 0, "is not a cell name"},
        {"A99999999999", false, 0, 0, "beyond 1048576"},
    };
    for (const auto& c : cases) {
        // Both start at 7 so A1 proves the call writes 0; results are zero-based, as b3 giving row
        // 2, column 1 shows.
        std::size_t row = 7, col = 7;
        std::string error;
        EXPECT_EQ(vxworkbook::parseCell(c.text, row, col, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(row, c.row) << c.text;
            EXPECT_EQ(col, c.col) << c.text;
        } else {
            EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
            // The message must also quote the input, so for the empty text it has to contain two
            // adjacent double quotes.
            EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
        }
    }
}

TEST(CellText, IsCutAtTheLimitInUtf16UnitsNeverInsideACharacter) {
    // 100000 one-byte characters are cut to 32767, the limit used when no second argument is
    // given.
    std::string t(100000, 'x');
    EXPECT_TRUE(vxworkbook::cutToCellLimit(t));
    EXPECT_EQ(t.size(), 32767u);
    std::string short_ = "abc";
    EXPECT_FALSE(vxworkbook::cutToCellLimit(short_));
    EXPECT_EQ(short_, "abc");
    // Four-byte characters count two units: 3 fit in 7, the 4th would not.
    std::string wide = "a";
    for (int i = 0; i < 5; ++i) wide += "\xF0\x9F\x98\x80";
    EXPECT_TRUE(vxworkbook::cutToCellLimit(wide, 7));
    // The kept text is the one-byte "a" plus three four-byte characters, 13 bytes, so the cut
    // falls on a character boundary.
    EXPECT_EQ(wide.size(), 1u + 3 * 4);
}

}  // namespace
