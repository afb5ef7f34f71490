// The export driver, observed through an exporter that records its calls.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChartBase.h"
#include "ExAccessor.h"
#include "KovaJVM.h"
#include "KovaPlatform.h"
#include "OmPivotTable.h"
#include "PathFactory.h"
#include "document/FactoryData.h"
#include "viewerFactory.h"

namespace {

// What the recording exporter saw, and how it behaves.
struct Seen {
    // Each override appends one entry, so a test can compare the exact sequence of calls the
    // driver made.
    std::vector<std::string> calls;
    // The request text from the latest ExportOutput call; it stays empty when the driver writes
    // the file directly.
    std::string request;
    std::string encoding;
    // Returned by ExportOutput; false makes the driver call getError next, as
    // FailedExportKeepsItsErrorAcrossALaterSuccess expects.
    bool exportResult = true;
    std::string errorText;
    // When set, CreateOutputDocument changes the rounding and precision controls, so a test can
    // check that Export puts them back.
    bool disturbFloat = false;
    // Set only once the change was made, so the float test cannot pass without it.
    bool disturbed = false;
};
// Global because the maker lambda in SetUp captures nothing and builds a new exporter each time;
// tests read the record here and reset it before each export they check.
Seen seen;

#if defined(__x86_64__)
// The 16-bit x87 control word and the 32-bit SSE MXCSR register; equality needs both to match.
struct FloatControl {
    uint16_t x87 = 0;
    uint32_t mxcsr = 0;
    bool operator==(const FloatControl& o) const { return x87 == o.x87 && mxcsr == o.mxcsr; }
};
FloatControl readFloatControl() {
    FloatControl f;
    __asm__ __volatile__("fnstcw %0" : "=m"(f.x87));
    __asm__ __volatile__("stmxcsr %0" : "=m"(f.mxcsr));
    return f;
}
// Rounding toward zero in both units and single precision for the x87.
void disturbFloatControl() {
    std::fesetround(FE_TOWARDZERO);
    uint16_t cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    // Bits 8 and 9 form the x87 precision-control field; clearing them selects single precision,
    // on top of the rounding mode set above.
    cw = static_cast<uint16_t>(cw & ~0x0300);
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}
#endif

// Installed through the maker in SetUp; each override records itself in seen and returns what seen
// tells it to.
class RecordingExporter : public ExAccessor {
  public:
    // Only the stream's size is recorded, e.g. "CreateOutputDocument(24)" for a factory with
    // nothing sent. The float controls are changed in this first call, so even an Export that
    // later throws has something to undo.
    bool CreateOutputDocument(const std::string& stream, const std::string& encoding) override {
        seen.calls.push_back("CreateOutputDocument(" + std::to_string(stream.size()) + ")");
        seen.encoding = encoding;
#if defined(__x86_64__)
        if (seen.disturbFloat) {
            disturbFloatControl();
            seen.disturbed = true;
        }
#endif
        return true;
    }
    bool ExportOutput(const std::string& request) override {
        seen.calls.push_back("ExportOutput");
        seen.request = request;
        return seen.exportResult;
    }
    std::string getError() override {
        seen.calls.push_back("getError");
        return seen.errorText;
    }
    // The flags are recorded as text so a case can tell format 7's native write from format 3's
    // plain one.
    bool WriteOutputDocumentFile(const std::string& path, bool allowPivoting, bool nativeFormat) override {
        seen.calls.push_back("WriteOutputDocumentFile(" + path + "," + (allowPivoting ? "true" : "false") +
                             "," + (nativeFormat ? "true" : "false") + ")");
        return true;
    }
};

class ExportDriver : public ::testing::Test {
  protected:
    // Each test starts with a fresh record, the recording exporter, a reset platform with the JVM
    // reported available and an empty debug log; the factory is built only after these are set.
    void SetUp() override {
        seen = Seen();
        kovahost::setExAccessorMaker([]() -> ExAccessor* { return new RecordingExporter; });
        kovahost::resetPlatform();
        kovahost::setJvmAvailable(true);
        kovahost::captureDebugLog(true);
        kovahost::clearCapturedDebugLog();
        factory_.reset(new viewerFactory(true));
    }
    void TearDown() override {
        // The factory is destroyed first, then every host setting SetUp or a test changed is put
        // back, the base path included, so no test inherits another's state.
        factory_.reset();
        kovahost::setExAccessorMaker(nullptr);
        kovahost::setJvmAvailable(true);
        kovahost::captureDebugLog(false);
        kovahost::resetPlatform();
        kovahost::setBasePath("");
    }
    std::unique_ptr<viewerFactory> factory_;
};

TEST_F(ExportDriver, CallsAndRequestPerOutputFormat) {
    // The ampersand shows escaping in format 14's installationPath, which also gains a trailing
    // slash: "/opt/k&amp;v/".
    kovahost::setBasePath("/opt/k&v");
    struct Case {
        int format;
        std::vector<std::string> calls;  // after CreateOutputDocument
        std::vector<std::string> inRequest;
        std::vector<std::string> notInRequest;
    };
    const std::string created = "CreateOutputDocument(24)";
    // Formats 7 and 3 write the file with the raw name and no request; 9, 2, 14 and 15 build an
    // XML request where the name appears as out&amp;1.x. Format 15 gives an empty
    // installationPath.
    const std::vector<Case> cases = {
        {7, {created, "WriteOutputDocumentFile(out&1.x,false,true)"}, {}, {}},
        {3, {created, "WriteOutputDocumentFile(out&1.x,false,false)"}, {}, {}},
        {9,
         {created, "ExportOutput"},
         {"    <doc documentfile=\"out&amp;1.x\" notesCaptions=\"true\""},
         {"<html", "<report"}},
        {2,
         {created, "ExportOutput"},
         {"    <html documentfile=\"out&amp;1.x\"", "exportImages=\"true\"", "exportImageMaps=\"false\"",
          "chartSize=\"1\"", "tableStyle=\"t&amp;style\"", "javaScriptFileName=\"run&lt;1&gt;.js\""},
         {"<doc"}},
        {14,
         {created, "ExportOutput"},
         {"    <report documentfile=\"out&amp;1.x\" title=\"My &quot;R&amp;D&quot; report\" mht=\"false\"",
          "installationPath=\"/opt/k&amp;v/\">\n<url name=\"http://a.example/\" label=\"A\"/>\n<url "
          "name=\"\" label=\"B\"/>\n</report>\n"},
         {}},
        {15, {created, "ExportOutput"}, {"mht=\"true\"", "installationPath=\"\">\n<url name="}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        seen = Seen();
        viewerFactory f(true);
        f.setOutputFormat(static_cast<OMSDestination::DestinationFormat>(c.format));
        f.setFileName("out&1.x");
        f.setAllowPivoting(false);
        f.SetExportImages(true);
        f.SetTableStyle("t&style");
        f.SetJavaScriptFile("run<1>.js");
        f.SetReportTitle("My \"R&D\" report");
        // One URL for two labels: the second url element gets an empty name.
        f.SetReportURLs({"http://a.example/"}, {"A", "B"});
        f.Export();
        // The lists must match exactly, so a successful ExportOutput is never followed by
        // getError.
        EXPECT_EQ(seen.calls, c.calls);
        for (const auto& s : c.inRequest)
            EXPECT_NE(seen.request.find(s), std::string::npos) << s << "\n" << seen.request;
        for (const auto& s : c.notInRequest) EXPECT_EQ(seen.request.find(s), std::string::npos) << s;
        EXPECT_EQ(f.getError(), "");
    }
}

// A chart size of 100 writes no chartSize attribute, while the unset size in the format 2 case
// writes chartSize="1".
TEST_F(ExportDriver, ChartSizeOfOneHundredIsLeftOut) {
    factory_->setOutputFormat(OMSDestination::FORMAT_HTML);
    factory_->SetChartSize(100.0);
    factory_->Export();
    EXPECT_NE(seen.request.find("<html "), std::string::npos);
    EXPECT_EQ(seen.request.find("chartSize"), std::string::npos);
}

// After a failed ExportOutput the driver fetches getError and keeps its text; the later successful
// export neither calls getError nor clears that text.
TEST_F(ExportDriver, FailedExportKeepsItsErrorAcrossALaterSuccess) {
    factory_->setOutputFormat(OMSDestination::FORMAT_PDF);
    seen.exportResult = false;
    seen.errorText = "pdf format not supported by this exporter";
    factory_->Export();
    EXPECT_EQ(seen.calls.back(), "getError");
    EXPECT_EQ(factory_->getError(), "pdf format not supported by this exporter");

    seen = Seen();
    factory_->Export();
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"CreateOutputDocument(24)", "ExportOutput"}));
    EXPECT_EQ(factory_->getError(), "pdf format not supported by this exporter");
}

// The maker returns no exporter. With a fast table queued and the JVM unavailable, reaching the
// hand-over would throw, so no throw shows the driver stops after logging, and the earlier error
// stays.
TEST_F(ExportDriver, ExporterThatCannotStartLeavesTheErrorAlone) {
    kovahost::setExAccessorMaker([]() -> ExAccessor* { return nullptr; });
    OmStringCell label("T");
    OmPivotTable table(label, nullptr);
    factory_->data().fastTables.push_back(&table);
    kovahost::setJvmAvailable(false);  // a hand-over would throw
    factory_->data().error = "earlier";
    factory_->setOutputFormat(OMSDestination::FORMAT_HTML);
    EXPECT_NO_THROW(factory_->Export());
    EXPECT_NE(kovahost::capturedDebugLog().find("Could not start ExAccessor"), std::string::npos);
    EXPECT_EQ(factory_->getError(), "earlier");
}

// In UTF-8 mode the encoding is "UTF-8" whatever the locale; otherwise the part after the dot,
// e.g. "English_United States.1252" gives "1252"; a name with no dot, such as "C", passes whole,
// and no locale gives "".
TEST_F(ExportDriver, EncodingNameFromTheHost) {
    struct Case {
        bool utf8;
        const char* locale;
        std::string encoding;
    };
    const std::vector<Case> cases = {
        {true, "English_United States.1252", "UTF-8"},
        {false, "English_United States.1252", "1252"},
        {false, "de_DE.ISO-8859-15", "ISO-8859-15"},
        {false, "C", "C"},
        {false, nullptr, ""},
    };
    for (const Case& c : cases) {
        kovahost::setUTF8Mode(c.utf8);
        kovahost::setDefaultLocaleName(c.locale);
        seen = Seen();
        factory_->Export();
        EXPECT_EQ(seen.encoding, c.encoding) << (c.locale ? c.locale : "(none)");
    }
}

TEST_F(ExportDriver, WithoutFastTablesNoBridgeIsMade) {
    // No test in this program starts the JVM; a bridge would have started it.
    factory_->Export();
    // The instance exists even with no JVM started, so only IsStarted tells whether a bridge ran.
    ASSERT_NE(KovaJVM::GetInstance(), nullptr);
    EXPECT_FALSE(KovaJVM::GetInstance()->IsStarted());
}

// Skipping names that start with '.' drops "." and ".."; sorting makes the result independent of
// readdir order. An unopenable directory gives an empty list.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// DumpXMLPath names a directory for debug copies. The failing DOC export dumps stream, request and
// error; the native export has no request and dumps only the stream; after unsetenv nothing is
// written, giving four files.
TEST_F(ExportDriver, DumpsTheStreamTheRequestAndTheError) {
    char tmpl[] = "/tmp/vx_export_dumps_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ::setenv("DumpXMLPath", dir.c_str(), 1);
    factory_->setOutputFormat(OMSDestination::FORMAT_DOC);
    seen.exportResult = false;
    seen.errorText = "doc format not supported by this exporter";
    factory_->Export();
    // Without a request only the stream is dumped.
    factory_->setOutputFormat(OMSDestination::FORMAT_NATIVE);
    factory_->Export();
    ::unsetenv("DumpXMLPath");
    factory_->Export();  // looked up afresh: nothing more is written

    std::vector<std::string> files = listDir(dir);
    ASSERT_EQ(files.size(), 4u);
    // Numbered in the order written: stream, request, error, stream.
    auto named = [&](std::size_t i, const std::string& suffix) {
        return files[i].size() > suffix.size() &&
               files[i].compare(files[i].size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    EXPECT_TRUE(named(0, "_jniBytes.bin")) << files[0];
    EXPECT_TRUE(named(1, "_exportXML.xml")) << files[1];
    EXPECT_TRUE(named(2, "_ExportError.txt")) << files[2];
    EXPECT_TRUE(named(3, "_jniBytes.bin")) << files[3];
    // The first dump equals the stream the factory handed to CreateOutputDocument.
    EXPECT_EQ(fileText(dir + "/" + files[0]), factory_->data().messageStream);
    // The request of the first export (the later ones make none).
    EXPECT_NE(seen.request.find("<doc documentfile="), std::string::npos);
    EXPECT_EQ(fileText(dir + "/" + files[1]), seen.request);
    EXPECT_EQ(fileText(dir + "/" + files[2]), "doc format not supported by this exporter");
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

#if defined(__x86_64__)
// Whether Export returns normally or the bridge throws, the control words afterwards must equal
// those read before the exporter changed them.
TEST_F(ExportDriver, FloatControlWordIsRestoredOnEveryWayOut) {
    OmStringCell label("T");
    OmPivotTable table(label, nullptr);
    const FloatControl before = readFloatControl();
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "normal return" : "bridge throws");
        seen = Seen();
        seen.disturbFloat = true;
        viewerFactory f(true);
        f.setOutputFormat(OMSDestination::FORMAT_HTML);
        if (way == 1) {
            f.data().fastTables.push_back(&table);
            // A queued fast table with no JVM makes the hand-over throw a const char*;
            // availability is restored at once for the next pass and TearDown.
            kovahost::setJvmAvailable(false);
            EXPECT_THROW(f.Export(), const char*);
            kovahost::setJvmAvailable(true);
            // The request step was not reached.
            EXPECT_EQ(seen.calls, (std::vector<std::string>{"CreateOutputDocument(24)"}));
        } else {
            f.Export();
        }
        ASSERT_TRUE(seen.disturbed);
        EXPECT_TRUE(readFloatControl() == before);
    }
}
#endif

}  // namespace
