// Pages kept from before the renderer, the exporter and the host table were
// made to stream: small tables of every shape a big table takes must still
// come out byte for byte the same through vxml run, render, the HTML export
// and the fast-table dump.
#include <gtest/gtest.h>

#include <string>

#include "common/CommandRun.h"

namespace {

using vxtest::TempDir;

const std::string kGolden = std::string(VX_TEST_DATA) + "/render/golden/";

vxtest::CommandResult sh(const std::string& cmd) {
    return vxtest::runCommand(cmd + " 2>&1");
}

std::string vxml() {
    return std::string(VX_BINARY_DIR) + "/bin/vxml";
}

// On a mismatch, the first differing line is easier to read than two pages.
void expectSameText(const std::string& want, const std::string& got, const std::string& what) {
    if (want == got) return;
    std::size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    const std::size_t from = i < 200 ? 0 : i - 200;
    ADD_FAILURE() << what << " differs at byte " << i << " (sizes " << want.size() << " and " << got.size()
                  << ")\nwanted: " << want.substr(from, 400) << "\n   got: " << got.substr(from, 400);
}

class Golden : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string scenario = vxtest::readFile(kGolden + "shapes.json");
        const std::string mark = "@EXPORT@";
        const std::size_t at = scenario.find(mark);
        ASSERT_NE(at, std::string::npos);
        scenario.replace(at, mark.size(), t.file("export.html"));
        t.write("shapes.json", scenario);
        auto r = sh(vxml() + " run " + t.file("shapes.json") + " --recording " + t.file("g.rec"));
        ASSERT_EQ(r.status, 0) << r.out;
    }
    TempDir t;
};

TEST_F(Golden, RenderedPagesAndExportAreUnchanged) {
    struct Case {
        const char* options;
        const char* golden;
    } cases[] = {{"", "shapes.html"}, {"--page-rows 3 --max-rows 5", "shapes-paged.html"}};
    for (const Case& c : cases) {
        auto r = sh(vxml() + " render " + t.file("g.rec") + " " + c.options + " -o " + t.file("page.html"));
        ASSERT_EQ(r.status, 0) << r.out;
        expectSameText(vxtest::readFile(kGolden + c.golden), vxtest::readFile(t.file("page.html")), c.golden);
    }
    expectSameText(vxtest::readFile(kGolden + "shapes-export.html"), vxtest::readFile(t.file("export.html")),
                   "shapes-export.html");
}

TEST_F(Golden, FastTableDumpIsUnchanged) {
    auto r = sh(vxml() + " dump " + t.file("g.rec"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.find("fast table 0:");
    ASSERT_NE(at, std::string::npos) << r.out;
    expectSameText(vxtest::readFile(kGolden + "shapes-dump.txt"), r.out.substr(at), "shapes-dump.txt");
}

// The page budget from the command line: a small budget cuts the first tables and
// leaves the rest out with notes; a budget that is not a number is refused.
TEST_F(Golden, RenderTakesThePageBudget) {
    auto r = sh(vxml() + " render " + t.file("g.rec") + " --max-page-cells 40 -o " + t.file("small.html"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string page = vxtest::readFile(t.file("small.html"));
    EXPECT_NE(page.find("rows; the page has reached its size budget."), std::string::npos);
    EXPECT_NE(page.find("objects left out: the page has reached its size budget (40 table cells"),
              std::string::npos);
    for (const char* bad :
         {"--max-page-cells 0", "--max-page-bytes x", "--max-page-bytes 99999999999999999999"}) {
        r = sh(vxml() + " render " + t.file("g.rec") + " " + bad + " -o " + t.file("bad.html"));
        EXPECT_EQ(r.status, 2) << bad << ": " << r.out;
    }
}

// A table's cells are read packed while the scenario parses; a bad entry still
// names its place.
TEST_F(Golden, PackedCellsNameTheirPlace) {
    std::string scenario = vxtest::readFile(t.file("shapes.json"));
    const std::size_t first = scenario.find("\"cells\": [");
    ASSERT_NE(first, std::string::npos);
    const std::size_t at = scenario.find("\"at\": [", first);
    ASSERT_NE(at, std::string::npos);
    scenario.replace(at, 8, "\"at\": [7, ");
    t.write("bad.json", scenario);
    auto r = sh(vxml() + " run " + t.file("bad.json"));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("$.calls[1].table.cells[0].at: expected 5 indexes, got 6"), std::string::npos)
        << r.out;
}

}  // namespace
