// The chart element: identifiers, the items it sends and in what order, the
// user-source test, the elements of each chart subtype and option attributes.
#include "ElementsTest.h"

using namespace elementstest;

namespace {

// Every identifier a chart item gets in these tests is derived from this chart id, so each test
// can state its expectations as small offsets from one base.
constexpr int64_t kChartId = 3;
// The chart id shifted left 16 bits, 3 << 16 = 196608; the expectations put the graph at base + 1,
// the source at + 2, the data and reference maps at + 3 and + 4, and files from + 5 on.
constexpr uint64_t kBase = uint64_t(kChartId) << 16;

// Type and both identifiers of one recorded message, with equality so that a whole sequence can be
// checked by one EXPECT_EQ.
struct Sent {
    uint16_t type;
    uint64_t id1, id2;
    bool operator==(const Sent& o) const { return type == o.type && id1 == o.id1 && id2 == o.id2; }
};
// Lets gtest print a mismatching Sent with id1 as an offset from kBase, the way the expectations
// are written.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{" << s.type << ", base+" << (s.id1 - kBase) << ", " << s.id2 << "}";
}

// Fixture holding one chart labelled "Bar chart" whose chart id is set again before each test.
class Chart : public ElementsTest {
  protected:
    // The chart is a member, so a loop that calls SetUp again gets a new factory but the same
    // chart; values set in an earlier pass stay unless a later pass sets them again.
    OmChart chart{*label("Bar chart")};
    void SetUp() override {
        ElementsTest::SetUp();
        // Must follow the base SetUp, which pins the clock and makes the factory, and come before
        // any addChart so that the items land at kBase offsets.
        chart.setChartId(kChartId);
    }
    // Type and identifiers of each payload sent, in order.
    std::vector<Sent> sent() {
        std::vector<Sent> out;
        // messages() decodes only what was recorded after start_, so items from an earlier factory
        // or pass are not counted.
        for (const auto& m : messages()) out.push_back({m.type, m.id1, m.id2});
        return out;
    }
    // Returns the first message of type 78; with none it records a non-fatal failure and returns a
    // default record, so the caller's comparisons fail rather than crash.
    const vxml::MessageRecord chartFiles() {
        for (const auto& m : messages())
            if (m.type == 78) return m;
        ADD_FAILURE() << "no chart-files message";
        return vxml::MessageRecord();
    }
};

// Worked numbers: the two CSV files take base + 5 and + 6, the JSON data + 7, the template + 8 and
// the GeoJSON file + 9.
TEST_F(Chart, IdentifiersAndItemOrderWithEveryKindOfFile) {
    chart.SetChartSubType(0);
    chart.SetViZJSONData("{\"data\":1}");
    chart.setVizJSONTemplate("{\"template\":1}");
    chart.setCSVFiles({{"a.csv", "x,y\n1,2"}, {"b.csv", "z\n3"}});
    chart.setGeoJSON({{"world.json", "{\"type\":\"FeatureCollection\"}"}});
    f().addChart(chart);

    // CSV files, chart data, (no description item for JSON charts), template,
    // GeoJSON, then the chart-files message.
    std::vector<Sent> expect = {{69, kBase + 5, 0}, {69, kBase + 6, 0}, {69, kBase + 7, 0},
                                {69, kBase + 8, 0}, {69, kBase + 9, 0}, {78, 0, 0}};
    EXPECT_EQ(sent(), expect);
    auto p = payloads();
    // Five payloads for five type-69 messages: the JSON chart sends no description item.
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0].data, "x,y\n1,2");
    EXPECT_EQ(p[1].data, "z\n3");
    EXPECT_EQ(p[2].data, "{\"data\":1}");
    EXPECT_EQ(p[3].data, "{\"template\":1}");
    EXPECT_EQ(p[4].data, "{\"type\":\"FeatureCollection\"}");

    // graph, source, data map, reference map, template, 0, 2 CSV, 1 GeoJSON, first CSV id.
    std::vector<uint64_t> values = {kBase + 1, kBase + 2, kBase + 3, kBase + 4, kBase + 8,
                                    0,         2,         1,         kBase + 5};
    EXPECT_EQ(chartFiles().values, values);
    EXPECT_EQ(chartFiles().length, 64);

    // A JSON chart has no vgr:graph: the vizJSON and template elements refer to the items.
    EXPECT_EQ(childNames(containers().at(0)),
              (std::vector<std::string>{"label", "vizJSON", "vizJSONTemplate"}));
    // JSONId points at the data item, base + 7 = 196615.
    EXPECT_EQ(attributes(element(0, 1)), (Attributes{{"JSONId", std::to_string(kBase + 7)},
                                                     {"commandName", "GRAPH"},
                                                     {"creator-version", "28000000"}}));
    auto* tmpl = element(0, 2);
    EXPECT_EQ(attr(tmpl, u"templateId"), std::to_string(kBase + 8));
    // The GeoJSON files are listed under the template element, inside its first geoJSON child.
    auto files = children(children(tmpl, u"geoJSON").at(0), u"geoJSONFile");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(attr(files[0], u"id"), std::to_string(kBase + 9));
    EXPECT_EQ(attr(files[0], u"name"), "world.json");
}

// Worked numbers: the data takes base + 5, base + 6 is consumed by the absent template, so the two
// GeoJSON files get base + 7 and + 8.
TEST_F(Chart, TemplateIdentifierIsUsedUpWithoutATemplate) {
    chart.SetViZJSONData("{}");
    chart.setGeoJSON({{"g1", "1"}, {"g2", "2"}});
    f().addChart(chart);
    std::vector<Sent> expect = {{69, kBase + 5, 0}, {69, kBase + 7, 0}, {69, kBase + 8, 0}, {78, 0, 0}};
    EXPECT_EQ(sent(), expect);
    // No CSV file: the message's first-list value is its zero filler.
    std::vector<uint64_t> values = {kBase + 1, kBase + 2, kBase + 3, kBase + 4, 0, 0, 0, 2, 0};
    EXPECT_EQ(chartFiles().values, values) << "no template: 0 in its place";
    // Without a template element the GeoJSON files are listed nowhere.
    EXPECT_EQ(childNames(containers().at(0)), (std::vector<std::string>{"label", "vizJSON"}));
}

TEST_F(Chart, GraphElementListsCsvFilesAndMaps) {
    // The description contains "<userSource " with the blank, so the graph keeps its id (see the
    // user-source test).
    chart.SetXmlDescription("<visualization><userSource id=\"1\"/></visualization>");
    chart.SetXmlData("data");
    chart.SetEditable(2);
    chart.SetEditor(3);
    // Only the URI given in the fourth argument appears as an attribute (refMapURI); the empty
    // second argument adds none.
    chart.setMapInfo("dm", "", "rm", "http://r");
    chart.setCSVFiles({{"one.csv", "1"}, {"two.csv", "2"}, {"three.csv", "3"}});
    f().addChart(chart);

    auto* g = element();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(utf8(g->getNodeName()), "vgr:graph");
    // csvFileIds joins the three CSV ids in file order with semicolons, matching the order of
    // csvFileNames.
    const std::string ids =
        std::to_string(kBase + 5) + ";" + std::to_string(kBase + 6) + ";" + std::to_string(kBase + 7);
    EXPECT_EQ(attributes(g), (Attributes{
                                 {"commandName", "GRAPH"},
                                 {"creator-version", "28000000"},
                                 {"ViZmlSource", std::to_string(kBase + 2)},
                                 {"VDPId", std::to_string(kBase + 1)},
                                 {"editable", "stylesOnly"},
                                 {"editor", "brioEditor"},
                                 {"dataMapId", std::to_string(kBase + 3)},
                                 {"refMapId", std::to_string(kBase + 4)},
                                 {"refMapURI", "http://r"},
                                 {"csvFileNames", "one.csv;two.csv;three.csv"},
                                 {"csvFileIds", ids},
                             }));
    // After the three CSV files: the chart data under the graph id, the
    // description unchanged (still compressed) under graph and source ids,
    // then the two maps.
    std::vector<Sent> expect = {
        {69, kBase + 5, 0},         {69, kBase + 6, 0}, {69, kBase + 7, 0}, {69, kBase + 1, 0},
        {70, kBase + 1, kBase + 2}, {69, kBase + 3, 0}, {69, kBase + 4, 0}, {78, 0, 0}};
    // The CSV files take base + 5 to + 7 before anything else is sent; the description item is the
    // only type-70 message and carries both graph and source ids.
    EXPECT_EQ(sent(), expect);
    auto p = payloads();
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(p[3].data, "data");
    // The description payload is compared on its raw bytes against the stored description, not on
    // decoded data.
    EXPECT_EQ(p[4].raw, chart.GetXmlDescription());
    EXPECT_EQ(p[5].data, "dm");
    EXPECT_EQ(p[6].data, "rm");
    EXPECT_EQ(chartFiles().values.at(8), kBase + 5) << "first CSV id";
}

// The table shows the mapping: editable 0, 1, 2 give yes, no, stylesOnly and any other value (7)
// gives yes; editor 0 and 1 both give ChartEditor, 2 Chartdesk, 3 brioEditor.
TEST_F(Chart, EditableAndEditorNames) {
    const struct {
        int editable, editor;
        const char *editableText, *editorText;
    } cases[] = {{0, 0, "yes", "ChartEditor"},
                 {1, 2, "no", "Chartdesk"},
                 {2, 3, "stylesOnly", "brioEditor"},
                 {7, 1, "yes", "ChartEditor"}};
    for (const auto& c : cases) {
        OmChart ch(*label("c"));
        ch.SetEditable(c.editable);
        ch.SetEditor(c.editor);
        // Builds the graph element directly with identifiers 1 to 4, bypassing addChart and
        // sending nothing; each pass reads the last container, so each construction is expected to
        // add its own.
        viewerGraph g(d().currentHeading, 1, 2, 3, 4, ch, d().commandName);
        // Index 1 skips the container's label.
        auto* e = children(containers().back()).at(1);
        EXPECT_EQ(attr(e, u"editable"), c.editableText) << c.editable;
        EXPECT_EQ(attr(e, u"editor"), c.editorText) << c.editor;
    }
}

// A description that reads no user source has no data item of its own: the
// graph id becomes 0 for the element and for the data sent.
TEST_F(Chart, UserSourceTestDecidesTheGraphId) {
    const struct {
        const char* what;
        bool plain;  // else stored as given (not a zlib stream)
        std::string description;
        bool keepsId;
    } cases[] = {
        {"user source", true, "<viz><userSource x=\"1\"/></viz>", true},
        {"no user source", true, "<viz><embeddedSource/></viz>", false},
        {"tag without the blank", true, "<viz><userSource/></viz>", false},
        {"shorter than the tag", true, "<userSrc/>", false},
        {"not compressed", false, "<viz><userSource x=\"1\"/></viz>", true},
        {"no description", false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a fresh factory and recording; the chart object itself carries over
        // between cases.
        SetUp();
        if (c.plain)
            chart.SetXmlDescription(c.description);
        else
            chart.SetXmlDescriptionCompressed(c.description);
        chart.SetXmlData("rows");
        f().addChart(chart);
        // With the tag missing the graph id becomes 0; e.g. the "no user source" case expects
        // chart data under id 0 instead of 196609.
        const uint64_t graphId = c.keepsId ? kBase + 1 : 0;
        // A graph id of 0 leaves VDPId off the element entirely.
        EXPECT_EQ(attr(element(), u"VDPId"), c.keepsId ? std::to_string(kBase + 1) : "<absent>");
        EXPECT_EQ(attr(element(), u"ViZmlSource"),
                  c.description.empty() ? "<absent>" : std::to_string(kBase + 2));
        auto p = payloads();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p[0].type, 69);
        EXPECT_EQ(p[0].id1, graphId) << "chart data";
        if (!c.description.empty()) {
            ASSERT_EQ(p.size(), 2u);
            EXPECT_EQ(p[1].id1, graphId) << "description item";
            EXPECT_EQ(p[1].id2, kBase + 2);
        } else {
            EXPECT_EQ(p.size(), 1u) << "no description, no item";
        }
        // Even when the element and payloads use 0, the chart-files message still carries base +
        // 1.
        EXPECT_EQ(chartFiles().values.at(0), kBase + 1) << "the chart-files message keeps the computed id";
    }
}

TEST_F(Chart, SubtypesMakeTheirElementsAndSendTheirData) {
    const struct {
        int subType;
        const char* element;
        const char* type;  // image type attribute
        const char* data;  // which data is sent
    } cases[] = {
        {1, "image", "png", "image"},       {2, "image", "bmp", "image"},
        {3, "image", "jpg", "image"},       {5, "image", "<absent>", "image"},
        {-1, "image", "<absent>", "image"}, {4, "graphService", "<absent>", "xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subType);
        SetUp();
        chart.SetChartSubType(c.subType);
        // Both XML and image data are set so each case shows which one its subtype sends: images
        // send the image data, the graph service the XML.
        chart.SetXmlData("xml");
        chart.SetImageData("image");
        f().addChart(chart);
        auto* e = element();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(utf8(e->getNodeName()), c.element);
        EXPECT_EQ(attr(e, u"type"), c.type);
        EXPECT_EQ(attr(e, u"VDPId"), std::to_string(kBase + 1));
        auto p = payloads();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].id1, kBase + 1);
        EXPECT_EQ(p[0].data, c.data);
    }
}

TEST_F(Chart, GraphServiceCarriesOptionsAndImportsItsVariables) {
    chart.SetChartSubType(4);
    // A description without the user-source tag; VDPId still appears, since this is a
    // graph-service element.
    chart.SetXmlDescription("<d/>");
    chart.setGraphServiceOptions("width=3 & more");
    chart.setGraphServiceVariables("<?xml version=\"1.0\"?><variables><variable name=\"age\"/></variables>");
    f().addChart(chart);
    auto* e = element();
    EXPECT_EQ(attributes(e), (Attributes{{"commandName", "GRAPH"},
                                         {"creator-version", "28000000"},
                                         {"ViZmlSource", std::to_string(kBase + 2)},
                                         {"VDPId", std::to_string(kBase + 1)}}));
    EXPECT_EQ(childNames(e), (std::vector<std::string>{"chartOptions", "variables"}));
    // The options text is stored as element text, so getTextContent gives back the bare "&"
    // unescaped.
    EXPECT_EQ(utf8(children(e).at(0)->getTextContent()), "width=3 & more");
    // The variables document, declaration included, ends up as a variables element whose first
    // child keeps name="age".
    EXPECT_EQ(attr(children(children(e).at(1)).at(0), u"name"), "age");
}

TEST_F(Chart, TemplateOptionsBecomeAttributesOnlyWhenWellFormed) {
    chart.setVizJSONTemplate("{}");
    // Of these entries only "a=1", "d=x&y" and "e=" become attributes: "b" has no "=", "c=2=3" has
    // two, "=z" has no name, "bad name=1" has a blank in its name, the empty entry is skipped, and
    // templateId=666 does not replace the computed templateId.
    chart.setOptions("a=1,b,c=2=3,,d=x&y,=z,templateId=666,bad name=1,e=");
    f().addChart(chart);
    auto* e = element();
    ASSERT_NE(e, nullptr);
    // No CSV file and no JSON data: the template takes base + 6.
    EXPECT_EQ(attributes(e), (Attributes{
                                 {"templateId", std::to_string(kBase + 6)},
                                 {"commandName", "GRAPH"},
                                 {"creator-version", "28000000"},
                                 {"editable", "yes"},
                                 {"editor", "brioEditor"},
                                 {"a", "1"},
                                 {"d", "x&amp;y"},  // escaped before it is set, as the client expects
                                 {"e", ""},
                             }));
}

TEST_F(Chart, LogLinesNameTheChartAndItsFiles) {
    chart.setCSVFiles({{"a.csv", "1"}});
    // Only the data map is non-empty, "dm", hence the log's "2 bytes".
    chart.setMapInfo("dm", "", "", "");
    f().addChart(chart);
    OmChart withTemplate(*label("Map"));
    // "tmpl" is four bytes, matching "Sending brio template with 4 bytes".
    withTemplate.setVizJSONTemplate("tmpl");
    f().addChart(withTemplate);
    const std::string log = kovahost::capturedDebugLog();
    for (const char* line :
         {"addChart() -- Bar chart", "    Sending csv file a.csv", "    Sending data map file with 2 bytes",
          "    Sending brio template with 4 bytes"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The empty reference map writes no log line.
    EXPECT_EQ(log.find("reference map"), std::string::npos) << "no reference map, no line";
}

TEST_F(Chart, NoDocumentYetMakesOne) {
    // With the document released, addChart must create a new one before it can add the container.
    d().releaseDocument();
    f().addChart(chart);
    ASSERT_NE(d().document, nullptr);
    EXPECT_EQ(containers().size(), 1u);
}

}  // namespace
