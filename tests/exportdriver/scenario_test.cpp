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

namespace {

struct Result {
    int status;
    std::string out;
};

Result vxml(const std::string& args) {
    const std::string cmd = std::string(VX_BINARY_DIR) + "/bin/vxml " + args + " 2>&1";
    Result r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class ExportScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vx_export_scenario_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
    // Runs a scenario whose calls end in the given Export call.
    Result runExport(int format, const std::string& file, const std::string& exportCall) {
        const std::string path = dir_ + "/s.json";
        std::ofstream(path) << "{\"factory\": \"capture\", \"calls\": ["
                            << "{\"op\": \"setOutputFormat\", \"value\": " << format << "},"
                            << "{\"op\": \"setFileName\", \"value\": \"" << file << "\"},"
                            << "{\"op\": \"SetReportTitle\", \"value\": \"R&D Session\"}," << exportCall
                            << "]}";
        return vxml("run " + path + " --log " + dir_ + "/log.txt");
    }
    std::string dir_;
};

TEST_F(ExportScenario, ExportWritesTheFileAndChecksTheError) {
    const std::string html = dir_ + "/out.html";
    Result r = runExport(14, html, "{\"op\": \"Export\", \"expectError\": \"\"}");
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(html);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("<h1 class=\"report-title\">R&amp;D Session</h1>"), std::string::npos)
        << ss.str();

    r = runExport(9, dir_ + "/out.doc",
                  "{\"op\": \"Export\", \"expectError\": \"doc format not supported by this exporter\"}");
    EXPECT_EQ(r.status, 0) << r.out;

    // A different error than expected fails the run, naming both.
    r = runExport(2, dir_ + "/missing/out.html", "{\"op\": \"Export\", \"expectError\": \"\"}");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(
        r.out.find("$.calls[3]: getError() after Export is \"cannot write " + dir_ + "/missing/out.html"),
        std::string::npos)
        << r.out;

    r = runExport(2, html, "{\"op\": \"Export\", \"expectError\": 3}");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("$.calls[3].expectError"), std::string::npos) << r.out;
}

TEST_F(ExportScenario, DemoSessionExportsToHtml) {
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/examples/demo.json");
    nlohmann::json demo = nlohmann::json::parse(in);
    const std::string html = dir_ + "/demo.html";
    demo["calls"].push_back({{"op", "setOutputFormat"}, {"value", 2}});
    demo["calls"].push_back({{"op", "setFileName"}, {"value", html}});
    demo["calls"].push_back({{"op", "Export"}, {"expectError", ""}});
    std::ofstream(dir_ + "/demo.json") << demo.dump();
    Result r = vxml("run " + dir_ + "/demo.json --log " + dir_ + "/log.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream page(html);
    std::stringstream ss;
    ss << page.rdbuf();
    const std::string text = ss.str();
    for (const char* s :
         {"<!DOCTYPE html>", "<p>Household&nbsp;survey&nbsp;2024<br>First&nbsp;wave</p>", "Frequencies",
          "<p>Valid&nbsp;cases:&nbsp;120<br>", "<h2>Descriptives</h2>", "<h3>Age</h3>", "<h2>Income</h2>",
          "first&nbsp;page<br style=\"page-break-before: always\">second&nbsp;page"}) {
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    }
    EXPECT_EQ(text.find("kept&nbsp;out"), std::string::npos);
    EXPECT_EQ(text.find("<h1></h1>"), std::string::npos);
}

}  // namespace
