// The exporter's layout step: what every file format is handed, in which order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../host/src/exporter/layout/ExportLayout.h"
#include "ExportFixtures.h"
#include "OmPivotTable.h"

namespace {

using vxlayout::Cell;
using vxlayout::Item;

// Writes each item as one line, tables with their header and body rows.
class Trace : public vxlayout::Sink {
  public:
    // One entry per item, followed by a head line plus "H" and "R" lines for a table item; the
    // tests compare whole vectors of these strings against their expected lines.
    std::vector<std::string> lines;
    std::string title;
    // Counts lines, not items, so a table item uses up several. With stopAfter = 3, the third
    // pushed line makes size 3, item() returns false, and layOut stops. SIZE_MAX never stops.
    std::size_t stopAfter = SIZE_MAX;
    // Keeps the output's name so tests can check that it comes from the root label or the first
    // procedure, and not from a heading.
    bool begin(const std::string& t) override {
        title = t;
        return true;
    }
    bool item(const Item& it) override {
        // Indexed by the kind's integer value, so the order of these names has to follow
        // Item::Kind's order.
        static const char* const kNames[] = {"start", "end",   "pagetitle", "title", "text",    "log",
                                             "table", "image", "tree",      "other", "missing", "chart"};
        std::string l = std::string(kNames[static_cast<int>(it.kind)]) + " " + std::to_string(it.depth) +
                        " [" + it.label + "]";
        if (!it.command.empty()) l += " cmd=" + it.command;
        // Items that are left out of the outline are still delivered, marked "hidden", unless
        // Options.visibleOnly drops them.
        if (!it.outlined) l += " hidden";
        if (!it.text.empty()) l += " " + it.text;
        // Only image items dereference imageBytes; their line ends with type and byte count, for
        // example "png:201".
        if (it.kind == Item::Kind::Image)
            l += " " + it.imageType + ":" + std::to_string(it.imageBytes->size());
        // A tree shows only its root label and how many children it has, for example
        // "root=root/2".
        if (it.tree) l += " root=" + it.tree->label + "/" + std::to_string(it.tree->children.size());
        lines.push_back(l);
        // The head line shows kind, title, layer label, caption and footnote count, so option
        // changes that blank captions or switch layers show up there.
        if (const vxlayout::TableLayout* t = it.table) {
            std::string head = "  " + t->kind() + " \"" + t->title() + "\" layer=\"" + t->layerLabel() +
                               "\" caption=\"" + t->caption() +
                               "\" notes=" + std::to_string(t->footnotes().size());
            // Added only when non-empty, so the head lines of tables that were not cut keep their
            // plain form.
            if (!t->cutNote().empty()) head += " cut=\"" + t->cutNote() + "\"";
            lines.push_back(head);
            for (std::size_t h = 0; h < t->headerRows(); ++h) lines.push_back("  H " + row(t->headerRow(h)));
            // bodyRow fills this vector again for each row, so one buffer serves the whole table.
            std::vector<Cell> cells;
            for (std::size_t r = 0; r < t->rows(); ++r) {
                t->bodyRow(r, cells);
                lines.push_back("  R " + row(cells));
            }
        }
        return lines.size() < stopAfter;
    }
    // layOut passes this text on as its error when item() returns false, as
    // BrokenDocumentsAndStoppingSinksFail checks.
    std::string error() const override { return "sink full"; }

  private:
    // Spanning cells as text*colSpan x rowSpan, covered positions as "~".
    static std::string row(const std::vector<Cell>& cells) {
        std::string out;
        for (const Cell& c : cells) {
            out += "|";
            // A position covered by a span shows as "~" only; its other fields are ignored.
            if (c.covered) {
                out += "~";
                continue;
            }
            // A leading "^" marks a repeated label, for example "^" + greek on the row under a
            // spanning label. A trailing "^" instead introduces footnote refs.
            out += c.repeated ? "^" + c.text : c.text;
            // Spans show as width x height, for example "Count*2x5" for the corner over two label
            // columns and five header rows.
            if (c.colSpan > 1 || c.rowSpan > 1)
                out += "*" + std::to_string(c.colSpan) + "x" + std::to_string(c.rowSpan);
            if (!c.refs.empty()) out += "^" + c.refs;
            // The decimal point's index within the text, for example "1,234.50@5".
            if (c.numeric) out += "@" + std::to_string(c.decimalAt);
            if (c.look.bold) out += "(b)";
        }
        return out;
    }
};

using vxfix::kNs;
using vxfix::outline;

TEST(ExportLayout, OutlineOrderAndWhatIsLeftOut) {
    ExOutputDocument doc = outline();
    // The warning table is handed in under id 9 and expected as an item of kind "warning", which
    // excludeWarnings drops.
    OmPivotTable warn(OmStringCell("Warnings"), nullptr);
    warn.setWarnings(true);
    warn.AddDimension(OmStringCell("W")).AddNewChild(nullptr, OmStringCell("w"), 0, 0);
    warn.Rows() = {0};
    ASSERT_TRUE(warn.Cell({0}, OmStringCell("No cases were valid.")));
    kovarender::RenderInput in;
    in.document = &doc;
    in.tables = {{9, &warn}};
    // A table id that has a note but no table becomes a "missing" item carrying the note text; in
    // the expected lines this is id 77, the "Stats" item.
    in.tableNotes = {{77, "the fast table was not kept"}};

    Trace all;
    std::string error;
    ASSERT_TRUE(vxlayout::layOut(in, vxlayout::Options(), all, error)) << error;
    // The string is split after \xC2\xA0 so that "b" is not read as another hex digit of the
    // escape.
    const std::vector<std::string> expected = {
        "pagetitle 0 [Page Title] Quarterly",
        "start 0 [Frequencies]",
        "title 1 [Title] Frequencies",
        "start 1 [Inner] cmd=FREQ",
        "text 2 [Notes] cmd=FREQ a\xC2\xA0"
        "b\nc\fd",
        "text 2 [Secret] cmd=FREQ hidden s",
        "table 2 [Warnings] cmd=FREQ",
        "  warning \"Warnings\" layer=\"\" caption=\"\" notes=0",
        "  R |No cases were valid.",
        "image 2 [Chart] cmd=FREQ png:201",
        "tree 2 [Tree] cmd=FREQ root=root/2",
        "end 1 [Inner] cmd=FREQ",
        "end 0 [Frequencies]",
        "log 0 [Log] GET FILE='x'.",
        "start 0 [Descriptives] cmd=DESC",
        "missing 1 [Stats] cmd=DESC the fast table was not kept",
        "end 0 [Descriptives] cmd=DESC",
        "log 0 [Log] at the end",
    };
    EXPECT_EQ(all.lines, expected);
    // The output is named after its first procedure, once, not by a heading per document.
    EXPECT_EQ(all.title, "Frequencies");

    // The contents record's "visible" and a report's exclusions leave items out.
    vxlayout::Options some;
    some.visibleOnly = true;
    some.excludeWarnings = true;
    some.excludeLogs = true;
    Trace fewer;
    ASSERT_TRUE(vxlayout::layOut(in, some, fewer, error)) << error;
    std::vector<std::string> left;
    // Drops every line that mentions the hidden item or the warning table, the table's head and
    // body lines included, and every line that starts with "log".
    for (const auto& l : expected)
        if (l.find("Secret") == std::string::npos && l.find("Warnings") == std::string::npos &&
            l.find("No cases") == std::string::npos && l.rfind("log", 0) != 0)
            left.push_back(l);
    EXPECT_EQ(fewer.lines, left);

    // Text blocks carry their plain looks.
    struct Look : vxlayout::Sink {
        // Keeps the look of the last Title item; the outline has one title.
        vxlayout::Look title;
        bool item(const Item& it) override {
            if (it.kind == Item::Kind::Title) title = it.look;
            return true;
        }
    } look;
    ASSERT_TRUE(vxlayout::layOut(in, vxlayout::Options(), look, error));
    EXPECT_TRUE(look.title.bold);
    EXPECT_TRUE(look.title.hasColor);
    // The colour is packed as 0xRRGGBB.
    EXPECT_EQ(look.title.color, 0x112233u);
}

TEST(ExportLayout, BrokenDocumentsAndStoppingSinksFail) {
    ExOutputDocument doc = outline();
    kovarender::RenderInput in;
    in.document = &doc;
    Trace stop;
    // After three lines layOut must fail even though the document is valid, and nothing more may
    // reach the sink.
    stop.stopAfter = 3;
    std::string error;
    EXPECT_FALSE(vxlayout::layOut(in, vxlayout::Options(), stop, error));
    EXPECT_EQ(error, "sink full");
    EXPECT_EQ(stop.lines.size(), 3u);

    // Truncated XML in documents[1] is reported as document 2, so the message counts documents
    // from 1.
    doc.documents[1].xml = "<heading><label>cut";
    Trace broken;
    EXPECT_FALSE(vxlayout::layOut(in, vxlayout::Options(), broken, error));
    EXPECT_EQ(error, "recorded document 2 is not valid XML");
}

TEST(ExportLayout, TablesHaveSpanningHeadersRowLabelsAndLayers) {
    vxfix::Crosstab x;
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = std::string("<heading") + kNs +
            "><label>Out</label><container><label>T</label>"
            "<vtb:table tableId=\"3\"/></container></heading>";
    doc.documents = {d};
    kovarender::RenderInput in;
    in.document = &doc;
    // The key 3 matches the tableId attribute in the heading XML, which is how the container finds
    // its table.
    in.tables = {{3, &x.t}};
    const std::string greek = vxfix::kGreek, arabic = vxfix::kArabic, chinese = vxfix::kChinese;

    Trace shown;
    std::string error;
    ASSERT_TRUE(vxlayout::layOut(in, vxlayout::Options(), shown, error)) << error;
    // Header: the corner over two row-label columns and five header rows; the
    // outer dimension's label spans its three columns, the group its two
    // categories, the ungrouped category reaches down over the group row; the
    // inner dimension's label and category stand under each outer category.
    // The document's root label names the whole output, not a heading over the table.
    const std::vector<std::string> expected = {
        "table 0 [T]",
        "  table \"Scores by group\" layer=\"Wave: W2\" caption=\"Weighted.\" notes=1",
        "  H |Count*2x5|~|Arm*3x1|~|~",
        "  H |~|~|Treated*2x1|~|" + chinese + "*1x2",
        "  H |~|~|Low|High|~",
        "  H |~|~|Stat|Stat|Stat",
        "  H |~|~|N|N|N",
        "  R |" + greek + "*1x2|young|1,234.50^a@5(b)||",
        "  R |^" + greek + "|old|||",
        "  R |" + arabic + "*1x2|young|||",
        "  R |^" + arabic + "|old|||-7@2",
    };
    EXPECT_EQ(shown.lines, expected);
    EXPECT_EQ(shown.title, "Out");

    // Every layer, the shown one first; no captions or footnotes when asked.
    vxlayout::Options opt;
    // With allLayers the shown layer "W2" comes first, then "W1", as two separate table items.
    opt.allLayers = true;
    opt.notesAndCaptions = false;
    Trace layers;
    ASSERT_TRUE(vxlayout::layOut(in, opt, layers, error)) << error;
    std::vector<std::string> heads;
    for (const auto& l : layers.lines)
        if (l.rfind("  table", 0) == 0) heads.push_back(l);
    EXPECT_EQ(heads, (std::vector<std::string>{
                         "  table \"Scores by group\" layer=\"Wave: W2\" caption=\"\" notes=0",
                         "  table \"Scores by group\" layer=\"Wave: W1\" caption=\"\" notes=0"}));
    bool found99 = false;
    // Looks for a body cell "99" with its point at 2, somewhere among the layers' rows.
    for (const auto& l : layers.lines) found99 = found99 || l.find("|99@2") != std::string::npos;
    EXPECT_TRUE(found99);

    // Beyond the cell limit the table is cut and says so.
    vxlayout::Options small;
    // With a cell limit of 6 the crosstab keeps its head line but gains a cut note naming the rows
    // kept out of the rows it has.
    small.maxTableCells = 6;
    Trace cut;
    ASSERT_TRUE(vxlayout::layOut(in, small, cut, error)) << error;
    EXPECT_EQ(cut.lines[1],
              "  table \"Scores by group\" layer=\"Wave: W2\" caption=\"Weighted.\" notes=1 "
              "cut=\"Showing 2 of 4 rows.\"");
}

// Formats that store numbers ask for them without their texts; every other
// cell, and a number with a display text of its own, still has its text.
TEST(ExportLayout, NumbersComeWithoutTheirTextsOnlyWhereTheTextIsTheNumber) {
    vxfix::Crosstab x;
    OmNumber own(5, OmFormatSpec(5, 8, 0));
    own.setText("five");
    // Gives one number its own display text, so that cell must keep "five" even when number texts
    // are turned off.
    x.t.Cell({1, 0, 0, 0, 1}, own);
    x.t.Cell({1, 0, 1, 0, 1}, OmStringCell("n/a"));
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = std::string("<heading") + kNs +
            "><label>Out</label><container><label>T</label>"
            "<vtb:table tableId=\"3\"/></container></heading>";
    doc.documents = {d};
    kovarender::RenderInput in;
    in.document = &doc;
    in.tables = {{3, &x.t}};
    struct Rows : vxlayout::Sink {
        std::vector<std::vector<Cell>> rows;
        bool item(const Item& it) override {
            if (it.table)
                for (std::size_t r = 0; r < it.table->rows(); ++r) {
                    rows.emplace_back();
                    it.table->bodyRow(r, rows.back());
                }
            return true;
        }
    };
    Rows texts, values;
    vxlayout::Options opt;
    std::string error;
    ASSERT_TRUE(vxlayout::layOut(in, opt, texts, error)) << error;
    // Second pass over the same input; the cells of both passes are compared position by position.
    opt.numberTexts = false;
    ASSERT_TRUE(vxlayout::layOut(in, opt, values, error)) << error;
    ASSERT_EQ(texts.rows.size(), values.rows.size());
    std::vector<std::string> seen;
    for (std::size_t r = 0; r < texts.rows.size(); ++r)
        for (std::size_t i = 0; i < texts.rows[r].size(); ++i) {
            const Cell& t = texts.rows[r][i];
            const Cell& v = values.rows[r][i];
            // With number texts on, no cell is delivered as a bare value.
            EXPECT_FALSE(t.valueText);
            if (v.valueText) {
                EXPECT_TRUE(v.text.empty());
                ASSERT_TRUE(v.hasValue);
                // A bare value must format back to exactly the text from the first pass, keeping
                // its refs and bold.
                EXPECT_EQ(OmFormatNumber(v.value, OmFormatSpec::fromPacked(v.format)), t.text);
                EXPECT_EQ(v.refs, t.refs);
                EXPECT_EQ(v.look.bold, t.look.bold);
                seen.push_back("#" + t.text);
            } else {
                EXPECT_EQ(v.text, t.text);
                // i >= 2 skips the two row-label columns, so only data cells are collected.
                if (!t.text.empty() && i >= 2) seen.push_back(t.text);
            }
        }
    EXPECT_EQ(seen, (std::vector<std::string>{"#1,234.50", "five", "n/a", "#-7"}));
}

// Cells are read from the table row by row; a category the table lists
// twice under one key shows its cells at its first place only, as the
// rendered page does.
TEST(ExportLayout, ACategoryListedTwiceShowsItsCellsOnce) {
    OmPivotTable t(OmStringCell("Twice"), nullptr);
    OmDimension& row = t.AddDimension(OmStringCell("Row"));
    row.AddNewChild(nullptr, OmStringCell("a"), 0, 0);
    row.AddNewChild(nullptr, OmStringCell("b"), 1, 0);
    // "a again" reuses key 0, so it is the same category as "a" listed a second time.
    row.AddNewChild(nullptr, OmStringCell("a again"), 0, 0);
    OmDimension& col = t.AddDimension(OmStringCell("Col"));
    col.AddNewChild(nullptr, OmStringCell("x"), 0, 0);
    t.Rows() = {0};
    t.Columns() = {1};
    // Cells are keyed by (row key, column key); {0, 0} belongs to both "a" and "a again".
    t.Cell({0, 0}, OmNumber(1, OmFormatSpec(5, 8, 0)));
    t.Cell({1, 0}, OmNumber(2, OmFormatSpec(5, 8, 0)));
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = std::string("<heading") + kNs +
            "><label>Out</label><container><label>T</label><vtb:table tableId=\"4\"/></container></heading>";
    doc.documents = {d};
    kovarender::RenderInput in;
    in.document = &doc;
    in.tables = {{4, &t}};
    Trace shown;
    std::string error;
    ASSERT_TRUE(vxlayout::layOut(in, vxlayout::Options(), shown, error)) << error;
    std::vector<std::string> body;
    for (const auto& l : shown.lines)
        if (l.rfind("  R ", 0) == 0) body.push_back(l);
    // The repeated category's row comes out empty, and its value 1 shows only at the first place.
    EXPECT_EQ(body, (std::vector<std::string>{"  R |a|1@1", "  R |b|2@1", "  R |a again|"}));
}

TEST(ExportLayout, NumbersAlignOnTheirDecimalPoint) {
    // at is the index where the decimal point is, or would be: "12" gives 2, the end; "-1,234.50"
    // gives 6, the '.'; "45%" gives 2, before '%'; ".5" gives 0.
    const struct {
        const char* text;
        bool number;
        std::size_t at;
    } cases[] = {{"12", true, 2},         {"-1,234.50", true, 6}, {"3.5E-02", true, 1}, {"45%", true, 2},
                 {".5", true, 0},         {"1.2.3", false, 0},    {"abc", false, 0},    {"", false, 0},
                 {"12 apples", false, 0}, {"1E", false, 0}};
    for (const auto& c : cases) {
        std::size_t at = 0;
        EXPECT_EQ(vxlayout::numberText(c.text, at), c.number) << c.text;
        // at is checked only for texts that count as numbers; for the others its value is not part
        // of the contract.
        if (c.number) {
            EXPECT_EQ(at, c.at) << c.text;
        }
    }
}

}  // namespace
