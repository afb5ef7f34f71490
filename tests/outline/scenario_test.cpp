// End to end: scenario files run by the vxml binary, the recording decoded
// and its documents checked; bad calls stop the run with a clear message.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "OutlineTest.h"
#include "common/CommandRun.h"

using namespace outline_test;

namespace {

using Outcome = vxtest::CommandResult;
using vxtest::readFile;

// Runs the binary named by the VXML environment variable when it is set and not empty, otherwise
// the built vxml. Stderr is appended to stdout so that error messages land in `out` next to normal
// output.
Outcome vxml(const std::string& args) {
    const char* bin = std::getenv("VXML");
    return vxtest::runCommand(std::string(bin && *bin ? bin : VX_BINARY_DIR "/bin/vxml") + " " + args +
                              " 2>&1");
}

// Each test gets a fresh temporary directory, and TearDown removes it, so recordings and logs from
// one test never reach another.
class Scenario : public OutlineTest {
  protected:
    void SetUp() override {
        OutlineTest::SetUp();
        char tmpl[] = "/tmp/vxscenXXXXXX";
        // mkdtemp replaces the trailing XXXXXX in `tmpl` itself, and the resulting path is copied
        // into `dir_` before `tmpl` goes out of scope.
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        std::system(("rm -rf " + dir_).c_str());
        OutlineTest::TearDown();
    }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// Walks every vtx:text element in document order and returns the first whose type attribute equals
// `type`, or nullptr when none does.
xercesc::DOMElement* firstText(const Parsed& p, const char* type) {
    xercesc::DOMNodeList* list = p.doc()->getElementsByTagName(u"vtx:text");
    for (XMLSize_t i = 0; i < list->getLength(); ++i) {
        auto* e = static_cast<xercesc::DOMElement*>(list->item(i));
        if (attr(e, "type") == type) return e;
    }
    return nullptr;
}

TEST_F(Scenario, DemoRecording) {
    Outcome r = vxml("run " VX_SOURCE_DIR "/examples/demo.json --recording " + file("r.bin") + " --log " +
                     file("log"));
    ASSERT_EQ(r.status, 0) << r.out;
    // A record's `type` tells its kind; the test reads `text` from type 73 and `data` from type 68
    // payloads.
    vxml::Recording rec = vxml::decodeRecording(readFile(file("r.bin")));
    std::vector<int> types;
    for (const auto& m : rec.records) types.push_back(m.type);
    // Start, version, a log line, page setup, the page title, FREQUENCIES and
    // its held log line, then DESCRIPTIVES with its held line, CROSSTABS with
    // its table's data and description, and a last line.
    EXPECT_EQ(types, (std::vector<int>{59, 5, 73, 68, 68, 68, 73, 59, 68, 73, 59, 68, 69, 70, 73}));
    // Type 73 records carry the log lines, so these four are the four 73 entries in the type list
    // above.
    std::vector<std::string> logs;
    for (const auto& m : rec.records)
        if (m.type == 73) logs.push_back(m.text);
    EXPECT_EQ(logs, (std::vector<std::string>{"GET FILE='survey.sav'.", "FREQUENCIES VARIABLES=age income.",
                                              "DESCRIPTIVES done.", "Session ends."}));

    // The five type 68 payloads are the XML documents, one for each 68 in the expected type list.
    std::vector<std::string> docs;
    for (const auto& p : rec.payloads)
        if (p.type == 68) docs.push_back(p.data);
    ASSERT_EQ(docs.size(), 5u);
    // The ASSERT stops at the first document that fails to parse and prints its text beside the
    // parser's error.
    std::vector<std::unique_ptr<Parsed>> parsed;
    for (const auto& d : docs) {
        parsed.push_back(std::make_unique<Parsed>(d));
        ASSERT_TRUE(parsed.back()->ok()) << parsed.back()->error() << "\n" << d;
    }
    // In shape(), a tag's children go in brackets and a label's text in parentheses, so label() is
    // an empty label.
    EXPECT_EQ(shape(parsed[0]->root()), "heading[vps:pageSetup[vps:pageHeader,vps:pageFooter],label()]");
    EXPECT_EQ(shape(parsed[1]->root()),
              "heading[label(Output),label(Output),container[label(Page Title),vtx:text]]");
    // paragraph() gives text runs split by "<br>" and "<page>" markers, and spaces come back as
    // &nbsp;.
    EXPECT_EQ(paragraph(firstText(*parsed[1], "page-title")),
              (std::vector<std::string>{"Household&nbsp;survey&nbsp;2024", "<br>", "First&nbsp;wave"}));
    EXPECT_EQ(shape(parsed[2]->root()), "heading[label(),container[label(Notes),vtx:text]]");
    // The tab in the second line survives as is, while each space becomes &nbsp;.
    EXPECT_EQ(paragraph(firstText(*parsed[2], "text")),
              (std::vector<std::string>{"Valid&nbsp;cases:&nbsp;120", "<br>", "Missing\tcases:&nbsp;3"}));
    // The selector kept Warnings out; setLevel(1) put Income under the root.
    EXPECT_EQ(shape(parsed[3]->root()),
              "heading[label(Frequencies),"
              "heading[label(Descriptives),container[label(Title),vtx:text],"
              "heading[label(Age),container[label(Title),vtx:text],container[label(Summary),vtx:text]]],"
              "heading[label(Income),container[label(Title)]]]");
    // The form feed inside the notes becomes a "<page>" marker between the two page texts.
    EXPECT_EQ(paragraph(firstText(*parsed[3], "text")),
              (std::vector<std::string>{"+----+----+", "<br>", "|mean&nbsp;|&nbsp;41.5|", "<br>",
                                        "first&nbsp;page", "<page>", "second&nbsp;page"}));
    // The exclusion message names the command, an empty middle field, and the object's label, in
    // the same form as isExcluded's arguments in the selection tests.
    const std::string log = readFile(file("log"));
    EXPECT_NE(log.find("Excluding: DESCRIPTIVES, , Warnings"), std::string::npos) << log;
}

TEST_F(Scenario, BadCallsStopTheRun) {
    // Each case wraps a single call in a scenario, so every expected path begins at $.calls[0].
    const struct {
        const char* call;
        const char* message;
    } cases[] = {
        {R"({"op": "addProcedure"})", "$.calls[0].procedure: expected a value"},
        {R"({"op": "addHeading", "heading": {"label": "H", "titleFlag": "yes"}})",
         "$.calls[0].heading.titleFlag"},
        {R"({"op": "addTextBlock", "textBlock": {"lines": "one"}})", "$.calls[0].textBlock.lines"},
        {R"({"op": "SetPageTitle", "second": "s"})", "$.calls[0].title: expected a value"},
        {R"({"op": "setLevel", "level": 1.5})", "$.calls[0].level: expected a whole number"},
        {R"({"op": "setLast", "value": 1})", "$.calls[0].value: expected true or false"},
        {R"({"op": "EndProcedure", "now": true})", "$.calls[0].now: unknown member"},
        {R"({"op": "addSelector", "selector": {"instances": "first"}})", "$.calls[0].selector.instances"},
        {R"({"op": "removeOMSTag"})", "$.calls[0].tag: expected a value"},
        {R"({"op": "LogLine", "line": 3})", "$.calls[0].line: expected a string"},
        {R"({"op": "FlushLog", "x": 0})", "$.calls[0].x: unknown member"},
    };
    for (const auto& c : cases) {
        // The temporary ofstream is destroyed at the end of this statement, which flushes and
        // closes the file before vxml reads it.
        std::ofstream(file("s.json")) << "{\"calls\": [" << c.call << "]}";
        Outcome r = vxml("run " + file("s.json") + " --recording " + file("bad.bin"));
        EXPECT_EQ(r.status, 2) << c.call << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.call << "\n" << r.out;
        // A bad call must stop the run before any recording is written, so the file must not exist
        // afterwards.
        EXPECT_FALSE(std::ifstream(file("bad.bin")).good()) << c.call;
    }
}

}  // namespace
