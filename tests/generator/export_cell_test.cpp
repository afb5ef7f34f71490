// The cell visitor: number texts, text cells, composites, markers, footnotes.
#include <gtest/gtest.h>

#include "TableFixtures.h"
#include "viewerExportCell.h"

using namespace gentest;

namespace {

// The lowest double, used as the missing value; a number cell holding it gets the text ".".
constexpr double kSysmis = -1.7976931348623157e308;

// Every visit writes into the one record member and operator() returns a reference to it, so a
// result holds only until the next visit.
struct Visit {
    OmPivotTable table;
    cellExportRecord record;
    std::vector<OmFootnote> notes;
    std::unique_ptr<OmFootnoter> footnoter;
    std::unique_ptr<viewerExportCell> visitor;

    explicit Visit(int footnotes = 0) {
        // Every footnote text is "note"; the footnoter built over them is handed to the visitor.
        for (int i = 0; i < footnotes; ++i) notes.emplace_back(OmStringCell("note").Clone());
        footnoter.reset(new OmFootnoter(notes, true));
        visitor.reset(new viewerExportCell(nullptr, &table, &record, footnoter.get()));
    }
    const cellExportRecord& operator()(const OmCellText& c) {
        c.Accept(*visitor);
        return record;
    }
};

TEST(ExportCell, NumberTextRules) {
    struct Case {
        double value;
        int type;
        const char* hostText;  // the cell's own display text, when the host gave one
        const char* text;
        int isNumeric;
    } cases[] = {
        {12.5, 5, nullptr, "12.5", 1},
        {-0.1, 5, nullptr, "-0.10000000000000001", 1},  // all 17 digits, as "%.17g" prints
        {1e300, 17, nullptr, "1.0000000000000001e+300", 1},
        {kSysmis, 5, nullptr, ".", 1},
        {13929148800.0, 20, nullptr, "2024-03-07", 0},  // a date type shows the host's date text
        {-5.0, 20, nullptr, ".", 0},                    // ... or "." when there is none
        {3.0, 26, "Tuesday", "Tuesday", 0},             // weekday below one day keeps its text
        {90000.0, 26, "x", "90000", 1},                 // ... above it, the number again
        {12.0, 25, "*****", "*****", 0},                // a duration that did not fit
        {12.0, 25, "00:00:12", "12", 1},
    };
    // Each case gets a fresh visit with width 11 and 2 decimals; the record keeps the packed
    // format and the raw value even when its text is not a number.
    for (const Case& c : cases) {
        Visit v;
        OmNumber n = num(c.value, c.type, 11, 2);
        if (c.hostText) n.setText(c.hostText);
        const cellExportRecord& r = v(n);
        EXPECT_EQ(r.text.toUTF8(), c.text) << c.value << " type " << c.type;
        EXPECT_EQ(r.isNumeric, c.isNumeric) << c.value << " type " << c.type;
        EXPECT_EQ(r.format, OmFormatSpec(c.type, 11, 2).packed());
        EXPECT_EQ(r.value, c.value);
    }
}

TEST(ExportCell, NumberTextIgnoresTheLocalesCharacters) {
    Visit v;
    // Even with other locale characters set, number texts keep the point and gain no grouping.
    v.visitor->setLocaleCharacters(',', '~');
    EXPECT_EQ(v(num(12.5)).text.toUTF8(), "12.5");
    EXPECT_EQ(v(num(-3.25)).text.toUTF8(), "-3.25");
}

TEST(ExportCell, TextCellsCarryTextHelpIdLookAndMarkers) {
    Visit v(3);
    // The escaped backslash-n in the cell text comes out as a real line break.
    OmStringCell c("two\\nlines");
    c.setHelpId("topic7");
    c.setTextBold(true);
    c.setTextColor("#FF0000");
    c.setBackgroundColor("#00FF00");
    // The markers come out joined as "a,b", in the order they were added.
    c.addMarker("a");
    c.addMarker("b");
    // Footnotes go in as indices 2, 0, 1 and stay in that order, each paired with its letter:
    // index 2 is "c" and index 0 is "a".
    c.Footnote(2);
    c.Footnote(0);
    c.Footnote(1);
    const cellExportRecord& r = v(c);
    EXPECT_EQ(r.text.toUTF8(), "two\nlines");
    EXPECT_EQ(r.altText.toUTF8(), "topic7");
    EXPECT_EQ(r.isNumeric, 0);
    EXPECT_EQ(r.format, 0x10028u);
    EXPECT_EQ(r.extraText, "a,b");
    EXPECT_EQ(r.bold, 1);
    EXPECT_EQ(r.textColor, "#FF0000");
    EXPECT_EQ(r.backgroundColor, "#00FF00");
    ASSERT_EQ(r.footnotes.size(), 3u);
    EXPECT_EQ(r.footnotes[0].first.toUTF8(), "c");
    EXPECT_EQ(r.footnotes[0].second, 2);
    EXPECT_EQ(r.footnotes[1].first.toUTF8(), "a");
    EXPECT_EQ(r.footnotes[2].second, 1);

    // The next visit starts from a clean record.
    const cellExportRecord& plain = v(OmVariable("age", "Age in years", kOmShowLabels));
    // A variable shown with labels gives its label text, and every field the text cell set is
    // cleared again.
    EXPECT_TRUE(plain.footnotes.empty());
    EXPECT_TRUE(plain.extraText.empty());
    EXPECT_TRUE(plain.altText.empty());
    EXPECT_EQ(plain.bold, 0);
    EXPECT_EQ(plain.text.toUTF8(), "Age in years");
}

TEST(ExportCell, DataValuesShowLabelsOrNumbers) {
    Visit v;
    OmFormatSpec f(5, 8, 0);
    // With labels shown, a data value reads as its label text under the 0x1000000 format; with
    // values shown it keeps the number and its own format.
    const cellExportRecord& labelOnly = v(OmNumDataValue(1.0, f, "Male", kOmShowLabels));
    EXPECT_EQ(labelOnly.text.toUTF8(), "Male");
    EXPECT_EQ(labelOnly.isNumeric, 0);
    EXPECT_EQ(labelOnly.format, 0x1000000u);

    const cellExportRecord& valuesOnly = v(OmNumDataValue(2.0, f, "Female", kOmShowValues));
    EXPECT_EQ(valuesOnly.text.toUTF8(), "2");
    EXPECT_EQ(valuesOnly.isNumeric, 1);
    EXPECT_EQ(valuesOnly.format, f.packed());

    // Without a label the value is numeric too and keeps its number.
    const cellExportRecord& unlabelled = v(OmNumDataValue(3.0, f));
    EXPECT_EQ(unlabelled.isNumeric, 1);
    EXPECT_EQ(unlabelled.value, 3.0);

    // A string data value keeps its own string format and is not numeric.
    const cellExportRecord& sdv = v(OmStringDataValue("M", OmFormatSpec(1, 1, 0)));
    EXPECT_EQ(sdv.text.toUTF8(), "M");
    EXPECT_EQ(sdv.format, OmFormatSpec(1, 1, 0).packed());
    EXPECT_EQ(sdv.isNumeric, 0);
}

TEST(ExportCell, CompositeWithANumberReadsAsThatNumber) {
    Visit v(1);
    // The template's ^1 is replaced by the inner number and the markup dropped, so extraText gets
    // "12.5 units" while the record takes the number's value, text and footnotes.
    auto templ = std::make_unique<OmStringCell>("<b>^1</b> units");
    OmComposite comp(std::move(templ));
    OmNumber inner = num(12.5, 5, 8, 1);
    inner.Footnote(0);
    comp.Add(inner.Clone());
    comp.End();
    const cellExportRecord& r = v(comp);
    EXPECT_EQ(r.isNumeric, 1);
    EXPECT_EQ(r.value, 12.5);
    EXPECT_EQ(r.text.toUTF8(), "12.5");
    EXPECT_EQ(r.extraText, "12.5 units");
    ASSERT_EQ(r.footnotes.size(), 1u);  // the number's footnotes

    // With only strings substituted, the record holds the joined text "x and y" and extraText
    // stays empty.
    OmComposite words(std::make_unique<OmStringCell>("^1 and ^2"));
    words.Add(OmStringCell("x").Clone());
    words.Add(OmStringCell("y").Clone());
    words.End();
    const cellExportRecord& w = v(words);
    EXPECT_EQ(w.isNumeric, 0);
    EXPECT_EQ(w.text.toUTF8(), "x and y");
    EXPECT_TRUE(w.extraText.empty());
}

}  // namespace
