// Light tables (a description with its data stream) in the exporter's layout:
// the cells it keeps compactly and reads row by row are the cells the
// renderer's grid gives for the same table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../host/src/exporter/layout/ExportLayout.h"
#include "../../host/src/render/RenderInternal.h"
#include "Recording.h"
#include "Render.h"
#include "VarDataProcessor.h"
#include "common/CommandRun.h"

namespace {

using vxlayout::Cell;
using vxlayout::Item;

// One table item as laid out: its layer label, cut note and body rows.
struct Laid {
    std::string layer, cut, title;
    std::size_t rows = 0, columns = 0, labels = 0;
    std::vector<std::vector<Cell>> body;
};
struct Collect : vxlayout::Sink {
    std::vector<Laid> tables;
    std::vector<std::string> missing;
    bool item(const Item& it) override {
        if (it.kind == Item::Kind::Missing) missing.push_back(it.text);
        if (!it.table) return true;
        Laid l;
        l.layer = it.table->layerLabel();
        l.cut = it.table->cutNote();
        l.title = it.table->title();
        l.rows = it.table->rows();
        l.columns = it.table->columns();
        const std::size_t labels = it.table->rowLabelColumns();
        l.labels = labels;
        std::vector<Cell> part;
        for (std::size_t r = 0; r < it.table->rows(); ++r) {
            l.body.emplace_back();
            it.table->bodyRow(r, l.body.back());
            // A block of columns (the second data column only) reads as the whole row does there.
            it.table->bodyRow(r, part, labels + 1, labels + 2);
            EXPECT_EQ(part.size(), l.body.back().size());
            for (std::size_t c = 0; c < part.size() && c < l.body.back().size(); ++c) {
                const Cell& whole = l.body.back()[c];
                const bool in = c < labels || c == labels + 1;
                EXPECT_EQ(part[c].text, in ? whole.text : "") << r << " " << c;
                EXPECT_EQ(part[c].refs, in ? whole.refs : "") << r << " " << c;
                EXPECT_EQ(part[c].hasValue, in && whole.hasValue) << r << " " << c;
            }
        }
        tables.push_back(std::move(l));
        return true;
    }
};

// The category tuple at `index` (last dimension fastest).
std::vector<int> tupleAt(const kovarender::Grid& g, const std::vector<int>& dims, std::size_t index) {
    std::vector<int> t(dims.size(), 0);
    for (std::size_t l = dims.size(); l-- > 0;) {
        const std::size_t n = g.dims[static_cast<std::size_t>(dims[l])].cats.size();
        t[l] = static_cast<int>(index % n);
        index /= n;
    }
    return t;
}

// Lays the output out and checks every data cell of every table against the
// grid kovarender::gridFromDescription makes of the same description and
// data (under the same limits); returns the tables for further checks.
std::vector<Laid> checkAgainstGrid(const kovarender::RenderInput& in, const vxlayout::Options& opt,
                                   const std::string& description, const std::string& data) {
    Collect got;
    std::string error;
    EXPECT_TRUE(vxlayout::layOut(in, opt, got, error)) << error;
    kovarender::RenderOptions ro;
    ro.maxTableRows = opt.maxTableRows;
    ro.maxTableCells = opt.maxTableCells;
    kovarender::Grid g;
    std::string why;
    EXPECT_TRUE(kovarender::gridFromDescription(description, data, ro, g, why)) << why;
    EXPECT_FALSE(got.tables.empty());
    for (const Laid& t : got.tables) {
        // The layer by its label ("Wave: W2").
        std::vector<int> key(g.dims.size(), 0);
        for (int d : g.layerDims) {
            const kovarender::Dim& dim = g.dims[static_cast<std::size_t>(d)];
            bool found = false;
            for (std::size_t c = 0; c < dim.cats.size() && !found; ++c)
                if (t.layer.find(dim.label + ": " + dim.cats[c]) != std::string::npos)
                    key[static_cast<std::size_t>(d)] = static_cast<int>(c), found = true;
            EXPECT_TRUE(found) << t.layer;
        }
        const std::size_t labels = kovarender::rowLabelColumns(g);
        EXPECT_EQ(t.labels, labels);
        for (std::size_t r = 0; r < t.rows; ++r) {
            const std::vector<int> rt = tupleAt(g, g.rowDims, r);
            for (std::size_t l = 0; l < rt.size(); ++l) key[static_cast<std::size_t>(g.rowDims[l])] = rt[l];
            EXPECT_EQ(t.body[r].size(), labels + t.columns);
            if (t.body[r].size() != labels + t.columns) break;
            for (std::size_t c = 0; c < t.columns; ++c) {
                const std::vector<int> ct = tupleAt(g, g.colDims, c);
                for (std::size_t l = 0; l < ct.size(); ++l)
                    key[static_cast<std::size_t>(g.colDims[l])] = ct[l];
                const Cell& cell = t.body[r][labels + c];
                const std::string at = t.layer + " row " + std::to_string(r) + " column " + std::to_string(c);
                auto it = g.cells.find(key);
                if (it == g.cells.end()) {
                    EXPECT_TRUE(cell.text.empty() && cell.refs.empty() && cell.markers.empty() &&
                                !cell.hasValue && !cell.valueText)
                        << at << ": " << cell.text;
                    continue;
                }
                const kovarender::GridCell& want = it->second;
                const std::string text =
                    cell.valueText ? OmFormatNumber(cell.value, OmFormatSpec::fromPacked(cell.format))
                                   : cell.text;
                EXPECT_EQ(text, want.text) << at;
                EXPECT_EQ(cell.refs, want.refs) << at;
                EXPECT_EQ(cell.markers, want.markers) << at;
                EXPECT_EQ(cell.hasValue, want.hasValue) << at;
                if (want.hasValue) {
                    EXPECT_EQ(cell.value, want.value) << at;
                    EXPECT_EQ(cell.format, want.format) << at;
                }
                // Only a number shown in its format comes without its text, and only when asked.
                EXPECT_EQ(cell.valueText, !opt.numberTexts && want.hasValue) << at;
            }
        }
    }
    return got.tables;
}

// A document holding one light table whose description and data are items 5.
struct LightDoc {
    ExOutputDocument doc;
    kovarender::RenderInput in;
    LightDoc(const std::string& description, const std::string& data) {
        ExOutputDocument::Document d;
        d.xml =
            "<heading "
            "xmlns:vtb=\"http://x.example/viewer-table\"><label>Out</label><container><label>Hand</label>"
            "<vtb:table VDPId=\"5\" type=\"table\"/></container></heading>";
        doc.documents = {d};
        ExOutputDocument::Item desc, stream;
        desc.type = 70;
        desc.id1 = 5;
        desc.data = description;
        stream.type = 69;
        stream.id1 = 5;
        stream.data = data;
        doc.items = {desc, stream};
        in.document = &doc;
    }
};

std::string streamOf(const VarDataProcessor& p) {
    unsigned int size = 0;
    char* bytes = p.GetDataStream(size);
    std::string s(bytes ? bytes : "", size);
    std::free(bytes);
    return s;
}

// Rows of a light table's data, each value a number or a string ("" none).
struct Value {
    bool number;
    double x;
    std::string s;
    Value() : number(false), x(0) {}
    Value(double v) : number(true), x(v) {}
    Value(const char* v) : number(false), x(0), s(v) {}
};

std::string dataOf(const std::vector<std::string>& names, const std::vector<std::vector<Value>>& rows) {
    VarDataProcessor p;
    p.AddDataSource("tableData", rows.size());
    for (const std::string& n : names) p.AddVariable("tableData", n);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t i = 0; i < names.size() && i < rows[r].size(); ++i) {
            const Value& v = rows[r][i];
            if (v.number)
                p.SetVariableValue(names[i], static_cast<uint32_t>(r), v.x);
            else if (!v.s.empty())
                p.SetStringVariableValue(names[i], static_cast<uint32_t>(r), v.s);
        }
    return streamOf(p);
}

// Cells as the generator writes them for a recorded plain table: numbers in
// several formats, a display text of its own, footnotes, markers, groups
// and a layer dimension.
TEST(LightTables, RecordedTableShowsWhatItsGridShows) {
    vxtest::TempDir dir("vxlight");
    const std::string scenario = R"({"factory":"capture","calls":[
{"op":"addProcedure","procedure":{"name":"L","label":"L"}},
{"op":"addPivotTable","table":{"label":"Light","title":"Light table","tableId":9,
 "footnotes":[{"text":"Adjusted.","marker":null,"value":0},{"text":"Second.","marker":null,"value":1}],
 "dimensions":[
  {"label":"Row","categories":[{"label":"G","children":[{"label":"a","key":0},{"label":"b","key":1}]},{"label":"c","key":2}]},
  {"label":"Col","categories":[{"label":"x","key":0},{"label":"y","key":1},{"label":"z","key":2}]},
  {"label":"Wave","categories":[{"label":"W1","key":0},{"label":"W2","key":1}]}],
 "rows":[0],"columns":[1],"layers":[2],
 "cells":[
  {"at":[0,0,0],"cell":{"kind":"number","value":1234.5,"format":{"type":3,"width":10,"decimals":2},"footnotes":[0]}},
  {"at":[1,1,0],"cell":{"kind":"number","value":-7,"format":{"type":5,"width":8,"decimals":0},"markers":["*"]}},
  {"at":[2,2,0],"cell":"text here"},
  {"at":[0,1,1],"cell":{"kind":"number","value":0.125,"format":{"type":31,"width":8,"decimals":1},"footnotes":[0,1]}},
  {"at":[2,0,1],"cell":{"kind":"number","value":13000000000,"format":{"type":20,"width":11,"decimals":0}}},
  {"at":[1,2,1],"cell":{"kind":"number","value":42,"format":{"type":5,"width":8,"decimals":0},"text":"forty-two"}}
 ]}},{"op":"EndProcedure"}]})";
    const std::string vxml = std::string(VX_BINARY_DIR) + "/bin/vxml";
    const auto r = vxtest::runCommand(vxml + " run " + dir.write("s.json", scenario) + " --recording " +
                                      dir.file("r.rec") + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    vxml::RenderSource src;
    vxml::renderSourceFromRecording(vxml::decodeRecording(vxtest::readFile(dir.file("r.rec"))), src);
    std::string description, data;
    for (const auto& p : src.document.items) {
        if (p.type == 70) description = p.data;
        if (p.type == 69) data = p.data;
    }
    ASSERT_FALSE(description.empty());
    ASSERT_FALSE(data.empty());

    vxlayout::Options all;
    all.allLayers = true;
    const std::vector<Laid> tables = checkAgainstGrid(src.input, all, description, data);
    ASSERT_EQ(tables.size(), 2u);
    // What the grid holds is what the table holds (so that the comparison above compares something).
    std::vector<std::string> seen;
    for (const Laid& t : tables)
        for (const auto& row : t.body)
            for (std::size_t c = t.labels; c < row.size(); ++c)
                if (!row[c].text.empty() || !row[c].refs.empty())
                    seen.push_back(row[c].text + (row[c].refs.empty() ? "" : "^" + row[c].refs) +
                                   (row[c].markers.empty() ? "" : "!" + row[c].markers) +
                                   (row[c].hasValue ? "#" : ""));
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
              (std::vector<std::string>{"1,234.50^a#", "-7!*#", "text here"}));
    EXPECT_EQ(seen[5], "26-SEP-1994#");

    vxlayout::Options values = all;
    values.numberTexts = false;
    checkAgainstGrid(src.input, values, description, data);
    vxlayout::Options cut = all;
    cut.maxTableCells = 4;  // one row of three columns
    cut.maxColumns = 2;
    const std::vector<Laid> small = checkAgainstGrid(src.input, cut, description, data);
    ASSERT_FALSE(small.empty());
    EXPECT_EQ(small[0].cut, "Showing 2 of 3 rows and 2 of 3 columns.");
}

// Data the generator does not write but a stream may hold: cells at one
// position twice (the later stands), out of display order, numbers without
// a format, formats that are not numbers', a row without a row category,
// texts and markers without a mapping; a data stream that cannot be read.
TEST(LightTables, HandMadeDataShowsWhatItsGridShows) {
    const std::string description =
        "<visualization><graph><faceting><cross>"
        "<nest><variableReference variable=\"dimension1categories\"/></nest>"
        "<nest><variableReference variable=\"dimension0categories\"/></nest></cross>"
        "<layer variable=\"dimension2categories\" value=\"6\"/></faceting>"
        "<interval><labeling><footnotes variable=\"footnotes\"><footnoteMapping from=\"1\" to=\"a\"/>"
        "</footnotes></labeling></interval></graph>"
        "<sourceVariable id=\"dimension0categories\" label=\"Row\"/>"
        "<sourceVariable id=\"dimension1categories\" label=\"Col\"/>"
        "<sourceVariable id=\"dimension2categories\" label=\"Wave\"/>"
        "<labelFrame id=\"title\"><label><text>Hand made</text></label></labelFrame></visualization>";
    const std::vector<std::string> names = {"dimension0categories",
                                            "dimension0labels",
                                            "dimension1categories",
                                            "dimension2categories",
                                            "cell",
                                            "cellFormat",
                                            "footnotes",
                                            "markers"};
    const char* f82 = "329730";  // F8.2: type 5 << 16 | width 8 << 8 | 2 decimals
    const std::vector<std::vector<Value>> rows = {
        {10, "r10", 1, 5, 1.5, f82, Value(), Value()},
        {10, "r10", 1, 5, 2.25, f82, 1, Value()},  // replaces the cell above
        {10, "r10", 2, 5, 3.75, Value(), Value(), 2},
        {20, "r20", 1, 5, "n/a", Value(), Value(), Value()},
        {20, "r20", 2, 5, Value(), Value(), 1, "x"},
        {30, "r30", 1, 6, 7, "abc", Value(), Value()},
        {30, "r30", 2, 6, "2020-02-29 12:00:00", "1313536", Value(), Value()},
        {10, "r10", 1, 6, "first", Value(), Value(), Value()},  // out of order, then replaced
        {Value(), "", 2, 6, 99, f82, Value(), Value()},         // no row category
        {20, "r20", 1, 6, "007", "65544", Value(), Value()},    // a string format: as it stands
        {10, "r10", 1, 6, "second", Value(), Value(), Value()},
        {20, "r20", 2, 6, -0.5, f82, 1, 3},
    };
    LightDoc doc(description, dataOf(names, rows));
    vxlayout::Options all;
    all.allLayers = true;
    const std::vector<Laid> tables = checkAgainstGrid(doc.in, all, description, doc.doc.items[1].data);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].title, "Hand made");
    EXPECT_EQ(tables[0].layer, "Wave: 6");
    std::vector<std::string> seen;
    for (const Laid& t : tables)
        for (const auto& row : t.body)
            for (std::size_t c = 1; c < row.size(); ++c)
                seen.push_back(row[c].text + (row[c].refs.empty() ? "" : "^" + row[c].refs) +
                               (row[c].markers.empty() ? "" : "!" + row[c].markers));
    // (The row without a row category stands at category 0, with an empty label.)
    EXPECT_EQ(seen,
              (std::vector<std::string>{"", "99.00", "second", "", "007", "-0.50^a!3", "7", "29-FEB-2020", "",
                                        "", "2.25^a", "3.75!2", "n/a", "^a!x", "", ""}));
    vxlayout::Options values = all;
    values.numberTexts = false;
    checkAgainstGrid(doc.in, values, description, doc.doc.items[1].data);
    vxlayout::Options cut = all;
    cut.maxTableCells = 2;
    checkAgainstGrid(doc.in, cut, description, doc.doc.items[1].data);

    // A data stream that cannot be read is named as the page names it.
    for (const std::string& bad : {std::string("VDP1\x05\x00\x00\x00xx", 10), std::string()}) {
        LightDoc broken(description, bad);
        Collect got;
        std::string error;
        ASSERT_TRUE(vxlayout::layOut(broken.in, all, got, error)) << error;
        EXPECT_TRUE(got.tables.empty());
        EXPECT_EQ(got.missing, (std::vector<std::string>{"the table data stream is not readable"}));
    }
}

}  // namespace
