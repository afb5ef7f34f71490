// The export response reader: properties, codes, warnings, failures, and
// hostile documents.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "PathFactory.h"
#include "ResponseSpec.h"

namespace {

const std::string kNs = "http://www.kova.example/software/analytics/kova/xml/output-export";

// A response element with the given attributes and content.
std::string response(const std::string& attributes, const std::string& content = "") {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<outputExportResponse xmlns=\"" + kNs +
                      "\" " + attributes;
    return content.empty() ? doc + "/>\n" : doc + ">\n" + content + "</outputExportResponse>\n";
}

std::string warning(const std::string& code, const std::string& command, const std::string& label) {
    return "  <warnings commandName=\"" + command + "\" label=\"" + label + "\" warningCode=\"" + code +
           "\"/>\n";
}

}  // namespace

TEST(ExportResponse, SuccessWithImageCount) {
    ResponseSpec r;
    ASSERT_TRUE(r.processResponse(response(
        "success=\"true\" name=\"req 1\" documentFile=\"/tmp/out/caf\xC3\xA9.pdf\" imageRoot=\"img\" "
        "imageCount=\"3\" imageFormat=\"PNG\"")));
    EXPECT_TRUE(r.getSuccessCode());
    EXPECT_EQ(r.getName(), "req 1");
    EXPECT_EQ(r.getDocumentFile(), "/tmp/out/caf\xC3\xA9.pdf");
    EXPECT_EQ(r.getImageRoot(), "img");
    EXPECT_EQ(r.getImageFormat(), "PNG");
    EXPECT_EQ(r.getImageCount(), 3u);
    EXPECT_TRUE(r.isImageCountPresent());
    EXPECT_EQ(r.getErrorCode(), ResponseSpec::generalError);  // no errorCode: stays at the default
    EXPECT_FALSE(r.warningsFound());
    EXPECT_EQ(r.getParserError(), "");
}

TEST(ExportResponse, WrappedResponseAndEmptyCount) {
    ResponseSpec r;
    ASSERT_TRUE(
        r.processResponse("<outputExport xmlns=\"" + kNs +
                          "\"><outputExportResponse success=\"false\" imageCount=\"\"/></outputExport>"));
    EXPECT_FALSE(r.getSuccessCode());
    EXPECT_FALSE(r.isImageCountPresent());
    EXPECT_EQ(r.getImageCount(), 0u);
}

TEST(ExportResponse, ErrorCodesInComparisonOrder) {
    const struct {
        const char* text;
        ResponseSpec::ERROR_CODE code;
    } cases[] = {
        {"noViewer", ResponseSpec::noViewer},
        {"viewerNotExist", ResponseSpec::viewerNotExist},
        {"viewerEmpty", ResponseSpec::viewerEmpty},
        {"noVisible", ResponseSpec::noVisible},
        {"noImages", ResponseSpec::noImages},
        {"invalidDocumentFile", ResponseSpec::invalidDocumentFile},
        {"invalidImageRoot", ResponseSpec::invalidImageRoot},
        {"emfNotSupported", ResponseSpec::emfNotSupported},
        {"pptNotSupported", ResponseSpec::pptNotSupported},
        {"pptNotInstalled", ResponseSpec::pptNotInstalled},
        {"generalError", ResponseSpec::generalError},
        {"xlsMaxColumnsLimitExceeded", ResponseSpec::xlsMaxColumnsLimitExceeded},
        {"xlsMaxCellCharacterLimitExceeded", ResponseSpec::xlsMaxCellCharacterLimitExceeded},
        {"maxSheetNameCharacterLimitExceeded", ResponseSpec::maxSheetNameCharacterLimitExceeded},
        {"xlsSheetNameInvalid", ResponseSpec::xlsSheetNameInvalid},
        {"other", ResponseSpec::generalError},
        {"", ResponseSpec::generalError},
    };
    for (const auto& c : cases) {
        ResponseSpec r;
        EXPECT_TRUE(
            r.processResponse(response(std::string("success=\"false\" errorCode=\"") + c.text + "\"")))
            << c.text;
        EXPECT_EQ(r.getErrorCode(), c.code) << c.text;
    }
    EXPECT_EQ(static_cast<int>(ResponseSpec::pptNotInstalled), 10);
    EXPECT_EQ(static_cast<int>(ResponseSpec::generalError), 15);

    // An unknown code leaves whatever an earlier response set.
    ResponseSpec r;
    ASSERT_TRUE(r.processResponse(response("success=\"false\" errorCode=\"noImages\"")));
    ASSERT_TRUE(r.processResponse(response("success=\"false\" errorCode=\"somethingNew\"")));
    EXPECT_EQ(r.getErrorCode(), ResponseSpec::noImages);
}

TEST(ExportResponse, WarningsByCodeInDocumentOrder) {
    ResponseSpec r;
    ASSERT_TRUE(r.processResponse(response(
        "success=\"true\"",
        warning("maxColLimitExceeded", "Crosstabs", "Table A") + warning("futureCode", "X", "Y") +
            warning("maxColLimitExceeded", "Means", "") + warning("cellCharacterLimitExceeded", "C", "L"))));
    EXPECT_TRUE(r.warningsFound());
    const auto& cols = r.getWarnings(ResponseSpec::maxColLimitExceeded);
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0].commandName, "Crosstabs");
    EXPECT_EQ(cols[0].label, "Table A");
    EXPECT_EQ(cols[1].commandName, "Means");
    EXPECT_EQ(cols[1].label, "");
    ASSERT_EQ(r.getWarnings(ResponseSpec::cellCharacterLimitExceeded).size(), 1u);
    EXPECT_TRUE(r.getWarnings(ResponseSpec::longRowLabels).empty());
    // Any other code reads the longRowLabels list.
    EXPECT_EQ(&r.getWarnings(static_cast<ResponseSpec::WARNING_CODE>(7)),
              &r.getWarnings(ResponseSpec::longRowLabels));

    // A second response appends to the lists and overwrites the scalars it carries.
    ASSERT_TRUE(r.processResponse(response("success=\"false\" name=\"second\"",
                                           warning("longRowLabels", "Frequencies", "Statistics"))));
    EXPECT_FALSE(r.getSuccessCode());
    EXPECT_EQ(r.getName(), "second");
    EXPECT_EQ(r.getWarnings(ResponseSpec::maxColLimitExceeded).size(), 2u);
    ASSERT_EQ(r.getWarnings(ResponseSpec::longRowLabels).size(), 1u);
    EXPECT_EQ(r.getWarnings(ResponseSpec::longRowLabels)[0].label, "Statistics");
}

TEST(ExportResponse, UnknownWarningAloneIsNoWarning) {
    ResponseSpec r;
    ASSERT_TRUE(r.processResponse(response("success=\"true\"", warning("somethingElse", "A", "B"))));
    EXPECT_FALSE(r.warningsFound());
}

TEST(ExportResponse, FailuresOfTheFailureTable) {
    // Not well-formed or not valid: error 15, false, the collected message.
    const struct {
        const char* what;
        std::string doc;
        const char* inMessage;
    } invalid[] = {
        {"empty", "", "line 1"},
        {"truncated", "<outputExportResponse xmlns=\"" + kNs + "\" success=\"true\"", "line 1"},
        {"no namespace", "<outputExportResponse success=\"true\"/>", "outputExportResponse"},
        {"undeclared attribute", response("success=\"true\" colour=\"red\""), "colour"},
        {"success missing", response("name=\"n\""), "success"},
        {"count not a number", response("success=\"true\" imageCount=\"three\""), "three"},
        {"count negative", response("success=\"true\" imageCount=\"-2\""), "-2"},
        {"count too large", response("success=\"true\" imageCount=\"4294967296\""), "4294967296"},
        {"unknown element", response("success=\"true\"", "<image/>"), "image"},
        {"not UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><outputExportResponse xmlns=\"" + kNs +
             "\" success=\"true\" name=\"\xFF\xFE\"/>",
         "line 1"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?><a/>", "converter"},
    };
    for (const auto& c : invalid) {
        ResponseSpec r;
        EXPECT_FALSE(r.processResponse(c.doc)) << c.what;
        EXPECT_EQ(r.getErrorCode(), ResponseSpec::generalError) << c.what;
        EXPECT_NE(r.getParserError().find(c.inMessage), std::string::npos)
            << c.what << ": " << r.getParserError();
        EXPECT_FALSE(r.getSuccessCode()) << c.what;
    }

    // A valid document without a response (a request): error 0, false.
    ResponseSpec r;
    const std::string request = "<outputExport xmlns=\"" + kNs +
                                "\"><outputExportRequest><contents export=\"all\" layers=\"all\" "
                                "modelviews=\"all\"/></outputExportRequest></outputExport>";
    EXPECT_FALSE(r.processResponse(request));
    EXPECT_EQ(r.getErrorCode(), ResponseSpec::noResponse);
    EXPECT_EQ(r.getParserError(), "");
}

TEST(ExportResponse, PrefixedAndSchemaLocatedResponsesAreRead) {
    ResponseSpec r;
    ASSERT_TRUE(r.processResponse(
        "<x:outputExportResponse xmlns:x=\"" + kNs +
        "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"" + kNs + " " + kNs +
        "/output-export-1.0.xsd\" success=\"true\"><x:warnings warningCode=\"longRowLabels\" "
        "commandName=\"c\"/>"
        "</x:outputExportResponse>"))
        << r.getParserError();
    EXPECT_TRUE(r.getSuccessCode());
    EXPECT_EQ(r.getWarnings(ResponseSpec::longRowLabels).size(), 1u);
}

class HostileResponse : public ::testing::Test {
  protected:
    void SetUp() override {
        secretPath_ = FormTempName("vx_secret_", ".xsd");
        std::ofstream(secretPath_) << kSecret;
    }
    void TearDown() override { std::remove(secretPath_.c_str()); }

    // Nothing the reader keeps may hold the file's content.
    void expectNoLeak(ResponseSpec& r) {
        for (const std::string* s : {&r.getName(), &r.getDocumentFile(), &r.getImageRoot(),
                                     &r.getImageFormat(), &r.getParserError()})
            EXPECT_EQ(s->find(kSecret), std::string::npos) << *s;
        EXPECT_FALSE(r.warningsFound());
    }

    static constexpr const char* kSecret = "TOP-SECRET-7f3a";
    std::string secretPath_;
};

TEST_F(HostileResponse, ExternalEntityOnALocalFileIsRefused) {
    for (const std::string& uri : {"file://" + secretPath_, secretPath_}) {
        ResponseSpec r;
        const std::string doc =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE outputExportResponse [\n<!ENTITY x SYSTEM \"" + uri +
            "\">\n]>\n<outputExportResponse xmlns=\"" + kNs + "\" success=\"true\" name=\"&x;\"/>";
        EXPECT_FALSE(r.processResponse(doc));
        EXPECT_EQ(r.getErrorCode(), ResponseSpec::generalError);
        EXPECT_NE(r.getParserError().find("document type declaration"), std::string::npos)
            << r.getParserError();
        EXPECT_FALSE(r.getSuccessCode());
        expectNoLeak(r);
    }
}

TEST_F(HostileResponse, SchemaLocationOnALocalFileIsRefused) {
    // The resolver serves shipped schemas only; a location naming a foreign
    // file (even one ending in .xsd) is never opened.
    ResponseSpec r;
    const std::string doc = "<outputExportResponse xmlns=\"" + kNs +
                            "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                            "xsi:schemaLocation=\"urn:other file://" +
                            secretPath_ + "\" success=\"true\"/>";
    EXPECT_FALSE(r.processResponse(doc));
    EXPECT_EQ(r.getErrorCode(), ResponseSpec::generalError);
    EXPECT_NE(r.getParserError().find("Refused"), std::string::npos) << r.getParserError();
    expectNoLeak(r);
}

TEST_F(HostileResponse, EntityExpansionBombIsRefused) {
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE outputExportResponse [\n<!ENTITY a0 \"lol\">\n";
    for (int i = 1; i < 10; ++i)
        doc += "<!ENTITY a" + std::to_string(i) + " \"" + std::string("&a") + std::to_string(i - 1) + ";" +
               std::string("&a") + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";&a" +
               std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";&a" +
               std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";&a" +
               std::to_string(i - 1) + ";\">\n";
    doc += "]>\n<outputExportResponse xmlns=\"" + kNs + "\" success=\"true\" name=\"&a9;\"/>";
    ResponseSpec r;
    EXPECT_FALSE(r.processResponse(doc));
    EXPECT_EQ(r.getErrorCode(), ResponseSpec::generalError);
    EXPECT_NE(r.getParserError(), "");
    EXPECT_EQ(r.getName(), "");
}

TEST_F(HostileResponse, HugeDocumentIsRefusedUnread) {
    // 100 MB of otherwise valid warnings.
    std::string doc = response("success=\"true\"", "");
    doc.resize(doc.size() - 3);
    doc += ">";
    const std::string w = warning("longRowLabels", "C", "L");
    doc.reserve(100u << 20);
    while (doc.size() < (100u << 20)) doc += w;
    doc += "</outputExportResponse>";
    ResponseSpec r;
    EXPECT_FALSE(r.processResponse(doc));
    EXPECT_EQ(r.getErrorCode(), ResponseSpec::generalError);
    EXPECT_NE(r.getParserError().find("limit"), std::string::npos);
    EXPECT_FALSE(r.warningsFound());

    // Just under the limit, the same content is read in full.
    doc.resize(ResponseSpec::kMaxResponseBytes - 100);
    doc.resize(doc.rfind('\n') + 1);
    doc += "</outputExportResponse>";
    ResponseSpec ok;
    EXPECT_TRUE(ok.processResponse(doc)) << ok.getParserError();
    EXPECT_GT(ok.getWarnings(ResponseSpec::longRowLabels).size(), 40000u);
}
