// The workbook writer, read back by openpyxl: values and number formats,
// merged spans, raised markers, start cells and Excel's limits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../host/src/exporter/workbook/WorkbookWriter.h"
#include "../../host/src/exporter/workbook/XlsxFormats.h"
#include "common/CommandRun.h"

namespace {

using vxworkbook::WorkCell;

// Runs the reader script on the workbook with stderr merged into stdout, so a failing script's
// message shows in the assertion. On a non-zero status it returns an empty object, so the later
// lookups fail instead of the parser throwing on error text.
nlohmann::json readBack(const std::string& path) {
    const auto r = vxtest::runCommand("/usr/bin/python3 " + std::string(VX_TEST_DATA) +
                                      "/office/read_xlsx.py '" + path + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::object();
}

// Builds a text cell. The span is the number of columns it covers, one by default, and a span
// above one is read back as a merged range.
WorkCell text(const std::string& t, std::size_t span = 1) {
    WorkCell c;
    c.kind = WorkCell::Kind::Text;
    c.text = t;
    c.colSpan = span;
    return c;
}
WorkCell number(double v, const std::string& format) {
    WorkCell c;
    c.kind = WorkCell::Kind::Number;
    c.value = v;
    c.numberFormat = format;
    return c;
}

// The limits are rows, then columns, then characters per cell, as the edge test's {3, 4, ...}
// shows. This set uses the writer's own Excel maxima.
const vxworkbook::WorkbookWriter::Limits kExcel = {vxworkbook::kMaxRows, vxworkbook::kMaxColumns,
                                                   vxworkbook::kMaxCellChars};

TEST(WorkbookWriter, WritesNumbersWithFormatsSpansAndRaisedMarkersFromTheStartCell) {
    vxtest::TempDir dir("vxbook");
    const std::string path = dir.file("t.xlsx");
    vxworkbook::WorkbookWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path, dir.path(), kExcel, error)) << error;
    // addSheet takes a zero-based row and then a column, so (1, 2) puts the first cell at C2 and
    // A1 stays empty.
    ASSERT_TRUE(w.addSheet("Results", 1, 2, error)) << error;  // C2
    WorkCell title = text("Counts");
    title.superscript = "a";
    title.look.bold = true;
    EXPECT_TRUE(w.writeRow({title}).written);
    // The leading empty cell keeps column C blank, so the span of 2 starts at D and reads back
    // merged as D3:E3.
    EXPECT_TRUE(w.writeRow({WorkCell(), text("Gender", 2)}).written);
    EXPECT_TRUE(w.writeRow({WorkCell(), text("Female"), text("Male")}).written);
    WorkCell pct = number(0.125, "0.0%");
    EXPECT_TRUE(w.writeRow({text("Yes"), number(1234.5, "#,##0.00"), pct}).written);
    WorkCell marked = number(7, "0\" b\"");
    // The quoted text in the format changes only how 7 is shown, so the cell still reads back as
    // the number 7. The date format makes the serial number come back as a date.
    EXPECT_TRUE(w.writeRow({text("No"), marked, number(43890, "dd-mmm-yyyy")}).written);
    WorkCell note;
    note.kind = WorkCell::Kind::Text;
    note.superscript = "a";
    // A text cell with empty text and only a superscript is still written, and it reads back as
    // "a".
    EXPECT_TRUE(w.writeRow({note, text("Counted once.")}).written);
    ASSERT_TRUE(w.close(error)) << error;

    const auto j = readBack(path);
    ASSERT_TRUE(j.contains("sheets"));
    const auto& s = j["sheets"]["Results"];
    const auto& c = s["cells"];
    EXPECT_EQ(c["C2"][0], "Countsa");  // openpyxl joins the runs; the raised one is checked below
    EXPECT_EQ(c["D3"][0], "Gender");
    EXPECT_EQ(c["D4"][0], "Female");
    EXPECT_EQ(c["E4"][0], "Male");
    EXPECT_EQ(c["C5"][0], "Yes");
    EXPECT_EQ(c["D5"][0], 1234.5);
    EXPECT_EQ(c["D5"][1], "#,##0.00");
    EXPECT_EQ(c["E5"][0], 0.125);
    EXPECT_EQ(c["E5"][1], "0.0%");
    EXPECT_EQ(c["D6"][0], 7);
    EXPECT_EQ(c["D6"][1], "0\" b\"");
    EXPECT_EQ(c["E6"][1], "dd-mmm-yyyy");
    EXPECT_EQ(c["E6"][0], "2020-02-29T00:00:00");  // a date, not a number
    EXPECT_EQ(c["C7"][0], "a");
    EXPECT_EQ(c["D7"][0], "Counted once.");
    EXPECT_FALSE(c.contains("A1"));
    EXPECT_EQ(s["merged"], nlohmann::json::array({"D3:E3"}));
    EXPECT_EQ(j["raised"],
              nlohmann::json::array({"a"}));  // the title's marker; the lone one is a raised cell
}

TEST(WorkbookWriter, KeepsToExcelsLimitsAndSaysWhatItCut) {
    vxtest::TempDir dir("vxbook");
    const std::string path = dir.file("t.xlsx");
    vxworkbook::WorkbookWriter w;
    std::string error;
    // Three rows of four columns stand for the sheet's edges.
    ASSERT_TRUE(w.open(path, dir.path(), {3, 4, vxworkbook::kMaxCellChars}, error)) << error;
    // Starting at column 1 of a four-column sheet leaves three columns, B to D.
    ASSERT_TRUE(w.addSheet("S", 0, 1, error)) << error;
    EXPECT_EQ(w.columnsAvailable(), 3u);
    // Five cells against three columns: a, b and c land in B1:D1, and the last two are counted in
    // dropped rather than written.
    auto r = w.writeRow({text("a"), text("b"), text("c"), text("d"), text("e")});
    EXPECT_TRUE(r.written);
    EXPECT_EQ(r.dropped, 2u);
    // The long text is cut to kMaxCellChars, which reads back as 32767 characters, and its index 0
    // is listed in cut. The span of 4 starts at column C, so only C and D fit.
    r = w.writeRow({text(std::string(100000, 'x')), text("wide", 4)});
    EXPECT_EQ(r.cut, std::vector<std::size_t>{0});
    EXPECT_EQ(r.dropped, 2u);  // the span's columns beyond the last one
    EXPECT_EQ(w.rowsLeft(), 1u);
    EXPECT_TRUE(w.writeRow({text("last")}).written);
    // Past the last row the whole write is refused rather than counted as dropped.
    EXPECT_FALSE(w.writeRow({text("beyond")}).written);
    ASSERT_TRUE(w.close(error)) << error;

    const auto j = readBack(path);
    const auto& c = j["sheets"]["S"]["cells"];
    EXPECT_EQ(c["D1"][0], "c");
    EXPECT_FALSE(c.contains("E1"));
    EXPECT_EQ(c["B2"][0].get<std::string>().size(), 32767u);
    EXPECT_EQ(j["sheets"]["S"]["merged"], nlohmann::json::array({"C2:D2"}));
    EXPECT_EQ(c["B3"][0], "last");
    // Six cells in all: a, b, c, the cut text, the merged span and "last".
    EXPECT_EQ(c.size(), 6u);
}

TEST(WorkbookWriter, TwentyThousandColumnsStopAtTheLastColumnOfARealSheet) {
    vxtest::TempDir dir("vxbook");
    const std::string path = dir.file("t.xlsx");
    vxworkbook::WorkbookWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path, dir.path(), kExcel, error)) << error;
    ASSERT_TRUE(w.addSheet("Wide", 0, 0, error)) << error;
    std::vector<WorkCell> row;
    // Each cell holds just i, so the last kept cell can be checked by its value.
    for (int i = 0; i < 20000; ++i) row.push_back(number(i, ""));
    const auto r = w.writeRow(row);
    // 20000 cells starting at column A against 16384 columns drop 3616.
    EXPECT_EQ(r.dropped, 20000u - 16384u);
    ASSERT_TRUE(w.close(error)) << error;
    const auto j = readBack(path);
    const auto& c = j["sheets"]["Wide"]["cells"];
    EXPECT_EQ(c.size(), 16384u);
    // XFD is column 16384, so it holds i = 16383.
    EXPECT_EQ(c["XFD1"][0], 16383);
}

TEST(WorkbookWriter, RefusesASheetNameExcelWouldNotOpen) {
    vxtest::TempDir dir("vxbook");
    vxworkbook::WorkbookWriter w;
    std::string error;
    ASSERT_TRUE(w.open(dir.file("t.xlsx"), dir.path(), kExcel, error));
    // The error quotes the rejected name.
    EXPECT_FALSE(w.addSheet("a[b]", 0, 0, error));
    EXPECT_NE(error.find("a[b]"), std::string::npos) << error;
    // cleanSheetName turns the same input into a name that addSheet accepts.
    EXPECT_TRUE(w.addSheet(vxworkbook::cleanSheetName("a[b]"), 0, 0, error)) << error;
    EXPECT_TRUE(w.close(error)) << error;
}

}  // namespace
