// The host entity resolver, and the request writer's output checked against
// the schema it serves.
#include <gtest/gtest.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <memory>

#include "ChartString.h"
#include "ExportSpec.h"
#include "ExportXML.h"
#include "KOVAEntityResolver.h"
#include "PathFactory.h"

using namespace xercesc;

namespace {

struct Xerces {
    Xerces() { XMLPlatformUtils::Initialize(); }
    ~Xerces() { XMLPlatformUtils::Terminate(); }
};

std::string resolvedPath(KOVAEntityResolver& resolver, const std::string& systemId) {
    std::unique_ptr<InputSource> source(
        resolver.resolveEntity(nullptr, kovatext::utf8ToUtf16(systemId).c_str()));
    EXPECT_NE(source, nullptr);
    return source ? ChartString(source->getSystemId()).toUTF8() : std::string();
}

// Parses text validating against the shipped schemas; returns the collected
// message, empty when the document is valid.
std::string validate(const std::string& text) {
    XercesDOMParser parser;
    parser.setValidationScheme(XercesDOMParser::Val_Always);
    parser.setDoNamespaces(true);
    parser.setDoSchema(true);
    KOVAEntityResolver resolver;
    parser.setEntityResolver(&resolver);
    parser.setErrorHandler(&resolver);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), u"request", false);
    try {
        parser.parse(source);
    } catch (...) {
        return resolver.getErrorMessage().empty() ? "failed without a message" : resolver.getErrorMessage();
    }
    return resolver.getErrorMessage();
}

}  // namespace

TEST(EntityResolver, ServesShippedSchemasByBaseName) {
    Xerces xerces;
    KOVAEntityResolver resolver;
    const std::string expected =
        PathFactory::getPathInstance(3)->getBasePath() + "schemas/output-export-1.0.xsd";
    EXPECT_EQ(KOVAEntityResolver::schemaPath("output-export-1.0.xsd"), expected);
    for (const char* id : {"output-export-1.0.xsd", "http://www.kova.example/a/b/output-export-1.0.xsd",
                           "/etc/output-export-1.0.xsd", "C:\\schemas\\output-export-1.0.xsd"})
        EXPECT_EQ(resolvedPath(resolver, id), expected) << id;
    EXPECT_EQ(resolver.getErrorMessage(), "");
}

TEST(EntityResolver, RefusesEverythingElse) {
    Xerces xerces;
    const std::string tempSchema = FormTempName("vx_", ".xsd");  // exists, but not in the schemas folder
    for (const std::string& id :
         {std::string(""), std::string("/etc/passwd"), std::string("file:///etc/passwd"), std::string(".."),
          std::string("../schemas/output-export-1.0.xsd/"), std::string("missing-1.0.xsd"),
          std::string(".hidden.xsd"), std::string("README.md"), std::string("out put.xsd"), tempSchema,
          "file://" + tempSchema}) {
        KOVAEntityResolver resolver;
        EXPECT_THROW(resolver.resolveEntity(nullptr, kovatext::utf8ToUtf16(id).c_str()), SAXException) << id;
        EXPECT_NE(resolver.getErrorMessage().find("Refused to resolve entity '" + id + "'"),
                  std::string::npos)
            << resolver.getErrorMessage();
    }
    KOVAEntityResolver resolver;
    EXPECT_THROW(resolver.resolveEntity(nullptr, nullptr), SAXException);
    std::remove(tempSchema.c_str());
}

TEST(EntityResolver, FollowsTheHostBasePath) {
    Xerces xerces;
    kovahost::setBasePath("/nonexistent/base");
    EXPECT_EQ(KOVAEntityResolver::schemaDirectory(), "/nonexistent/base/schemas/");
    EXPECT_EQ(KOVAEntityResolver::schemaPath("output-export-1.0.xsd"), "");  // not shipped there
    kovahost::setBasePath("");
    EXPECT_NE(KOVAEntityResolver::schemaPath("output-export-1.0.xsd"), "");
}

TEST(EntityResolver, CollectsEveryMessageAndThrowsOnErrors) {
    Xerces xerces;
    const std::string message = validate(
        "<outputExport xmlns=\"http://www.kova.example/software/analytics/kova/xml/output-export\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\""
        "http://www.kova.example/software/analytics/kova/xml/output-export output-export-1.0.xsd\">"
        "<outputExportRequest><contents export=\"none\" layers=\"all\" modelviews=\"all\"/>"
        "</outputExportRequest></outputExport>");
    EXPECT_NE(message.find("Error in request at line 1"), std::string::npos) << message;
    EXPECT_NE(message.find("'none'"), std::string::npos) << message;
}

TEST(ExportRequest, FullRequestIsValidAndInMemberOrder) {
    Xerces xerces;
    ExportSpec opts;
    std::string name = "all", file = "f", sheet = "S", cell = "A1", root = "r", title = "T", style = "st";
    opts.global.setName(name);
    opts.doc.setOptionPresent(true);
    opts.doc.setPageSizeWidth(ExportDocSpec::MM, 210, "210");
    opts.doc.setPageSizeHeight(ExportDocSpec::MM, 297, "297");
    opts.doc.setTopMargin(ExportDocSpec::MM, 1, "1");
    opts.doc.setBottomMargin(ExportDocSpec::MM, 1, "1");
    opts.doc.setLeftMargin(ExportDocSpec::MM, 1, "1");
    opts.doc.setRightMargin(ExportDocSpec::MM, 1, "1");
    opts.html.setOptionPresent(true);
    opts.html.setChartSize(62.5);
    opts.html.setTableStyle(style);
    opts.html.setJavascriptFileName("j.js");
    opts.report.setOptionPresent(true);
    opts.report.setTitle(title);
    opts.report.excludeLogs();
    opts.report.addURL("L", "u&v");
    opts.report.addURL("", "w");
    opts.pdf.setOptionPresent(true);
    opts.ppt.setOptionPresent(true);
    opts.ppt.setSlideSizeWidth(ExportPPTSpec::INCHES, 10, "10");
    opts.ppt.setSlideSizeHeight(ExportPPTSpec::INCHES, 7.5, "7.5");
    opts.ppt.setLeftMargin(ExportPPTSpec::MM, 5, "5");
    opts.text.setOptionPresent(true);
    opts.text.setColumnWidth(8, "8", false);
    for (ExportXLSSpec* x : {&opts.xls, &opts.xlsx, &opts.xlsm}) {
        x->setOptionPresent(true);
        x->setDocumentFile(file);
        x->setSheet(sheet);
        x->setLocation(ExportXLSSpec::START_CELL);
        x->setStartCell(cell);
    }
    opts.bmp.setOptionPresent(true);
    opts.emf.setOptionPresent(true);
    opts.eps.setOptionPresent(true);
    opts.jpg.setOptionPresent(true);
    opts.png.setOptionPresent(true);
    opts.png.setDepth(ExportPNGSpec::TRUE_32BIT);
    opts.tif.setOptionPresent(true);
    opts.tif.setImageRoot(root);

    std::string text;
    ASSERT_TRUE(ExportXML().convertToXML(opts, text));
    EXPECT_EQ(validate(text), "");

    // The element names of the format lines, in the order written.
    std::string order;
    const std::string marker = "\n    <";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        std::size_t end = at + marker.size();
        while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
        order += text.substr(at + marker.size(), end - at - marker.size()) + " ";
    }
    EXPECT_EQ(order, "contents doc html report pdf ppt text xls xlsx xlsm bmp emf eps jpg png tif ");
}
