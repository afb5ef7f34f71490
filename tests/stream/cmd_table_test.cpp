/*
 * Checks the vxml tool's table subcommands by running the binary through a shell and reading its
 * printed output. The round-trip test writes each JSON table to a temporary file, encodes it to a
 * binary stream, and decodes it again. It then compares the printed JSON with the library's own
 * JSON-to-table-to-JSON conversion. The failure test expects exit status 2 and a specific message
 * for bad JSON, a bad stream, a missing file and an unknown subcommand.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "JsonObjects.h"
#include "common/CommandRun.h"

namespace {

// The VXML environment variable overrides the binary path; when it is unset, the copy in the build
// tree is used.
std::string vxmlPath() {
    const char* v = std::getenv("VXML");
    return v ? v : VX_BINARY_DIR "/bin/vxml";
}

// Runs a shell command; returns its exit status and what it printed.
int run(const std::string& cmd, std::string& out) {
    // Appending 2>&1 puts error messages into out as well, which the bad-input test searches and
    // the round-trip test prints when an assertion fails.
    vxtest::CommandResult r = vxtest::runCommand(cmd + " 2>&1");
    out = std::move(r.out);
    return r.status;
}

void writeText(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the command that reads it runs.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(VxmlTable, EncodeThenDecodeRoundTrips) {
    const std::string dir = ::testing::TempDir();
    const std::string tables[] = {
        R"({"label": "T", "templateName": "Tmpl", "tableId": 9,
        "dimensions": [{"label": "D", "categories": [{"label": "a"}, {"label": "b"}]}], "columns": [0],
        "cells": [{"at": [1], "cell": {"kind": "number", "value": 2.5, "format": {"type": 5, "width": 8, "decimals": 1}}}]})",
        // Composite templates whose raw text differs from the shown one, with
        // and without a footnote, one nested as an argument of another.
        R"({"label": "T", "templateName": "Tmpl", "dimensions": [{"label": "D", "categories": [{"label": "a"}, {"label": "b"}]}],
        "rows": [0], "footnotes": [{"text": "n"}],
        "cells": [{"at": [0], "cell": {"kind": "composite",
                     "template": {"kind": "string", "text1": "raw ^1", "text2": "shown ^1"}, "args": ["x"]}},
                  {"at": [1], "cell": {"kind": "composite", "footnotes": [0],
                     "template": {"kind": "string", "text1": "raw ^1 ^2", "text2": "shown ^1 ^2"},
                     "args": [{"kind": "composite", "template": {"kind": "string", "text1": "in ^1", "text2": "IN ^1"},
                               "args": ["y"]}, "z"]}}]})",
    };
    for (const std::string& table : tables) {
        // Each table reuses the same input and output file names, so every iteration overwrites
        // the previous files.
        writeText(dir + "t.json", table);
        std::string out;
        ASSERT_EQ(run(vxmlPath() + " table encode " + dir + "t.json " + dir + "t.bin", out), 0) << out;
        ASSERT_EQ(run(vxmlPath() + " table decode " + dir + "t.bin", out), 0) << out;
        nlohmann::json decoded = nlohmann::json::parse(out);
        // The expected JSON goes through tableFromJson and back, so any values the library fills
        // in appear on both sides; "$" is the root of the JSON paths in error messages, as in
        // "$.cells[0].at".
        auto expect = vxml::tableToJson(*vxml::tableFromJson(nlohmann::json::parse(table), "$"));
        expect["fastTable"] = true;  // a table read from a stream is a fast table
        EXPECT_EQ(decoded, expect);
        // For the composite tables, the decoded output must still contain the raw template text,
        // not only the shown text.
        if (table.find("raw ^1") != std::string::npos) {
            EXPECT_NE(out.find("raw ^1"), std::string::npos);
        }
    }
}

TEST(VxmlTable, BadInputExitsTwoWithAReason) {
    const std::string dir = ::testing::TempDir();
    writeText(dir + "bad.json", R"({"cells": [{"at": [0], "cell": "x"}]})");
    // Sixty bytes of 0x01 are long enough to get past the length check but are not a valid stream;
    // the message is matched only up to its prefix.
    writeText(dir + "bad.bin", std::string(60, '\x01'));
    struct Case {
        std::string args, message;
    };
    const Case cases[] = {
        {"table encode " + dir + "bad.json " + dir + "o.bin",
         "bad.json: $.cells[0].at: expected 0 indexes, got 1"},
        {"table decode " + dir + "bad.bin", "bad.bin: not a table stream: "},
        {"table decode " + dir + "missing.bin", "missing.bin: cannot open"},
        {"table frobnicate", "usage: vxml table encode"},
    };
    for (const Case& c : cases) {
        std::string out;
        // Every kind of failure, including an unknown subcommand, must exit with status 2.
        EXPECT_EQ(run(vxmlPath() + " " + c.args, out), 2) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

}  // namespace
