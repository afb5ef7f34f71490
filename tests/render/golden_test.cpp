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

// Plain number entries are packed as short records while the scenario
// parses: members in another order, other number forms and a member too many
// must give the same table or the same message as any other entry.
TEST(PackedCells, PlainNumbersKeepTheTableAndTheChecks) {
    TempDir t;
    const std::string head =
        R"({"host": {"clock": 1709769600.0, "timeZone": "UTC", "localeName": "en_US.UTF-8"},
 "factory": "capture", "calls": [{"op": "addProcedure", "procedure": {"name": "P", "label": "P"}},
 {"op": "addPivotTable", "table": {"label": "T", "tableId": 5, "fastTable": true, "rows": [0], "columns": [1],
 "dimensions": [{"label": "R", "categories": [{"label": "a", "key": 0}, {"label": "b", "key": 1}]},
                {"label": "C", "categories": [{"label": "x", "key": 0}, {"label": "y", "key": 1}]}],
 "cells": [)";
    const std::string tail = R"(, {"at": [1, 1], "cell": "text"}]}}, {"op": "EndProcedure"}]})";
    auto dumpOf = [&](const std::string& entry, std::string& error) {
        t.write("p.json", head + entry + tail);
        auto r = sh(vxml() + " run " + t.file("p.json") + " --recording " + t.file("p.rec"));
        if (r.status != 0) {
            error = r.out;
            return std::string();
        }
        r = sh(vxml() + " dump " + t.file("p.rec"));
        return r.out.substr(r.out.find("fast table 0:"));
    };
    std::string error;
    const std::string want = dumpOf(
        R"({"at": [0, 1], "cell": {"kind": "number", "value": -7, "format": {"type": 5, "width": 6, "decimals": 0}}})",
        error);
    ASSERT_NE(want.find("\"value\": -7.0"), std::string::npos) << want << error;
    // One line per table with --json: the cell as JSON's compact form prints it.
    const std::string compact = sh(vxml() + " dump --json " + t.file("p.rec")).out;
    EXPECT_NE(
        compact.find(R"({"at":[0,1],"cell":{"format":{"decimals":0,"type":5,"width":6},"kind":"number",)"
                     R"("value":-7.0}},{"at":[1,1],"cell":"text"}])"),
        std::string::npos)
        << compact;
    for (
        const char* same :
        {R"({"cell": {"format": {"decimals": 0, "width": 6, "type": 5}, "value": -7, "kind": "number"}, "at": [0, 1]})",
         R"({"at": [0, 1], "cell": {"kind": "number", "value": -7.0, "format": {"type": 5, "width": 6, "decimals": 0}}})",
         R"({"at": [0, 1], "cell": {"kind": "number", "value": -7, "format": {"type": 5, "width": 6, "decimals": 0}, "footnotes": []}})"}) {
        error.clear();
        expectSameText(want, dumpOf(same, error), std::string(same) + error);
    }
    const struct {
        const char* entry;
        const char* message;
    } bad[] = {
        {R"({"at": [0, 2], "cell": {"kind": "number", "value": 1, "format": {"type": 5, "width": 6, "decimals": 0}}})",
         "cells[0].at[1]: expected an integer from 0 to 1, got a number (2)"},
        {R"({"at": [0, -1], "cell": {"kind": "number", "value": 1, "format": {"type": 5, "width": 6, "decimals": 0}}})",
         "cells[0].at[1]: expected an integer from 0 to 1, got a number (-1)"},
        {R"({"at": [0, 1], "cell": {"kind": "number", "value": 1, "format": {"type": 5, "width": 300, "decimals": 0}}})",
         "cells[0].cell.format.width: expected an integer from 0 to 255, got a number (300)"},
        {R"({"at": [0, 1], "cell": {"kind": "number", "value": 1, "format": {"type": 5, "width": 6}, "x": 1}})",
         "cells[0].cell.x: expected one of the members of a number cell"},
        {R"({"at": [0, 1], "cell": {"kind": "number", "value": "1", "format": {"type": 5, "width": 6, "decimals": 0}}})",
         "cells[0].cell.value: expected a number"},
    };
    for (const auto& b : bad) {
        error.clear();
        EXPECT_EQ(dumpOf(b.entry, error), "") << b.entry;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.entry << "\n" << error;
    }
    // An entry nested past any cell is refused as it is read, not packed level by level.
    error.clear();
    EXPECT_EQ(dumpOf(R"({"at": [0, 1], "cell": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
                     error),
              "");
    EXPECT_NE(error.find("$.calls[1].table.cells[0]: expected at most 4016 levels of nesting"),
              std::string::npos)
        << error.substr(0, 300);
}

}  // namespace
