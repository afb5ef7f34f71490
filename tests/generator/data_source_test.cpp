// The data source: cell values, format keys, footnote and marker variables,
// categories and their labels.
#include <gtest/gtest.h>

#include <cmath>

#include "VarDataProcessor.h"
#include "ViZDocument.h"
#include "generator/FormatKeys.h"
#include "generator/VariableManager.h"
#include "viewerExportCell.h"

namespace {

// Holds a document, a data processor and a variable manager tied to both; dims sets how many
// dimensions get category variables.
struct Source {
    ViZDocument doc;
    VarDataProcessor vdp;
    vx::variableManager vars;
    explicit Source(std::size_t dims = 1) { vars.initialise(&vdp, &doc.GetVisualization(), dims, 100); }

    // The manager hands rows over in runs: what it holds goes over before a read.
    double number(const char* var, uint32_t row) {
        vars.flush();
        return vdp.Number("tableData", var, row);
    }
    std::string text(const char* var, uint32_t row) {
        vars.flush();
        return vdp.String("tableData", var, row);
    }
    VarDataProcessor::ValueKind kind(const char* var, uint32_t row) {
        vars.flush();
        return vdp.Kind("tableData", var, row);
    }
    // Each write is one whole row: the value goes in, then nextRow moves on, so the n-th write
    // becomes row n-1.
    void write(const cellExportRecord& r) {
        vars.setCellValue(r);
        vars.nextRow();
    }
};

// The default packed format is the one read back below as key 0x050802, the F8.2 of the key
// comment.
cellExportRecord numberRecord(double v, uint32_t format = 0x02050008) {
    cellExportRecord r;
    r.value = v;
    r.isNumeric = 1;
    r.format = format;
    return r;
}

cellExportRecord textRecord(const std::u16string& t) {
    cellExportRecord r;
    r.text = ChartString(t);
    r.isNumeric = 0;
    return r;
}

TEST(DataSource, CellValuesAndFormatKeys) {
    Source s;
    EXPECT_EQ(s.vars.mostFrequentFormat(), vx::kDefaultFormatKey);  // nothing written yet

    s.write(numberRecord(3.5));
    // The lowest double is the missing value; its "." text is what the cell variable holds, so row
    // 1 reads as text.
    cellExportRecord missing = numberRecord(-1.7976931348623157e308);
    missing.text = ChartString(u".");
    s.write(missing);
    // A carriage return is stored as a line feed, so row 2 reads "a\nb".
    s.write(textRecord(u"a\rb"));
    s.write(textRecord(std::u16string(10000, u'x')));
    s.write(textRecord(std::u16string(9999, u'y')));
    s.write(numberRecord(std::nan("")));
    s.write(numberRecord(7.0, 0x0003000A));  // type 3, width 10, 0 decimals

    EXPECT_EQ(s.number("cell", 0), 3.5);
    EXPECT_EQ(s.text("cell", 1), ".");
    EXPECT_EQ(s.text("cell", 2), "a\nb");
    EXPECT_EQ(s.kind("cell", 3), VarDataProcessor::kNone);  // too long to store
    // 9999 characters still fit, so the storage limit lies between this length and 10000.
    EXPECT_EQ(s.text("cell", 4).size(), 9999u);
    EXPECT_TRUE(std::isnan(s.number("cell", 5)));  // NaN is not the missing value

    // Keys: F8.2 gives 0x02 | 8 << 8 | 5 << 16; every string cell 0x10000.
    EXPECT_EQ(s.number("cellFormat", 0), 0x050802);
    EXPECT_EQ(s.number("cellFormat", 2), 0x10000);
    EXPECT_EQ(s.number("cellFormat", 6), 0x030A00);
    EXPECT_EQ(s.vars.usedFormats(), (std::set<uint32_t>{0x10000, 0x030A00, 0x050802}));
    // Rows 0, 1 and 5 carry the default format and rows 2, 3 and 4 are strings, so both keys reach
    // 3 while 0x030A00 has 1; the tie between 0x050802 and 0x10000 then goes to 0x10000, the lower
    // key.
    EXPECT_EQ(s.vars.formatCounts().at(0x050802), 3u);
    EXPECT_EQ(s.vars.formatCounts().at(0x10000), 3u);
    // A tie goes to the first key in key order.
    EXPECT_EQ(s.vars.mostFrequentFormat(), 0x10000u);
}

TEST(FormatKeys, LabelKeyKeepsStringWidthCellKeyDropsIt) {
    // For string type 1 the label key keeps the width, while the cell key drops it, so every
    // string cell shares 0x10000.
    EXPECT_EQ(vx::labelFormatKey(OmFormatSpec(1, 0x0128, 0).packed()), 0x12801u);
    EXPECT_EQ(vx::cellFormatKey(OmFormatSpec(1, 0x0128, 0).packed()), 0x10000u);
    // Type 5, width 60, 2 decimals.
    EXPECT_EQ(vx::labelFormatKey(OmFormatSpec(5, 60, 2).packed()), 0x053C02u);
}

TEST(DataSource, FootnotesVariableAppearsWithTheFirstFootnotedCell) {
    Source s;
    // Seven rows without footnotes come first, so the footnotes variable must not exist yet.
    for (int i = 0; i < 7; ++i) s.write(numberRecord(i));
    EXPECT_EQ(s.vars.footnotesVariable(), nullptr);
    cellExportRecord r = numberRecord(7);
    // Footnote indices 3 and 0; the row's text shows each plus one, in the cell's order, giving
    // "4,1".
    r.footnotes = {{ChartString(u"b"), 3}, {ChartString(u"a"), 0}};
    s.write(r);
    s.write(numberRecord(8));
    ASSERT_NE(s.vars.footnotesVariable(), nullptr);
    // Rows written before the variable existed read 0 once it does.
    for (uint32_t row = 0; row < 7; ++row) EXPECT_EQ(s.number("footnotes", row), 0.0) << row;
    EXPECT_EQ(s.text("footnotes", 7), "4,1");  // in the cell's order
    EXPECT_EQ(s.number("footnotes", 8), 0.0);
    ASSERT_EQ(s.vars.usedFootnotes().size(), 2u);
    // Its first entry holds index 0 even though index 3 was seen first.
    EXPECT_EQ(s.vars.usedFootnotes().begin()->second, 0);  // ordered by index
}

TEST(DataSource, MarkersAreNumberedByFirstAppearance) {
    Source s;
    // Marker ids start at 1 and follow first appearance: b is met in row 1 and gets 1, a in row 2
    // gets 2, b again in row 3 reuses 1, and rows with no marker read 0.
    s.write(numberRecord(0));
    cellExportRecord a = numberRecord(1), b = numberRecord(2);
    a.extraText = "a";
    b.extraText = "b";
    s.write(b);
    s.write(a);
    s.write(b);
    s.write(numberRecord(4));
    EXPECT_EQ(s.number("markers", 0), 0.0);
    EXPECT_EQ(s.number("markers", 1), 1.0);
    EXPECT_EQ(s.number("markers", 2), 2.0);
    EXPECT_EQ(s.number("markers", 3), 1.0);
    EXPECT_EQ(s.number("markers", 4), 0.0);
    EXPECT_EQ(s.vars.markerIds(), (std::map<std::string, uint64_t>{{"a", 2}, {"b", 1}}));
}

TEST(DataSource, CategoriesLabelsHelpIdsAndLooks) {
    Source s(2);
    cellExportRecord red = textRecord(u"Red");
    red.textColor = "#FF0000";
    red.altText = ChartString(u"help-red");
    cellExportRecord plain = textRecord(u"Plain");
    cellExportRecord numeric = numberRecord(1995.0);

    // setCategory takes a record, a dimension index and a category position; here row 0 puts
    // position 4 in dimension 0 and the number 1995 in dimension 1.
    s.vars.setCategory(plain, 0, 4);
    s.vars.setCategory(numeric, 1, 0);
    s.vars.nextRow();
    s.vars.setCategory(red, 0, 2);
    s.vars.setCategory(numeric, 1, 0);
    s.vars.nextRow();
    s.vars.setCategory(red, 0, 2);  // the same position again: one help id, one look entry
    // With two dimensions, index 7 is out of range and the call adds nothing.
    s.vars.setCategory(red, 7, 0);  // no such order position: nothing
    s.vars.nextRow();

    EXPECT_EQ(s.number("dimension0categories", 1), 2.0);
    EXPECT_EQ(s.text("dimension0labels", 0), "Plain");
    EXPECT_EQ(s.text("dimension0labels", 2), "Red");
    EXPECT_EQ(s.number("dimension1labels", 0), 1995.0);
    // Positions 4, 2 and 2 were set for dimension 0, giving lowest "2" and highest "4"; a
    // dimension never set gives empty text and no variable.
    EXPECT_EQ(s.vars.lowestPosition(0).toUTF8(), "2");
    EXPECT_EQ(s.vars.highestPosition(0).toUTF8(), "4");
    EXPECT_EQ(s.vars.highestPosition(9).toUTF8(), "");
    EXPECT_EQ(s.vars.categoriesVariable(9), nullptr);

    // Only the red label has a help id, and its repeat at position 2 adds no second extension, so
    // one exists, starting at position 2.
    auto extensions = s.vars.categoriesVariable(0)->all<ViZExtension>();
    ASSERT_EQ(extensions.size(), 1u);
    EXPECT_EQ(extensions[0]->get("from")->toUTF8(), "2");
    EXPECT_EQ(extensions[0]->get("helpId")->toUTF8(), "help-red");

    // Two looks: plain holds position 4 and red holds position 2.
    const vx::PositionsByStyle& looks = *s.vars.positionsByStyle(0);
    ASSERT_EQ(looks.size(), 2u);
    EXPECT_EQ(looks.begin()->second, std::vector<double>{4});  // the plain look sorts first
    EXPECT_EQ(looks.rbegin()->second, std::vector<double>{2});
}

}  // namespace
