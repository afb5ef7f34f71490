// Export faults that once lost output or hung: characters XML cannot carry in a table, a log line
// that looked like the web archive's boundary, file names with control characters, a file size
// limit, and write failures without a path or reason. Run as a user runs them, through vxml and
// the factory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "KovaOutputTypes.h"
#include "common/CommandRun.h"
#include "document/FactoryData.h"
#include "io/TargetCases.h"
#include "viewerFactory.h"

namespace {

using vxtest::readFile;
using vxtest::runCommand;
using vxtest::TempDir;
using vxtest::targetcases::entries;

const std::string kVxml = std::string(VX_BINARY_DIR) + "/bin/vxml";
const char* const kReplacement = "\xEF\xBF\xBD";

// A recording of one procedure: a log line, then a table whose cell, category labels, table label
// and title each hold a noncharacter.
std::string record(const TempDir& dir, const std::string& logLine = "GET FILE='x'.") {
    const std::string scenario = dir.write("scenario.json", R"({
  "host": { "clock": 1709769600.0, "timeZone": "UTC" },
  "factory": "capture",
  "calls": [
    { "op": "addProcedure", "procedure": { "name": "FREQ", "label": "Freq", "titleFlag": true } },
    { "op": "LogLine", "line": )" + nlohmann::json(logLine).dump() + R"( },
    { "op": "addPivotTable", "table": {
        "label": "Lab\uffffel", "templateName": "T", "title": "Tit\ufffele", "tableId": 1,
        "dimensions": [ { "label": "Dim", "categories": [ { "label": "Ca\ufdd0t", "key": 0 },
                                                         { "label": "Pl\udbff\udfffane", "key": 1 } ] } ],
        "rows": [0], "columns": [], "layers": [],
        "cells": [ { "at": [0], "cell": "ce\uffffll" }, { "at": [1], "cell": "plain" } ] } },
    { "op": "EndProcedure" }
  ]
})");
    const std::string rec = dir.file("rec.bin");
    const auto r = runCommand(kVxml + " run '" + scenario + "' --recording '" + rec + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return rec;
}

std::string r(const std::string& a, const std::string& b) {
    return a + kReplacement + b;
}

// One noncharacter (U+FFFF, U+FFFE, U+FDD0, U+10FFFF) in a cell, a label or a title no longer
// loses the table: it shows as U+FFFD on the page and in a text export.
TEST(ExportRobustness, NoncharactersInATableBecomeReplacementCharacters) {
    TempDir dir("vxrob");
    const std::string rec = record(dir);
    const auto page = runCommand(kVxml + " render '" + rec + "' 2>&1");
    ASSERT_EQ(page.status, 0) << page.out;
    EXPECT_EQ(page.out.find("not readable"), std::string::npos);
    EXPECT_EQ(page.out.find("not well-formed"), std::string::npos);
    const std::string spec = dir.write("text.json", "{\"text\": {\"documentFile\": \"" + dir.file("out.txt") + "\", \"optionPresent\": true}}");
    const auto exported = runCommand(kVxml + " export '" + rec + "' '" + spec + "' 2>&1");
    ASSERT_EQ(exported.status, 0) << exported.out;
    const std::string text = readFile(dir.file("out.txt"));
    for (const std::string& shown : {r("ce", "ll"), r("Ca", "t"), r("Pl", "ane"), r("Tit", "le"), std::string("plain")}) {
        EXPECT_NE(page.out.find(shown), std::string::npos) << shown;
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " in\n" << text;
    }
    EXPECT_NE(page.out.find(r("Lab", "el")), std::string::npos);
}

// A log line holding a boundary the archive could use does not cut the archive: every part
// reads back whole with Python's MIME parser.
TEST(ExportRobustness, ALogLineCannotEndTheWebArchiveEarly) {
    TempDir dir("vxrob");
    // A boundary line of the archive as older versions wrote it, at the start of a line.
    const std::string line = "GET FILE='x'.\n------=_vxml_part_0--\nmore";
    const std::string rec = record(dir, line);
    const std::string mht = dir.file("report.mht");
    const std::string spec =
        dir.write("mht.json", "{\"report\": {\"documentFile\": \"" + mht + "\", \"mht\": true, \"optionPresent\": true}}");
    const auto exported = runCommand(kVxml + " export '" + rec + "' '" + spec + "' 2>&1");
    ASSERT_EQ(exported.status, 0) << exported.out;
    const std::string script = dir.write("read.py", R"(import email, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'))
assert m.is_multipart(), 'not multipart'
assert not m.defects, m.defects
parts = m.get_payload()
print(len(parts))
for p in parts:
    body = p.get_payload(decode=True).decode('utf-8')
    print('log' if sys.argv[2] in body else 'nolog', 'whole' if body.rstrip().endswith('</html>') else 'cut')
)");
    const auto read = runCommand("python3 '" + script + "' '" + mht + "' 'more</pre>' 2>&1");
    EXPECT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(read.out, "1\nlog whole\n");
}

// A file name with a tab or line feed is the name written, never a name with spaces in their
// place; one no request can carry is refused. No other file is touched.
TEST(ExportRobustness, FileNamesWithControlCharactersNeverReplaceAnotherFile) {
    const struct {
        std::string name;
        bool carried;
    } cases[] = {{"a\nb.htm", true}, {"a\tb.htm", true}, {"a\rb.htm", true}, {"a\x01" "b.htm", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(nlohmann::json(c.name).dump());
        TempDir dir("vxrob");
        const std::string other = dir.write("a b.htm", "someone else's file");
        viewerFactory factory(true);
        ASSERT_TRUE(factory.data().sendDocument(
            "<heading xmlns:vtx=\"http://x.example/kova/viewer/viewer-text\"><label>Freq</label></heading>", 0, 0));
        factory.setOutputFormat(OMSDestination::FORMAT_REPORT);
        factory.setFileName(dir.file(c.name));
        factory.Export();
        EXPECT_EQ(readFile(other), "someone else's file");
        if (c.carried) {
            EXPECT_EQ(factory.getError(), "");
            EXPECT_NE(readFile(dir.file(c.name)).find("Freq"), std::string::npos);
            EXPECT_EQ(entries(dir.path()).size(), 2u);
        } else {
            EXPECT_NE(factory.getError().find("control character"), std::string::npos) << factory.getError();
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a b.htm"});
        }
    }
}

// Under a file size limit every writer says which file and why, exits 2 (vxml render) or
// reports the failed element (vxml export), and leaves the old file and no temporary.
TEST(ExportRobustness, AFileSizeLimitIsAReportedWriteError) {
    TempDir dir("vxrob");
    const std::string rec = record(dir);
    const struct {
        const char* what;
        std::string command;
        std::string file;
        int status;
    } cases[] = {
        {"render", "render '" + rec + "' -o '" + dir.file("page.html") + "'", dir.file("page.html"), 2},
        {"text", "export '" + rec + "' '" +
                     dir.write("t.json", "{\"text\": {\"documentFile\": \"" + dir.file("out.txt") + "\", \"optionPresent\": true}}") + "'",
         dir.file("out.txt"), 1},
        {"pdf", "export '" + rec + "' '" +
                    dir.write("p.json", "{\"pdf\": {\"documentFile\": \"" + dir.file("out.pdf") + "\", \"optionPresent\": true}}") + "'",
         dir.file("out.pdf"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write(c.file.substr(dir.path().size() + 1), "old bytes");
        const auto before = entries(dir.path());
        // No byte may be written: the first write of each file fails.
        const auto run = runCommand("ulimit -f 0; '" + kVxml + "' " + c.command + " 2>&1");
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.file + ": File too large"), std::string::npos) << run.out;
        EXPECT_EQ(readFile(c.file), "old bytes");
        EXPECT_EQ(entries(dir.path()), before);
    }
}

}  // namespace
