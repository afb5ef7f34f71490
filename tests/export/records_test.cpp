// Export option records: defaults, measured values, report URLs and switches.
#include <gtest/gtest.h>

#include <type_traits>

#include "ExportSpec.h"

static_assert(!std::is_copy_constructible<ExportDocSpec>::value &&
                  !std::is_copy_assignable<ExportDocSpec>::value,
              "records are never copied");
static_assert(sizeof(ExportReportSpec) == sizeof(void*), "a record is one pointer to its implementation");
static_assert(sizeof(ExportSpec) == 17 * sizeof(void*), "ExportSpec holds the seventeen records");

TEST(ExportRecords, DefaultsOfEveryRecord) {
    ExportSpec s;
    EXPECT_EQ(s.global.getName(), "");
    EXPECT_EQ(s.global.getPrintOption(), 0);
    EXPECT_EQ(s.contents.getExport(), ExportContentsSpec::EXPORT_TYPE::ALL);
    EXPECT_EQ(s.contents.getLayers(), ExportContentsSpec::LAYERS_TYPE::PRINT_SETTING);
    EXPECT_EQ(s.contents.setModelViews(), ExportContentsSpec::MODELVIEWS_TYPE::ALL);

    // Every option-present flag starts false.
    EXPECT_FALSE(s.doc.isOptionPresent() || s.html.isOptionPresent() || s.report.isOptionPresent() ||
                 s.pdf.isOptionPresent() || s.ppt.isOptionPresent() || s.text.isOptionPresent() ||
                 s.xls.isOptionPresent() || s.xlsx.isOptionPresent() || s.xlsm.isOptionPresent() ||
                 s.bmp.isOptionPresent() || s.emf.isOptionPresent() || s.eps.isOptionPresent() ||
                 s.jpg.isOptionPresent() || s.png.isOptionPresent() || s.tif.isOptionPresent());

    EXPECT_TRUE(s.doc.getNotesAndCaptions() && s.doc.getPageBreaks());
    EXPECT_EQ(s.doc.getWideTables(), ExportDocSpec::WRAP);
    EXPECT_EQ(static_cast<int>(ExportDocSpec::WRAP), 2);
    EXPECT_TRUE(s.ppt.getNotesAndCaptions() && s.ppt.getSlideTitles());
    EXPECT_EQ(s.ppt.getWideTables(), ExportPPTSpec::WRAP);

    EXPECT_EQ(s.html.getImageFormat(), ExportHTMLSpec::JPG);
    EXPECT_EQ(s.html.getChartSize(), 100.0);
    EXPECT_TRUE(s.html.getNotesAndCaptions() && s.html.getStyling() && s.html.getExportImages());
    EXPECT_FALSE(s.html.getExportImageMaps() || s.html.getInteractiveLayers());
    EXPECT_TRUE(s.html.getTableStyle().empty() && s.html.getJavascriptFileName().empty());

    EXPECT_TRUE(s.pdf.getEmbedBookmarks() && s.pdf.getEmbedFonts());

    EXPECT_EQ(s.text.getEncoding(), ExportTextSpec::LOCAL_ENCODING);
    unsigned int width = 7;
    std::string widthText;
    EXPECT_TRUE(s.text.getColumnWidth(width, widthText));  // auto fit
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(widthText, "0");
    EXPECT_EQ(s.text.getSeparator(), ExportTextSpec::SPACE);
    EXPECT_EQ(s.text.getRowBorder(), '-');
    EXPECT_EQ(s.text.getColumnBorder(), '|');
    EXPECT_EQ(s.text.getImageFormat(), ExportTextSpec::JPG);

    EXPECT_EQ(s.xlsx.getOperation(), ExportXLSSpec::CREATE_FILE);
    EXPECT_EQ(s.xlsx.getLocation(), ExportXLSSpec::LAST_COLUMN);
    EXPECT_TRUE(s.xlsx.getNotesAndCaptions());

    EXPECT_FALSE(s.report.getMHT() || s.report.getExcludeTexts() || s.report.getExcludeLogs() ||
                 s.report.getExcludeNotes() || s.report.getExcludeWarnings());
    EXPECT_TRUE(s.report.isRestyled());
    EXPECT_EQ(s.report.getNumURLs(), 0u);

    std::string t;
    EXPECT_EQ(s.bmp.getPercentSize(t), 100.0);
    EXPECT_EQ(t, "100");
    EXPECT_FALSE(s.bmp.getCompress());
    EXPECT_FALSE(s.jpg.getGrayscale());
    EXPECT_EQ(s.png.getDepth(), ExportPNGSpec::SCREEN);
    ExportEPSSpec::UNITS units = ExportEPSSpec::POINTS;
    EXPECT_EQ(s.eps.getWidth(units, t), 100.0);
    EXPECT_EQ(units, ExportEPSSpec::PERCENT);
    EXPECT_EQ(t, "100");
    EXPECT_TRUE(s.eps.getPreview());
    EXPECT_EQ(s.eps.getFontHandling(), ExportEPSSpec::REFERENCES);
}

TEST(ExportRecords, MeasuredValuesReportDefaultsUntilSetAndStaySet) {
    ExportDocSpec doc;
    ExportDocSpec::MEASUREMENT_TYPE unit = ExportDocSpec::MM;
    double value = 0;
    std::string text;
    EXPECT_FALSE(doc.getTopMargin(unit, value, text));
    EXPECT_EQ(unit, ExportDocSpec::INCHES);
    EXPECT_EQ(value, 0.5);
    EXPECT_EQ(text, "0.5");
    EXPECT_FALSE(doc.getPageSizeHeight(unit, value, text));
    EXPECT_EQ(value, 11.0);
    EXPECT_EQ(text, "11.0");

    doc.setPageSizeWidth(ExportDocSpec::MM, 210.0, "210");
    EXPECT_TRUE(doc.getPageSizeWidth(unit, value, text));
    EXPECT_EQ(unit, ExportDocSpec::MM);
    EXPECT_EQ(value, 210.0);
    EXPECT_EQ(text, "210");
    EXPECT_FALSE(doc.getPageSizeHeight(unit, value, text));

    // Setting a measure back to its default values keeps it set.
    doc.setPageSizeWidth(ExportDocSpec::INCHES, 8.5, "8.5");
    EXPECT_TRUE(doc.getPageSizeWidth(unit, value, text));

    ExportPPTSpec ppt;
    ExportPPTSpec::MEASUREMENT_TYPE pu;
    ppt.setRightMargin(ExportPPTSpec::MM, 12.5, "12.5");
    EXPECT_TRUE(ppt.getRightMargin(pu, value, text));
    EXPECT_EQ(text, "12.5");
    EXPECT_FALSE(ppt.getLeftMargin(pu, value, text));
    EXPECT_FALSE(ppt.getSlideSizeWidth(pu, value, text));
    EXPECT_EQ(text, "8.5");
}

TEST(ExportRecords, ReportUrlsAndExclusions) {
    ExportReportSpec r;
    r.addURL("Index", "a.htm");
    EXPECT_EQ(r.getNumURLs(), 1u);
    EXPECT_EQ(r.getURL(0), "a.htm");
    EXPECT_EQ(r.getURLLabel(0), "Index");
    r.addURL("", "b.htm");
    EXPECT_EQ(r.getNumURLs(), 2u);
    EXPECT_EQ(r.getURLLabel(1), "");
    EXPECT_EQ(r.getURL(1), "b.htm");
    EXPECT_EQ(r.getURL(5), "");
    EXPECT_EQ(r.getURLLabel(5), "");
    EXPECT_EQ(r.getURL(2), "");

    r.excludeNotes();
    r.excludeNotes();
    EXPECT_TRUE(r.getExcludeNotes());
    EXPECT_FALSE(r.getExcludeTexts() || r.getExcludeLogs() || r.getExcludeWarnings());
    r.restyle(false);
    EXPECT_FALSE(r.isRestyled());
}

TEST(ExportRecords, ScalarSettersRoundTrip) {
    ExportSpec s;
    std::string name = "n1";
    s.global.setName(name);
    name = "changed";  // the record keeps its own copy
    EXPECT_EQ(s.global.getName(), "n1");
    s.global.setPrintOption(static_cast<ExportGlobalSpec::PRINT_OPTION>(7));
    EXPECT_EQ(s.global.getPrintOption(), 7);

    s.contents.setModelViews(ExportContentsSpec::MODELVIEWS_TYPE::VISIBLE);
    EXPECT_EQ(s.contents.setModelViews(), ExportContentsSpec::MODELVIEWS_TYPE::VISIBLE);

    std::string t;
    s.jpg.setPercentSize(50.0, "50");
    EXPECT_EQ(s.jpg.getPercentSize(t), 50.0);
    EXPECT_EQ(t, "50");
    EXPECT_EQ(s.png.getPercentSize(t), 100.0);  // records are independent

    unsigned int width;
    s.text.setColumnWidth(12, "12", false);
    EXPECT_FALSE(s.text.getColumnWidth(width, t));
    EXPECT_EQ(width, 12u);
    EXPECT_EQ(t, "12");

    ExportEPSSpec::UNITS units;
    s.eps.setWidth(ExportEPSSpec::CM, 4.0, "4");
    EXPECT_EQ(s.eps.getWidth(units, t), 4.0);
    EXPECT_EQ(units, ExportEPSSpec::CM);
    EXPECT_EQ(t, "4");

    // Setting a property leaves the option-present flag alone.
    std::string file = "out.pdf";
    s.pdf.setDocumentFile(file);
    s.pdf.setEmbedFonts(false);
    EXPECT_FALSE(s.pdf.isOptionPresent());
    EXPECT_EQ(s.pdf.getDocumentFile(), "out.pdf");
    EXPECT_FALSE(s.pdf.getEmbedFonts());
}
