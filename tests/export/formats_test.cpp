// PDF, text and image export, read back with tools no one here wrote:
// pdftotext, pdfinfo, qpdf, pdftoppm (poppler-utils, qpdf) and file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ExportFixtures.h"
#include "ExportSpec.h"
#include "ExportXML.h"
#include "KovaServices.h"
#include "ResponseSpec.h"
#include "VxExport.h"
#include "common/CommandRun.h"

namespace {

using vxtest::readFile;
using vxtest::runCommand;

// Reads the number after "Pages:" (six characters) in pdfinfo's report; atoi skips the padding
// spaces, and -1 means the report had no such line, as when the file cannot be read.
int pagesOf(const std::string& pdf) {
    const std::string info = runCommand("pdfinfo '" + pdf + "'").out;
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The shell's command -v exits 0 only when the program is on PATH; tests skip themselves when a
// checker is absent.
bool tool(const char* name) {
    return runCommand(std::string("command -v ") + name + " >/dev/null 2>&1").status == 0;
}

// Each search resumes one byte after the previous hit, so overlapping hits count: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t i = hay.find(needle); i != std::string::npos; i = hay.find(needle, i + 1)) ++n;
    return n;
}

// Each part must appear after the end of the previous match, so a repeated part such as
// "Frequencies" or "a" needs its own later occurrence.
void expectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const auto& p : parts) {
        const std::size_t found = text.find(p, at);
        // An ASSERT in a helper ends only the helper: the remaining parts go unchecked, but the
        // calling test carries on.
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << p << "\n--- in ---\n"
                                            << text.substr(0, 4000);
        at = found + p.size();
    }
}

// The recorded output the tests export, with its fast tables.
struct Output {
    // Members are built in declaration order, and input ends up pointing at doc and at the tables
    // below; a copy of an Output would still point at the source's members.
    ExOutputDocument doc = vxfix::outline();
    vxfix::Crosstab crosstab;
    // 300 rows force page breaks, exercising the "(continued)" heading; 40 columns of the wide
    // table force column blocks.
    std::unique_ptr<OmPivotTable> longTable = vxfix::numbers("Long", 300, 3);
    std::unique_ptr<OmPivotTable> wideTable = vxfix::numbers("Wide", 4, 40);
    OmPivotTable warn{OmStringCell("Warnings"), nullptr};
    kovarender::RenderInput input;
    Output() {
        // Table id 9 answers the warning reference in the outline's Warnings container.
        warn.setWarnings(true);
        warn.AddDimension(OmStringCell("W")).AddNewChild(nullptr, OmStringCell("w"), 0, 0);
        warn.Rows() = {0};
        warn.Cell({0}, OmStringCell("No cases were valid."));
        ExOutputDocument::Document tables;
        // A third procedure, started while the second ran: its heading inside, the output's label at the root.
        tables.xml = std::string("<heading") + vxfix::kNs +
                     "><label>Frequencies</label><heading commandName=\"TABLES\"><label>Tables</label>"
                     "<container><label>Crosstab</label><vtb:table tableId=\"3\"/></container>"
                     "<container><label>Long</label><vtb:table tableId=\"4\"/></container>"
                     "<container><label>Wide</label><vtb:table tableId=\"5\"/></container></heading></heading>";
        // Appended after page, one and two, so it is the fourth document and its procedure comes
        // last.
        doc.documents.push_back(tables);
        input.document = &doc;
        // Keys are the tableId attributes of the documents; 77 has no table, only a note, whose
        // text is printed in the table's place after "Descriptives".
        input.tables = {{9, &warn}, {3, &crosstab.t}, {4, longTable.get()}, {5, wideTable.get()}};
        input.tableNotes = {{77, "the fast table was not kept"}};
    }
};

// Serialises the spec into the XML request that the exporter reads.
std::string requestOf(ExportSpec& spec) {
    std::string request;
    ExportXML().convertToXML(spec, request);
    return request;
}

struct Outcome {
    bool ok = false;
    std::string response, error;
    ResponseSpec read;
};
// The response is parsed whether or not the export succeeded, so tests can inspect error codes of
// failed runs; a response that does not parse stops this helper, not the caller.
void run(const kovarender::RenderInput& in, ExportSpec& spec, Outcome& r) {
    r.ok = kovahost::exportOutput(in, requestOf(spec), r.response, r.error);
    ASSERT_TRUE(r.read.processResponse(r.response)) << r.response;
}

// Each test gets its own temporary folder and a fresh Output, so tests that edit out.doc do not
// affect the others.
class Formats : public ::testing::Test {
  protected:
    vxtest::TempDir dir{"vx_formats"};
    Output out;
};

TEST_F(Formats, PdfReadsBackInOrderWithPagesBookmarksAndPictures) {
    if (!tool("pdftotext") || !tool("pdfinfo") || !tool("qpdf") || !tool("pdftoppm"))
        GTEST_SKIP() << "no poppler/qpdf";
    kovahost::pinClock(1700000000);  // 2023-11-14T22:13:20Z
    std::string file = dir.file("out.pdf");
    ExportSpec spec;
    spec.pdf.setOptionPresent(true);
    spec.pdf.setDocumentFile(file);
    Outcome r;
    run(out.input, spec, r);
    ASSERT_TRUE(r.ok) << r.error << "\n" << r.response;
    EXPECT_TRUE(r.read.getSuccessCode());
    EXPECT_EQ(r.read.getDocumentFile(), file);

    // The plain reading is used for counting and for page breaks, the -layout reading below for
    // order.
    const std::string text = runCommand("pdftotext -enc UTF-8 '" + file + "' -").out;
    // The order is read in the order of the page (-layout): without it poppler
    // guesses an order of a table's cells that moves whenever a column's
    // width does. The Chinese header is looked for among the header rows.
    const std::string laid = runCommand("pdftotext -layout -enc UTF-8 '" + file + "' -").out;
    {
        // The Chinese label is a top-level Arm category, so it must lie in the header text between
        // "Arm" and its child "High".
        const std::size_t arm = laid.find("Arm"), high = laid.find("High", arm);
        ASSERT_NE(high, std::string::npos);
        EXPECT_NE(laid.substr(arm, high - arm).find(vxfix::kChinese), std::string::npos) << laid.substr(arm, 200);
    }
    // "\f" is the page break from page-break-before between c and d; "Wave: W2" shows the layer's
    // last category because the fixture set SetLastCategoryShown; 1234.5 with two decimals prints
    // as "1,234.50"; the log at position 2 prints before documents[2] (Descriptives) and the one
    // at 99, past the last document, prints at the end.
    expectInOrder(laid, {"Frequencies",
                         "Frequencies",
                         "Inner",
                         "a",
                         "b",
                         "c",
                         "\f",
                         "d",
                         "s",
                         "No cases were valid.",
                         "Tree",
                         "root",
                         "x<1",
                         "a",
                         "b",
                         "GET FILE='x'.",
                         "Descriptives",
                         "the fast table was not kept",
                         "Tables",
                         "Scores by group",
                         "Wave: W2",
                         "Count",
                         "Arm",
                         "Treated",
                         "Low",
                         "High",
                         vxfix::kGreek,
                         "young",
                         "1,234.50",
                         "old",
                         vxfix::kArabic,
                         "-7",
                         "Weighted.",
                         "Adjusted.",
                         "Long",
                         "r0",
                         "r299",
                         "Wide",
                         "c0",
                         "c39",
                         "at the end"});
    // Running headers from the page title, on the pages after it.
    EXPECT_GE(count(text, "Quarterly"), 3u);
    // Each procedure starts a page: the text before its heading on that page is only the header.
    for (const char* heading : {"Descriptives", "Tables"}) {
        // Matching the heading plus a newline finds its own line, not an earlier word; the rfind
        // then finds the form feed that starts its page, and a heading on the first page has none,
        // failing the assert.
        const std::size_t at = text.find(std::string(heading) + "\n");
        ASSERT_NE(at, std::string::npos) << heading;
        const std::size_t pageStart = text.rfind('\f', at);
        ASSERT_NE(pageStart, std::string::npos) << heading;
        // What stands between the page start and the heading, with trailing newlines trimmed, must
        // be exactly the running header.
        std::string before = text.substr(pageStart + 1, at - pageStart - 1);
        while (!before.empty() && before.back() == '\n') before.pop_back();
        EXPECT_EQ(before, "Quarterly") << heading;
    }
    // The long table goes on over pages with its column headers repeated; the
    // wide one is split into column blocks with its row labels repeated.
    EXPECT_GE(count(text, "Long (continued)"), 1u);
    // The wide table's first column block is captioned starting with "columns 1".
    EXPECT_GE(count(text, "columns 1\xE2\x80\x93"), 1u);
    EXPECT_GE(count(text, "r3"), 2u);

    const std::string info = runCommand("pdfinfo '" + file + "'").out;
    // Without a page setup document the PDF uses US letter, 612 x 792 points.
    EXPECT_NE(info.find("Page size:       612 x 792 pts (letter)"), std::string::npos) << info;
    EXPECT_NE(info.find("Creator:         viewerxml"), std::string::npos) << info;
    // The document is named after the output (its first procedure), not after a page title.
    EXPECT_NE(info.find("Title:           Frequencies"), std::string::npos) << info;
    EXPECT_NE(info.find("CreationDate:    Tue Nov 14 22:13:20 2023"), std::string::npos) << info;
    int pages = 0;
    const std::size_t p = info.find("Pages:");
    ASSERT_NE(p, std::string::npos);
    // Kept for the page loop below, which needs the exact count.
    pages = std::atoi(info.c_str() + p + 6);
    EXPECT_GE(pages, 5);
    // Fonts are embedded subsets.
    const std::string fonts = runCommand("pdffonts '" + file + "'").out;
    // A " no  " in any of pdffonts' yes/no columns would mark a font that is not embedded.
    EXPECT_EQ(count(fonts, " no  "), 0u) << fonts;

    // Bookmarks follow the outline.
    const std::string json = runCommand("qpdf --json --json-key=outlines '" + file + "'").out;
    for (const char* title : {"Frequencies", "Title", "Inner", "Notes", "Warnings", "Chart", "Tree",
                              "Descriptives", "Stats", "Tables", "Crosstab", "Long", "Wide"})
        EXPECT_NE(json.find("\"title\": \"" + std::string(title) + "\""), std::string::npos) << title;
    // Procedures in outline order at the top level.
    expectInOrder(json,
                  {"\"title\": \"Frequencies\"", "\"title\": \"Descriptives\"", "\"title\": \"Tables\""});
    // The hidden container's label must not become a bookmark.
    EXPECT_EQ(json.find("\"Secret\""), std::string::npos);  // hidden items are not in the outline

    // Every page has something drawn on it.
    ASSERT_EQ(runCommand("pdftoppm -r 12 -gray '" + file + "' '" + dir.file("page") + "'").status, 0);
    for (int i = 1; i <= pages; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, pages >= 10 ? "page-%02d.pgm" : "page-%d.pgm", i);
        const std::string pgm = readFile(dir.file(name));
        ASSERT_GT(pgm.size(), 20u) << name;
        // Past the three header lines, some pixel is not white.
        std::size_t body = 0;
        // A binary PGM header is three lines (magic, width and height, maximum value); the pixel
        // bytes follow.
        for (int nl = 0; nl < 3; ++nl) body = pgm.find('\n', body) + 1;
        bool ink = false;
        for (std::size_t k = body; k < pgm.size() && !ink; ++k)
            ink = static_cast<unsigned char>(pgm[k]) < 200;
        EXPECT_TRUE(ink) << name << " is blank";
    }

    // A pinned clock gives the same file twice; without bookmarks there are none.
    const std::string first = readFile(file);
    Outcome again;
    run(out.input, spec, again);
    EXPECT_EQ(readFile(file), first);
    // The third run overwrites the same file without bookmarks, so the outline JSON no longer
    // names "Frequencies".
    spec.pdf.setEmbedBookmarks(false);
    Outcome plain;
    run(out.input, spec, plain);
    EXPECT_EQ(runCommand("qpdf --json --json-key=outlines '" + file + "'").out.find("\"Frequencies\""),
              std::string::npos);
    kovahost::unpinClock();
}

// One cell carrying footnote "a" and significance marker "a"; footnote a is
// in Arabic, footnote b (on another cell) in English.
struct MarkedTable {
    // Footnote 0 (the Arabic text) takes marker "a", footnote 1 (English) takes "b"; the first
    // cell carries footnote a and significance marker a, so both show an "a".
    OmPivotTable t{OmStringCell("Marked"), nullptr};
    ExOutputDocument doc;
    kovarender::RenderInput input;
    MarkedTable() {
        t.SetTableTitle(OmStringCell("Marked values"));
        t.Footnote(
            OmFootnote(std::make_unique<OmStringCell>("\xd9\x85\xd9\x84\xd8\xa7\xd8\xad\xd8\xb8\xd8\xa9 "
                                                      "\xd9\x85\xd8\xb9\xd8\xaf\xd9\x84\xd8\xa9")),
            true);
        t.Footnote(OmFootnote(std::make_unique<OmStringCell>("Adjusted for age.")), true);
        OmDimension& r = t.AddDimension(OmStringCell("Row"));
        r.AddNewChild(nullptr, OmStringCell("first"), 0, 0);
        r.AddNewChild(nullptr, OmStringCell("second"), 1, 0);
        t.Rows() = {0};
        OmNumber marked(12.5, OmFormatSpec(5, 8, 2));
        marked.Footnote(0);
        marked.addMarker("a");
        t.Cell({0}, marked);
        OmNumber other(7, OmFormatSpec(5, 8, 0));
        other.Footnote(1);
        t.Cell({1}, other);
        ExOutputDocument::Document d;
        d.xml = std::string("<heading") + vxfix::kNs +
                "><label>Marks</label><container><label>Marked</label><vtb:table tableId=\"1\"/></container>"
                "</heading>";
        doc.documents = {d};
        input.document = &doc;
        // Key 1 answers the tableId of the single container.
        input.tables = {{1, &t}};
    }
};

// A significance marker stands in parentheses after the footnote markers,
// so that the two "a" of a cell are told apart, in the PDF and in text.
TEST_F(Formats, SignificanceMarkersAreToldApartFromFootnoteMarkers) {
    if (!tool("pdftotext")) GTEST_SKIP() << "no pdftotext";
    MarkedTable m;
    std::string pdfFile = dir.file("marks.pdf"), textFile = dir.file("marks.txt");
    ExportSpec spec;
    spec.pdf.setOptionPresent(true);
    spec.pdf.setDocumentFile(pdfFile);
    spec.text.setOptionPresent(true);
    spec.text.setDocumentFile(textFile);
    Outcome r;
    run(m.input, spec, r);
    ASSERT_TRUE(r.ok) << r.error;
    const std::string pdf = runCommand("pdftotext -enc UTF-8 '" + dir.file("marks.pdf") + "' -").out;
    // In the PDF the footnote marker follows the value directly, then the significance marker in
    // parentheses.
    EXPECT_NE(pdf.find("12.50a(a)"), std::string::npos) << pdf;
    const std::string text = readFile(dir.file("marks.txt"));
    // In text the footnote marker is bracketed, so "[a](a)" keeps the two apart without
    // superscripts.
    EXPECT_NE(text.find("12.50[a](a)"), std::string::npos) << text;
}

// A footnote's marker stands beside its text in the PDF, whichever way the
// text runs: at the left of an English footnote, at the right (its start)
// of an Arabic one. Read back as words with their boxes.
TEST_F(Formats, PdfFootnoteMarkersStandBesideTheirTexts) {
    if (!tool("pdftotext")) GTEST_SKIP() << "no pdftotext";
    MarkedTable m;
    std::string file = dir.file("notes.pdf");
    ExportSpec spec;
    spec.pdf.setOptionPresent(true);
    spec.pdf.setDocumentFile(file);
    Outcome r;
    run(m.input, spec, r);
    ASSERT_TRUE(r.ok) << r.error;
    struct Word {
        double x0, y0, x1, y1;
        std::string text;
    };
    std::vector<Word> words;
    // pdftotext -bbox writes each word as an element with its box in points; the regex captures
    // the four coordinates and the text.
    const std::string html = runCommand("pdftotext -bbox -enc UTF-8 '" + dir.file("notes.pdf") + "' -").out;
    const std::regex word(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    for (std::sregex_iterator i(html.begin(), html.end(), word), end; i != end; ++i)
        words.push_back(
            {std::stod((*i)[1]), std::stod((*i)[2]), std::stod((*i)[3]), std::stod((*i)[4]), (*i)[5]});
    // UTF-8 lead bytes 0xD8 to 0xDB begin the two-byte sequences of U+0600 to U+06FF, so any such
    // byte marks a word as Arabic.
    auto arabic = [](const std::string& s) {
        for (unsigned char c : s)
            if (c >= 0xD8 && c <= 0xDB) return true;
        return false;
    };
    // Marker a belongs with the Arabic words, marker b with the words of "Adjusted for age.".
    const struct {
        const char* marker;
        std::function<bool(const std::string&)> isNote;
    } notes[] = {{"a", arabic}, {"b", [](const std::string& s) { return s == "Adjusted" || s == "age."; }}};
    for (const auto& n : notes) {
        SCOPED_TRACE(n.marker);
        double gap = 1e9;
        bool found = false;
        for (const Word& t : words) {
            if (!n.isNote(t.text)) continue;
            found = true;
            for (const Word& k : words) {
                // Boxes that overlap vertically count as one line.
                const bool sameLine = k.y1 >= t.y0 && k.y0 <= t.y1;
                // A candidate marker is either the note word itself, with the marker glued on, or
                // a separate word that is exactly the marker.
                if (!sameLine || k.text.find(n.marker) == std::string::npos ||
                    (&k != &t && k.text != n.marker))
                    continue;
                // A glued marker has gap 0; otherwise the gap is the horizontal space between the
                // boxes on either side, e.g. a word spanning 100 to 140 and a marker at 143 to 147
                // give 3.
                gap = std::min(gap, &k == &t ? 0.0 : std::max(k.x0 - t.x1, t.x0 - k.x1));
            }
        }
        ASSERT_TRUE(found) << html;
        // Only the smallest gap over all words of the note must be under 12 points.
        EXPECT_LT(gap, 12) << "the marker stands " << gap << " pt from its footnote:\n" << html;
    }
}

TEST_F(Formats, PdfPageSetupComesFromTheBackEnd) {
    if (!tool("pdfinfo")) GTEST_SKIP() << "no pdfinfo";
    ExOutputDocument::Document setup;
    // kind 1 marks this document as page setup rather than output.
    setup.kind = 1;
    setup.xml =
        "<heading xmlns:vps=\"http://x.example/vps\"><vps:pageSetup orientation=\"landscape\" "
        "paper-width=\"210mm\" paper-height=\"297mm\" margin-top=\"1in\" margin-bottom=\"1in\" "
        "margin-left=\"1in\" margin-right=\"1in\"/><label/></heading>";
    // Inserted at the front so the setup applies before any output is laid out.
    out.doc.documents.insert(out.doc.documents.begin(), setup);
    std::string file = dir.file("a4.pdf");
    ExportSpec spec;
    spec.pdf.setOptionPresent(true);
    spec.pdf.setDocumentFile(file);
    Outcome r;
    run(out.input, spec, r);
    ASSERT_TRUE(r.ok) << r.error;
    // Landscape puts the 297 mm side across: 297 / 25.4 * 72 = 841.89 and 210 / 25.4 * 72 =
    // 595.276 points.
    EXPECT_NE(runCommand("pdfinfo '" + file + "'").out.find("Page size:       841.89 x 595.276 pts (A4)"),
              std::string::npos)
        << runCommand("pdfinfo '" + file + "'").out;
}

// One golden file per encoding and separator.
TEST_F(Formats, TextGoldens) {
    // width and autoFit feed setColumnWidth; local names the code page used when the encoding is
    // LOCAL_ENCODING, and is empty otherwise.
    struct Case {
        const char* golden;
        ExportTextSpec::ENCODING_TYPE encoding;
        ExportTextSpec::SEPARATOR_TYPE separator;
        bool autoFit;
        unsigned width;
        const char* local;
    } cases[] = {
        {"text-utf8-space.txt", ExportTextSpec::UTF8, ExportTextSpec::SPACE, true, 0, ""},
        {"text-utf8-tab.txt", ExportTextSpec::UTF8, ExportTextSpec::TAB, true, 0, ""},
        {"text-utf16-space.txt", ExportTextSpec::UTF16, ExportTextSpec::SPACE, true, 0, ""},
        {"text-latin1-fixed.txt", ExportTextSpec::LOCAL_ENCODING, ExportTextSpec::SPACE, false, 6,
         "ISO-8859-1"},
    };
    // The crosstab alone keeps the goldens short.
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = std::string("<heading") + vxfix::kNs +
            " commandName=\"CROSSTABS\"><label>Crosstabs</label><container><label>Crosstab</label>"
            "<vtb:table tableId=\"3\"/></container></heading>";
    doc.documents = {d};
    kovarender::RenderInput in;
    in.document = &doc;
    in.tables = {{3, &out.crosstab.t}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        // The document's encoding is what LOCAL_ENCODING resolves to; the UTF cases leave it
        // empty.
        doc.encoding = c.local;
        std::string file = dir.file(c.golden);
        ExportSpec spec;
        spec.text.setOptionPresent(true);
        spec.text.setDocumentFile(file);
        spec.text.setEncoding(c.encoding);
        spec.text.setSeparator(c.separator);
        spec.text.setColumnWidth(c.width, std::to_string(c.width), c.autoFit);
        Outcome r;
        run(in, spec, r);
        ASSERT_TRUE(r.ok) << r.error;
        const std::string golden = std::string(VX_TEST_DATA) + "/export/data/" + c.golden;
        // With VX_UPDATE_GOLDEN set, the golden is overwritten from this output first, so the
        // comparison below passes that run.
        if (std::getenv("VX_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << readFile(file);
        EXPECT_EQ(readFile(file), readFile(golden));
        // Characters the code page cannot hold are replaced visibly, and the response says where.
        const bool replaced = std::string(c.local) == "ISO-8859-1";
        EXPECT_EQ(r.response.find("charactersReplaced") != std::string::npos, replaced) << r.response;
    }
}

TEST_F(Formats, ImagesHaveTheirTypeAndSize) {
    if (!tool("file")) GTEST_SKIP() << "no file command";
    struct Case {
        const char* format;
        const char* type;
    } cases[] = {{"png", "PNG image data"},
                 {"jpg", "JPEG image data"},
                 {"bmp", "PC bitmap"},
                 {"tif", "TIFF image data"},
                 {"eps", "PostScript document"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string root = dir.file(c.format);
        // Each format gets its own folder; mkdir fails if it already exists.
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        std::string rootText = root;
        ExportSpec spec;
        const std::string f = c.format;
        // The comma operator keeps all three setters under the single if.
        if (f == "png")
            spec.png.setOptionPresent(true), spec.png.setImageRoot(rootText),
                spec.png.setPercentSize(50, "50");
        if (f == "jpg")
            spec.jpg.setOptionPresent(true), spec.jpg.setImageRoot(rootText),
                spec.jpg.setPercentSize(50, "50");
        if (f == "bmp")
            spec.bmp.setOptionPresent(true), spec.bmp.setImageRoot(rootText),
                spec.bmp.setPercentSize(50, "50");
        if (f == "tif")
            spec.tif.setOptionPresent(true), spec.tif.setImageRoot(rootText),
                spec.tif.setPercentSize(50, "50");
        if (f == "eps") spec.eps.setOptionPresent(true), spec.eps.setImageRoot(rootText);
        Outcome r;
        run(out.input, spec, r);
        ASSERT_TRUE(r.ok) << r.error << r.response;
        // Two pictures: the chart item (type 69, id 5, answering VDPId 5) and the tree.
        EXPECT_EQ(r.read.getImageCount(), 2u);
        EXPECT_EQ(r.read.getImageRoot(), root);
        // The chart (a 40 x 20 picture) at half size, then the tree.
        const std::string one = runCommand("file -b '" + root + "/image1." + f + "'").out;
        EXPECT_NE(one.find(c.type), std::string::npos) << one;
        if (f != "eps") {
            // The 40 x 20 chart at 50 percent is 20 x 10, so "20" appears in the size that file
            // reports; EPS has no percent setting and file reports no pixel size for it.
            EXPECT_NE(one.find("20"), std::string::npos) << one;
        }
        EXPECT_NE(runCommand("file -b '" + root + "/image2." + f + "'").out.find(c.type), std::string::npos);
    }
}

TEST_F(Formats, TreeImagesShowEveryScript) {
    if (!tool("pdftotext")) GTEST_SKIP() << "no pdftotext";
    // A tree whose labels are Greek, Arabic and Chinese, drawn as EPS and read back through a PDF.
    out.doc.documents[1].xml.replace(out.doc.documents[1].xml.find("label=\"root\""), 12,
                                     std::string("label=\"") + vxfix::kGreek + "\"");
    out.doc.documents[1].xml.replace(out.doc.documents[1].xml.find("label=\"b\""), 9,
                                     std::string("label=\"") + vxfix::kChinese + "\"");
    std::string file = dir.file("tree.pdf");
    ExportSpec spec;
    spec.pdf.setOptionPresent(true);
    spec.pdf.setDocumentFile(file);
    Outcome r;
    run(out.input, spec, r);
    ASSERT_TRUE(r.ok) << r.error;
    const std::string text = runCommand("pdftotext -enc UTF-8 '" + file + "' -").out;
    EXPECT_NE(text.find(vxfix::kGreek), std::string::npos);
    EXPECT_NE(text.find(vxfix::kChinese), std::string::npos);
}

// Several elements: every one is made; a failing one does not stop the
// others and the response names it.
TEST_F(Formats, FailingElementsDoNotStopTheOthers) {
    const std::string root = dir.file("img");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    // The text file's folder does not exist, so only the text element can fail to write; EMF is
    // asked for but not supported.
    std::string rootText = root, pdf = dir.file("o.pdf"), text = dir.file("missing/o.txt"), emfRoot = root;
    ExportSpec spec;
    spec.pdf.setOptionPresent(true);
    spec.pdf.setDocumentFile(pdf);
    spec.text.setOptionPresent(true);
    spec.text.setDocumentFile(text);
    spec.emf.setOptionPresent(true);
    spec.emf.setImageRoot(emfRoot);
    spec.png.setOptionPresent(true);
    spec.png.setImageRoot(rootText);
    Outcome r;
    run(out.input, spec, r);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.read.getSuccessCode());
    // The text element's failure sets the overall error code, while the PDF and the PNG pictures
    // are still made.
    EXPECT_EQ(r.read.getErrorCode(), ResponseSpec::invalidDocumentFile) << r.response;
    EXPECT_EQ(r.read.getImageCount(), 2u);
    EXPECT_EQ(r.read.getDocumentFile(), pdf);
    // rfind at position 0 returning 0 means the error starts with this text.
    EXPECT_EQ(r.error.rfind("cannot write " + text, 0), 0u) << r.error;
    EXPECT_NE(r.response.find("emf format not supported"), std::string::npos) << r.response;
    // The PDF must begin with its header, showing it was written in full despite the failing text
    // element.
    EXPECT_NE(readFile(pdf).rfind("%PDF-", 0), std::string::npos);
    EXPECT_NE(access((root + "/image2.png").c_str(), F_OK), -1);
    // access returning non-zero means the text file was not created.
    EXPECT_NE(access(text.c_str(), F_OK), 0);
}

TEST_F(Formats, BadRequestsGiveClearErrorsAndNoFiles) {
    const std::string root = dir.file("img");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::function<void(ExportSpec&)> set;
        const char* error;
        ResponseSpec::ERROR_CODE code;
    };
    // missingRoot is never created; pdfInMissing lies in a folder that does not exist.
    std::string missingRoot = dir.file("nowhere"), good = root;
    std::string pdfInMissing = dir.file("no/dir.pdf");
    const std::vector<Case> cases = {
        {"percent 0",
         [&](ExportSpec& s) {
             s.png.setOptionPresent(true), s.png.setImageRoot(good), s.png.setPercentSize(0, "0");
         },
         "percent size 0 is not a size", ResponseSpec::generalError},
        {"percent 1e9",
         [&](ExportSpec& s) {
             s.jpg.setOptionPresent(true), s.jpg.setImageRoot(good), s.jpg.setPercentSize(1e9, "1000000000");
         },
         "percent size 1000000000 is not a size", ResponseSpec::generalError},
        {"missing image root",
         [&](ExportSpec& s) { s.png.setOptionPresent(true), s.png.setImageRoot(missingRoot); },
         "is not a folder", ResponseSpec::invalidImageRoot},
        {"pdf in a missing folder",
         [&](ExportSpec& s) { s.pdf.setOptionPresent(true), s.pdf.setDocumentFile(pdfInMissing); },
         "cannot write", ResponseSpec::invalidDocumentFile},
        {"column width 0",
         [&](ExportSpec& s) {
             // The text file itself would be writable; only the zero width is at fault.
             std::string f = dir.file("w.txt");
             s.text.setOptionPresent(true), s.text.setDocumentFile(f), s.text.setColumnWidth(0, "0", false);
         },
         "column width 0 is not a width", ResponseSpec::generalError},
    };
    // Each case starts from an empty spec, so only its own settings apply.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportSpec spec;
        c.set(spec);
        Outcome r;
        run(out.input, spec, r);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(r.read.getErrorCode(), c.code) << r.response;
    }
    // Nothing was left behind: no image, no temporary file.
    EXPECT_EQ(
        runCommand("ls -A '" + root + "' '" + dir.path() + "' | grep -v -e '^img$' -e ':$' -e '^$'").out, "");
    // An unwritable image root (as a user without rights over it).
    if (geteuid() != 0) {
        // 0555 allows reading and entering the folder but not creating files in it.
        ASSERT_EQ(::chmod(root.c_str(), 0555), 0);
        ExportSpec spec;
        spec.png.setOptionPresent(true);
        spec.png.setImageRoot(good);
        Outcome r;
        run(out.input, spec, r);
        EXPECT_EQ(r.read.getErrorCode(), ResponseSpec::invalidImageRoot);
    }
}

// Huge inputs: a cell of 10^6 characters, a table of 10^6 cells, an empty output.
TEST_F(Formats, HugeAndEmptyOutputsMakeCorrectFiles) {
    if (!tool("pdfinfo")) GTEST_SKIP() << "no pdfinfo";
    // One cell of a million characters, far past the cell character limit.
    OmPivotTable t(OmStringCell("Huge"), nullptr);
    t.AddDimension(OmStringCell("R")).AddNewChild(nullptr, OmStringCell("r"), 0, 0);
    t.Rows() = {0};
    t.Cell({0}, OmStringCell(std::string(1000000, 'x')));
    // The million-cell table is registered now but referenced only after the document is rewritten
    // below.
    std::unique_ptr<OmPivotTable> million = vxfix::numbers("Million", 100000, 10);
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml =
        std::string("<heading") + vxfix::kNs +
        " commandName=\"BIG\"><label>Big</label><container><label>Huge cell</label><vtb:table tableId=\"1\"/>"
        "</container></heading>";
    doc.documents = {d};
    kovarender::RenderInput in;
    in.document = &doc;
    in.tables = {{1, &t}, {2, million.get()}};
    std::string file = dir.file("huge.pdf");
    ExportSpec spec;
    spec.pdf.setOptionPresent(true);
    spec.pdf.setDocumentFile(file);
    Outcome r;
    run(in, spec, r);
    ASSERT_TRUE(r.ok) << r.error;
    // Exactly one warning, naming the heading's commandName and the container's label.
    ASSERT_EQ(r.read.getWarnings(ResponseSpec::cellCharacterLimitExceeded).size(), 1u) << r.response;
    EXPECT_EQ(r.read.getWarnings(ResponseSpec::cellCharacterLimitExceeded)[0].commandName, "BIG");
    EXPECT_EQ(r.read.getWarnings(ResponseSpec::cellCharacterLimitExceeded)[0].label, "Huge cell");
    // The PDF is still a single page, as the cell is cut to the limit.
    EXPECT_EQ(pagesOf(file), 1);

    // The 10^6-cell table as text: cut at the cell limit, and saying so.
    doc.documents[0].xml = std::string("<heading") + vxfix::kNs +
                           "><label>Big</label><container><label>Million</label><vtb:table tableId=\"2\"/>"
                           "</container></heading>";
    std::string textFile = dir.file("million.txt");
    ExportSpec text;
    text.text.setOptionPresent(true);
    text.text.setDocumentFile(textFile);
    text.text.setEncoding(ExportTextSpec::UTF8);
    Outcome tr;
    run(in, text, tr);
    ASSERT_TRUE(tr.ok) << tr.error;
    const std::string body = readFile(textFile);
    // Rows are written whole: r0 to r49999 are kept and r50000 onward are dropped, 500000 of the
    // 1000000 cells.
    EXPECT_NE(body.find("|r49999|"), std::string::npos);
    EXPECT_EQ(body.find("|r50000|"), std::string::npos);
    EXPECT_NE(body.find("Showing 50000 of 100000 rows."), std::string::npos);

    // A document with no parts and no tables must still give a valid PDF of one page.
    ExOutputDocument empty;
    kovarender::RenderInput none;
    none.document = &empty;
    std::string emptyFile = dir.file("empty.pdf");
    ExportSpec e;
    e.pdf.setOptionPresent(true);
    e.pdf.setDocumentFile(emptyFile);
    Outcome er;
    run(none, e, er);
    ASSERT_TRUE(er.ok) << er.error;
    EXPECT_EQ(pagesOf(emptyFile), 1);
}

}  // namespace

namespace {

// vxml export on the elements example: its pictures are real, and the PDF
// and the picture files show them.
TEST(VxmlExport, ElementsExampleToPdfAndPictures) {
    if (!tool("pdftotext") || !tool("file")) GTEST_SKIP() << "no poppler or file";
    vxtest::TempDir dir("vx_cli_export");
    const std::string vxml = std::string(VX_BINARY_DIR) + "/bin/vxml";
    // Runs the elements example first, to make the recording that the export reads.
    ASSERT_EQ(runCommand(vxml + " run " + std::string(VX_SOURCE_DIR) +
                         "/examples/elements.json --recording " + dir.file("r.bin") + " 2>&1")
                  .status,
              0);
    ASSERT_EQ(::mkdir(dir.file("img").c_str(), 0755), 0);
    // dir.write returns the path of the file it writes.
    const std::string spec = dir.write(
        "spec.json",
        "{\"global\": {\"name\": \"cli\"}, \"pdf\": {\"optionPresent\": true, \"documentFile\": \"" +
            dir.file("e.pdf") + "\"}, \"png\": {\"optionPresent\": true, \"imageRoot\": \"" +
            dir.file("img") + "\"}}");
    // stdout is the response document, parsed below.
    vxtest::CommandResult r = runCommand(vxml + " export " + dir.file("r.bin") + " " + spec);
    ASSERT_EQ(r.status, 0) << r.out;
    ResponseSpec read;
    ASSERT_TRUE(read.processResponse(r.out)) << r.out;
    EXPECT_TRUE(read.getSuccessCode());
    // The response's name comes from global.name in the spec.
    EXPECT_EQ(read.getName(), "cli");
    EXPECT_EQ(read.getDocumentFile(), dir.file("e.pdf"));
    // Three chart pictures, the tree image and the tree.
    EXPECT_GE(read.getImageCount(), 4u) << r.out;
    const std::string text = runCommand("pdftotext -enc UTF-8 '" + dir.file("e.pdf") + "' -").out;
    expectInOrder(text, {"Scatter (png)", "Scatter (bmp)", "Scatter (jpg)", "Node 0"});
    // "cannot be read" in the PDF would mean a picture failed to load.
    EXPECT_EQ(text.find("cannot be read"), std::string::npos) << text;
    // Every picture the response counts must be a PNG named imageN.png in the image root.
    for (unsigned i = 1; i <= read.getImageCount(); ++i)
        EXPECT_NE(runCommand("file -b '" + dir.file("img") + "/image" + std::to_string(i) + ".png'")
                      .out.find("PNG image data"),
                  std::string::npos)
            << i;
    // Bad input: exit 2 with the reason.
    r = runCommand(vxml + " export " + dir.file("r.bin") + " " + dir.file("none.json") + " 2>&1");
    // The spec file does not exist, which is bad input and gives exit status 2.
    EXPECT_EQ(r.status, 2) << r.out;
}

}  // namespace
