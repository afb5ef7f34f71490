// The scenario call Export, through the vxml binary.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/CommandRun.h"

namespace {

using Result = vxtest::CommandResult;

// Runs the vxml binary from the build tree with the given arguments, folding stderr into stdout so
// that failure messages end up in the captured output the assertions print.
Result vxml(const std::string& args) {
    return vxtest::runCommand(std::string(VX_BINARY_DIR) + "/bin/vxml " + args + " 2>&1");
}

class ExportScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vx_export_scenario_XXXXXX";
        // mkdtemp rewrites the XXXXXX in tmpl in place, so after it succeeds tmpl holds the new
        // folder's path; if it fails, SetUp stops the test before dir_ is set.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Removes the whole per-test folder; the single quotes keep the shell from splitting the path.
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
    // Runs a scenario whose calls end in the given Export call.
    Result runExport(int format, const std::string& file, const std::string& exportCall) {
        const std::string path = dir_ + "/s.json";
        // The scenario is built as raw JSON text, with file inserted unescaped, so a file name
        // must not contain quotes or backslashes; the Export call is the fourth entry, which is
        // why messages below name $.calls[3].
        std::ofstream(path) << "{\"factory\": \"capture\", \"calls\": ["
                            << "{\"op\": \"setOutputFormat\", \"value\": " << format << "},"
                            << "{\"op\": \"setFileName\", \"value\": \"" << file << "\"},"
                            << "{\"op\": \"SetReportTitle\", \"value\": \"R&D Session\"}," << exportCall
                            << "]}";
        // Every call rewrites the same s.json and log, so each run sees only its own scenario.
        return vxml("run " + path + " --log " + dir_ + "/log.txt");
    }
    std::string dir_;
};

TEST_F(ExportScenario, ExportWritesTheFileAndChecksTheError) {
    const std::string html = dir_ + "/out.html";
    // With format 14 the export must succeed and the page must carry the title with its ampersand
    // escaped as &amp;.
    Result r = runExport(14, html, "{\"op\": \"Export\", \"expectError\": \"\"}");
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(html);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("<h1 class=\"report-title\">R&amp;D Session</h1>"), std::string::npos)
        << ss.str();

    r = runExport(3, dir_ + "/out.doc",
                  "{\"op\": \"Export\", \"expectError\": \"only the native output document can be written "
                  "without a request\"}");
    // The expected error text matches the one Export reports, so the run counts as passing and
    // exits 0.
    EXPECT_EQ(r.status, 0) << r.out;

    // A different error than expected fails the run, naming both.
    r = runExport(2, dir_ + "/missing/out.html", "{\"op\": \"Export\", \"expectError\": \"\"}");
    // A mismatch between the expected and actual error ends the run with status 1, and the message
    // quotes the call's path and the actual getError() text.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(
        r.out.find("$.calls[3]: getError() after Export is \"cannot write " + dir_ + "/missing/out.html"),
        std::string::npos)
        << r.out;

    r = runExport(2, html, "{\"op\": \"Export\", \"expectError\": 3}");
    // A non-string expectError is refused as a bad scenario with status 2, naming the field's JSON
    // path.
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("$.calls[3].expectError"), std::string::npos) << r.out;
}

TEST_F(ExportScenario, DemoSessionExportsToHtml) {
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/examples/demo.json");
    nlohmann::json demo = nlohmann::json::parse(in);
    const std::string html = dir_ + "/demo.html";
    // The demo ends by exporting to HTML and then to a workbook; here both files go to the
    // test's folder and must succeed.
    nlohmann::json& calls = demo["calls"];
    // The last six calls must form two triples of setOutputFormat, setFileName and Export.
    ASSERT_GE(calls.size(), 6u);
    const std::size_t n = calls.size();
    // With 20 calls the triples start at 14 and 17; setting expectError to empty makes both
    // exports required to succeed.
    for (std::size_t k : {n - 6, n - 3}) {
        ASSERT_EQ(calls[k]["op"], "setOutputFormat");
        ASSERT_EQ(calls[k + 1]["op"], "setFileName");
        ASSERT_EQ(calls[k + 2]["op"], "Export");
        calls[k + 2]["expectError"] = "";
    }
    EXPECT_EQ(calls[n - 6]["value"], 2);
    EXPECT_EQ(calls[n - 3]["value"], 12);
    // Offsets n-5 and n-2 are the setFileName calls of the two triples, redirected into the test
    // folder.
    calls[n - 5]["value"] = html;
    calls[n - 2]["value"] = dir_ + "/demo.xlsx";
    std::ofstream(dir_ + "/demo.json") << demo.dump();
    Result r = vxml("run " + dir_ + "/demo.json --log " + dir_ + "/log.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream page(html);
    std::stringstream ss;
    ss << page.rdbuf();
    const std::string text = ss.str();
    // The page the renderer makes: outline, texts and the table with its formats and footnotes.
    for (const char* s :
         {"<!DOCTYPE html>", "<title>Frequencies</title>", "<nav aria-label=\"Outline\">",
          "Household\xC2\xA0survey\xC2\xA0"
          "2024\nFirst\xC2\xA0wave",
          "Valid\xC2\xA0"
          "cases:",
          "<h2>Frequencies</h2>", "<h2>Descriptives</h2>", "<h3>Age</h3>", "<h2>Income</h2>",
          "first\xC2\xA0page<br class=\"page-break\" style=\"page-break-before:always\">second",
          "<caption>Income by Region<sup class=\"ref\">b</sup></caption>", "<th id=\"",
          // numbers split at their decimal points, so that a column's points line up
          "$52,310<span class=\"fr\" style=\"width:6ch\">.50<sup class=\"ref\">a</sup></span>",
          "$47,125<span class=\"fr\" style=\"width:6ch\">.25<sup class=\"marker\">*</sup></span>",
          ">40<span class=\"fr\" style=\"width:4ch\">.0%</span>", "01-MAR-2024",
          "Incomes in US dollars, weighted.",
          "<sup class=\"ref\">a</sup> Median of reported household income.",
          "<sup class=\"ref\">b</sup> Survey wave 1, March 2024."}) {
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    }
    // The text "kept out" must not reach the page, and no empty top heading may be written.
    EXPECT_EQ(text.find("kept\xC2\xA0out"), std::string::npos);
    EXPECT_EQ(text.find("<h1></h1>"), std::string::npos);
}

// Fast tables never reach the message stream: the driver hands them to the
// exporter, whose page lays them out from the table objects.
TEST_F(ExportScenario, CrosstabExportCarriesTheFastTables) {
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/examples/crosstab.json");
    nlohmann::json scenario = nlohmann::json::parse(in);
    const std::string html = dir_ + "/crosstab.html";
    // Appends an HTML export after the crosstab scenario's own calls, expecting no error.
    scenario["calls"].push_back({{"op", "setOutputFormat"}, {"value", 2}});
    scenario["calls"].push_back({{"op", "setFileName"}, {"value", html}});
    scenario["calls"].push_back({{"op", "Export"}, {"expectError", ""}});
    std::ofstream(dir_ + "/crosstab.json") << scenario.dump();
    Result r = vxml("run " + dir_ + "/crosstab.json --log " + dir_ + "/log.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream page(html);
    std::stringstream ss;
    ss << page.rdbuf();
    const std::string text = ss.str();
    std::size_t at = 0;
    for (const char* s : {"<caption>Case Processing Summary</caption>", ">Valid</th>", ">73</td>",
                          ">97<span class=\"fr\" style=\"width:4ch\">.3%</span></td>", ">Missing</th>",
                          ">2<span class=\"fr\" style=\"width:4ch\">.7%</span></td>"}) {
        // Each string is searched from where the previous one was found, so the checks also prove
        // the order: summary caption, Valid row with its count and percent, then Missing.
        std::size_t i = text.find(s, at);
        ASSERT_NE(i, std::string::npos) << s << "\n" << text;
        at = i;
    }
    // The page must not contain the text "fast table is missing".
    EXPECT_EQ(text.find("fast table is missing"), std::string::npos);
}

}  // namespace
