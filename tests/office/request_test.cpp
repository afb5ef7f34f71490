// Export requests naming workbooks and office documents, carried out by the
// exporter: every element runs, a failing one is reported while the others
// are written; the doc and ppt elements' measures are read in points.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "../../host/src/exporter/office/OfficeFormats.h"
#include "ExAccessor.h"
#include "ExportSpec.h"
#include "ExportXML.h"
#include "OfficeFixture.h"
#include "document/FactoryData.h"
#include "viewerFactory.h"

namespace {

// The workbook does not need LibreOffice, but the doc and ppt elements do. Pointing VX_SOFFICE at
// a program that does not exist therefore makes those two fail, while the xlsx must still be
// written in the same request.
TEST(OfficeRequest, WithoutLibreOfficeTheWorkbookIsStillWrittenAndTheOthersFailClearly) {
    vxtest::TempDir dir("vxofficereq");
    viewerFactory factory(true);
    viewerFactory::Data& d = factory.data();
    // The factory's data gets one heading holding a single text container. CreateOutputDocument
    // reads it back through d.messageStream, so the export has content to write.
    ASSERT_TRUE(d.sendDocument(
        "<heading xmlns:vtx=\"http://viewerxml.org/kova/viewer/viewer-text\"><label>Summary</label>"
        "<container visibility=\"visible\"><label>Text Output</label><vtx:text type=\"text\"><html "
        "xmlns=\"http://www.w3.org/1999/xhtml\"><head><style type=\"text/css\"/></head><body><p>All "
        "done</p></body></html></vtx:text></container></heading>",
        0, 0));
    std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
    ASSERT_TRUE(ex->CreateOutputDocument(d.messageStream, "UTF-8"));
    ExportSpec spec;
    std::string xlsx = dir.file("out.xlsx"), doc = dir.file("out.doc"), ppt = dir.file("out.pptx");
    spec.xlsx.setOptionPresent(true);
    spec.xlsx.setDocumentFile(xlsx);
    spec.doc.setOptionPresent(true);
    spec.doc.setDocumentFile(doc);
    spec.ppt.setOptionPresent(true);
    spec.ppt.setDocumentFile(ppt);
    std::string request;
    // The spec is serialised into the XML request text that ExportOutput reads.
    ExportXML().convertToXML(spec, request);
    ::setenv("VX_SOFFICE", "/nonexistent/soffice.bin", 1);
    // ExportOutput reports false when any element fails, even though other elements were written.
    EXPECT_FALSE(ex->ExportOutput(request));
    ::unsetenv("VX_SOFFICE");
    // getError gives the first failure; the response names every element that failed.
    EXPECT_EQ(ex->getError().rfind("the doc file " + doc + " was not written: LibreOffice is not installed", 0),
              0u)
        << ex->getError();
    // The response lists the failures in element order, doc before ppt.
    const std::string response = ex->lastResponse();
    EXPECT_TRUE(
        vxtest::inOrder(response, {"the doc file " + doc + " was not written: LibreOffice is not installed",
                                   "the ppt file " + ppt + " was not written: LibreOffice is not installed"}))
        << response;
    // Every xlsx is a zip archive, and a zip archive begins with the bytes PK\x03\x04.
    EXPECT_EQ(vxtest::readFile(xlsx).substr(0, 4), "PK\x03\x04");
    struct stat st;
    // A failing stat means no doc or ppt file exists at all, not even a partial one.
    EXPECT_NE(::stat(doc.c_str(), &st), 0);
    EXPECT_NE(::stat(ppt.c_str(), &st), 0);
}

TEST(OfficeRequest, PageAndSlideMeasuresAreReadInPointsAndCheckedForRoom) {
    using Attrs = std::map<std::string, std::string>;
    // Each row lists the attributes the element carries, then the expected page in points. For a
    // failing row, why is a fragment that the error must contain.
    const struct {
        const char* element;
        Attrs attrs;
        bool ok;
        double width, height, top, left;
        const char* why;
    } cases[] = {
        {"doc", {{"documentfile", "a.doc"}}, true, 612, 792, 36, 36, ""},
        {"doc",
         {{"documentfile", "a.doc"},
          {"pageSizeUnits", "mm"},
          {"pageSizeWidth", "210"},
          {"pageSizeHeight", "297"},
          {"topMarginUnits", "inches"},
          {"topMargin", "1"},
          {"leftMarginUnits", "mm"},
          {"leftMargin", "25.4"}},
         true,
         595.28,
         841.89,
         72,
         72,
         ""},
        {"ppt", {{"documentfile", "a.ppt"}}, true, 720, 540, 36, 36, ""},
        {"ppt",
         {{"documentfile", "a.ppt"}, {"slideSizeUnits", "inches"}, {"slideSizeWidth", "13.33"}},
         true,
         959.76,
         540,
         36,
         36,
         ""},
        {"doc",
         {{"documentfile", "a.doc"}, {"pageSizeWidth", "wide"}},
         false,
         0,
         0,
         0,
         0,
         "\"wide\" is not a measure"},
        {"doc", {{"documentfile", "a.doc"}, {"leftMargin", "8"}}, false, 0, 0, 0, 0, "less than an inch"},
        {"doc",
         {{"documentfile", "a.doc"}, {"wideTables", "fold"}},
         false,
         0,
         0,
         0,
         0,
         "\"fold\" is not wrap"},
        {"doc", {{"pageBreaks", "false"}}, false, 0, 0, 0, 0, "no document file for doc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element + std::string(" ") + std::to_string(c.attrs.size()));
        kovaexport::DocumentJob job;
        std::string error;
        const Attrs& a = c.attrs;
        // The callback answers an absent attribute with an empty string. The single-attribute rows
        // show that such an attribute takes its default.
        const bool ok = kovaexport::documentJobFrom(
            c.element,
            [&a](const char* name) {
                auto it = a.find(name);
                return it == a.end() ? std::string() : it->second;
            },
            job, error);
        EXPECT_EQ(ok, c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            // A failed job's fields are not checked.
            continue;
        }
        // A tolerance of 0.01 point absorbs the rounding of millimetre conversions, such as
        // 595.2756.
        EXPECT_NEAR(job.page.width, c.width, 0.01);
        EXPECT_NEAR(job.page.height, c.height, 0.01);
        EXPECT_NEAR(job.page.top, c.top, 0.01);
        EXPECT_NEAR(job.page.left, c.left, 0.01);
    }
}

}  // namespace
