// Workbooks from the exporter, read back by openpyxl: every title, label,
// cell and footnote in output order, numbers as numbers with their formats,
// spanning headers merged, markers raised; columns sized by the table cells,
// headers frozen and repeated, wide tables printed landscape; the request's
// sheet, location and operation; Excel's limits met with the matching warnings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../../host/src/exporter/office/OfficeFormats.h"
#include "OfficeFixture.h"
#include "VarDataProcessor.h"
#include "export/ExportFixtures.h"

namespace {

nlohmann::json readBook(const std::string& path) {
    const auto r = vxtest::runCommand("/usr/bin/python3 " + std::string(VX_TEST_DATA) +
                                      "/office/read_xlsx.py '" + path + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::object();
}

// The sheet's texts row by row, cells joined by " | ", rows by "\n".
std::string sheetText(const nlohmann::json& cells) {
    std::map<std::pair<int, int>, std::string> at;
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        const std::string ref = it.key();
        std::size_t i = 0;
        int col = 0;
        while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])))
            col = col * 26 + (ref[i++] - 'A' + 1);
        const int row = std::stoi(ref.substr(i));
        const auto& v = it.value()[0];
        at[{row, col}] = v.is_string() ? v.get<std::string>() : v.dump();
    }
    std::string out;
    int last = 0;
    for (const auto& c : at) {
        if (c.first.first != last) {
            if (last) out += "\n";
            last = c.first.first;
        } else {
            out += " | ";
        }
        out += c.second;
    }
    return out;
}

kovaexport::WorkbookJob job(const std::string& file) {
    kovaexport::WorkbookJob j;
    j.format = "xlsx";
    j.file = file;
    return j;
}

TEST(WorkbookExport, TheSheetReadsLikeTheOutputWithNumbersKeptAsNumbers) {
    vxtest::TempDir dir("vxbook");
    vxtest::OfficeOutput out;
    kovaexport::WorkbookJob j = job(dir.file("out.xlsx"));
    j.sheet = "Results: [2024]";
    j.location = "startCell";
    j.startCell = "B2";
    j.layout.allLayers = true;
    kovaexport::OfficeReport report;
    std::string error;
    ASSERT_TRUE(kovaexport::exportWorkbook(out.input, j, report, error)) << error;
    EXPECT_TRUE(report.warnings.empty());

    const auto book = readBook(j.file);
    EXPECT_EQ(book["order"], nlohmann::json::array({"Results_ _2024_"}));
    EXPECT_EQ(book["contentType"],
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
    const auto& sheet = book["sheets"]["Results_ _2024_"];
    const auto& c = sheet["cells"];
    const std::string text = sheetText(c);
    EXPECT_TRUE(
        vxtest::inOrder(text, {"Survey", "Survey results", "Answers by gender", "Answer", "Gender",
                               "Female | Male", "Count | Share | Count | Share", "Yes | 48 | 0.4 | 72 | 0.6",
                               "No | 1234.5 | 0.125 | 2024-03-01T00:00:00 | 52310.5", "Weighted by age.",
                               "a Adjusted count.", "Scores by wave", "Wave: W1", "Score | 11",
                               "Scores by wave", "Wave: W2", "Score | 22", "Closing remarks"}));
    EXPECT_FALSE(c.contains("A1")) << "nothing before the start cell";
    // Numbers carry the Excel format that shows them as the output does.
    std::map<std::string, std::string> formats;
    for (auto it = c.begin(); it != c.end(); ++it)
        if (it.value()[0].is_number()) formats[it.value()[0].dump()] = it.value()[1];
    EXPECT_EQ(formats["48"], "0");
    EXPECT_EQ(formats["0.4"], "0.0%");
    // Its footnote marker shown after it, then its significance marker in parentheses.
    EXPECT_EQ(formats["1234.5"], "#,##0.00\" a(a)\"");
    EXPECT_EQ(formats["52310.5"], "$#,##0.00");
    bool date = false;
    for (auto it = c.begin(); it != c.end(); ++it)
        if (it.value()[0] == "2024-03-01T00:00:00") date = it.value()[1] == "dd-mmm-yyyy";
    EXPECT_TRUE(date) << "the date cell is a date";
    // Each gender spans its two statistics.
    const std::string merged = sheet["merged"].dump();
    EXPECT_NE(merged.find("\"C6:D6\""), std::string::npos) << merged;
    EXPECT_NE(merged.find("\"E6:F6\""), std::string::npos) << merged;
    EXPECT_EQ(book["raised"], nlohmann::json::array({"a"})) << "the footnote's marker";
}

// Column widths come from the table cells alone (a number as displayed), in
// the band of the longest text plus two characters; titles, captions and
// notes run on to the right. The first table's headers and row labels are
// frozen and head every printed page; a footnote's marker stands apart from
// its text.
TEST(WorkbookExport, ColumnsFitTheTableCellsAndTheHeadersStayInView) {
    vxtest::TempDir dir("vxbook");
    vxtest::OfficeOutput out;
    kovaexport::WorkbookJob j = job(dir.file("out.xlsx"));
    kovaexport::OfficeReport report;
    std::string error;
    ASSERT_TRUE(kovaexport::exportWorkbook(out.input, j, report, error)) << error;
    const auto book = readBook(j.file);
    const auto& sheet = book["sheets"]["Output"];
    // The longest table text of each column; "Answers by gender" (the
    // title) and "Weighted by age." (the caption) in column A are longer.
    const struct {
        const char* col;
        std::string longest;
    } cases[] = {{"A", "Answer"}, {"B", "1,234.50 a(a)"}, {"C", "Share"}, {"D", "01-MAR-2024"},
                 {"E", "$52,310.50"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.col);
        ASSERT_TRUE(sheet["widths"].contains(c.col)) << sheet["widths"].dump();
        const double w = sheet["widths"][c.col];
        // libxlsxwriter stores a width with its padding (under a character).
        EXPECT_GE(w, c.longest.size() + 2.0);
        EXPECT_LT(w, c.longest.size() + 3.0);
    }
    // Frozen at the body's corner: below the four header rows that start
    // at row 4, right of the row labels; the same rows and columns head
    // every printed page. A narrow table prints portrait at full size.
    ASSERT_TRUE(sheet["cells"].contains("A8"));
    EXPECT_EQ(sheet["cells"]["A8"][0], "Yes");
    EXPECT_EQ(sheet["freeze"], "B8");
    EXPECT_EQ(sheet["titleRows"], "$4:$7");
    EXPECT_EQ(sheet["titleCols"], "$A:$A");
    EXPECT_NE(sheet["orientation"], "landscape");
    EXPECT_FALSE(sheet["fitToPage"].get<bool>());
    // The footnote: its raised marker, then a space, then its text.
    const std::string text = sheetText(sheet["cells"]);
    EXPECT_TRUE(vxtest::inOrder(text, {"Weighted by age.\na Adjusted count.\n"})) << text;
    EXPECT_EQ(book["raised"], nlohmann::json::array({"a"}));

    // Far down the sheet, freezing the rows above the body would leave no
    // room to scroll: only the row labels are frozen; the print titles stay.
    kovaexport::WorkbookJob low = job(dir.file("low.xlsx"));
    low.location = "startCell";
    low.startCell = "C40";
    ASSERT_TRUE(kovaexport::exportWorkbook(out.input, low, report, error)) << error;
    const auto lowSheet = readBook(low.file)["sheets"]["Output"];
    EXPECT_EQ(lowSheet["cells"]["C47"][0], "Yes");
    EXPECT_EQ(lowSheet["freeze"], "D1");
    EXPECT_EQ(lowSheet["titleRows"], "$43:$46");
    EXPECT_EQ(lowSheet["titleCols"], "$C:$C");
}

// A table wider than a portrait page prints landscape, fitted to the page
// width; a row label longer than the widest column wraps in a row tall
// enough for it; a page title of two lines takes two rows.
TEST(WorkbookExport, WideTablesPrintLandscapeAndLongTextsTakeTheRoomTheyNeed) {
    vxtest::TempDir dir("vxbook");
    OmPivotTable t(OmStringCell("Wide"), nullptr);
    t.SetTableTitle(OmStringCell("Scores by region"));
    OmDimension& row = t.AddDimension(OmStringCell("Item"));
    const std::string longLabel(120, 'L');
    row.AddNewChild(nullptr, OmStringCell(longLabel), 0, 0);
    row.AddNewChild(nullptr, OmStringCell("Short"), 1, 0);
    OmDimension& col = t.AddDimension(OmStringCell("Region"));
    for (int i = 0; i < 12; ++i)
        col.AddNewChild(nullptr, OmStringCell("Region number " + std::to_string(i)), i, 0);
    t.Rows() = {0};
    t.Columns() = {1};
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 12; ++i) t.Cell({r, i}, vxtest::num(i * 10 + r, 5, 8, 0));
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml =
        "<heading xmlns:vtb=\"http://viewerxml.org/kova/viewer/viewer-table\" "
        "xmlns:vtx=\"http://viewerxml.org/kova/viewer/viewer-text\" commandName=\"WIDE\">"
        "<label>Wide output</label><container visibility=\"visible\"><label>Page Title</label>"
        "<vtx:text type=\"page-title\"><html xmlns=\"http://www.w3.org/1999/xhtml\"><head/><body>"
        "<p>Quarterly report</p><p>Second quarter</p></body></html></vtx:text></container>"
        "<container visibility=\"visible\"><label>Wide table</label><vtb:table tableId=\"5\" "
        "type=\"lightweightTable\"/></container></heading>";
    doc.documents.push_back(d);
    kovarender::RenderInput input;
    input.document = &doc;
    input.tables[5] = &t;
    kovaexport::WorkbookJob j = job(dir.file("wide.xlsx"));
    kovaexport::OfficeReport report;
    std::string error;
    ASSERT_TRUE(kovaexport::exportWorkbook(input, j, report, error)) << error;
    const auto book = readBook(j.file);
    const auto& sheet = book["sheets"]["Output"];
    const auto& cells = sheet["cells"];
    EXPECT_EQ(sheet["orientation"], "landscape");
    EXPECT_TRUE(sheet["fitToPage"].get<bool>());
    EXPECT_EQ(sheet["fitToWidth"], 1);
    EXPECT_EQ(sheet["fitToHeight"], 0);
    // The title's lines on rows of their own, no cell holding a line break.
    const std::string text = sheetText(cells);
    EXPECT_TRUE(vxtest::inOrder(text, {"Quarterly report\nSecond quarter\n"})) << text;
    for (auto it = cells.begin(); it != cells.end(); ++it)
        if (it.value()[0].is_string()) {
            EXPECT_EQ(it.value()[0].get<std::string>().find('\n'), std::string::npos) << it.key();
        }
    // The long label: in the widest column, wrapped over three lines.
    std::string at;
    for (auto it = cells.begin(); it != cells.end(); ++it)
        if (it.value()[0] == longLabel) at = it.key();
    ASSERT_EQ(at.substr(0, 1), "A") << text;
    const double w = sheet["widths"]["A"];
    EXPECT_GE(w, 50.0);
    EXPECT_LT(w, 51.0);
    EXPECT_NE(sheet["wrap"].dump().find("\"" + at + "\""), std::string::npos) << sheet["wrap"].dump();
    ASSERT_TRUE(sheet["heights"].contains(at.substr(1))) << sheet["heights"].dump();
    EXPECT_GE(sheet["heights"][at.substr(1)].get<double>(), 45.0);
    // A short label keeps the default row height and does not wrap.
    EXPECT_EQ(sheet["wrap"].size(), 1u) << sheet["wrap"].dump();
}

TEST(WorkbookExport, BadRequestsFailClearlyAndLeaveFilesAlone) {
    vxtest::TempDir dir("vxbook");
    vxtest::OfficeOutput out;
    const std::string existing = dir.write("book.xlsx", "an existing workbook's bytes");
    const struct {
        const char* what;
        std::string file, operation, location, startCell;
        const char* why;
    } cases[] = {
        {"start cell past the last column", dir.file("a.xlsx"), "createFile", "startCell", "ZZZZ0",
         "beyond XFD"},
        {"row 0", dir.file("a.xlsx"), "createFile", "startCell", "A0", "row 0"},
        {"missing folder", dir.file("missing/a.xlsx"), "createFile", "lastColumn", "", "missing/a.xlsx"},
        {"new sheet in a workbook", existing, "createSheet", "lastColumn", "", "operation createSheet"},
        {"changed sheet", existing, "modifySheet", "lastRow", "", "operation modifySheet"},
        {"unknown operation", dir.file("a.xlsx"), "appendSheet", "lastColumn", "", "\"appendSheet\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kovaexport::WorkbookJob j = job(c.file);
        j.operation = c.operation;
        j.location = c.location;
        j.startCell = c.startCell;
        kovaexport::OfficeReport report;
        std::string error;
        EXPECT_FALSE(kovaexport::exportWorkbook(out.input, j, report, error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
    EXPECT_EQ(vxtest::readFile(existing), "an existing workbook's bytes");
    struct stat st;
    EXPECT_NE(::stat(dir.file("a.xlsx").c_str(), &st), 0);
    EXPECT_NE(::stat(dir.file("missing").c_str(), &st), 0);

    // An operation on a sheet of a workbook that does not exist yet makes it.
    kovaexport::WorkbookJob j = job(dir.file("new.xlsx"));
    j.operation = "createSheet";
    j.sheet = "Fresh";
    kovaexport::OfficeReport report;
    std::string error;
    ASSERT_TRUE(kovaexport::exportWorkbook(out.input, j, report, error)) << error;
    EXPECT_EQ(readBook(j.file)["order"], nlohmann::json::array({"Fresh"}));
}

TEST(WorkbookExport, OutputBeyondExcelsLimitsGivesAValidFileAndTheWarnings) {
    vxtest::TempDir dir("vxbook");
    // 20,000 columns, a cell text of 100,000 characters and a row label as long.
    OmPivotTable t(OmStringCell("Wide"), nullptr);
    t.SetTableTitle(OmStringCell("Very wide"));
    OmDimension& row = t.AddDimension(OmStringCell("Row"));
    row.AddNewChild(nullptr, OmStringCell(std::string(100000, 'L')), 0, 0);
    row.AddNewChild(nullptr, OmStringCell("short"), 1, 0);
    OmDimension& col = t.AddDimension(OmStringCell("Column"));
    for (int i = 0; i < 20000; ++i) col.AddNewChild(nullptr, OmStringCell("c" + std::to_string(i)), i, 0);
    t.Rows() = {0};
    t.Columns() = {1};
    for (int i = 0; i < 20000; ++i) t.Cell({1, i}, vxtest::num(i, 5, 8, 0));
    t.Cell({1, 0}, OmStringCell(std::string(100000, 'x')));
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml =
        "<heading xmlns:vtb=\"http://viewerxml.org/kova/viewer/viewer-table\" "
        "commandName=\"WIDE\"><label>Wide "
        "output</label><container visibility=\"visible\"><label>Wide table</label><vtb:table tableId=\"5\" "
        "type=\"lightweightTable\"/></container></heading>";
    doc.documents.push_back(d);
    kovarender::RenderInput input;
    input.document = &doc;
    input.tables[5] = &t;
    kovaexport::WorkbookJob j = job(dir.file("wide.xlsx"));
    kovaexport::OfficeReport report;
    std::string error;
    ASSERT_TRUE(kovaexport::exportWorkbook(input, j, report, error)) << error;
    std::vector<std::string> codes;
    for (const auto& w : report.warnings) {
        EXPECT_EQ(w.command, "WIDE");
        EXPECT_EQ(w.label, "Wide table");
        codes.push_back(w.code);
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::string>{"cellCharacterLimitExceeded", "longRowLabels",
                                               "maxColLimitExceeded"}));
    const auto book = readBook(j.file);
    const auto& c = book["sheets"]["Output"]["cells"];
    EXPECT_TRUE(c.contains("XFD4")) << "the last column is used";
    // Every data cell up to the last column holds its number, not only those
    // a page would show.
    ASSERT_TRUE(c.contains("XFD6"));
    EXPECT_EQ(c["XFD6"][0], 16382);
    for (auto it = c.begin(); it != c.end(); ++it) {
        if (it.value()[0].is_string()) {
            EXPECT_LE(it.value()[0].get<std::string>().size(), 32767u);
        }
    }
}

// Pictures stand on the sheet where they stand in the output: PNG as it is,
// a vector drawing drawn to PNG, one that cannot be read noted in its place;
// what follows a picture starts below the rows it covers.
TEST(WorkbookExport, PicturesArePlacedWhereTheyStandInTheOutput) {
    vxtest::TempDir dir("vxbook");
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = std::string("<heading") + vxfix::kNs + "><label>Pictures</label>" +
            "<container><label>Chart</label><vtx:image VDPId=\"5\" type=\"PNG\"/></container>" +
            "<container><label>Drawing</label><vtx:image VDPId=\"6\" type=\"SVG\"/></container>" +
            "<container><label>Broken</label><vtx:image VDPId=\"7\" type=\"PNG\"/></container>" +
            "<container><label>After</label>" + vxfix::textBlock("text", "<p>After the pictures</p>") +
            "</container></heading>";
    doc.documents = {d};
    const std::pair<uint64_t, std::string> pictures[] = {
        {5, vxfix::chartPng()},
        {6,
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\"><rect width=\"200\" "
         "height=\"100\" fill=\"#c00\"/></svg>"},
        {7, "not a picture at all"}};
    for (const auto& p : pictures) {
        ExOutputDocument::Item item;
        item.type = 69;
        item.id1 = p.first;
        item.data = p.second;
        doc.items.push_back(item);
    }
    kovarender::RenderInput input;
    input.document = &doc;
    kovaexport::WorkbookJob j = job(dir.file("pictures.xlsx"));
    kovaexport::OfficeReport report;
    std::string error;
    ASSERT_TRUE(kovaexport::exportWorkbook(input, j, report, error)) << error;

    const auto book = readBook(j.file);
    const auto& images = book["images"];
    ASSERT_EQ(images.size(), 2u) << images.dump();
    EXPECT_EQ(images[0]["at"], "A3") << "under its label";
    EXPECT_EQ(images[0]["descr"], "Chart");
    EXPECT_EQ(images[0]["type"], "png");
    EXPECT_EQ(images[0]["bytes"], vxfix::chartPng().size()) << "the PNG goes in as it is";
    EXPECT_EQ(images[1]["descr"], "Drawing");
    EXPECT_EQ(images[1]["type"], "png") << "the drawing is drawn to PNG";
    // The 20-pixel chart covers one row; a blank row follows it, then the
    // drawing's label.
    EXPECT_EQ(images[1]["at"], "A6");
    const auto& c = book["sheets"]["Output"]["cells"];
    EXPECT_EQ(c["A2"][0], "Chart");
    EXPECT_EQ(c["A5"][0], "Drawing");
    // The 100-pixel drawing covers five rows from row 6, and a blank row.
    ASSERT_TRUE(c.contains("A13")) << c.dump();
    EXPECT_EQ(c["A12"][0], "Broken");
    EXPECT_NE(c["A13"][0].get<std::string>().find("Broken: the picture cannot be shown"), std::string::npos);
    ASSERT_TRUE(c.contains("A14"));
    EXPECT_EQ(c["A14"][0], "After the pictures");
}

// Numbers go in as numbers; where Excel cannot show what the output shows
// (a date before 1900, the system-missing value, a number with a text of its
// own) the output's text goes in.
TEST(WorkbookExport, NumbersExcelCannotShowKeepTheOutputsText) {
    vxtest::TempDir dir("vxbook");
    OmPivotTable t(OmStringCell("Kinds"), nullptr);
    t.SetTableTitle(OmStringCell("Kinds"));
    OmDimension& row = t.AddDimension(OmStringCell("Kind"));
    const char* const kinds[] = {"plain", "old date", "missing", "own text"};
    for (int i = 0; i < 4; ++i) row.AddNewChild(nullptr, OmStringCell(kinds[i]), i, 0);
    OmDimension& col = t.AddDimension(OmStringCell("Value"));
    col.AddNewChild(nullptr, OmStringCell("Value"), 0, 0);
    t.Rows() = {0};
    t.Columns() = {1};
    t.Cell({0, 0}, vxtest::num(2.5, 5, 8, 1));
    t.Cell({1, 0}, vxtest::num(86400.0, 20, 11, 0));  // 15-OCT-1582
    t.Cell({2, 0}, vxtest::num(kOmSysmis, 5, 8, 1));
    OmNumber own = vxtest::num(5, 5, 8, 0);
    own.setText("five");
    t.Cell({3, 0}, own);
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = std::string("<heading") + vxfix::kNs +
            "><label>Kinds</label><container><label>Kinds</label><vtb:table tableId=\"1\"/></container>"
            "</heading>";
    doc.documents = {d};
    kovarender::RenderInput input;
    input.document = &doc;
    input.tables[1] = &t;
    kovaexport::WorkbookJob j = job(dir.file("kinds.xlsx"));
    kovaexport::OfficeReport report;
    std::string error;
    ASSERT_TRUE(kovaexport::exportWorkbook(input, j, report, error)) << error;
    const auto book = readBook(j.file);
    const auto& c = book["sheets"]["Output"]["cells"];
    // Heading, title, the dimension's label and its category, then the four rows from row 5.
    ASSERT_TRUE(c.contains("B5") && c.contains("B6") && c.contains("B7") && c.contains("B8")) << c.dump();
    EXPECT_EQ(c["B5"][0], 2.5);
    EXPECT_EQ(c["B5"][1], "0.0");
    EXPECT_EQ(c["B6"][0], "15-OCT-1582");
    EXPECT_EQ(c["B7"][0], ".");
    EXPECT_EQ(c["B8"][0], "five");
}

// Charts with a template are drawn by the chart engine and placed as
// pictures, each where it stands; one that cannot be drawn says why, then
// its data. Through `vxml export`, on the example output with charts.
TEST(WorkbookExport, ChartsArePlacedAsPicturesOrSayWhyWithTheirData) {
    const std::string vxml = std::string(VX_BINARY_DIR) + "/bin/vxml";
    vxtest::TempDir dir("vxbook");
    const std::string rec = dir.file("charts.bin");
    auto r = vxtest::runCommand(vxml + " run " + std::string(VX_SOURCE_DIR) +
                                "/examples/elements.json --recording " + rec + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string book = dir.file("charts.xlsx");
    // Without the chart engine (no Node in the path) every chart says why.
    const struct {
        const char* env;
        bool drawn;
    } runs[] = {{"", true}, {"PATH=/nonexistent", false}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.env);
        const std::string charts = std::string(VX_SOURCE_DIR) + "/host/charts/node_modules/vega-lite";
        struct stat st;
        if (run.drawn &&
            (::stat(charts.c_str(), &st) != 0 || vxtest::runCommand("node --version").status != 0))
            continue;  // the chart packages are not installed here (scripts/chart-packages.sh)
        r = vxtest::runCommand(
            std::string(run.env) + " " + vxml + " export " + rec + " " +
            dir.write("records.json",
                      "{\"xlsx\": {\"optionPresent\": true, \"documentFile\": \"" + book + "\"}}") +
            " 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        const auto read = readBook(book);
        std::string descr;
        for (const auto& i : read["images"]) descr += i["descr"].get<std::string>() + "|";
        const std::string text = sheetText(read["sheets"]["Output"]["cells"]);
        for (const char* label : {"Sales by region (bar)", "Sales map"}) {
            // Each chart stands under its label, drawn or not.
            EXPECT_NE(text.find("\n" + std::string(label) + "\n"), std::string::npos) << text;
            if (run.drawn) {
                EXPECT_NE(descr.find(std::string(label) + "|"), std::string::npos) << descr;
            } else {
                EXPECT_EQ(descr.find(std::string(label) + "|"), std::string::npos) << descr;
                EXPECT_NE(text.find(std::string(label) + "\nThis chart could not be drawn"),
                          std::string::npos)
                    << text;
            }
        }
        // So do chart pictures and models.
        EXPECT_TRUE(vxtest::inOrder(text, {"\nScatter (png)\n", "\nRisk model\nPMML"}));
        // Charts that come as pictures are pictures either way.
        EXPECT_NE(descr.find("Scatter (png)|"), std::string::npos) << descr;
        if (!run.drawn) {
            EXPECT_NE(text.find("regions.geojson"), std::string::npos) << "the data of the chart";
        }
    }
}

// The most the process's resident memory grew (in MB) while `run` ran,
// sampled every few milliseconds.
template <class F>
double residentGrowth(F&& run) {
    auto residentMb = [] {
        std::ifstream in("/proc/self/statm");
        long pages = 0, resident = 0;
        in >> pages >> resident;
        return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
    };
    const double before = residentMb();
    std::atomic<bool> done{false};
    std::atomic<double> peak{before};
    std::thread watch([&] {
        while (!done) {
            const double now = residentMb();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    run();
    done = true;
    watch.join();
    return std::max(peak.load(), residentMb()) - before;
}

// A table of a million cells: what the export holds beside the table does
// not grow with its cells (the layout reads each row from the table as the
// workbook writes it). The resident memory is sampled while the export runs.
TEST(WorkbookExport, AMillionCellTableAddsLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
#endif
    vxtest::TempDir dir("vxbook");
    auto table = vxfix::numbers("Million", 1000, 1000);
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = std::string("<heading") + vxfix::kNs +
            "><label>Big</label><container><label>Million</label><vtb:table tableId=\"1\"/></container>"
            "</heading>";
    doc.documents = {d};
    kovarender::RenderInput input;
    input.document = &doc;
    input.tables[1] = table.get();
    kovaexport::WorkbookJob j = job(dir.file("million.xlsx"));
    kovaexport::OfficeReport report;
    std::string error;
    bool ok = false;
    const double added = residentGrowth([&] { ok = kovaexport::exportWorkbook(input, j, report, error); });
    ASSERT_TRUE(ok) << error;
    std::printf("[ memory ] a million-cell table to xlsx added %.1f MB\n", added);
    EXPECT_LT(added, 64.0) << "the export holds the table's cells";
    struct stat st;
    ASSERT_EQ(::stat(j.file.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 1000000) << "the cells are in the file";
}

// The same for a light table (a description with its data stream, as a
// recording keeps a plain table): its cells are kept as a few numbers each,
// not as texts, while the workbook is written.
TEST(WorkbookExport, AMillionCellLightTableAddsLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
#endif
    vxtest::TempDir dir("vxbook");
    constexpr uint32_t kSide = 1000;
    std::string data;
    {
        VarDataProcessor p;
        p.AddDataSource("tableData", kSide * kSide);
        VarDataProcessor::_varinfo rowVar, colVar, cellVar, formatVar;
        p.AddVariable("tableData", "dimension0categories", rowVar);
        p.AddVariable("tableData", "dimension1categories", colVar);
        p.AddVariable("tableData", "cell", cellVar);
        p.AddVariable("tableData", "cellFormat", formatVar);
        p.ReserveRows("tableData", kSide * kSide);
        std::vector<double> rows(kSide), cols(kSide), cells(kSide), formats(kSide, 329730);  // F8.2
        for (uint32_t i = 0; i < kSide; ++i) {
            for (uint32_t k = 0; k < kSide; ++k) {
                rows[k] = i;
                cols[k] = k;
                cells[k] = ((i * 7919 + k * 104729) % 1000003) / 100.0;
            }
            p.SetVariableValues(rowVar, i * kSide, rows.data(), kSide);
            p.SetVariableValues(colVar, i * kSide, cols.data(), kSide);
            p.SetVariableValues(cellVar, i * kSide, cells.data(), kSide);
            p.SetVariableValues(formatVar, i * kSide, formats.data(), kSide);
        }
        unsigned int size = 0;
        char* bytes = p.GetDataStream(size);
        ASSERT_NE(bytes, nullptr);
        data.assign(bytes, size);
        std::free(bytes);
    }
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = std::string("<heading") + vxfix::kNs +
            "><label>Big</label><container><label>Million</label><vtb:table VDPId=\"1\"/></container>"
            "</heading>";
    doc.documents = {d};
    ExOutputDocument::Item description, stream;
    description.type = 70;
    description.id1 = 1;
    description.data =
        "<visualization><graph><faceting><cross>"
        "<nest><variableReference variable=\"dimension1categories\"/></nest>"
        "<nest><variableReference variable=\"dimension0categories\"/></nest></cross></faceting></graph>"
        "<sourceVariable id=\"dimension0categories\" label=\"Row\"/>"
        "<sourceVariable id=\"dimension1categories\" label=\"Column\"/></visualization>";
    stream.type = 69;
    stream.id1 = 1;
    stream.data = std::move(data);
    doc.items = {description, stream};
    kovarender::RenderInput input;
    input.document = &doc;
    kovaexport::WorkbookJob j = job(dir.file("light.xlsx"));
    kovaexport::OfficeReport report;
    std::string error;
    bool ok = false;
    const double added = residentGrowth([&] { ok = kovaexport::exportWorkbook(input, j, report, error); });
    ASSERT_TRUE(ok) << error;
    std::printf("[ memory ] a million-cell light table to xlsx added %.1f MB\n", added);
    EXPECT_LT(added, 64.0) << "the export holds the table's cells as texts";
    struct stat st;
    ASSERT_EQ(::stat(j.file.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 1000000) << "the cells are in the file";
}

}  // namespace
