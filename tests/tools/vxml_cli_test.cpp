// End-to-end: the vxml binary on scenario files, recordings and bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Recording.h"
#include "common/CommandRun.h"

namespace {

using Result = vxtest::CommandResult;
using vxtest::TempDir;

// Path of the built vxml binary, taken from the VX_BINARY_DIR macro rather than searched for on
// PATH.
std::string vxmlPath() {
    return std::string(VX_BINARY_DIR) + "/bin/vxml";
}

Result run(const std::string& args) {
    // Stderr is merged into stdout so that error messages can be searched for in the result's out
    // text alongside normal output.
    return vxtest::runCommand(vxmlPath() + " " + args + " 2>&1");
}

// Used to check that a rejected run created no output files.
bool exists(const std::string& p) {
    return access(p.c_str(), F_OK) == 0;
}

TEST(VxmlCli, DemoRunsAndItsRecordingDumps) {
    TempDir t;
    std::string rec = t.file("r.bin");
    // Runs the demo scenario, writing its recording and log into the temporary directory; the
    // dumps below read that recording back.
    Result r = run("run " + std::string(VX_SOURCE_DIR) + "/examples/demo.json --recording " + rec +
                   " --log " + t.file("log.txt"));
    ASSERT_EQ(r.status, 0) << r.out;
    Result d = run("dump " + rec);
    ASSERT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find("encoding \"UTF-8\""), std::string::npos) << d.out;
    // The plain dump names each record's type and length; the expected text is compared exactly as
    // it stands.
    EXPECT_NE(d.out.find("record type 5 (version) length 8: \"28000000\""), std::string::npos) << d.out;
    // With --json, the dump's output starts with the encoding member, so the match is against the
    // object's opening.
    Result j = run("dump --json " + rec);
    ASSERT_EQ(j.status, 0) << j.out;
    EXPECT_NE(j.out.find("{\"encoding\":\"UTF-8\""), std::string::npos) << j.out;
}

TEST(VxmlCli, BadScenariosStopWithPathAndWriteNothing) {
    TempDir t;
    // Each case pairs a bad scenario with a fragment of the expected message; messages give a JSON
    // path rooted at $, down to an index or member.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"{ not json", "not JSON"},
        {"[]", "$: expected an object"},
        {"{\"calls\": 3}", "$.calls: expected a list of calls, got number"},
        {"{\"calls\": [{\"op\": \"SetChartSize\", \"value\": \"big\"}]}",
         "$.calls[0].value: expected a number"},
        {"{\"calls\": [{\"op\": \"noSuchOp\"}]}", "$.calls[0].op: unknown operation 'noSuchOp'"},
        {"{\"factory\": \"other\", \"calls\": []}", "$.factory: expected"},
        {"{\"host\": {\"clock\": \"now\"}, \"calls\": []}", "$.host.clock: expected a number"},
        {"{\"host\": {\"bogus\": 1}, \"calls\": []}", "$.host.bogus: unknown member"},
        {"{\"calls\": [{\"op\": \"SetChartSize\", \"value\": 2}, {\"op\": \"GetData\"}]}",
         "$.calls[1].path: expected a value"},
    };
    for (const auto& c : cases) {
        // The same file names are reused in every round, which works only because no case ever
        // creates r.bin or c.bin.
        std::string s = t.write("s.json", c.text);
        std::string rec = t.file("r.bin"), chan = t.file("c.bin");
        Result r = run("run " + s + " --recording " + rec + " --channel " + chan);
        // Status 2 marks rejected input, as it does for a missing dump file and an unknown command
        // below.
        EXPECT_EQ(r.status, 2) << c.text << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.text << "\n" << r.out;
        EXPECT_NE(r.out.find(s), std::string::npos) << "message names the file: " << r.out;
        // Validation must finish before any output is opened, so neither the recording nor the
        // channel file may exist afterwards.
        EXPECT_FALSE(exists(rec)) << c.text;
        EXPECT_FALSE(exists(chan)) << c.text;
    }
}

TEST(VxmlCli, DumpReportsWhereACorruptFileBreaks) {
    TempDir t;
    std::string rec = t.file("r.bin");
    ASSERT_EQ(run("run " + std::string(VX_SOURCE_DIR) + "/examples/demo.json --recording " + rec + " --log " +
                  t.file("log"))
                  .status,
              0);
    // Reads the whole recording as raw bytes so that every prefix of it can be tried.
    std::ifstream in(rec, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    // Every truncation is either a shorter valid file or a clean error naming
    // the offset, never a crash: checked in-process for every length, and
    // through the binary for a spread of lengths.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        try {
            // Each prefix either decodes or throws DecodeError; the reported offset must lie
            // within the prefix, so for n = 0 it can only be 0.
            vxml::decodeRecording(bytes.substr(0, n));
        } catch (const vxml::DecodeError& e) {
            EXPECT_LE(e.offset, n) << n;
        }
    }
    // The step is 1 + size/16: for a 100-byte file it is 7, trying 0, 7, …, 98, which is 15
    // lengths.
    for (std::size_t n = 0; n < bytes.size(); n += 1 + bytes.size() / 16) {
        std::ofstream(t.file("cut.bin"), std::ios::binary) << bytes.substr(0, n);
        Result r = run("dump " + t.file("cut.bin"));
        // Any other status, such as one from a signal, counts as a crash.
        EXPECT_TRUE(r.status == 0 || r.status == 2) << n << ": " << r.out;
        if (r.status == 2) {
            EXPECT_NE(r.out.find("at byte"), std::string::npos) << n << ": " << r.out;
        }
    }
    // A missing file is rejected input too, with its own message.
    Result missing = run("dump " + t.file("nope.bin"));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.out.find("cannot open"), std::string::npos);
}

TEST(VxmlCli, HelpForEveryCommand) {
    Result all = run("--help");
    ASSERT_EQ(all.status, 0);
    // The top-level help must name each command, and each command's own help must include its
    // usage line.
    for (const char* cmd : {"run", "dump"}) {
        EXPECT_NE(all.out.find(cmd), std::string::npos);
        Result h = run(std::string(cmd) + " --help");
        EXPECT_EQ(h.status, 0);
        EXPECT_NE(h.out.find(std::string("usage: vxml ") + cmd), std::string::npos) << h.out;
    }
    EXPECT_EQ(run("frobnicate").status, 2);
}

}  // namespace

namespace {
// With a dump directory, each table's data goes out with a CSV copy (taking
// the number before the table XML), and the table XML embeds its data in
// place of its user source.
TEST(VxmlCli, DumpDirectoryGetsCsvAndEmbeddedSource) {
    TempDir t;
    std::string dir = t.file("dumps");
    // The dump directory is created before the run.
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    Result r = run("run " + std::string(VX_SOURCE_DIR) + "/examples/crosstab.json --recording " +
                   t.file("r.bin") + " --dump-dir " + dir + " --log " + t.file("log"));
    ASSERT_EQ(r.status, 0) << r.out;
    // A file that cannot be opened yields an empty string, so the emptiness checks below also
    // catch files that were never written.
    auto slurp = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    // Dump files are numbered in the order they are written: 001 is the CSV written just before
    // table XML 002, and 000 comes before both.
    std::string csv = slurp(dir + "/001_CROSSTABS_Warnings.csv");
    std::string xml = slurp(dir + "/002_CROSSTABS_Warnings.xml");
    ASSERT_FALSE(csv.empty()) << "001 is the CSV copy of the first table's data";
    // An rfind at position 0 checks that the CSV begins with "cell,".
    EXPECT_EQ(csv.rfind("cell,", 0), 0u) << csv;
    EXPECT_NE(csv.find('\n'), std::string::npos) << "a names line and rows";
    EXPECT_NE(xml.find("<embeddedSource"), std::string::npos) << xml.substr(0, 400);
    EXPECT_EQ(xml.find("<userSource"), std::string::npos) << "the user source is replaced";
    EXPECT_FALSE(slurp(dir + "/000_CROSSTABS.xml").empty());
}
}  // namespace
