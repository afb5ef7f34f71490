// End-to-end: examples/looks.json through vxml. Each look goes out once, as a
// kind-2 document under its own identifier, the table elements carry the
// identifier of their look, and footnote markers follow the look.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "common/CommandRun.h"
#include "looks_support.h"

namespace {

using nlohmann::json;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using RunResult = vxtest::CommandResult;

// Runs vxml from the repository root, where the example names its look files.
RunResult vxml(const std::string& args) {
    const std::string cmd = "cd '" VX_SOURCE_DIR "' && '" VX_BINARY_DIR "/bin/vxml' " + args + " 2>&1";
    return vxtest::runCommand(cmd);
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

// Runs the scenario (changed by `edit`) and gives back its message stream.
template <class Edit>
std::string runScenario(const looktest::TempDir& dir, Edit edit) {
    json scenario = json::parse(readAll(VX_SOURCE_DIR "/examples/looks.json"));
    edit(scenario);
    const std::string file = dir.write("looks.json", scenario.dump());
    const std::string rec = dir.file("rec.bin"), log = dir.file("log.txt");
    std::remove(rec.c_str());
    const RunResult r = vxml("run " + file + " --recording " + rec + " --log " + log);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readAll(log).find("Table Look Error"), std::string::npos) << readAll(log);
    return messageStream(readAll(rec));
}

// The compressed type-70 items of a message stream (one chunk each: these
// are small), by their second identifier (the table id).
std::map<uint64_t, std::string> tableItems(const std::string& stream) {
    std::map<uint64_t, std::string> out;
    vx::ByteReader r(stream.data(), stream.size());
    while (!r.atEnd()) {
        const std::size_t start = r.pos();
        uint16_t type = 0, length = 0;
        std::string body, pad;
        if (!(r.u16(type) && r.u16(length) && r.bytes(length, body))) break;
        r.bytes((8 - (r.pos() - start) % 8) % 8, pad);
        if (type != 70) continue;
        vx::ByteReader m(body.data(), body.size());
        uint32_t chunk = 0, total = 0;
        uint64_t id1 = 0, id2 = 0;
        std::string bytes, text;
        if (m.u32(chunk) && m.u32(total) && m.u64(id1) && m.u64(id2) && m.bytes(chunk, bytes) &&
            chunk == total && zlib1211kova1::decompressString(bytes, text))
            out[id2] = text;
    }
    return out;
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
    const std::string stream = runScenario(dir, [](json&) {});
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

TEST(LooksScenario, FootnoteMarkersFollowTheLook) {
    // The first table's title refers to its second footnote. The example's
    // look asks for numbers on the text line; without looks the markers are
    // letters in superscript.
    looktest::TempDir dir;
    const struct {
        const char* what;
        bool withLooks;
        const char* marker;
    } cases[] = {
        {"the example's looks", true, "<text definesReference=\"2\" position=\"2\">2</text>"},
        {"no looks", false, "<text definesReference=\"2\" position=\"1\">b</text>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stream = runScenario(dir, [&](json& s) {
            if (c.withLooks) return;
            s["host"]["tableLook"] = nullptr;
            s["host"]["warningTableLook"] = nullptr;
        });
        EXPECT_EQ(looktest::sentLooks(stream).size(), c.withLooks ? 2u : 0u);
        const auto items = tableItems(stream);
        ASSERT_EQ(items.count(101), 1u);
        const std::string& xml = items.at(101);
        const std::string::size_type title = xml.find("<labelFrame id=\"title\"");
        ASSERT_NE(title, std::string::npos) << xml;
        const std::string frame = xml.substr(title, xml.find("</labelFrame>", title) - title);
        EXPECT_NE(frame.find(c.marker), std::string::npos) << frame;
    }
}

}  // namespace
