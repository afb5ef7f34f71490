/*
 * Checks the host cell classes. OmNumber turns a value and an OmFormatSpec of type, width and
 * decimals into display text, and text set by the host overrides it. The tests also cover how a
 * format packs into one 32-bit word, how the meta flag follows footnotes and styles unless it is
 * set, how data values choose between value and label, and how OmComposite fills ^n placeholders
 * from its arguments and nested repeat lists.
 */
#include <gtest/gtest.h>

#include "OmCellText.h"

namespace {

// One row of the table below: the value, the format's type code, width and decimals, and the exact
// text AsString must give.
struct NumberCase {
    double value;
    int type, width, decimals;
    const char* text;
};

TEST(OmNumber, DisplayTextFollowsTheFormat) {
    const double jan2000 = 13166064000.0;                           // 2000-01-01 in seconds since 1582-10-14
    const double mar2024 = 13929148800.0 + 13 * 3600 + 5 * 60 + 9;  // 2024-03-07 13:05:09
    // Rounding follows the value's binary form. -0.001 at two decimals prints without a sign, and
    // the missing value prints as a dot. 59.999 at zero decimals carries into the minutes, and a
    // day number of 7.4 is read as 7.
    const NumberCase cases[] = {
        {3.14159, 5, 8, 2, "3.14"},
        {2.25, 5, 8, 1, "2.2"},  // the binary value's rounding, as printf gives it
        {-0.001, 5, 8, 2, "0.00"},
        {1234567.891, 3, 12, 2, "1,234,567.89"},
        {-1234.5, 3, 9, 1, "-1,234.5"},
        {1234567.891, 32, 12, 2, "1.234.567,89"},
        {1234.5, 4, 9, 2, "$1,234.50"},
        {-1234.5, 4, 9, 2, "-$1,234.50"},
        {12.5, 31, 6, 1, "12.5%"},
        {12345.678, 17, 10, 2, "1.23E+04"},
        {42, 16, 5, 0, "00042"},
        {kOmSysmis, 5, 8, 2, "."},
        {0.0, 20, 11, 0, "14-OCT-1582"},
        {jan2000, 20, 11, 0, "01-JAN-2000"},
        {jan2000, 23, 10, 0, "01/01/2000"},
        {jan2000, 38, 10, 0, "01.01.2000"},
        {jan2000, 39, 10, 0, "2000/01/01"},
        {mar2024, 22, 20, 0, "07-MAR-2024 13:05:09"},
        {mar2024, 24, 7, 0, "2024067"},
        {mar2024, 28, 8, 0, "MAR 2024"},
        {mar2024, 29, 8, 0, "1 Q 2024"},
        {mar2024, 30, 10, 0, "10 WK 2024"},
        {mar2024, 86, 19, 0, "2024-03-07 13:05:09"},
        {3725.25, 21, 11, 2, "01:02:05.25"},
        {59.999, 21, 8, 0, "00:01:00"},
        {90061, 25, 11, 0, "01 01:01:01"},
        {125, 85, 5, 0, "02:05"},
        {3725.5, 85, 8, 1, "62:05.5"},
        {-59.96, 85, 5, 0, "-01:00"},
        {3, 26, 9, 0, "Tuesday"},
        {12, 27, 9, 0, "December"},
        {0.1, 99, 8, 2, "0.1"},
        // Values far outside any calendar or clock fall back to the plain number.
        {1e20, 21, 11, 0, "100000000000000000000"},
        {-1e20, 25, 11, 0, "-100000000000000000000"},
        {6e15, 85, 8, 0, "6000000000000000"},
        {1e19, 26, 9, 0, "10000000000000000000"},
        {-1e19, 27, 9, 0, "-10000000000000000000"},
        {7.4, 26, 9, 0, "Saturday"},
    };
    for (const NumberCase& c : cases) {
        OmNumber n(c.value, OmFormatSpec(c.type, c.width, c.decimals));
        // On failure the message names the value and the type, since the expected texts alone do
        // not say which case broke.
        EXPECT_EQ(n.AsString(), c.text) << "value " << c.value << " type " << c.type;
    }
}

TEST(OmNumber, HostTextWinsAndFormattedStringPadsToWidth) {
    OmNumber n(3.14159, OmFormatSpec(5, 8, 2));
    // AsFormattedString right-aligns the text in the format's width: "3.14" in width 8 gets four
    // leading spaces.
    EXPECT_EQ(n.AsFormattedString(), "    3.14");
    // setText replaces the formatted text until clearText drops it and formatting resumes.
    n.setText("pi");
    EXPECT_EQ(n.AsString(), "pi");
    n.clearText();
    EXPECT_EQ(n.AsString(), "3.14");
}

TEST(OmFormatSpec, PackedWordIsTheFourBytes) {
    OmFormatSpec s(1, 300, 0);  // a string format keeps its whole width
    EXPECT_EQ(s.h0, 44);
    EXPECT_EQ(s.h1, 1);
    EXPECT_EQ(s.width(), 300);
    // 300 is 0x12C. The width fills the low 16 bits, the type the next byte and the decimals the
    // top byte, so (5, 8, 2) packs to 0x02050008.
    EXPECT_EQ(s.packed(), 0x0001012Cu);
    OmFormatSpec f(5, 8, 2);
    EXPECT_EQ(f.packed(), 0x02050008u);
    EXPECT_EQ(OmFormatSpec::fromPacked(f.packed()), f);
}

TEST(OmCellText, MetaFollowsTheExtrasUnlessPinned) {
    OmStringCell c("x");
    EXPECT_FALSE(c.hasMeta());
    // Adding a footnote turns meta on by itself.
    c.Footnote(2);
    EXPECT_TRUE(c.hasMeta());
    // setMeta pins the flag off even though the footnote is still there.
    c.setMeta(false);
    EXPECT_FALSE(c.hasMeta());
    EXPECT_EQ(c.Footnotes(), std::vector<uint16_t>{2});

    OmNumber n(1, OmFormatSpec());
    n.setTextBold(true);
    n.setBackgroundColor("#ff0000");
    // Bold text and a background colour both count as cell styles, and they set meta too.
    EXPECT_TRUE(n.hasCellStyles());
    EXPECT_TRUE(n.getVisible());  // untouched members keep their defaults
    EXPECT_TRUE(n.hasMeta());
    std::unique_ptr<OmCellText> copy = n.Clone();
    n.setTextBold(false);  // the clone is deep
    EXPECT_TRUE(copy->getTextBold());
    EXPECT_EQ(copy->getBackgroundColor(), "#ff0000");
}

TEST(OmCells, DisplayModesPickValueOrLabel) {
    // With no display mode set, a data value that has a label shows the label.
    OmNumDataValue v(1, OmFormatSpec(5, 8, 0), "Male");
    EXPECT_EQ(v.AsString(), "Male");
    v.setDisplayMode(kOmShowValues);
    EXPECT_EQ(v.AsString(), "1");
    v.setDisplayMode(kOmShowBoth);
    // Both shows the value, then a space, then the label.
    EXPECT_EQ(v.AsString(), "1 Male");
    OmVariable var("age", "");
    EXPECT_EQ(var.AsString(), "age");  // no label: the name
    OmStringCell s("raw");
    // For a string cell, text2 is shown in place of the raw text.
    s.setText2("shown");
    EXPECT_EQ(s.AsString(), "shown");
}

std::unique_ptr<OmStringCell> templ(const char* t) {
    return std::make_unique<OmStringCell>(t);
}

TEST(OmComposite, SubstitutesArgumentsAndRepeatLists) {
    OmComposite c(templ("^1 of ^2: ^3 (^4)"));
    c.Add(std::make_unique<OmNumber>(3, OmFormatSpec(5, 4, 0)));
    c.Add(std::make_unique<OmStringCell>("cases"));
    // Repeat lists nest. "a" followed by the inner list of "b" and "c" is joined with ", " into
    // the single text that replaces ^3.
    c.BeginRepeatList();
    c.Add(std::make_unique<OmStringCell>("a"));
    c.BeginRepeatList();
    c.Add(std::make_unique<OmStringCell>("b"));
    c.Add(std::make_unique<OmStringCell>("c"));
    c.EndRepeatList();
    c.EndRepeatList();
    c.End();
    c.Substitute(nullptr, false);
    // ^4 names no argument and stays as written.
    EXPECT_EQ(c.AsString(), "3 of cases: a, b, c (^4)");
    EXPECT_EQ(c.Depth(), 3);
    // GetFirstNumber returns the number argument's own cell, the same pointer that Arguments
    // holds.
    EXPECT_EQ(OmUtility::GetFirstNumber(c), c.Arguments()[0].Cell());

    // "^10" with two arguments is argument 1 followed by "0"; "^" alone stays.
    OmComposite d(templ("^10 ^2^ ^"));
    // d never has End or Substitute called, yet AsString still fills the template.
    d.Add(std::make_unique<OmStringCell>("x"));
    d.Add(std::make_unique<OmStringCell>("y"));
    EXPECT_EQ(d.AsString(), "x0 y^ ^");

    // Clones are deep and keep the text.
    std::unique_ptr<OmCellText> k = c.Clone();
    EXPECT_EQ(k->AsString(), c.AsString());
}

TEST(OmComposite, EmptyArgumentsLeaveTheTemplate) {
    OmComposite c(templ("just ^1"));
    c.End();
    EXPECT_TRUE(c.Arguments().empty());
    // With no arguments, every placeholder stays as written.
    EXPECT_EQ(c.AsString(), "just ^1");
    EXPECT_EQ(OmUtility::GetFirstNumber(c), nullptr);
}

}  // namespace
