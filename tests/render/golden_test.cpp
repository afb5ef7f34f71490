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

}  // namespace
