// End-to-end: examples/looks.json through vxml. Each look goes out once, as a
// kind-2 document under its own identifier, and the table elements carry the
// identifier of their look.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "looks_support.h"

namespace {

using nlohmann::json;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RunResult {
    int status;
    std::string out;
};

// Runs vxml from the repository root, where the example names its look files.
RunResult vxml(const std::string& args) {
    const std::string cmd = "cd '" VX_SOURCE_DIR "' && '" VX_BINARY_DIR "/bin/vxml' " + args + " 2>&1";
    RunResult r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The message stream of a GetData package.
std::string messageStream(const std::string& package) {
    vx::ByteReader r(package.data(), package.size());
    uint8_t one = 0;
    uint64_t n = 0;
    std::string encoding, stream;
    EXPECT_TRUE(r.u8(one) && r.u64(n) && r.bytes(n, encoding) && r.u64(n) && r.bytes(n, stream));
    return stream;
}

// The value of an attribute in a start tag; "" when it has none.
std::string attribute(const std::string& tag, const std::string& name) {
    const std::string::size_type at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return std::string();
    const std::string::size_type from = at + name.size() + 3;
    return tag.substr(from, tag.find('"', from) - from);
}

TEST(LooksScenario, EachLookIsSentOnceAndTablesCarryItsIdentifier) {
    looktest::TempDir dir;
    json scenario = json::parse(readAll(VX_SOURCE_DIR "/examples/looks.json"));
    const std::string file = dir.write("looks.json", scenario.dump());
    const std::string rec = dir.file("rec.bin"), log = dir.file("log.txt");
    RunResult r = vxml("run " + file + " --recording " + rec + " --log " + log);
    if (r.status == 2 && r.out.find("'addProcedure' is not built yet") != std::string::npos)
        GTEST_SKIP() << "vxml cannot start procedures yet";
    bool withTables = true;
    if (r.status == 2 && r.out.find("'addPivotTable' is not built yet") != std::string::npos) {
        // Tables are not built yet: the looks can still be checked.
        json calls = json::array();
        for (const json& c : scenario["calls"])
            if (c["op"] != "addPivotTable") calls.push_back(c);
        scenario["calls"] = calls;
        dir.write("looks.json", scenario.dump());
        r = vxml("run " + file + " --recording " + rec + " --log " + log);
        withTables = false;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readAll(log).find("Table Look Error"), std::string::npos) << readAll(log);

    const std::string stream = messageStream(readAll(rec));
    const auto looks = looktest::sentLooks(stream);
    ASSERT_EQ(looks.size(), 2u) << "two looks, sent once across two procedures";
    // The table look without its units (in this file every number written
    // with "pt" is one the loader cleans), then the warning look as it stands.
    std::string numbered = readAll(VX_SOURCE_DIR "/examples/looks/numbered.stt");
    for (std::string::size_type at = 0; (at = numbered.find("pt\"", at)) != std::string::npos;) {
        if (at > 0 && numbered[at - 1] >= '0' && numbered[at - 1] <= '9')
            numbered.erase(at, 2);
        else
            at += 3;
    }
    ASSERT_NE(numbered, readAll(VX_SOURCE_DIR "/examples/looks/numbered.stt"));
    EXPECT_EQ(looks[0].text, numbered);
    EXPECT_EQ(looks[1].text, readAll(VX_SOURCE_DIR "/examples/looks/warnings.stt"));
    EXPECT_NE(looks[0].id, 0u);
    EXPECT_NE(looks[1].id, 0u);
    EXPECT_NE(looks[0].id, looks[1].id);
    if (!withTables) return;

    // Every table element names its look: the warnings table the warning look.
    int tables = 0;
    for (const auto& doc : looktest::sentDocuments(stream, 0)) {
        for (std::string::size_type at = 0; (at = doc.text.find("<vtb:table ", at)) != std::string::npos;
             ++at) {
            const std::string tag = doc.text.substr(at, doc.text.find('>', at) - at);
            const std::string id = attribute(tag, "tableLookId"), kind = attribute(tag, "type");
            const uint64_t expected = kind == "warning" ? looks[1].id : looks[0].id;
            // The identifier is a 64-bit integer whose top bit may be set: the
            // decimal may be written signed or unsigned.
            EXPECT_TRUE(id == std::to_string(expected) ||
                        id == std::to_string(static_cast<int64_t>(expected)))
                << tag;
            ++tables;
        }
    }
    EXPECT_EQ(tables, 3);
}

}  // namespace
