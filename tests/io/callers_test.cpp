// The table of target kinds through the real writers of the project: the factory's Export (native
// document and HTML page) and the vxml command's output files (`render -o`, `run --channel`).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ChartBase.h"
#include "KovaOutputTypes.h"
#include "common/CommandRun.h"
#include "document/FactoryData.h"
#include "io/TargetCases.h"
#include "viewerFactory.h"

namespace {

using vxtest::readFile;
using vxtest::runCommand;
using vxtest::TempDir;
using vxtest::targetcases::Case;
using vxtest::targetcases::cases;
using vxtest::targetcases::Scene;

const char* const kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<heading xmlns:vtx=\"http://x.example/kova/viewer/viewer-text\" creator-version=\"28000000\">"
    "<label>Frequencies</label>"
    "<container><label>Title</label><vtx:text type=\"title\"><html xmlns=\"http://www.w3.org/1999/xhtml\">"
    "<head><style type=\"text/css\"/></head><body><p>Frequencies</p></body></html></vtx:text></container>"
    "</heading>";

// Exports the one recorded document to `path`; the error the factory reports ("" on success).
std::string exportTo(OMSDestination::DestinationFormat format, const std::string& path) {
    viewerFactory factory(true);
    EXPECT_TRUE(factory.data().sendDocument(kDocument, 0, 0));
    factory.setOutputFormat(format);
    factory.setFileName(path);
    factory.Export();
    return factory.getError();
}

TEST(WriterCallers, ExportToEveryKindOfTarget) {
    kovahost::captureDebugLog(true);
    for (auto format : {OMSDestination::FORMAT_NATIVE, OMSDestination::FORMAT_HTML}) {
        TempDir ref("vxref");
        ASSERT_EQ(exportTo(format, ref.file("out")), "");
        const std::string expected = readFile(ref.file("out"));
        ASSERT_FALSE(expected.empty());
        for (const Case& c : cases()) {
            SCOPED_TRACE(c.name + (format == OMSDestination::FORMAT_HTML ? " (HTML)" : " (native)"));
            Scene scene(c);
            const std::string error = exportTo(format, scene.target());
            scene.check(error.empty(), error, expected);
        }
    }
    kovahost::captureDebugLog(false);
}

TEST(WriterCallers, VxmlOutputFilesToEveryKindOfTarget) {
    const std::string vxml = std::string(VX_BINARY_DIR) + "/bin/vxml";
    const std::string demo = std::string(VX_SOURCE_DIR) + "/examples/demo.json";
    TempDir ref("vxref");
    // A run that sends records to the channel, with the clock pinned so that every run sends the
    // same bytes.
    const std::string sending = ref.write(
        "sending.json",
        "{\"factory\": \"separate\", \"host\": {\"clock\": 1700000000}, \"calls\": ["
        "{\"op\": \"addProcedure\", \"procedure\": {\"name\": \"FREQUENCIES\", \"label\": \"Frequencies\"}},"
        "{\"op\": \"addTextBlock\", \"textBlock\": {\"label\": \"Notes\", \"lines\": [\"a line\"]}},"
        "{\"op\": \"EndProcedure\"}]}");
    const std::string recording = ref.file("demo.rec");
    ASSERT_EQ(runCommand(vxml + " run " + demo + " --recording " + recording + " > /dev/null 2>&1").status,
              0);
    ASSERT_EQ(
        runCommand(vxml + " run " + sending + " --channel " + ref.file("sent") + " > /dev/null 2>&1").status,
        0);
    const std::string channel = readFile(ref.file("sent"));
    ASSERT_FALSE(channel.empty());
    const vxtest::CommandResult page = runCommand(vxml + " render " + recording);
    ASSERT_EQ(page.status, 0);

    struct Writer {
        std::string name, before, after, expected;  // the command is before + target + after
    };
    const Writer writers[] = {
        {"render -o", vxml + " render " + recording + " -o '", "' 2>&1", page.out},
        {"run --channel", vxml + " run " + sending + " --channel '", "' 2>&1", channel},
    };
    for (const Writer& w : writers) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(c.name + " (" + w.name + ")");
            Scene scene(c);
            const vxtest::CommandResult r = runCommand(w.before + scene.target() + w.after);
            // A failure is a usage error (exit status 2) naming the path and the reason.
            if (scene.shouldFail()) {
                EXPECT_EQ(r.status, 2) << r.out;
            }
            scene.check(r.status == 0, r.out, w.expected);
        }
    }
}

}  // namespace
