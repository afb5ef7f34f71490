// vxml export-request and vxml response, run as a user runs them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "PathFactory.h"
#include "common/CommandRun.h"

namespace {

// The binary comes from VXML when it is set and not empty, otherwise from bin/vxml under the build
// directory.
std::string vxmlPath() {
    const char* env = std::getenv("VXML");
    return env && *env ? env : std::string(VX_BINARY_DIR) + "/bin/vxml";
}

std::string dataPath(const std::string& name) {
    return std::string(VX_SOURCE_DIR) + "/tests/export/data/" + name;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, and the
// callers' comparisons then report the mismatch.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// status stays -1 unless run copies the command's exit status into it.
struct Result {
    int status = -1;
    std::string out, err;
};

// The shell sends stderr to a fresh temporary file, so err holds only what the tool wrote there
// while out is what runCommand captured; the file is read and removed before returning, whatever
// the exit status.
Result run(const std::string& args) {
    const std::string errFile = FormTempName("vx_cli_err_", ".txt");
    const vxtest::CommandResult c = vxtest::runCommand(vxmlPath() + " " + args + " 2>" + errFile);
    Result r;
    r.status = c.status;
    r.out = c.out;
    r.err = readAll(errFile);
    std::remove(errFile.c_str());
    return r;
}

}  // namespace

// The converted JSON must equal the hand-written XML byte for byte, so any change in spacing,
// order or escaping fails.
TEST(VxmlExport, RequestFromJsonMatchesTheHandWrittenRequest) {
    const Result ok = run("export-request " + dataPath("request.json"));
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, readAll(dataPath("request.expected.xml")));
}

TEST(VxmlExport, ResponsesPrintTheirProperties) {
    Result r = run("response " + dataPath("response-failed.xml"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Properties are found as substrings of the printed JSON, so their order and the members
    // around them do not matter.
    EXPECT_NE(r.out.find("\"success\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"errorCode\": \"pptNotInstalled\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"errorCodeValue\": 10"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"label\": \"Region * Product\""), std::string::npos) << r.out;

    r = run("response " + dataPath("response-ok.xml"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"imageCount\": 4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"imageCountPresent\": true"), std::string::npos) << r.out;

    // A refused response is still described, with the reason; exit status 1.
    r = run("response " + dataPath("response-doctype.xml"));
    // A refused response exits with 1, unlike the 2 that unreadable or malformed input gives in
    // the next test.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"parsed\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("document type declaration"), std::string::npos) << r.out;
}

TEST(VxmlExport, BadInputNamesFileAndPath) {
    // Each case pairs a malformed request with the path-qualified message expected on stderr; the
    // last is truncated JSON, whose message has no path.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {"[1]", "$: expected an object"},
        {"{\"docs\": {}}", "$.docs: unknown member"},
        {"{\"doc\": {\"wideTables\": \"big\"}}",
         "$.doc.wideTables: expected one of \"asis\", \"shrink\", \"wrap\""},
        {"{\"doc\": {\"pageSizeWidth\": {\"unit\": \"mm\", \"text\": \"1\"}}}",
         "$.doc.pageSizeWidth.value: missing"},
        {"{\"doc\": {\"pageSizeWidth\": {\"unit\": \"cm\", \"value\": 1, \"text\": \"1\"}}}",
         "$.doc.pageSizeWidth.unit: expected one of \"inches\", \"mm\""},
        {"{\"pdf\": {\"optionPresent\": \"yes\"}}", "$.pdf.optionPresent: expected true or false"},
        {"{\"text\": {\"rowBorder\": \"ab\"}}", "$.text.rowBorder: expected a string of one byte"},
        {"{\"text\": {\"columnWidth\": {\"width\": -1, \"text\": \"\", \"autoFit\": false}}}",
         "$.text.columnWidth.width: expected a whole number from 0 to 4294967295"},
        {"{\"report\": {\"urls\": [{\"label\": \"x\"}]}}", "$.report.urls[0].url: missing"},
        {"{\"report\": {\"urls\": {}}}", "$.report.urls: expected a list"},
        {"{\"global\": {\"printOption\": 1.5}}", "$.global.printOption: expected a whole number"},
        {"{\"doc\": ", "not valid JSON"},
    };
    // One temporary file is rewritten for every case and removed after the loop.
    const std::string file = FormTempName("vx_spec_", ".json");
    for (const auto& c : cases) {
        // The temporary ofstream is closed at the end of this statement, so the file is complete
        // before vxml reads it.
        std::ofstream(file, std::ios::trunc) << c.json;
        const Result r = run("export-request " + file);
        // Bad input gives exit status 2, nothing on stdout, and a message that starts with the
        // file name and a colon.
        EXPECT_EQ(r.status, 2) << c.json;
        EXPECT_EQ(r.out, "") << c.json;
        EXPECT_NE(r.err.find(file + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.json << " -> " << r.err;
    }
    std::remove(file.c_str());

    // A file that does not exist is also status 2 for both commands, and the message names the
    // path as given.
    Result r = run("export-request /nonexistent/options.json");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("/nonexistent/options.json"), std::string::npos);
    r = run("response /nonexistent/r.xml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("/nonexistent/r.xml"), std::string::npos);
}
