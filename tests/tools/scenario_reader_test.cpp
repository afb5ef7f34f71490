// The scenario reader that hands tables' cells to simdjson against the
// streaming reader alone: the same JSON (the same packed cell bytes) for
// every input, or the same error text.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include "Command.h"
#include "Scenario.h"
#include "common/CommandRun.h"

namespace {

using vxml::ScenarioReader;
using vxml::ScenarioReadReport;
using json = nlohmann::json;

// The result of one reading: the JSON, or the error's text.
struct Outcome {
    json root;
    std::string error;
};

template <class Read>
Outcome outcome(Read&& read) {
    Outcome o;
    try {
        o.root = read();
    } catch (const vxml::UsageError& e) {
        o.error = e.what();
    }
    return o;
}

void expectSame(const Outcome& streaming, const Outcome& bulk, const std::string& what) {
    EXPECT_EQ(bulk.error, streaming.error) << what;
    EXPECT_TRUE(bulk.root == streaming.root)
        << what << "\nstreaming: " << streaming.root.dump() << "\nbulk:      " << bulk.root.dump();
}

std::string scenario(const std::string& cells, const std::string& after = "") {
    return "{\"description\": \"t\", \"calls\": [{\"op\": \"addPivotTable\", \"table\": {\"title\": \"T\", "
           "\"cells\": " +
           cells + "}}" + after + "]}";
}

std::string numberCell(const std::string& at, const std::string& value,
                       const std::string& format = R"({"type": 5, "width": 10, "decimals": 2})") {
    return R"({"at": )" + at + R"(, "cell": {"kind": "number", "value": )" + value + R"(, "format": )" +
           format + "}}";
}

enum Expect {
    kPlain,    // simdjson takes it, its entries as plain number cells
    kReread,   // taken, some entries packed as JSON (made from simdjson's values or by nlohmann-json)
    kRetried,  // the streaming reader reads the whole text again
};

struct Case {
    const char* name;
    std::string text;
    Expect expect;
};

std::vector<Case> cases() {
    const std::string plain = numberCell("[0, 1]", "1");
    std::vector<Case> c = {
        // Numbers in every JSON form, as the value.
        {"integer", scenario("[" + plain + "]"), kPlain},
        {"forms of numbers",
         scenario("[" + numberCell("[0]", "0") + "," + numberCell("[1]", "-0.0") + "," +
                  numberCell("[2]", "1e300") + "," + numberCell("[3]", "1.5E-3") + "," +
                  numberCell("[4]", "-12") + "," + numberCell("[5]", "18446744073709551615") + "," +
                  numberCell("[6]", "9223372036854775808") + "," + numberCell("[7]", "1e-400") + "," +
                  numberCell("[8]", "4.9e-324") + "," + numberCell("[9]", "0.1") + "," +
                  numberCell("[10]", "2.5e+10") + "," + numberCell("[11]", "-9223372036854775808") + "," +
                  numberCell("[12]", "123.456e-7") + "]"),
         kPlain},
        // -0 is a signed integer to the streaming reader, 0 to simdjson.
        {"-0 as the value", scenario("[" + numberCell("[0]", "-0") + "]"), kReread},
        {"-0 as an index", scenario("[" + numberCell("[-0, 1]", "5") + "]"), kReread},
        {"-0 among others",
         scenario("[" + plain + ", " + numberCell("[-0, 2]", "-0") + ", " + plain + ", " +
                  numberCell("[3]", "-0.5") + ", " + plain + "]"),
         kReread},
        // What looks like the end of an entry, within one or within a string.
        {"entry-like commas within entries",
         scenario(
             "[" + plain + R"(, {"at": [1], "cell": {"kind": "text", "value": "a}, {b"}}, )" + plain +
             R"(, {"at": [2], "cell": {"kind": "composite", "parts": [{"kind": "text"}, {"kind": "text"}]}}, )" +
             plain + "]"),
         kReread},
        {"-0 as a format member",
         scenario("[" + numberCell("[0]", "5", R"({"type": -0, "width": 10, "decimals": 2})") + "]"),
         kReread},
        // Past simdjson's range: the piece is read entry by entry.
        {"integer past 64 bits",
         scenario("[" + plain + "," + numberCell("[1]", "18446744073709551616") + "]"), kReread},
        {"huge integer", scenario("[" + numberCell("[1]", "123456789012345678901234567890") + "]"), kReread},
        {"negative integer past 64 bits", scenario("[" + numberCell("[1]", "-9223372036854775809") + "]"),
         kReread},
        // Not plain, packed from JSON as before.
        {"index not unsigned", scenario("[" + numberCell("[1.0]", "1") + "," + numberCell("[-1]", "1") + "]"),
         kReread},
        {"index past 32 bits", scenario("[" + numberCell("[4294967296]", "1") + "]"), kReread},
        {"width past a record's",
         scenario("[" + numberCell("[0]", "1", R"({"type": 5, "width": 300, "decimals": 2})") + "]"),
         kReread},
        {"members in another order and spacing",
         scenario("[\n\t{ \"cell\" :{\"format\":{\"decimals\":2,\"width\":10,\"type\":5},\"value\":3.25,"
                  "\"kind\":\"number\"} ,\r\n \"at\":[ 2 , 3 ] }\n]"),
         kPlain},
        {"escaped member name",
         scenario(R"([{"\u0061t": [0], "cell": {"kind": "number", "value": 1, "format": )"
                  R"({"type": 5, "width": 10, "decimals": 2}}}])"),
         kPlain},
        {"member twice",
         scenario(R"([{"at": [0], "at": [1], "cell": {"kind": "number", "value": 1, "format": )"
                  R"({"type": 5, "width": 10, "decimals": 2}}}])"),
         kReread},
        {"extra member",
         scenario(R"([{"at": [0], "note": 1, "cell": {"kind": "number", "value": 1, "format": )"
                  R"({"type": 5, "width": 10, "decimals": 2}}}])"),
         kReread},
        {"texts with escapes, surrogates and brackets",
         scenario(
             "[" + plain +
             R"(, {"at": [1], "cell": {"kind": "text", "value": "a\"b\\c\/ \u00e9\ud83d\ude00 ]},[{ \\"}}, )"
             R"({"at": [2], "cell": {"kind": "text", "value": "\\\\\"], \u005d"}}, )" +
             numberCell("[3]", "7") + "]"),
         kReread},
        {"scalars and nesting",
         scenario(
             R"([1, "x", null, true, [], {}, {"at": [0], "cell": {"kind": "composite", "parts": [[{"a": [1]}]]}}])"),
         kReread},
        {"empty", scenario("[]"), kPlain},
        {"blank", scenario("[ \n\t ]"), kPlain},
        {"two tables",
         "{\"calls\": [{\"op\": \"addPivotTable\", \"table\": {\"cells\": [" + plain +
             "]}}, {\"op\": \"addPivotTable\", \"table\": {\"cells\": [" + plain + "," + plain + "]}}]}",
         kPlain},
        {"cells elsewhere are not a table's", "{\"calls\": [{\"op\": \"x\", \"cells\": [1, 2]}]}", kPlain},
        // Bad input: the streaming reader's error, with its place in the text.
        {"trailing comma", scenario("[" + plain + ",]"), kRetried},
        {"leading comma", scenario("[," + plain + "]"), kRetried},
        {"empty entry", scenario("[" + plain + ",," + plain + "]"), kRetried},
        {"missing comma", scenario("[" + plain + " " + plain + "]"), kRetried},
        {"brackets crossed", scenario(R"([{"at": [0}])"), kRetried},
        {"closing brace for the array", scenario("[1}"), kRetried},
        {"unterminated", "{\"calls\": [{\"op\": \"addPivotTable\", \"table\": {\"cells\": [" + plain + ", ",
         kRetried},
        {"unterminated string", "{\"calls\": [{\"op\": \"addPivotTable\", \"table\": {\"cells\": [\"abc",
         kRetried},
        {"leading zero", scenario("[" + numberCell("[0]", "01") + "]"), kRetried},
        {"bare point", scenario("[" + numberCell("[0]", "1.") + "]"), kRetried},
        {"number overflow", scenario("[" + numberCell("[0]", "1e400") + "]"), kRetried},
        {"lone minus", scenario("[" + numberCell("[0]", "-") + "]"), kRetried},
        {"bad literal", scenario("[tru]"), kRetried},
        {"bad escape", scenario(R"(["\x"])"), kRetried},
        {"lone surrogate", scenario(R"(["\ud800"])"), kRetried},
        {"control character", scenario("[\"a\x01\"]"), kRetried},
        {"invalid UTF-8", scenario("[\"a\xff\"]"), kRetried},
        {"fault after the cells", scenario("[" + plain + "]", ", x"), kRetried},
        {"fault after the cells on a later line", scenario("[\n" + plain + ",\n" + plain + "\n]", "\n,\n}"),
         kRetried},
        {"nesting past what a cell takes", scenario(std::string(5000, '[') + std::string(5000, ']')),
         kRetried},
        {"top level not an object", "[" + plain + "]", kPlain},
    };
    // Nesting simdjson refuses but a cell's reader takes.
    c.push_back(
        {"nesting past simdjson's depth",
         scenario("[{\"at\": [0], \"cell\": " + std::string(1100, '[') + std::string(1100, ']') + "}]"),
         kReread});
    return c;
}

TEST(ScenarioReader, BulkGivesWhatStreamingGives) {
    vxtest::TempDir dir;
    std::size_t stretches = 0;
    for (const Case& k : cases()) {
        const Outcome streaming =
            outcome([&] { return vxml::readScenarioJson("s.json", k.text, ScenarioReader::Streaming); });
        if (k.expect == kRetried) {
            EXPECT_FALSE(streaming.error.empty()) << k.name;
        }
        // Pieces of the default size, of one entry each, and of a few
        // entries (taken whole, or split where a piece's last comma is
        // within an entry).
        for (std::size_t piece :
             {vxml::kBulkPieceBytes, std::size_t(1), std::size_t(300), std::size_t(1000)}) {
            const std::string what = std::string(k.name) + " (pieces of " + std::to_string(piece) + " bytes)";
            ScenarioReadReport report;
            expectSame(streaming, outcome([&] {
                           return vxml::readScenarioJson("s.json", k.text, ScenarioReader::Bulk, piece,
                                                         &report);
                       }),
                       what);
            EXPECT_EQ(report.retried, k.expect == kRetried) << what;
            stretches += report.stretches;
            if (k.expect == kPlain) {
                EXPECT_EQ(report.plainBulkEntries, report.bulkEntries) << what;
            } else if (k.expect == kReread) {
                EXPECT_LT(report.plainBulkEntries, report.bulkEntries) << what;
            }
        }
        // From a file, read in chunks.
        const std::string path = dir.write("s.json", k.text);
        expectSame(outcome([&] { return vxml::readScenarioJsonFile(path, ScenarioReader::Streaming); }),
                   outcome([&] { return vxml::readScenarioJsonFile(path, ScenarioReader::Bulk); }), k.name);
    }
    // Some stretches of entries went to simdjson whole, without splitting them first.
    EXPECT_GT(stretches, 10u);
}

// A file longer than the reader's 1 MiB chunks, with the escapes and
// commas of its strings at chunk boundaries.
TEST(ScenarioReader, CellsAcrossChunksOfAFile) {
    vxtest::TempDir dir;
    std::string cells;
    for (int i = 0; i < 40000; ++i) {
        if (i) cells += ",\n";
        if (i % 3 == 0)
            cells += numberCell("[" + std::to_string(i / 200) + ", " + std::to_string(i % 200) + "]",
                                std::to_string(i) + ".25e-1");
        else
            cells +=
                R"({"at": [)" + std::to_string(i) + R"(], "cell": {"kind": "text", "value": "\\\"],[\"\\"}})";
    }
    const std::size_t chunk = std::size_t(1) << 20;
    for (char at : {'\\', '"', ','}) {
        std::string text = scenario("[" + cells + "]");
        // Pad the description so that a chunk ends just after an `at` character inside the cells.
        const std::size_t target = text.find(at, chunk - 200);
        ASSERT_NE(target, std::string::npos);
        const std::size_t pad = chunk - 1 - target + (target + 1 > chunk ? chunk : 0);
        text.insert(text.find("\"t\"") + 1, std::string(pad, 'p'));
        ASSERT_EQ(text[chunk - 1], at);
        const std::string path = dir.write("big.json", text);
        ScenarioReadReport report;
        const Outcome bulk =
            outcome([&] { return vxml::readScenarioJsonFile(path, ScenarioReader::Bulk, 4096, &report); });
        expectSame(outcome([&] { return vxml::readScenarioJsonFile(path, ScenarioReader::Streaming); }), bulk,
                   std::string("chunk ending at ") + at);
        EXPECT_FALSE(report.retried);
        EXPECT_EQ(report.bulkEntries, 40000u);
        EXPECT_GT(report.pieces, 100u);
        // Most taken whole, some split first (those at the ends of chunks).
        EXPECT_GT(report.stretches, 100u);
        EXPECT_LT(report.stretches, report.pieces);
    }
}

TEST(ScenarioReader, ExamplesReadTheSame) {
    const std::string dirName = std::string(VX_SOURCE_DIR) + "/examples";
    DIR* d = opendir(dirName.c_str());
    ASSERT_NE(d, nullptr);
    int n = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        const std::string path = dirName + "/" + name;
        expectSame(outcome([&] { return vxml::readScenarioJsonFile(path, ScenarioReader::Streaming); }),
                   outcome([&] { return vxml::readScenarioJsonFile(path, ScenarioReader::Bulk); }), name);
        ++n;
    }
    closedir(d);
    EXPECT_GE(n, 5);
}

}  // namespace
