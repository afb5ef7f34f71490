// How tables are laid out in PDF, read back with poppler. examples/layout.json
// holds tables that used to come out badly: wrapped headers and long row
// labels beside large numbers with a footnote, seven columns of large numbers
// (cut into six columns and a lone one), 300 rows, 40 columns under two
// levels of headers, and labels in Chinese, Japanese, Korean, Hebrew and
// Arabic. pdf_layout.py checks the words of the PDF against the scenario:
// each check is a test of its own, so a failure names it. A second export
// puts the same output on pages too narrow for the wide tables upright, and
// is checked for turned pages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/CommandRun.h"

namespace {

using vxtest::runCommand;

const std::string kScenario = std::string(VX_SOURCE_DIR) + "/examples/layout.json";
const std::string kChecker = std::string(VX_SOURCE_DIR) + "/tests/export/pdf_layout.py";

std::string vxml() {
    const char* env = std::getenv("VXML");
    return env && *env ? env : std::string(VX_BINARY_DIR) + "/bin/vxml";
}

bool havePoppler() {
    return runCommand("command -v pdftotext >/dev/null 2>&1 && command -v pdfinfo >/dev/null 2>&1").status == 0;
}

// A scenario played and its recording exported to PDF in dir: the scenario
// file's path, the PDF's, the export's response and what it printed on
// standard error, and the first failure ("" when none).
struct PdfOf {
    std::string scenario, pdf, response, stderrText, error;
};
PdfOf exportToPdf(const vxtest::TempDir& dir, const std::string& name, const std::string& scenarioPath) {
    PdfOf out;
    out.scenario = scenarioPath;
    const std::string rec = dir.file(name + ".vxr");
    out.pdf = dir.file(name + ".pdf");
    auto r = runCommand(vxml() + " run '" + scenarioPath + "' --recording '" + rec + "' 2>&1");
    if (r.status != 0) {
        out.error = "vxml run: " + r.out;
        return out;
    }
    const std::string spec = dir.write(name + ".spec.json",
                                       "{\"pdf\": {\"optionPresent\": true, \"documentFile\": \"" + out.pdf + "\"}}");
    r = runCommand(vxml() + " export '" + rec + "' '" + spec + "' 2>'" + dir.file(name + ".err") + "'");
    out.response = r.out;
    out.stderrText = vxtest::readFile(dir.file(name + ".err"));
    if (r.status != 0) out.error = "vxml export: " + r.out + out.stderrText;
    return out;
}
PdfOf exportToPdf(const vxtest::TempDir& dir, const std::string& name, const nlohmann::json& scenario) {
    return exportToPdf(dir, name, dir.write(name + ".json", scenario.dump()));
}

// The scenario run once, exported once, read back once for all the checks.
struct Exported {
    vxtest::TempDir dir{"vx_pdflayout"};
    std::string error, pdf, info;
    nlohmann::json checks;
    std::string warnings;  // what vxml export printed on standard error

    Exported() {
        const PdfOf made = exportToPdf(dir, "layout", kScenario);
        pdf = made.pdf;
        warnings = made.stderrText;
        if (!made.error.empty()) {
            error = made.error;
            return;
        }
        vxtest::CommandResult r;
        info = runCommand("pdfinfo -f 1 -l 100 '" + pdf + "'").out;
        r = runCommand("/usr/bin/python3 '" + kChecker + "' '" + pdf + "' '" + kScenario + "' 2>&1");
        checks = nlohmann::json::parse(r.out, nullptr, false);
        if (r.status != 0 || checks.is_discarded()) error = "pdf_layout.py: " + r.out;
    }
};

const Exported& exported() {
    static Exported e;
    return e;
}

class PdfLayout : public ::testing::TestWithParam<const char*> {};

TEST_P(PdfLayout, Holds) {
    if (!havePoppler()) GTEST_SKIP() << "no poppler";
    const Exported& e = exported();
    ASSERT_TRUE(e.error.empty()) << e.error;
    ASSERT_TRUE(e.checks.contains(GetParam())) << e.checks.dump(1);
    const auto& c = e.checks[GetParam()];
    EXPECT_TRUE(c["ok"].get<bool>()) << c["detail"].get<std::string>();
}

INSTANTIATE_TEST_SUITE_P(Tables, PdfLayout,
                         ::testing::Values("inside_page", "no_overlap", "numbers_whole", "no_false_hyphen",
                                           "headers_present", "notes_below", "no_lone_block", "decimal_aligned"),
                         [](const auto& info) { return std::string(info.param); });

// The 40 columns do not fit a Letter page upright even in the smallest type:
// they go into blocks cut between the years, each year whole; the seven
// columns of large numbers fit upright in a smaller type.
TEST(PdfLayoutPlan, WideTablesAreCutBetweenGroupsAndFittedInSmallerType) {
    if (!havePoppler()) GTEST_SKIP() << "no poppler";
    const Exported& e = exported();
    ASSERT_TRUE(e.error.empty()) << e.error;
    const std::string text = runCommand("pdftotext -layout '" + e.pdf + "' -").out;
    for (const char* block : {"(columns 1\xE2\x80\x93" "10 of 40)", "(columns 11\xE2\x80\x93" "20 of 40)",
                              "(columns 21\xE2\x80\x93" "30 of 40)", "(columns 31\xE2\x80\x93" "40 of 40)"})
        EXPECT_NE(text.find(block), std::string::npos) << block;
    EXPECT_EQ(text.find("of 7)"), std::string::npos) << "the seven columns were cut into blocks";
    // Korean labels are drawn with a font that has Hangul: nothing is reported missing.
    EXPECT_EQ(e.warnings.find("no installed font has"), std::string::npos) << e.warnings;
}

// A table too wide for an upright page but not for a turned one goes on
// turned pages, and the page after it stands upright again.
TEST(PdfLayoutPlan, TableWiderThanAnUprightPageTurnsItsPages) {
    if (!havePoppler()) GTEST_SKIP() << "no poppler";
    const Exported& e = exported();
    ASSERT_TRUE(e.error.empty()) << e.error;
    // Letter is 612 x 792: every page of this output is upright, since each
    // table fits upright (in blocks or a smaller type); the turned case is
    // checked with a table of 10 columns of large numbers.
    EXPECT_EQ(e.info.find("792 x 612"), std::string::npos) << e.info;
    vxtest::TempDir dir{"vx_pdfturn"};
    nlohmann::json scenario = nlohmann::json::parse(vxtest::readFile(kScenario));
    nlohmann::json calls = nlohmann::json::array();
    for (auto& call : scenario["calls"]) {
        if (call.value("op", "") != "addPivotTable" || call["table"].value("label", "") != "Totals") continue;
        auto& t = call["table"];
        // Three more columns: the first three again under other names.
        auto& cats = t["dimensions"][1]["categories"];
        const int n = static_cast<int>(cats.size());
        for (int i = 0; i < 3; ++i)
            cats.push_back({{"label", cats[i]["label"].get<std::string>() + " (prior year)"}, {"key", n + i}});
        nlohmann::json cells = t["cells"];
        for (auto c : cells) {
            if (c["at"][1].get<int>() >= 3) continue;
            c["at"][1] = c["at"][1].get<int>() + n;
            t["cells"].push_back(c);
        }
        calls.push_back({{"op", "addProcedure"}, {"procedure", {{"name", "T"}, {"label", "Turned"}}}});
        calls.push_back(call);
        calls.push_back({{"op", "EndProcedure"}});
        calls.push_back({{"op", "addProcedure"}, {"procedure", {{"name", "A"}, {"label", "After"}}}});
        calls.push_back({{"op", "addTextBlock"}, {"textBlock", {{"label", "Note"}, {"lines", {"Upright again."}}}}});
        calls.push_back({{"op", "EndProcedure"}});
    }
    ASSERT_FALSE(calls.empty());
    scenario["calls"] = calls;
    const PdfOf made = exportToPdf(dir, "turned", scenario);
    ASSERT_TRUE(made.error.empty()) << made.error;
    const std::string &pdf = made.pdf, &file = made.scenario;
    const std::string info = runCommand("pdfinfo -f 1 -l 10 '" + pdf + "'").out;
    EXPECT_NE(info.find("Page    1 size:  792 x 612"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    2 size:  612 x 792"), std::string::npos) << info;
    const std::string text = runCommand("pdftotext -layout '" + pdf + "' -").out;
    EXPECT_EQ(text.find("(columns"), std::string::npos) << "the turned table was cut into blocks";
    const std::string checks = runCommand("/usr/bin/python3 '" + kChecker + "' '" + pdf + "' '" + file + "'").out;
    nlohmann::json j = nlohmann::json::parse(checks, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << checks;
    for (const char* c : {"inside_page", "no_overlap", "numbers_whole", "decimal_aligned"})
        EXPECT_TRUE(j[c]["ok"].get<bool>()) << c << ": " << j[c]["detail"].get<std::string>();
}

}  // namespace

namespace {

// Text that no installed font can draw (a private-use character) is named in
// the response and on vxml export's standard error, once per text; text that
// a font has is not.
TEST(PdfGlyphs, TextWithoutGlyphsIsNamed) {
    vxtest::TempDir dir{"vx_pdfglyphs"};
    const nlohmann::json scenario = {
        {"factory", "capture"},
        {"calls",
         {{{"op", "addProcedure"}, {"procedure", {{"name", "G"}, {"label", "Glyphs"}}}},
          {{"op", "addTextBlock"}, {"textBlock", {{"label", "Boxes"}, {"lines", {"before\xEE\x80\x80" "after"}}}}},
          {{"op", "addTextBlock"}, {"textBlock", {{"label", "Hangul"}, {"lines", {"\xEC\x84\x9C\xEC\x9A\xB8"}}}}},
          {{"op", "EndProcedure"}}}}};
    const PdfOf made = exportToPdf(dir, "g", scenario);
    ASSERT_TRUE(made.error.empty()) << made.error;
    const vxtest::CommandResult r{0, made.response};
    EXPECT_NE(r.out.find("label=\"Boxes\" warningCode=\"missingGlyphs\" text=\"before\xEE\x80\x80" "after\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("label=\"Hangul\""), std::string::npos) << r.out;
    const std::string& err = made.stderrText;
    EXPECT_NE(err.find("Boxes: text drawn with characters no installed font has: \"before\xEE\x80\x80" "after\""),
              std::string::npos)
        << err;
}

}  // namespace

namespace {

// The edge labels of a node's children are wider than the children's boxes:
// each stands over its own child, and no word of the tree overlaps another.
TEST(PdfTrees, EdgeLabelsDoNotOverlap) {
    if (!havePoppler()) GTEST_SKIP() << "no poppler";
    vxtest::TempDir dir{"vx_pdftree"};
    const std::string xml =
        "<treeModel><node label=\"All\"><line>n = 400</line>"
        "<node label=\"A\" split=\"household income &lt;= 40,000\"><line>n = 150</line></node>"
        "<node label=\"B\" split=\"household income &gt; 40,000\"><line>n = 250</line></node>"
        "<node label=\"C\" split=\"income missing or refused\"><line>n = 3</line></node></node></treeModel>";
    const nlohmann::json scenario = {
        {"factory", "capture"},
        {"calls",
         {{{"op", "addProcedure"}, {"procedure", {{"name", "TREE"}, {"label", "Tree"}}}},
          {{"op", "addAnswerTree"}, {"tree", {{"label", "Splits"}, {"displayXML", "<treeDisplay/>"}, {"xml", xml}}}},
          {{"op", "EndProcedure"}}}}};
    const PdfOf made = exportToPdf(dir, "t", scenario);
    ASSERT_TRUE(made.error.empty()) << made.error;
    const std::string &pdf = made.pdf, &file = made.scenario;
    const std::string text = runCommand("pdftotext '" + pdf + "' -").out;
    ASSERT_NE(text.find("refused"), std::string::npos) << text;
    nlohmann::json j = nlohmann::json::parse(
        runCommand("/usr/bin/python3 '" + kChecker + "' '" + pdf + "' '" + file + "'").out, nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_TRUE(j["no_overlap"]["ok"].get<bool>()) << j["no_overlap"]["detail"].get<std::string>();
}

}  // namespace
