// End to end: examples/elements.json through the vxml binary, and the order
// of the items its recording carries.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "Recording.h"
#include "Scenario.h"
#include "common/CommandRun.h"

namespace {

using vxtest::readFile;

int runVxml(const std::string& args, std::string& out) {
    vxtest::CommandResult r = vxtest::runCommand(std::string(VX_BINARY_DIR) + "/bin/vxml " + args + " 2>&1");
    out += r.out;
    return r.status;
}

constexpr uint64_t kAny = ~uint64_t(0);

struct Item {
    uint16_t type;
    uint64_t id1, id2;
    std::string data;     // compared when not empty
    bool prefix = false;  // data is how the payload starts (the example's pictures)
};

// What the charts and the interactive output of the example send at once, in order.
std::vector<Item> immediateItems() {
    auto base = [](uint64_t chartId) { return chartId << 16; };
    const std::string geo = "{\"type\":\"FeatureCollection\",\"features\":[]}";
    return {
        // Description chart: CSV files, data under the graph id, description, maps.
        {69, base(1) + 5, 0, "region,sales\nNorth,120\nSouth,95"},
        {69, base(1) + 6, 0, "region\nNorth\nSouth"},
        {69, base(1) + 1, 0, "region,sales\nNorth,120\nSouth,95"},
        {70, base(1) + 1, base(1) + 2, "<visualization><userSource id=\"sales\"/></visualization>"},
        {69, base(1) + 3, 0, "{\"regions\":2}"},
        {69, base(1) + 4, 0, "{\"outline\":1}"},
        {78, 0, 0, ""},
        // JSON chart (a map): data, template, GeoJSON.
        {69, base(2) + 5, 0, ""},
        {69, base(2) + 6, 0, ""},
        {69, base(2) + 7, 0, ""},
        {78, 0, 0, ""},
        // Images and the graph service: their data under the graph id.
        {69, base(3) + 1, 0, "\x89PNG\r\n\x1a\n", true},
        {78, 0, 0, ""},
        {69, base(4) + 1, 0, "BM", true},
        {78, 0, 0, ""},
        {69, base(5) + 1, 0, "\xFF\xD8\xFF\xE0", true},
        {78, 0, 0, ""},
        {69, base(6) + 1, 0, "<data><row>1</row></data>"},
        {78, 0, 0, ""},
        // The interactive output: its JSON, then the procedure's GeoJSON file.
        {69, kAny, 0, "{\"map\":\"regions\"}"},
        {69, kAny, 0, geo},
        // Charts from templates: a CSV file, then the template after the data's
        // identifier (used up without data); JSON data, then the template.
        {69, base(7) + 5, 0, ""},
        {69, base(7) + 7, 0, ""},
        {78, 0, 0, ""},
        {69, base(8) + 5, 0, ""},
        {69, base(8) + 6, 0, ""},
        {78, 0, 0, ""},
        {69, base(9) + 5, 0, ""},
        {69, base(9) + 7, 0, ""},
        {78, 0, 0, ""},
    };
}

::testing::AssertionResult matches(const vxml::Payload& p, const Item& want) {
    if (p.type != want.type || (want.id1 != kAny && p.id1 != want.id1) || p.id2 != want.id2 ||
        (!want.data.empty() &&
         (want.prefix ? p.data.compare(0, want.data.size(), want.data) != 0 : p.data != want.data)))
        return ::testing::AssertionFailure()
               << "got type " << p.type << " ids " << p.id1 << "/" << p.id2 << " data "
               << p.data.substr(0, 40) << "; want type " << want.type << " ids " << want.id1 << "/"
               << want.id2 << " data " << want.data.substr(0, 40);
    return ::testing::AssertionSuccess();
}

// What the recording carries, in order: each payload (at its first chunk)
// and each chart-files message; page-setup and table-look documents are left out.
std::vector<vxml::Payload> items(const vxml::Recording& r) {
    std::vector<vxml::Payload> out;
    std::size_t next = 0, chunksLeft = 0;
    for (const auto& m : r.records) {
        if (m.type == 78) {
            vxml::Payload p;
            p.type = 78;
            out.push_back(p);
        } else if (m.type == 68 || m.type == 69 || m.type == 70 || m.type == 75 || m.type == 76) {
            if (chunksLeft > 0) {
                --chunksLeft;
                continue;
            }
            const vxml::Payload& p = r.payloads.at(next++);
            chunksLeft = p.chunks - 1;
            if (p.type != 68 || p.kind == 0) out.push_back(p);
        }
    }
    return out;
}

class ElementsScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vxelemXXXXXX";
        dir_ = mkdtemp(tmpl);
        example_ = nlohmann::json::parse(readFile(std::string(VX_SOURCE_DIR) + "/examples/elements.json"));
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    vxml::Recording run(const nlohmann::json& scenario) {
        const std::string file = dir_ + "/scenario.json", rec = dir_ + "/rec.bin";
        std::ofstream(file) << scenario.dump();
        std::string out;
        int status = runVxml("run " + file + " --recording " + rec + " --log " + dir_ + "/log.txt", out);
        EXPECT_EQ(status, 0) << out;
        return vxml::decodeRecording(readFile(rec));
    }
    bool built(const char* op) { return vxml::scenarioOps().count(op) > 0; }

    std::string dir_;
    nlohmann::json example_;
};

// Charts and interactive outputs send their items as they are added.
TEST_F(ElementsScenario, ItemsSentAtOnceComeInCallOrder) {
    // Only the element calls, so that this runs whatever else is built.
    nlohmann::json scenario = example_;
    scenario["calls"] = nlohmann::json::array();
    for (const auto& call : example_["calls"])
        if (built(call["op"].get<std::string>().c_str())) scenario["calls"].push_back(call);

    vxml::Recording r = run(scenario);
    std::vector<vxml::Payload> got = items(r);
    const std::vector<Item> want = immediateItems();
    // Without the procedure end nothing else is sent.
    if (!built("EndProcedure")) {
        ASSERT_EQ(got.size(), want.size());
    }
    ASSERT_GE(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(matches(got[i], want[i])) << "item " << i;
    EXPECT_NE(got[19].id1, got[20].id1);
}

// The whole procedure: the items sent at once, then the document, the tree
// image and the model's payloads, each under the identifier the document gives.
TEST_F(ElementsScenario, ProcedureEndDeliversDocumentTreeImageAndModel) {
    if (!built("addProcedure") || !built("EndProcedure"))
        GTEST_SKIP() << "procedures are not built into this branch";
    vxml::Recording r = run(example_);
    std::vector<vxml::Payload> got = items(r);
    const std::vector<Item> want = immediateItems();
    ASSERT_EQ(got.size(), want.size() + 5);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(matches(got[i], want[i])) << "item " << i;

    const vxml::Payload& doc = got[want.size()];
    ASSERT_EQ(doc.type, 68);
    EXPECT_EQ(doc.kind, 0u);
    const std::string& xml = doc.data;
    for (const char* e : {"<vgr:graph ", "<vizJSON ", "<vizJSONTemplate ", "<image ", "<graphService ",
                          "<vmd:model ", "<interactiveJSON ", "<vtt:tree ", "<object "})
        EXPECT_NE(xml.find(e), std::string::npos) << e;
    // Identifiers are written as signed decimals; messages carry their 64 bits.
    auto attribute = [&](const std::string& element, const std::string& name) -> uint64_t {
        std::smatch m;
        std::regex re("<" + element + " [^>]*" + name + "=\"(-?[0-9]+)\"");
        if (!std::regex_search(xml, m, re)) {
            ADD_FAILURE() << element << " " << name << " not in the document";
            return 0;
        }
        return static_cast<uint64_t>(std::stoll(m[1]));
    };

    // The image tree's picture, compressed, under the object's uri.
    const vxml::Payload& image = got[want.size() + 1];
    EXPECT_EQ(image.type, 69);
    EXPECT_EQ(image.id1, attribute("object", "uri"));
    EXPECT_EQ(image.data.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << "a PNG image";
    // The model (type 1): PMML container, testing data, statistics XML.
    const vxml::Payload& pmml = got[want.size() + 2];
    EXPECT_EQ(pmml.type, 75);
    EXPECT_EQ(pmml.id1, 0u);
    EXPECT_EQ(pmml.id2, attribute("vmd:model", "PMMLContainerId"));
    EXPECT_EQ(pmml.data, "<PMML version=\"4.3\"><TreeModel/></PMML>");
    const vxml::Payload& testing = got[want.size() + 3];
    EXPECT_EQ(testing.type, 69);
    EXPECT_EQ(testing.id1, attribute("vmd:model", "VDPId"));
    EXPECT_EQ(testing.data, std::string("\0\1\2\3", 4));
    const vxml::Payload& stat = got[want.size() + 4];
    EXPECT_EQ(stat.type, 76);
    EXPECT_EQ(stat.id2, attribute("vmd:model", "StatXMLContainerId"));
    EXPECT_EQ(stat.data, "<statistics><n>400</n></statistics>");
    // The interactive output's JSON went out under the id its element gives.
    EXPECT_EQ(got[19].id1, attribute("interactiveJSON", "interactiveId"));
    EXPECT_EQ(got[20].id1, attribute("interactiveJSON [^>]*><geoJSON><geoJSONFile", "id"));
}

TEST_F(ElementsScenario, BadObjectsStopTheRunWithTheirPath) {
    const struct {
        const char* call;
        const char* message;
    } cases[] = {
        {R"({"op":"addChart","chart":{"label":"c","subType":"one"}})", "calls[0].chart.subType"},
        {R"({"op":"addModel"})", "calls[0]"},
        {R"({"op":"addInteractive","interactive":{"label":"i","geoJSON":[{"name":1}]}})",
         "calls[0].interactive.geoJSON"},
        {R"({"op":"addAnswerTree","tree":{"label":"t","xml":5}})", "calls[0].tree.xml"},
        {R"({"op":"addAnswerTree","tree":{},"extra":1})", "extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string file = dir_ + "/bad.json";
        std::ofstream(file) << std::string(R"({"factory":"capture","calls":[)") + c.call + "]}";
        std::string out;
        EXPECT_EQ(runVxml("run " + file, out), 2) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

}  // namespace
