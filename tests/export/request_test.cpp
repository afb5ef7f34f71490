// The export request writer: the exact bytes of the frame and of each element.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ExportSpec.h"
#include "ExportXML.h"
#include "KovaPlatform.h"

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<outputExport\n"
    "xmlns=\"http://www.kova.example/software/analytics/kova/xml/output-export\"\n"
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "xsi:schemaLocation=\"http://www.kova.example/software/analytics/kova/xml/output-export "
    "http://www.kova.example/software/analytics/kova/xml/output-export/output-export-1.0.xsd\">\n";
const std::string kContents = "    <contents export=\"all\" layers=\"printSetting\" modelviews=\"all\"/>\n";
const std::string kTail = "  </outputExportRequest>\n</outputExport>\n";

std::string request(const ExportSpec& opts) {
    std::string out = "left over from before";
    EXPECT_TRUE(ExportXML().convertToXML(opts, out));
    return out;
}

// The request lines between the contents element and the closing tag.
std::string body(const ExportSpec& opts) {
    const std::string text = request(opts);
    const std::string start = kHead + "  <outputExportRequest>\n" + kContents;
    EXPECT_EQ(text.compare(0, start.size(), start), 0) << text;
    EXPECT_GE(text.size(), start.size() + kTail.size());
    EXPECT_EQ(text.compare(text.size() - kTail.size(), kTail.size(), kTail), 0) << text;
    return text.substr(start.size(), text.size() - start.size() - kTail.size());
}

}  // namespace

TEST(ExportRequest, DefaultSpecGivesTheNineLineFrame) {
    ExportSpec opts;
    std::string name = "Export 1";
    opts.global.setName(name);
    const std::string expected = kHead + "  <outputExportRequest name=\"Export 1\">\n" + kContents + kTail;
    std::string out;
    ExportXML writer;
    ASSERT_TRUE(writer.convertToXML(opts, out));
    EXPECT_EQ(out, expected);
    // A second conversion into the same string replaces it.
    ASSERT_TRUE(writer.convertToXML(opts, out));
    EXPECT_EQ(out, expected);

    std::string empty;
    opts.global.setName(empty);
    opts.global.setPrintOption(ExportGlobalSpec::PRINT_ALL);  // never written
    EXPECT_EQ(request(opts), kHead + "  <outputExportRequest>\n" + kContents + kTail);
}

TEST(ExportRequest, ContentsEnumerationTexts) {
    ExportSpec opts;
    opts.contents.setExport(ExportContentsSpec::EXPORT_TYPE::VISIBLE);
    opts.contents.setLayers(ExportContentsSpec::LAYERS_TYPE::ALL);
    opts.contents.setModelViews(ExportContentsSpec::MODELVIEWS_TYPE::PRINT_SETTING);
    EXPECT_EQ(ExportContentsToXML(opts.contents).convert(),
              "    <contents export=\"visible\" layers=\"all\" modelviews=\"printSetting\"/>\n");
}

// One element per case: how the record is filled and the exact line(s) it gives.
struct ElementCase {
    const char* what;
    std::function<void(ExportSpec&)> fill;
    std::string expected;
};

void PrintTo(const ElementCase& c, std::ostream* os) {
    *os << c.what;
}

class ExportRequestElements : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ExportRequestElements, WritesExactLine) {
    ExportSpec opts;
    GetParam().fill(opts);
    EXPECT_EQ(body(opts), GetParam().expected);
}

std::string s(const char* text) {
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportRequestElements,
    ::testing::Values(
        ElementCase{
            "doc_defaults", [](ExportSpec& e) { e.doc.setOptionPresent(true); },
            "    <doc documentfile=\"\" notesCaptions=\"true\" wideTables=\"wrap\" pageBreaks=\"true\"/>\n"},
        ElementCase{
            "doc_height_alone",
            [](ExportSpec& e) {
                e.doc.setOptionPresent(true);
                e.doc.setPageSizeHeight(ExportDocSpec::MM, 297, "297");
            },
            "    <doc documentfile=\"\" notesCaptions=\"true\" wideTables=\"wrap\" pageSizeHeight=\"297\" "
            "pageBreaks=\"true\"/>\n"},
        ElementCase{
            "doc_all_measures",
            [](ExportSpec& e) {
                std::string file = "a&amp;b.docx";  // stored escaped by the caller, written as stored
                e.doc.setDocumentFile(file);
                e.doc.setOptionPresent(true);
                e.doc.setNotesAndCaptions(false);
                e.doc.setPageBreaks(false);
                e.doc.setWideTables(ExportDocSpec::ASIS);
                e.doc.setPageSizeWidth(ExportDocSpec::MM, 210, "210");
                e.doc.setPageSizeHeight(ExportDocSpec::MM, 297, "297.0");
                e.doc.setTopMargin(ExportDocSpec::MM, 10, "10");
                e.doc.setBottomMargin(ExportDocSpec::INCHES, 1, "1");
                e.doc.setLeftMargin(static_cast<ExportDocSpec::MEASUREMENT_TYPE>(9), 2, "2");
                e.doc.setRightMargin(ExportDocSpec::MM, 3, "3.00");
            },
            "    <doc documentfile=\"a&amp;b.docx\" notesCaptions=\"false\" wideTables=\"asis\" "
            "pageSizeUnits=\"mm\" pageSizeWidth=\"210\" pageSizeHeight=\"297.0\" topMarginUnits=\"mm\" "
            "topMargin=\"10\" bottomMarginUnits=\"inches\" bottomMargin=\"1\" leftMarginUnits=\"inches\" "
            "leftMargin=\"2\" rightMarginUnits=\"mm\" rightMargin=\"3.00\" pageBreaks=\"false\"/>\n"},
        ElementCase{"html_chart_size_100_ends_after_image_maps",
                    [](ExportSpec& e) { e.html.setOptionPresent(true); },
                    "    <html documentfile=\"\" notesCaptions=\"true\" imageFormat=\"JPG\" styling=\"true\" "
                    "exportImages=\"true\" exportImageMaps=\"false\"/>\n"},
        ElementCase{
            "html_full",
            [](ExportSpec& e) {
                std::string file = "o.htm", style = "a<b";
                e.html.setOptionPresent(true);
                e.html.setDocumentFile(file);
                e.html.setNotesAndCaptions(false);
                e.html.setImageFormat(ExportHTMLSpec::BMP);
                e.html.setStyling(false);
                e.html.setExportImages(false);
                e.html.setExportImageMaps(true);
                e.html.setInteractiveLayers(true);  // not part of the element
                e.html.setChartSize(1.0);
                e.html.setTableStyle(style);
                e.html.setJavascriptFileName("x.js");
            },
            "    <html documentfile=\"o.htm\" notesCaptions=\"false\" imageFormat=\"BMP\" styling=\"false\" "
            "exportImages=\"false\" exportImageMaps=\"true\" chartSize=\"1\" tableStyle=\"a<b\" "
            "javaScriptFileName=\"x.js\"/>\n"},
        ElementCase{"report_urls",
                    [](ExportSpec& e) {
                        e.report.setOptionPresent(true);
                        e.report.addURL("", "u1");
                        e.report.addURL("L2", "u2");
                    },
                    "    <report documentfile=\"\" mht=\"false\" restyle=\"true\" installationPath=\"\">\n"
                    "<url name=\"u1\"/>\n"
                    "<url name=\"u2\" label=\"L2\"/>\n"
                    "</report>\n"},
        ElementCase{"report_full_escaped",
                    [](ExportSpec& e) {
                        std::string file = "r.mht", title = "Q&A";
                        e.report.setOptionPresent(true);
                        e.report.setDocumentFile(file);
                        e.report.setTitle(title);
                        e.report.setMHT(true);
                        e.report.excludeTexts();
                        e.report.excludeLogs();
                        e.report.excludeNotes();
                        e.report.excludeWarnings();
                        e.report.restyle(false);
                        e.report.setInstallationPath("/opt/a&b/");
                        e.report.addURL("\"L\"", "x.htm?a=1&b='2'");
                    },
                    "    <report documentfile=\"r.mht\" title=\"Q&A\" mht=\"true\" excludeTexts=\"true\" "
                    "excludeLogs=\"true\" excludeNotes=\"true\" excludeWarnings=\"true\" restyle=\"false\" "
                    "installationPath=\"/opt/a&amp;b/\">\n"
                    "<url name=\"x.htm?a=1&amp;b=&apos;2&apos;\" label=\"&quot;L&quot;\"/>\n"
                    "</report>\n"},
        ElementCase{"pdf",
                    [](ExportSpec& e) {
                        e.pdf.setOptionPresent(true);
                        e.pdf.setEmbedBookmarks(false);
                    },
                    "    <pdf documentfile=\"\" embedBookmarks=\"false\" embedFonts=\"true\"/>\n"},
        ElementCase{
            "ppt",
            [](ExportSpec& e) {
                e.ppt.setOptionPresent(true);
                e.ppt.setSlideTitles(false);
                e.ppt.setWideTables(ExportPPTSpec::SHRINK);
                e.ppt.setSlideSizeWidth(ExportPPTSpec::MM, 254, "254");
                e.ppt.setTopMargin(ExportPPTSpec::INCHES, 0.25, "0.25");
            },
            "    <ppt documentfile=\"\" notesCaptions=\"true\" slideTitles=\"false\" wideTables=\"shrink\" "
            "slideSizeUnits=\"mm\" slideSizeWidth=\"254\" topMarginUnits=\"inches\" topMargin=\"0.25\"/>\n"},
        ElementCase{
            "text_auto_fit", [](ExportSpec& e) { e.text.setOptionPresent(true); },
            "    <text documentfile=\"\" encoding=\"localEncoding\" notesCaptions=\"true\" autoFit=\"true\" "
            "separator=\"space\" rowBorder=\"-\" columnBorder=\"|\" imageFormat=\"JPG\"/>\n"},
        ElementCase{"text_column_width",
                    [](ExportSpec& e) {
                        e.text.setOptionPresent(true);
                        e.text.setEncoding(ExportTextSpec::UTF16);
                        e.text.setColumnWidth(12, "12", false);
                        e.text.setSeparator(ExportTextSpec::TAB);
                        e.text.setRowBorder('=');
                        e.text.setColumnBorder('!');
                        e.text.setImageFormat(ExportTextSpec::TIF);
                    },
                    "    <text documentfile=\"\" encoding=\"utf16\" notesCaptions=\"true\" autoFit=\"false\" "
                    "columnWidth=\"12\" separator=\"tab\" rowBorder=\"=\" columnBorder=\"!\" "
                    "imageFormat=\"TIF\"/>\n"},
        ElementCase{"workbooks",
                    [](ExportSpec& e) {
                        std::string sheet = "R&D", cell = "B2", file = "w.xlsx";
                        e.xls.setOptionPresent(true);
                        e.xls.setStartCell(cell);  // not written unless the location is the start cell
                        e.xlsx.setOptionPresent(true);
                        e.xlsx.setDocumentFile(file);
                        e.xlsx.setOperation(ExportXLSSpec::MODIFY_SHEET);
                        e.xlsx.setSheet(sheet);
                        e.xlsx.setLocation(ExportXLSSpec::START_CELL);
                        e.xlsx.setStartCell(cell);
                        e.xlsx.setNotesAndCaptions(false);
                        e.xlsm.setOptionPresent(true);
                        e.xlsm.setLocation(ExportXLSSpec::LAST_ROW);
                    },
                    s("    <xls documentfile=\"\" operation=\"createFile\" location=\"lastColumn\" "
                      "notesCaptions=\"true\"/>\n") +
                        "    <xlsx documentfile=\"w.xlsx\" operation=\"modifySheet\" sheet=\"R&amp;D\" "
                        "location=\"startCell\" startCell=\"B2\" notesCaptions=\"false\"/>\n"
                        "    <xlsm documentfile=\"\" operation=\"createFile\" location=\"lastRow\" "
                        "notesCaptions=\"true\"/>\n"},
        ElementCase{"images_in_order",
                    [](ExportSpec& e) {
                        std::string root = "img&<1";
                        e.tif.setOptionPresent(true);
                        e.png.setOptionPresent(true);
                        e.png.setDepth(ExportPNGSpec::GRAYS_256);
                        e.jpg.setOptionPresent(true);
                        e.jpg.setGrayscale(true);
                        e.jpg.setPercentSize(50.0, "50");
                        e.eps.setOptionPresent(true);
                        e.eps.setWidth(ExportEPSSpec::POINTS, 300, "300");
                        e.eps.setPreview(false);
                        e.eps.setFontHandling(ExportEPSSpec::CURVES);
                        e.emf.setOptionPresent(true);
                        e.bmp.setOptionPresent(true);
                        e.bmp.setImageRoot(root);
                        e.bmp.setCompress(true);
                    },
                    s("    <bmp imageRoot=\"img&amp;&lt;1\" percentSize=\"100\" compress=\"true\"/>\n") +
                        "    <emf imageRoot=\"\" percentSize=\"100\"/>\n"
                        "    <eps imageRoot=\"\" widthUnits=\"points\" width=\"300\" preview=\"false\" "
                        "fontHandling=\"curves\"/>\n"
                        "    <jpg imageRoot=\"\" percentSize=\"50\" grayscale=\"true\"/>\n"
                        "    <png imageRoot=\"\" percentSize=\"100\" depth=\"256grays\"/>\n"
                        "    <tif imageRoot=\"\" percentSize=\"100\"/>\n"},
        ElementCase{"png_default_depth", [](ExportSpec& e) { e.png.setOptionPresent(true); },
                    "    <png imageRoot=\"\" percentSize=\"100\" depth=\"screen\"/>\n"}),
    [](const ::testing::TestParamInfo<ElementCase>& info) { return std::string(info.param.what); });

TEST(ExportRequest, ChartSizeFormsFollowStreamFormatting) {
    const struct {
        double size;
        const char* attribute;  // null: not written
    } cases[] = {
        {100.0, nullptr},
        {1.0, " chartSize=\"1\""},
        {62.5, " chartSize=\"62.5\""},
        {1250000.0, " chartSize=\"1.25e+06\""},
        {0.0001, " chartSize=\"0.0001\""},
        {1.0 / 3.0, " chartSize=\"0.333333\""},
        {100.00001, " chartSize=\"100\""},  // differs, so written, though it prints as 100
        {-5.0, " chartSize=\"-5\""},
        {std::numeric_limits<double>::quiet_NaN(), " chartSize=\"nan\""},
    };
    for (const auto& c : cases) {
        ExportHTMLSpec html;
        html.setOptionPresent(true);
        html.setChartSize(c.size);
        const std::string line = ExportHTMLToXML(html).convert();
        const std::string prefix =
            "    <html documentfile=\"\" notesCaptions=\"true\" imageFormat=\"JPG\" styling=\"true\" "
            "exportImages=\"true\" exportImageMaps=\"false\"";
        EXPECT_EQ(line, prefix + (c.attribute ? c.attribute : "") + "/>\n") << c.size;
    }
}

TEST(ExportRequest, EscapingWalksMultibyteCharacters) {
    // UTF-8 mode: the bytes of "é" and of a four-byte character are copied
    // whole; an embedded NUL (length 0 from the host) still advances.
    kovahost::setUTF8Mode(true);
    ExportEMFSpec emf;
    emf.setOptionPresent(true);
    std::string root =
        std::string("\xC3\xA9<\xF0\x9F\x98\x80'\0&", 10) + "\xE2\x82";  // ends in a cut character
    emf.setImageRoot(root);
    const std::string escaped = std::string("\xC3\xA9&lt;\xF0\x9F\x98\x80&apos;") + '\0' + "&amp;\xE2\x82";
    EXPECT_EQ(ExportEMFToXML(emf).convert(),
              "    <emf imageRoot=\"" + escaped + "\" percentSize=\"100\"/>\n");
    // A document file name is written as stored.
    ExportPDFSpec pdf;
    pdf.setOptionPresent(true);
    std::string file = "a<b>&\"c\"";
    pdf.setDocumentFile(file);
    EXPECT_EQ(ExportPDFToXML(pdf).convert(),
              "    <pdf documentfile=\"a<b>&\"c\"\" embedBookmarks=\"true\" embedFonts=\"true\"/>\n");
}

TEST(ExportRequest, AddUnitsQuotesTheUnit) {
    ExportDocSpec doc;
    ExportDocToXML d(doc);
    EXPECT_EQ(d.addUnits(ExportDocSpec::MM), "\"mm\"");
    EXPECT_EQ(d.addUnits(ExportDocSpec::INCHES), "\"inches\"");
    EXPECT_EQ(d.addUnits(static_cast<ExportDocSpec::MEASUREMENT_TYPE>(-1)), "\"inches\"");
    ExportPPTSpec ppt;
    EXPECT_EQ(ExportPPTToXML(ppt).addUnits(ExportPPTSpec::MM), "\"mm\"");
}

TEST(ExportRequest, AbsentFormatsConvertToNothing) {
    ExportSpec opts;
    EXPECT_EQ(ExportDocToXML(opts.doc).convert(), "");
    EXPECT_EQ(ExportReportToXML(opts.report).convert(), "");
    EXPECT_EQ(ExportXLSMToXML(opts.xlsm).convert(), "");
    EXPECT_EQ(ExportTIFToXML(opts.tif).convert(), "");
}
