// Model and interactive-output elements, and output selection of every adder.
#include "ElementsTest.h"
#include "OMSObjectSelector.h"

using namespace elementstest;

namespace {

// Fixture for models, whose identifiers come from the pinned clock and the factory's counter
// rather than a chart id.
class Model : public ElementsTest {
  protected:
    void SetUp() override {
        ElementsTest::SetUp();
        // Identifiers are clock bits | counter: a zero counter makes them base, base + 1, ...
        d().idCounter = 0;
        // Worked number: 1709622489.25 s × 1000 = 1709622489250 ms, shifted left 20 bits to about
        // 1.79e18, which still fits in int64.
        idBase = static_cast<uint64_t>(static_cast<int64_t>(1709622489.25 * 1000.0)) << 20;
    }
    // Written as a signed decimal, the same form the element's attribute text takes.
    std::string id(int n) { return std::to_string(static_cast<int64_t>(idBase + static_cast<uint64_t>(n))); }
    uint64_t idBase = 0;
};

TEST_F(Model, AttributesFollowTheModelType) {
    const struct {
        const char* what;
        int type;
        const char *pmml, *container, *stat, *testing;
        // The table's outcome: VDPId appears only with testing data; for type 0 the PMMLId is
        // always written, even with an empty PMML; for other types only a non-empty container
        // gives PMMLContainerId; a non-empty stat XML gives StatXMLContainerId for those types.
        std::vector<const char*> ids;  // attribute names beside commandName and creator-version
    } cases[] = {
        {"type 0 with testing data", 0, "p", "c", "s", "t", {"PMMLId", "VDPId"}},
        {"type 0, nothing but the PMML id", 0, "", "", "", "", {"PMMLId"}},
        {"type 1, stat XML only", 1, "p", "", "s", "t", {"StatXMLContainerId", "VDPId"}},
        {"type 2, container only", 2, "", "c", "", "", {"PMMLContainerId"}},
        {"type 1, both containers", 1, "", "c", "s", "", {"PMMLContainerId", "StatXMLContainerId"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new factory, a reset counter and a cleared log make each case's ids start again at
        // id(0) and its log check see only its own lines.
        fresh();
        d().idCounter = 0;
        kovahost::clearCapturedDebugLog();
        OmModel m(*label("Tree model"));
        m.SetModelType(c.type);
        if (*c.pmml) m.SetPMML(c.pmml);
        if (*c.container) m.SetPMMLContainer(c.container);
        // Stat XML and testing data are set even when empty, so their absence comes from the
        // model, not from an unset field.
        m.SetStatXMLContainer(c.stat);
        m.SetBinaryDataStream(c.testing);
        f().addModel(m);

        auto* e = element();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(utf8(e->getNodeName()), "vmd:model");
        // The testing data's id is taken first, then the PMML's, then the stat XML's.
        const std::map<std::string, std::string> idOf = {
            {"VDPId", id(0)}, {"PMMLId", id(1)}, {"PMMLContainerId", id(1)}, {"StatXMLContainerId", id(2)}};
        Attributes expect = {{"commandName", "GRAPH"}, {"creator-version", "28000000"}};
        for (const char* name : c.ids) expect[name] = idOf.at(name);
        EXPECT_EQ(attributes(e), expect);

        ASSERT_EQ(d().pendingModels.size(), 1u);
        const viewerModel& vm = *d().pendingModels[0];
        EXPECT_EQ(vm.getModelType(), c.type);
        // The kept PMML is the container for any non-zero type, else the PMML itself.
        EXPECT_EQ(vm.getPMML(), c.type ? m.GetPMMLContainer() : m.GetPMML());
        EXPECT_EQ(vm.getStatXML(), c.stat);
        EXPECT_EQ(vm.getTestingData(), c.testing);
        // All three ids are taken for every case, even when their attributes are left off the
        // element.
        EXPECT_EQ(std::to_string(vm.getTestingDataId()), id(0));
        EXPECT_EQ(std::to_string(vm.getPMMLId()), id(1));
        EXPECT_EQ(std::to_string(vm.getStatXMLId()), id(2));
        EXPECT_EQ(vm.getName(), "Tree model");
        // Model payloads are kept in pendingModels, so nothing is recorded yet.
        EXPECT_TRUE(messages().empty()) << "model payloads wait for the procedure end";
        EXPECT_NE(kovahost::capturedDebugLog().find("Creating Model Tree model"), std::string::npos);
    }
}

// Fixture for interactive outputs, made with fixed procedure name, path and options so only the
// JSON and GeoJSON vary.
class Interactive : public ElementsTest {
  protected:
    std::unique_ptr<OmInteractive> make(const std::string& json, std::vector<OmNamedFile> geo) {
        std::unique_ptr<OmInteractive> o(new OmInteractive(*label("Map view")));
        o->setInteractiveJSON(json);
        o->setProcedureName("GEOSPATIAL");
        o->setJSONPath("maps/view.json");
        // "bad" has no "=" and is dropped; "x=<1>" is kept with its value escaped to "&lt;1&gt;".
        o->setOptions("mode=full,bad,x=<1>");
        o->setGeoJSON(std::move(geo));
        return o;
    }
    // Ids of every geoJSONFile under the geoJSON children of the element after the container's
    // label; empty when the container has no such element.
    std::vector<std::string> listedGeoIds(std::size_t container) {
        std::vector<std::string> out;
        auto* json = element(container);
        if (!json) return out;
        for (auto* g : children(json, u"geoJSON"))
            for (auto* file : children(g, u"geoJSONFile")) out.push_back(attr(file, u"id"));
        return out;
    }
};

TEST_F(Interactive, EmptyJsonGetsOnlyItsContainerAndLabel) {
    auto o = make("", {});
    f().addInteractive(*o);
    ASSERT_EQ(containers().size(), 1u);
    EXPECT_EQ(childNames(containers()[0]), std::vector<std::string>{"label"});
    EXPECT_EQ(utf8(containers()[0]->getTextContent()), "Map view");
    EXPECT_TRUE(messages().empty());
}

TEST_F(Interactive, ElementAttributesAndJsonItem) {
    auto o = make("{\"chart\":1}", {});
    f().addInteractive(*o);
    auto* e = element();
    ASSERT_NE(e, nullptr);
    // The interactive id is clock-based, so it is read from the element and then checked against
    // the payload.
    const std::string id = attr(e, u"interactiveId");
    EXPECT_EQ(attributes(e), (Attributes{{"interactiveId", id},
                                         {"commandName", "GRAPH"},
                                         {"creator-version", "28000000"},
                                         {"name", "GEOSPATIAL"},
                                         {"path", "maps/view.json"},
                                         {"mode", "full"},
                                         {"x", "&lt;1&gt;"}}));
    auto p = payloads();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].type, 69);
    // Converted through int64 so the 64-bit message id compares with the signed decimal attribute.
    EXPECT_EQ(std::to_string(static_cast<int64_t>(p[0].id1)), id);
    EXPECT_EQ(p[0].data, "{\"chart\":1}");
    // 11 bytes is the length of {"chart":1}.
    EXPECT_NE(kovahost::capturedDebugLog().find("    Sending Interactive JSON: Map view with 11 bytes"),
              std::string::npos);
}

// GeoJSON files go out once per procedure; later outputs refer to them.
TEST_F(Interactive, GeoJsonIsSentOncePerProcedure) {
    auto first = make("{}", {{"a.geojson", "AAA"}, {"b.geojson", "BB"}});
    f().addInteractive(*first);
    auto p = payloads();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].data, "AAA");
    EXPECT_EQ(p[2].data, "BB");
    // geoJsonIds holds the ids in file order and outlives the output, which lets later outputs
    // reuse them.
    ASSERT_EQ(d().geoJsonIds.size(), 2u);
    EXPECT_EQ(p[1].id1, static_cast<uint64_t>(d().geoJsonIds[0]));
    EXPECT_EQ(p[2].id1, static_cast<uint64_t>(d().geoJsonIds[1]));
    const std::vector<std::string> ids = {std::to_string(d().geoJsonIds[0]),
                                          std::to_string(d().geoJsonIds[1])};
    EXPECT_EQ(listedGeoIds(0), ids);
    EXPECT_NE(kovahost::capturedDebugLog().find("    Sent GeoJSON a.geojson with 3 bytes"),
              std::string::npos);

    auto second = make("{}", {{"a.geojson", "AAA"}, {"b.geojson", "BB"}});
    f().addInteractive(*second);
    // 3 + 1: the same two files are neither sent again nor given new ids.
    EXPECT_EQ(payloads().size(), 4u) << "only the second output's JSON";
    EXPECT_EQ(listedGeoIds(1), ids) << "refers to the files sent before";

    auto third = make("{}", {{"c.geojson", "C"}});
    f().addInteractive(*third);
    // 4 + 1: with a different file count the new file is not sent either, only the JSON.
    EXPECT_EQ(payloads().size(), 5u);
    EXPECT_TRUE(listedGeoIds(2).empty()) << "a different file count lists nothing";

    // What the procedure end does: the next output sends its files again.
    d().geoJsonIds.clear();
    auto fourth = make("{}", {{"c.geojson", "C"}});
    f().addInteractive(*fourth);
    p = payloads();
    // 5 + the JSON + the file "C": after the ids are cleared the file goes out again and gets a
    // new id.
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(p[6].data, "C");
    EXPECT_EQ(listedGeoIds(3), std::vector<std::string>{std::to_string(d().geoJsonIds[0])});
}

TEST_F(Interactive, GeoJsonWithoutJsonIsSentButListedNowhere) {
    auto o = make("", {{"a.geojson", "AAA"}});
    f().addInteractive(*o);
    auto p = payloads();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].data, "AAA");
    // The file is sent, but without JSON there is no element to list it under.
    EXPECT_EQ(childNames(containers()[0]), std::vector<std::string>{"label"});
}

// Every adder asks output selection first; a left-out object leaves no trace.
TEST_F(ElementsTest, ExcludedObjectsAddNothing) {
    auto selector = std::make_shared<OMSObjectSelector>();
    // Kinds 1, 128 and 256 with a non-viewer destination; the isExcluded probe below confirms kind
    // 1 is left out for GRAPH.
    selector->SetKinds({1, 128, 256});
    selector->SetDestinationIsViewer(false);
    d().selectors.emplace_back(selector, 0);
    if (!d().isExcluded(1, "GRAPH", "", "x"))
        GTEST_SKIP() << "output selection is not built into this branch";
    kovahost::clearCapturedDebugLog();

    OmChart chart(*label("c"));
    chart.SetXmlData("data");
    OmModel model(*label("m"));
    OmInteractive interactive(*label("i"));
    interactive.setInteractiveJSON("{}");
    OmAnswerTree tree(*label("t"));
    // Recorded before the adders so the only counter change can be measured.
    const uint32_t counter = d().idCounter;
    f().addChart(chart);
    f().addModel(model);
    f().addInteractive(interactive);
    f().addAnswerTree(tree);
    EXPECT_TRUE(containers().empty());
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(d().pendingModels.empty());
    EXPECT_TRUE(d().pendingTrees.empty());
    EXPECT_EQ(d().idCounter, counter + 1) << "only the model's testing-data id is taken";
    const std::string log = kovahost::capturedDebugLog();
    // None of the adders' log lines may appear, showing each returned before doing any work.
    for (const char* line : {"addChart()", "Creating Model", "addInteractive()", "Creating Tree"})
        EXPECT_EQ(log.find(line), std::string::npos) << line;
}

}  // namespace
