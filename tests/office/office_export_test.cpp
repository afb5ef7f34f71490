// Word, PowerPoint, Excel 97 and macro-enabled workbooks through LibreOffice,
// read back by LibreOffice itself (to text, to flat XML, to CSV) and by
// openpyxl: every title, label, cell and footnote in output order. These
// tests start LibreOffice a handful of times; each start takes seconds.
// Failures of LibreOffice (missing, hanging, exiting non-zero) are tested
// with stand-ins and leave the target as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <string>

#include "../../host/src/exporter/office/OfficeFormats.h"
#include "../../host/src/exporter/office/OfficeRunner.h"
#include "OfficeFixture.h"
#include "export/ExportFixtures.h"

namespace {

// LibreOffice converting a file for reading back, in a profile of the test's own.
std::string convertBack(const vxtest::TempDir& dir, const std::string& file, const std::string& target,
                        const std::string& ext) {
    std::string program, error;
    if (!vxoffice::findOffice(program, error)) return "";
    const std::string cmd = "'" + program + "' -env:UserInstallation=file://" + dir.path() +
                            "/readprofile --headless --norestore --nologo --convert-to '" + target +
                            "' --outdir '" + dir.path() + "/back' '" + file + "' 2>&1";
    vxtest::CommandResult r = vxtest::runCommand(cmd);
    if (r.status == 81) r = vxtest::runCommand(cmd);  // a fresh profile asks for a second start
    EXPECT_EQ(r.status, 0) << r.out;
    std::string stem = file.substr(file.find_last_of('/') + 1);
    stem = stem.substr(0, stem.find_last_of('.'));
    return dir.path() + "/back/" + stem + "." + ext;
}

std::string firstBytes(const std::string& path, std::size_t n) {
    return vxtest::readFile(path).substr(0, n);
}

const std::string kOle2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// What every reader must find, in this order.
const std::vector<std::string> kInOrder = {"Survey",
                                           "Survey results",
                                           "Answers by gender",
                                           "Female",
                                           "Male",
                                           "Count",
                                           "Share",
                                           "Yes",
                                           "48",
                                           "40.0%",
                                           "No",
                                           "1,234.50",
                                           "12.5%",
                                           "01-MAR-2024",
                                           "$52,310.50",
                                           "Weighted by age.",
                                           "Adjusted count.",
                                           "Scores by wave",
                                           "Score",
                                           "Closing remarks"};

class OfficeExport : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string program, error;
        if (!vxoffice::findOffice(program, error)) GTEST_SKIP() << error;
    }
    vxtest::TempDir dir_{"vxoffice"};
    vxtest::OfficeOutput out_;
};

TEST_F(OfficeExport, WordDocumentHoldsTheOutputInOrderOnThePageAskedFor) {
    kovaexport::DocumentJob job;
    job.format = "doc";
    job.file = dir_.file("out.doc");
    job.page = {595.3, 841.9, 56.7, 56.7, 85.0, 42.5};  // A4 with its margins in points
    kovaexport::OfficeReport report;
    std::string error;
    // The document LibreOffice converts carries the page as asked.
    const std::string fodt = kovaexport::officeDocumentXml(out_.input, job, report, error);
    EXPECT_TRUE(vxtest::inOrder(fodt, {"fo:page-width=\"595.30pt\" fo:page-height=\"841.90pt\" "
                                       "fo:margin-top=\"56.70pt\" fo:margin-bottom=\"56.70pt\" "
                                       "fo:margin-left=\"85.00pt\" fo:margin-right=\"42.50pt\""}));
    ASSERT_TRUE(kovaexport::exportDocument(out_.input, job, report, error)) << error;
    EXPECT_EQ(firstBytes(job.file, 8), kOle2);
    const std::string text = vxtest::readFile(convertBack(dir_, job.file, "txt:Text (encoded):UTF8", "txt"));
    EXPECT_TRUE(vxtest::inOrder(text, kInOrder));
    // The significance marker in parentheses after the footnote marker of the same letter.
    EXPECT_NE(text.find("1,234.50a(a)"), std::string::npos) << text;
}

// Texts keep their own fonts: a generic family becomes a font every
// installation here has, a named one stays named; size, slant and colour go
// with them. Read back from the Word file LibreOffice wrote.
TEST_F(OfficeExport, WordDocumentTextsKeepTheirFonts) {
    auto block = [](const std::string& css, const std::string& words) {
        return "<container><label>Text</label><vtx:text type=\"text\"><html "
               "xmlns=\"http://www.w3.org/1999/xhtml\"><head><style type=\"text/css\">p{" +
               css + "}</style></head><body><p>" + words + "</p></body></html></vtx:text></container>";
    };
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = "<heading xmlns:vtx=\"http://viewerxml.org/kova/viewer/viewer-text\"><label>Fonts</label>" +
            block("font-family:monospace;font-size:14pt;font-style:italic;color:#112233", "Typed words") +
            block("font-family:'Courier New', monospace;font-weight:bold", "Named words") +
            block("", "Plain words") + "</heading>";
    doc.documents = {d};
    kovarender::RenderInput input;
    input.document = &doc;
    kovaexport::DocumentJob job;
    job.format = "doc";
    job.file = dir_.file("fonts.docx");
    kovaexport::OfficeReport report;
    std::string error;
    ASSERT_TRUE(kovaexport::exportDocument(input, job, report, error)) << error;
    const std::string flat = convertBack(dir_, job.file, "fodt", "fodt");
    auto font = [&](const std::string& words) {
        const auto r = vxtest::runCommand("/usr/bin/python3 " + std::string(VX_TEST_DATA) +
                                          "/office/odf_style.py '" + flat + "' '" + words + "' 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::object();
    };
    const auto typed = font("Typed words");
    EXPECT_EQ(typed.value("font", ""), "DejaVu Sans Mono") << typed.dump();
    EXPECT_EQ(typed.value("size", ""), "14pt") << typed.dump();
    EXPECT_EQ(typed.value("slant", ""), "italic") << typed.dump();
    EXPECT_EQ(typed.value("color", ""), "#112233") << typed.dump();
    const auto named = font("Named words");
    EXPECT_EQ(named.value("font", ""), "Courier New") << named.dump();
    EXPECT_EQ(named.value("weight", ""), "bold") << named.dump();
    const auto plain = font("Plain words");
    EXPECT_EQ(plain.value("font", ""), "DejaVu Sans") << plain.dump();
    EXPECT_NE(plain.value("weight", "normal"), "bold") << plain.dump();
}

// A 2 x 2 24-bit BMP picture: a kind the Word file cannot hold as it is.
std::string tinyBmp() {
    std::string b = "BM";
    auto u32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&b](uint16_t v) { b += static_cast<char>(v), b += static_cast<char>(v >> 8); };
    u32(70), u32(0), u32(54);                  // file size, reserved, pixel offset
    u32(40), u32(2), u32(2), u16(1), u16(24);  // header size, width, height, planes, bits
    u32(0), u32(16), u32(2835), u32(2835), u32(0), u32(0);
    for (int row = 0; row < 2; ++row) b += std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8);
    return b;
}

// Pictures stand in the Word file at their own size: PNG and SVG as they
// are, other kinds drawn to PNG, one that cannot be read noted in its place;
// LibreOffice reads every one of them back.
TEST_F(OfficeExport, WordDocumentHoldsThePicturesAtTheirSize) {
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml =
        "<heading xmlns:vtx=\"http://viewerxml.org/kova/viewer/viewer-text\"><label>Pictures</label>"
        "<container><label>Chart</label><vtx:image VDPId=\"5\" type=\"PNG\"/></container>"
        "<container><label>Drawing</label><vtx:image VDPId=\"6\" type=\"SVG\"/></container>"
        "<container><label>Bitmap</label><vtx:image VDPId=\"7\" type=\"BMP\"/></container>"
        "<container><label>Broken</label><vtx:image VDPId=\"8\" type=\"PNG\"/></container></heading>";
    doc.documents = {d};
    const std::pair<uint64_t, std::string> pictures[] = {
        {5, vxfix::chartPng()},
        {6,
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\"><rect width=\"200\" "
         "height=\"100\" fill=\"#c00\"/></svg>"},
        {7, tinyBmp()},
        {8, "not a picture at all"}};
    for (const auto& p : pictures) {
        ExOutputDocument::Item item;
        item.type = 69;
        item.id1 = p.first;
        item.data = p.second;
        doc.items.push_back(item);
    }
    kovarender::RenderInput input;
    input.document = &doc;
    kovaexport::DocumentJob job;
    job.format = "doc";
    job.file = dir_.file("pictures.docx");
    kovaexport::OfficeReport report;
    std::string error;
    const std::string fodt = kovaexport::officeDocumentXml(input, job, report, error);
    // 40 x 20 and 200 x 100 pixels, and the 2 x 2 bitmap drawn to PNG
    // ("iVBORw0KGgo" is the PNG signature in base64).
    EXPECT_TRUE(vxtest::inOrder(
        fodt, {"svg:width=\"30.00pt\" svg:height=\"15.00pt\"",
               "svg:width=\"150.00pt\" svg:height=\"75.00pt\"", "svg:width=\"1.50pt\" svg:height=\"1.50pt\"",
               "<office:binary-data>iVBORw0KGgo", "Broken: the picture cannot be shown"}))
        << fodt;
    ASSERT_TRUE(kovaexport::exportDocument(input, job, report, error)) << error;
    const std::string back = vxtest::readFile(convertBack(dir_, job.file, "fodt", "fodt"));
    std::size_t images = 0;
    for (std::size_t at = back.find("<draw:image"); at != std::string::npos;
         at = back.find("<draw:image", at + 1))
        ++images;
    EXPECT_GE(images, 3u) << "every picture read back";
    EXPECT_NE(back.find("Broken: the picture cannot be shown"), std::string::npos);
}

// Charts with a template are drawn and embedded where they stand, beside
// the output's own pictures; through `vxml export` on the example output
// with charts, read back as the zip package LibreOffice wrote.
TEST_F(OfficeExport, WordDocumentHoldsTheChartsDrawn) {
    const std::string charts = std::string(VX_SOURCE_DIR) + "/host/charts/node_modules/vega-lite";
    struct stat st;
    if (::stat(charts.c_str(), &st) != 0 || vxtest::runCommand("node --version").status != 0)
        GTEST_SKIP() << "Node or the chart packages are missing (scripts/chart-packages.sh)";
    const std::string vxml = std::string(VX_BINARY_DIR) + "/bin/vxml";
    const std::string rec = dir_.file("charts.bin"), file = dir_.file("charts.docx");
    auto r = vxtest::runCommand(vxml + " run " + std::string(VX_SOURCE_DIR) +
                                "/examples/elements.json --recording " + rec + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    r = vxtest::runCommand(
        vxml + " export " + rec + " " +
        dir_.write("records.json",
                   "{\"doc\": {\"optionPresent\": true, \"documentFile\": \"" + file + "\"}}") +
        " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // The Word file as a zip package: its text and its pictures.
    const auto media = vxtest::runCommand(
        "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "print(sum(n.startswith('word/media/') for n in z.namelist())); "
        "print('undrawn' if b'could not be drawn' in z.read('word/document.xml') else 'drawn')\" '" +
        file + "' 2>&1");
    ASSERT_EQ(media.status, 0) << media.out;
    EXPECT_NE(media.out.find("\ndrawn"), std::string::npos) << media.out;
    const std::size_t images = std::stoul(media.out);
    // Four drawn charts, three chart pictures and a tree picture.
    EXPECT_GE(images, 8u);
    // Charts, chart pictures, models and interactive outputs stand under
    // their labels, each a paragraph of its own, as in the PDF.
    const auto paragraphs = vxtest::runCommand(
        "/usr/bin/python3 -c \"import sys, zipfile, xml.etree.ElementTree as E; "
        "w = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'; "
        "d = E.fromstring(zipfile.ZipFile(sys.argv[1]).read('word/document.xml')); "
        "[print(''.join(t.text or '' for t in p.iter(w + 't'))) for p in d.iter(w + 'p')]\" '" +
        file + "' 2>&1");
    ASSERT_EQ(paragraphs.status, 0) << paragraphs.out;
    EXPECT_TRUE(
        vxtest::inOrder(paragraphs.out, {"Sales by region\nData:", "\nScatter (png)\n", "\nRisk model\n",
                                         "PMML", "\nInteractive map\n", "\nSales by region (bar)\n"}));
}

TEST_F(OfficeExport, PowerPointDeckHoldsTheOutputInOrderOnSlides) {
    kovaexport::DocumentJob job;
    job.format = "ppt";
    job.file = dir_.file("out.pptx");
    job.page = {720, 540, 36, 36, 36, 36};
    kovaexport::OfficeReport report;
    std::string error;
    ASSERT_TRUE(kovaexport::exportDocument(out_.input, job, report, error)) << error;
    EXPECT_EQ(firstBytes(job.file, 4), "PK\x03\x04");
    const std::string flat = convertBack(dir_, job.file, "fodp", "fodp");
    const auto r = vxtest::runCommand("/usr/bin/python3 " + std::string(VX_TEST_DATA) +
                                      "/office/odf_text.py '" + flat + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(vxtest::inOrder(r.out, kInOrder));
    // Slide titles are the objects' outline labels.
    EXPECT_TRUE(vxtest::inOrder(r.out, {"Crosstab", "Answers by gender", "Waves", "Scores by wave"}));
}

TEST_F(OfficeExport, Excel97AndMacroEnabledWorkbooksComeFromTheWorkbook) {
    kovaexport::WorkbookJob xls;
    xls.format = "xls";
    xls.file = dir_.file("out.xls");
    kovaexport::OfficeReport report;
    std::string error;
    ASSERT_TRUE(kovaexport::exportWorkbook(out_.input, xls, report, error)) << error;
    EXPECT_EQ(firstBytes(xls.file, 8), kOle2);
    const std::string csv =
        vxtest::readFile(convertBack(dir_, xls.file, "csv:Text - txt - csv (StarCalc):44,34,76", "csv"));
    EXPECT_TRUE(vxtest::inOrder(
        csv, {"Survey results", "Answers by gender", "Female", "Male", "Count", "Share", "Yes", "48", "40.0%",
              "No", "Weighted by age.", "Adjusted count.", "Closing remarks"}));

    kovaexport::WorkbookJob xlsm;
    xlsm.format = "xlsm";
    xlsm.file = dir_.file("out.xlsm");
    ASSERT_TRUE(kovaexport::exportWorkbook(out_.input, xlsm, report, error)) << error;
    const auto r = vxtest::runCommand("/usr/bin/python3 " + std::string(VX_TEST_DATA) +
                                      "/office/read_xlsx.py '" + xlsm.file + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto book = nlohmann::json::parse(r.out);
    EXPECT_EQ(book["contentType"], "application/vnd.ms-excel.sheet.macroEnabled.main+xml");
    const auto& cells = book["sheets"]["Output"]["cells"];
    EXPECT_EQ(cells["A3"][0], "Answers by gender");
    EXPECT_EQ(cells["B8"][0], 48);
    EXPECT_EQ(cells["C8"][1], "0.0%");
    EXPECT_EQ(cells["A17"][0], "Closing remarks");
}

// A table wider than the page, split into column blocks: Year over seven
// statistics, four years (the blocks cut 2022, and 2023 follows it). Each
// value encodes where it belongs (1000 per year, 10 per statistic, the
// group), so every position read back can be checked against its headers.
struct WideTable {
    std::unique_ptr<OmPivotTable> table;
    ExOutputDocument doc;
    kovarender::RenderInput input;
    static constexpr const char* kStats[] = {"N", "Mean", "SD", "Min", "Max", "Median", "Range"};
    // Five years of seven statistics: blocks of even width cut at least one year.
    static constexpr int kYears = 5;
    WideTable() {
        table = std::make_unique<OmPivotTable>(OmStringCell("Wide"), nullptr);
        OmPivotTable& t = *table;
        t.SetTableTitle(OmStringCell("Scores by year"));
        OmDimension& group = t.AddDimension(OmStringCell("Group"));
        OmDimension& year = t.AddDimension(OmStringCell("Year"));
        OmDimension& stat = t.AddDimension(OmStringCell("Statistics"));
        for (int g = 0; g < 2; ++g)
            group.AddNewChild(nullptr, OmStringCell("G" + std::to_string(g + 1)), g, 0);
        for (int y = 0; y < kYears; ++y) year.AddNewChild(nullptr, OmStringCell(std::to_string(2020 + y)), y, 0);
        for (int s = 0; s < 7; ++s) stat.AddNewChild(nullptr, OmStringCell(kStats[s]), s, 0);
        t.Rows() = {0};
        t.Columns() = {1, 2};
        for (int g = 0; g < 2; ++g)
            for (int y = 0; y < kYears; ++y)
                for (int s = 0; s < 7; ++s)
                    t.Cell({g, y, s}, vxtest::num(1000 * (y + 1) + 10 * s + g + 1, 5, 8, 0));
        ExOutputDocument::Document d;
        d.xml = std::string("<heading") + vxfix::kNs +
                "><label>Scores</label><container><label>Wide</label><vtb:table tableId=\"1\"/></container>"
                "</heading>";
        doc.documents = {d};
        input.document = &doc;
        input.tables[1] = table.get();
    }
};

// Every value of a table split into column blocks stands under its own year
// and statistic, and a year cut by a block boundary heads its columns in
// both blocks. Read back as LibreOffice reads the Word and PowerPoint files.
TEST_F(OfficeExport, ColumnBlocksKeepEveryValueUnderItsOwnHeaders) {
    WideTable wide;
    for (const char* format : {"doc", "ppt"}) {
        SCOPED_TRACE(format);
        const bool doc = std::string(format) == "doc";
        kovaexport::DocumentJob job;
        job.format = format;
        job.file = dir_.file(doc ? "wide.docx" : "wide.pptx");
        if (!doc) job.page = {720, 540, 36, 36, 36, 36};
        kovaexport::OfficeReport report;
        std::string error;
        ASSERT_TRUE(kovaexport::exportDocument(wide.input, job, report, error)) << error;
        const std::string flat = convertBack(dir_, job.file, doc ? "fodt" : "fodp", doc ? "fodt" : "fodp");
        const auto r = vxtest::runCommand("/usr/bin/python3 " + std::string(VX_TEST_DATA) +
                                          "/office/odf_tables.py '" + flat + "' 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        const auto tables = nlohmann::json::parse(r.out);
        ASSERT_GE(tables.size(), 2u) << "the table is split into blocks: " << r.out;
        std::size_t values = 0, cutYears = 0;
        std::map<std::string, std::size_t> blocksHeaded, blocksHolding;  // per year
        for (const auto& t : tables) {
            // Header rows (dimension labels, years, statistics), then the two groups.
            ASSERT_GE(t.size(), 4u) << t.dump();
            const std::size_t heads = t.size() - 2;
            // The header row holding any of the texts.
            auto rowOf = [&](const std::vector<std::string>& texts) {
                for (std::size_t h = 0; h < heads; ++h)
                    for (const auto& cell : t[h])
                        if (std::find(texts.begin(), texts.end(), cell.get<std::string>()) != texts.end())
                            return t[h];
                return nlohmann::json::array();
            };
            const auto years = rowOf({"2020", "2021", "2022", "2023", "2024"});
            const auto stats =
                rowOf(std::vector<std::string>(std::begin(WideTable::kStats), std::end(WideTable::kStats)));
            std::set<std::string> headed, holding;
            for (const auto& y : years) headed.insert(y.get<std::string>());
            for (std::size_t row = heads; row < t.size(); ++row) {
                const auto& cells = t[row];
                EXPECT_EQ(cells.size(), years.size()) << t.dump();
                EXPECT_EQ(cells.size(), stats.size()) << t.dump();
                for (std::size_t c = 1; c < cells.size(); ++c) {
                    const std::string text = cells[c];
                    if (text.empty() || (c > 0 && cells[c - 1] == text))
                        continue;  // a grid column inside a cell
                    const int v = std::atoi(text.c_str());
                    const std::string where = "value " + text + " in " + t.dump();
                    ++values;
                    EXPECT_EQ(cells[0], "G" + std::to_string(v % 10)) << where;
                    ASSERT_LT(c, std::min(years.size(), stats.size())) << where;
                    EXPECT_EQ(years[c], std::to_string(2019 + v / 1000)) << where;
                    EXPECT_EQ(stats[c], WideTable::kStats[(v / 10) % 100]) << where;
                    holding.insert(std::to_string(2019 + v / 1000));
                }
            }
            for (const auto& y : holding) ++blocksHolding[y], blocksHeaded[y] += headed.count(y);
        }
        EXPECT_EQ(values, 2u * WideTable::kYears * 7);
        // A year whose columns a block boundary cuts heads them in every block that holds them.
        for (const auto& y : blocksHolding) {
            EXPECT_EQ(blocksHeaded[y.first], y.second) << y.first;
            cutYears += y.second > 1;
        }
        EXPECT_GE(cutYears, 1u) << "the widths cut no year: the fixture shows nothing";
    }
}

// No LibreOffice started here: stand-ins take its place.
TEST(OfficeFailures, MissingHangingOrFailingLibreOfficeLeavesTheTargetAlone) {
    vxtest::TempDir dir("vxoffice");
    vxtest::OfficeOutput out;
    const std::string hang = dir.write("hang", "#!/bin/sh\nsleep 300\n");
    const std::string fail = dir.write("fail", "#!/bin/sh\necho 'general input/output error' >&2\nexit 1\n");
    ::chmod(hang.c_str(), 0755);
    ::chmod(fail.c_str(), 0755);
    const struct {
        const char* program;
        const char* why;
    } cases[] = {
        {"/nonexistent/soffice.bin", "LibreOffice is not installed"},
        {"hang", "did not finish within 1 seconds"},
        {"fail", "exit status 1: general input/output error"},
    };
    const std::string existing = dir.write("kept.doc", "the old document");
    ::setenv("VX_OFFICE_TIMEOUT", "1", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string program = c.program[0] == '/' ? c.program : dir.file(c.program);
        ::setenv("VX_SOFFICE", program.c_str(), 1);
        for (const char* format : {"doc", "ppt", "xls"}) {
            kovaexport::OfficeReport report;
            std::string error;
            bool ok;
            if (std::string(format) == "xls") {
                kovaexport::WorkbookJob j;
                j.format = "xls";
                j.file = existing;
                ok = kovaexport::exportWorkbook(out.input, j, report, error);
            } else {
                kovaexport::DocumentJob j;
                j.format = format;
                j.file = existing;
                ok = kovaexport::exportDocument(out.input, j, report, error);
            }
            EXPECT_FALSE(ok) << format;
            EXPECT_NE(error.find(c.why), std::string::npos) << format << ": " << error;
            EXPECT_NE(error.find(existing), std::string::npos) << "names the file: " << error;
            EXPECT_EQ(vxtest::readFile(existing), "the old document");
        }
    }
    ::unsetenv("VX_SOFFICE");
    ::unsetenv("VX_OFFICE_TIMEOUT");
}

// A table too big for a text or slide document: its first rows up to the cell cap go in, with a
// note, and the response's warning names the table. A stand-in converter keeps the document it
// was given, so that what LibreOffice would read can be counted.
TEST(OfficeFailures, HugeTablesAreCutAtTheCellCapWithAWarning) {
    vxtest::TempDir dir("vxoffice");
    const std::string seen = dir.file("seen.fodt");
    const std::string program = dir.write(
        "keep", "#!/bin/sh\nwhile [ $# -gt 1 ]; do case \"$1\" in --outdir) OUT=\"$2\"; shift;; esac; shift; done\n"
                "cp \"$1\" '" + seen + "'\nb=$(basename \"$1\"); b=${b%.*}\n"
                "for e in doc ppt; do printf '\\320\\317\\021\\340\\241\\261\\032\\341' > \"$OUT/$b.$e\"; done\n");
    ::chmod(program.c_str(), 0755);
    ::setenv("VX_SOFFICE", program.c_str(), 1);

    OmPivotTable big(OmStringCell("Big"), nullptr);
    big.SetTableTitle(OmStringCell("Every case"));
    OmDimension& cases = big.AddDimension(OmStringCell("Case"));
    for (int r = 0; r < 3000; ++r) cases.AddNewChild(nullptr, OmStringCell("case " + std::to_string(r)), r, 0);
    OmDimension& vars = big.AddDimension(OmStringCell("Variable"));
    for (int c = 0; c < 9; ++c) vars.AddNewChild(nullptr, OmStringCell("v" + std::to_string(c)), c, 0);
    big.Rows() = {0};
    big.Columns() = {1};
    for (int r = 0; r < 3000; ++r)
        for (int c = 0; c < 9; ++c) big.Cell({r, c}, vxtest::num(r * 10 + c, 5, 8, 0));
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = "<heading xmlns:vtb=\"http://viewerxml.org/kova/viewer/viewer-table\" commandName=\"LIST\">"
            "<label>List</label><container visibility=\"visible\"><label>Big</label><vtb:table tableId=\"1\" "
            "type=\"lightweightTable\"/></container></heading>";
    doc.documents.push_back(d);
    kovarender::RenderInput input;
    input.document = &doc;
    input.tables[1] = &big;

    for (const char* format : {"doc", "ppt"}) {
        SCOPED_TRACE(format);
        kovaexport::DocumentJob job;
        job.format = format;
        job.file = dir.file(std::string("big.") + format);
        kovaexport::OfficeReport report;
        std::string error;
        ASSERT_TRUE(kovaexport::exportDocument(input, job, report, error)) << error;
        ASSERT_EQ(report.warnings.size(), 1u);
        EXPECT_EQ(report.warnings[0].code, "maxCellLimitExceeded");
        EXPECT_EQ(report.warnings[0].label, "Big");
        const std::string fodt = vxtest::readFile(seen);
        std::size_t cells = 0;
        for (std::size_t at = 0; (at = fodt.find("<table:table-cell", at)) != std::string::npos; ++at) ++cells;
        EXPECT_GT(cells, 19000u);
        EXPECT_LE(cells, 21000u);  // 20,000 body cells and the header rows
        EXPECT_NE(fodt.find("Only the first 2000 of 3000 rows"), std::string::npos);
        EXPECT_NE(fodt.find("case 1999"), std::string::npos);
        EXPECT_EQ(fodt.find("case 2000<"), std::string::npos);
    }
    ::unsetenv("VX_SOFFICE");
}

// Word and slide documents are drawn by LibreOffice with the fonts Pango
// measures with: a text no installed font has glyphs for (a private-use
// character) is named in the report, once; Korean, which a font has, is not.
TEST(OfficeReport, TextWithoutGlyphsIsNamed) {
    vxtest::TempDir dir("vxoffice");
    const std::string program = dir.write(
        "ok", "#!/bin/sh\nwhile [ $# -gt 1 ]; do case \"$1\" in --outdir) OUT=\"$2\"; shift;; esac; shift; done\n"
              "b=$(basename \"$1\"); b=${b%.*}\n"
              "for e in doc ppt; do printf '\\320\\317\\021\\340\\241\\261\\032\\341' > \"$OUT/$b.$e\"; done\n");
    ::chmod(program.c_str(), 0755);
    ::setenv("VX_SOFFICE", program.c_str(), 1);
    OmPivotTable t(OmStringCell("Scripts"), nullptr);
    t.SetTableTitle(OmStringCell("Scripts"));
    OmDimension& rows = t.AddDimension(OmStringCell("Row"));
    rows.AddNewChild(nullptr, OmStringCell("box \xEE\x80\x80 here"), 0, 0);
    rows.AddNewChild(nullptr, OmStringCell("\xEC\x84\x9C\xEC\x9A\xB8"), 1, 0);
    OmDimension& cols = t.AddDimension(OmStringCell("Column"));
    cols.AddNewChild(nullptr, OmStringCell("N"), 0, 0);
    t.Rows() = {0};
    t.Columns() = {1};
    t.Cell({0, 0}, vxtest::num(1, 5, 8, 0));
    t.Cell({1, 0}, vxtest::num(2, 5, 8, 0));
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = "<heading xmlns:vtb=\"http://viewerxml.org/kova/viewer/viewer-table\" commandName=\"FREQ\">"
            "<label>Freq</label><container visibility=\"visible\"><label>Scripts</label><vtb:table tableId=\"1\" "
            "type=\"lightweightTable\"/></container></heading>";
    doc.documents.push_back(d);
    kovarender::RenderInput input;
    input.document = &doc;
    input.tables[1] = &t;
    for (const char* format : {"doc", "ppt"}) {
        SCOPED_TRACE(format);
        kovaexport::DocumentJob job;
        job.format = format;
        job.file = dir.file(std::string("g.") + format);
        kovaexport::OfficeReport report;
        std::string error;
        ASSERT_TRUE(kovaexport::exportDocument(input, job, report, error)) << error;
        std::vector<std::string> named;
        for (const auto& w : report.warnings)
            if (w.code == "missingGlyphs") named.push_back(w.label + ": " + w.text);
        ASSERT_EQ(named.size(), 1u) << ::testing::PrintToString(named);
        EXPECT_EQ(named[0], "Scripts: box \xEE\x80\x80 here");
    }
    ::unsetenv("VX_SOFFICE");
}

}  // namespace
