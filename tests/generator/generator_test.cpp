// The table generator: walk, rows, faceting, layers, groups, message table,
// and descriptions of bad tables.
#include <gtest/gtest.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "KovaCommon.h"
#include "KovaServices.h"
#include "TableFixtures.h"
#include "VarDataProcessor.h"
#include "ViZDocument.h"
#include "XmlDataHandler.h"
#include "viewerTableGenerator.h"

using namespace gentest;

namespace {

struct Gen {
    VarDataProcessor vdp;
    std::unique_ptr<viewerTableGenerator> g;
    Gen(OmPivotTable& t, bool controller = false, std::string* message = nullptr) {
        g.reset(new viewerTableGenerator(t, vdp, true, false, controller, message));
    }
    const ViZVisualization& viz() const { return g->document().GetVisualization(); }
    const ViZGraph& graph() const { return *viz().first<ViZGraph>(); }
    std::string xml() const {
        std::string x;
        long long id;
        g->getXMLAsString(x, id);
        return x;
    }
    // Ids of the facet levels with their level numbers, in creation order.
    std::vector<std::string> levels() const {
        std::vector<std::string> r;
        for (ViZFacetLevel* l : graph().getFacetLayout()->getFacetLevels())
            r.push_back(l->getId().toUTF8() + "@" + l->get("level")->toUTF8());
        return r;
    }
    std::vector<std::string> nest(int which) const {
        std::vector<std::string> r;
        auto nests = graph().getFaceting()->first<ViZCross>()->all<ViZNest>();
        for (ViZVariableReference* v : nests[static_cast<std::size_t>(which)]->getVariableReferences())
            r.push_back(v->get("variable")->toUTF8());
        return r;
    }
    const ViZElement* byId(const char16_t* id) const { return viz().findById(ChartString(id)); }
    uint32_t rows() const { return vdp.RowCount("tableData"); }
    double num(const char* var, uint32_t row) const { return vdp.Number("tableData", var, row); }
    std::string str(const char* var, uint32_t row) const { return vdp.String("tableData", var, row); }
};

// Well-formed XML (parsed with the XML parser the library uses).
bool wellFormed(const std::string& xml) {
    xercesc::XMLPlatformUtils::Initialize();
    bool ok;
    {
        xercesc::XercesDOMParser parser;
        xercesc::HandlerBase errors;
        parser.setErrorHandler(&errors);
        xercesc::MemBufInputSource in(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "gen");
        try {
            parser.parse(in);
            ok = parser.getErrorCount() == 0;
        } catch (...) {
            ok = false;
        }
    }
    xercesc::XMLPlatformUtils::Terminate();
    return ok;
}

// D0 column; D1 row with two groups (G1: a b, G2: c); D2 row; D3 layer.
std::unique_ptr<OmPivotTable> crossWithGroups() {
    auto t = std::make_unique<OmPivotTable>(s("Table"), nullptr);
    t->SetTableTitle(s("Title"));
    OmDimension& d0 = t->AddDimension(s("Stat"));
    d0.AddNewChild(nullptr, s("Mean"), 0, 0);
    d0.AddNewChild(nullptr, s("N"), 1, 0);
    OmDimension& d1 = t->AddDimension(s("Region"));
    OmDimensionNode* g1 = d1.AddNewChild(nullptr, s("North"), -1, 0);
    d1.AddNewChild(g1, s("a"), 0, 0);
    d1.AddNewChild(g1, s("b"), 1, 0);
    OmDimensionNode* g2 = d1.AddNewChild(nullptr, s("South"), -1, 0);
    d1.AddNewChild(g2, s("c"), 2, 0);
    OmDimension& d2 = t->AddDimension(s("Sex"));
    d2.AddNewChild(nullptr, s("M"), 0, 0);
    d2.AddNewChild(nullptr, s("F"), 1, 0);
    OmDimension& d3 = t->AddDimension(s("Year"));
    d3.AddNewChild(nullptr, s("2023"), 0, 0);
    d3.AddNewChild(nullptr, s("2024"), 1, 0);
    t->Columns() = {0};
    t->Rows() = {1, 2};
    t->Layers() = {3};
    for (int y = 0; y < 2; ++y)
        for (int r = 0; r < 3; ++r)
            for (int x = 0; x < 2; ++x)
                for (int c = 0; c < 2; ++c) t->Cell({c, r, x, y}, num(y * 100 + r * 10 + x + c * 0.5));
    return t;
}

TEST(Generator, FacetLevelsNumberColumnsThenRowsThenLayers) {
    auto t = crossWithGroups();
    t->RotateRowLabels(true);
    Gen g(*t);
    // Order positions: 0 Year (layer), 1 Sex, 2 Region (rows, list read from its end), 3 Stat (column).
    EXPECT_EQ(g.levels(),
              (std::vector<std::string>{"dimension3categories_facetLevel@1", "dimension3_facetLevel@2",
                                        "dimension2categories_facetLevel@3", "dimension2group0_facetLevel@4",
                                        "dimension2_facetLevel@5", "dimension1categories_facetLevel@6",
                                        "dimension1_facetLevel@7", "dimension0categories_facetLevel@8",
                                        "dimension0_facetLevel@9"}));
    EXPECT_EQ(g.nest(0), (std::vector<std::string>{"dimension3categories", "dimension3"}));
    EXPECT_EQ(g.nest(1), (std::vector<std::string>{"dimension2categories", "dimension2group0", "dimension2",
                                                   "dimension1categories", "dimension1"}));
    // Two row dimensions: the first row position (Sex) turns its levels; Region does not.
    auto angle = [&](const char16_t* ticks) { return g.byId(ticks)->get("labelAngle")->toUTF8(); };
    EXPECT_EQ(angle(u"dimension1categories_facetLevelmajorTicks"), "270");
    EXPECT_EQ(angle(u"dimension1_facetLevelmajorTicks"), "270");
    EXPECT_EQ(angle(u"dimension2categories_facetLevelmajorTicks"), "0");
    // The title level carries the dimension's label; category ticks stay visible.
    const ViZElement* title = g.byId(u"dimension2_facetLevel");
    EXPECT_EQ(title->first<ViZAxis>()->first<ViZLabel>()->first<ViZText>()->content().toUTF8(), "Region");
    EXPECT_EQ(g.rows(), 24u);
    EXPECT_TRUE(wellFormed(g.xml()));
}

TEST(Generator, RowsFollowTreeOrderAndGroupsGetValues) {
    auto t = crossWithGroups();
    Gen g(*t);
    // Row 0 is Year 2023, Sex M, Region a, Stat Mean; the last order position varies fastest.
    EXPECT_EQ(g.num("cell", 0), 0.0);
    EXPECT_EQ(g.num("cell", 1), 0.5);
    EXPECT_EQ(g.num("cell", 2), 10.0);  // Region b
    EXPECT_EQ(g.str("dimension2labels", 4), "c");
    // Two groups: a source variable with the groups' positions (first leaf) and labels.
    const ViZElement* group = g.byId(u"dimension2group0");
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->tag(), "sourceVariable");
    EXPECT_EQ(group->get("labelVariable")->toUTF8(), "dimension2group0Label");
    EXPECT_EQ(g.num("dimension2group0", 0), 0.0);
    EXPECT_EQ(g.str("dimension2group0Label", 2), "North");
    EXPECT_EQ(g.num("dimension2group0", 4), 2.0);
    EXPECT_EQ(g.str("dimension2group0Label", 4), "South");
    // The M rows of 2024 meet the groups again and reuse their instances.
    EXPECT_EQ(g.str("dimension2group0Label", 12), "North");
    EXPECT_EQ(g.num("dimension2group0", 16), 2.0);
}

TEST(Generator, SingleGroupBecomesAConstantAndHiddenGroupsVanish) {
    auto t = grid({3}, {0}, {});
    OmDimension& d = *t->Dimension(0);
    (void)d;
    // Rebuild dimension 0 as: Total { x y } z, and a hidden group around z.
    auto u = std::make_unique<OmPivotTable>(s("T"), nullptr);
    OmDimension& dim = u->AddDimension(s("V"));
    OmDimensionNode* total = dim.AddNewChild(nullptr, s("Total"), -1, 0);
    dim.AddNewChild(total, s("x"), 0, 0);
    dim.AddNewChild(total, s("y"), 1, 0);
    OmDimensionNode* hidden = dim.AddNewChild(nullptr, s("Hidden"), -1, 0);
    hidden->SetShown(false);
    dim.AddNewChild(hidden, s("z"), 2, 0);
    u->Rows() = {0};
    for (int i = 0; i < 3; ++i) u->Cell({i}, num(i));
    Gen g(*u);
    const ViZElement* group = g.byId(u"dimension0group0");
    ASSERT_NE(group, nullptr);
    // Visible instances: Total and the blank of the hidden group, so values are written.
    EXPECT_STREQ(group->tag(), "sourceVariable");
    EXPECT_EQ(g.str("dimension0group0Label", 0), "Total");
    EXPECT_EQ(g.str("dimension0group0Label", 2), "");

    // Only one group at its depth: a derived constant relabelled to the group's text.
    auto v = std::make_unique<OmPivotTable>(s("T"), nullptr);
    OmDimension& one = v->AddDimension(s("V"));
    OmDimensionNode* only = one.AddNewChild(nullptr, s("All"), -1, 0);
    one.AddNewChild(only, s("p"), 0, 0);
    one.AddNewChild(only, s("q"), 1, 0);
    v->Rows() = {0};
    v->Cell({0}, num(1));
    v->Cell({1}, num(2));
    Gen h(*v);
    const ViZElement* constant = h.byId(u"dimension0group0");
    ASSERT_NE(constant, nullptr);
    EXPECT_STREQ(constant->tag(), "derivedVariable");
    EXPECT_EQ(constant->get("value")->toUTF8(), "constant(0)");
    const ViZElement* relabel = constant->first<ViZFormat>()->first<ViZRelabel>();
    EXPECT_EQ(relabel->get("from")->toUTF8(), "0");
    EXPECT_EQ(relabel->get("to")->toUTF8(), "All");
    EXPECT_EQ(h.vdp.Kind("tableData", "dimension0group0", 0), VarDataProcessor::kNone);  // no values needed

    // Every group hidden: the level is dropped altogether.
    only->SetShown(false);
    Gen k(*v);
    EXPECT_EQ(k.byId(u"dimension0group0"), nullptr);
    EXPECT_EQ(k.levels(),
              (std::vector<std::string>{"column_facetLevel@1", "dimension0categories_facetLevel@2",
                                        "dimension0_facetLevel@3"}));
}

TEST(Generator, InnerGroupLabelsLiftIntoHiddenOuterGroups) {
    // Outer: A { inner P { r } } and H (hidden) { inner Q { s t } }.
    auto t = std::make_unique<OmPivotTable>(s("T"), nullptr);
    OmDimension& dim = t->AddDimension(s("V"));
    OmDimensionNode* a = dim.AddNewChild(nullptr, s("A"), -1, 0);
    OmDimensionNode* p = dim.AddNewChild(a, s("P"), -1, 0);
    dim.AddNewChild(p, s("r"), 0, 0);
    OmDimensionNode* h = dim.AddNewChild(nullptr, s("H"), -1, 0);
    h->SetShown(false);
    OmDimensionNode* q = dim.AddNewChild(h, s("Q"), -1, 0);
    dim.AddNewChild(q, s("s"), 1, 0);
    dim.AddNewChild(q, s("t"), 2, 0);
    t->Rows() = {0};
    for (int i = 0; i < 3; ++i) t->Cell({i}, num(i));
    Gen g(*t);
    // Rows under H show Q in the outer level, as a copy offset by its first row / 10^6.
    EXPECT_EQ(g.str("dimension0group0Label", 0), "A");
    EXPECT_EQ(g.str("dimension0group0Label", 1), "Q");
    EXPECT_EQ(g.str("dimension0group0Label", 2), "Q");
    EXPECT_DOUBLE_EQ(g.num("dimension0group0", 1), 1.000001);
    EXPECT_DOUBLE_EQ(g.num("dimension0group0", 2), 1.000001);
    // The inner level keeps P visible, so it stays, with Q's instance cleared.
    EXPECT_EQ(g.str("dimension0group1Label", 0), "P");
    EXPECT_EQ(g.str("dimension0group1Label", 1), "");
}

TEST(Generator, PlaceholderLevelsForAMissingSide) {
    auto t = grid({2}, {0}, {});
    t->Cell({0}, num(1));
    t->RotateColumnLabels(true);
    Gen g(*t);
    const ViZElement* column = g.byId(u"column");
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->get("value")->toUTF8(), "constant(0)");
    const ViZElement* relabel = column->first<ViZFormat>()->first<ViZRelabel>();
    EXPECT_EQ(relabel->get("from")->toUTF8(), "0");
    EXPECT_EQ(relabel->get("to")->toUTF8(), "");
    EXPECT_EQ(g.nest(0), std::vector<std::string>{"column"});
    EXPECT_EQ(g.byId(u"column_facetLevelmajorTicks")->get("labelAngle")->toUTF8(), "270");
    EXPECT_EQ(g.byId(u"row"), nullptr);

    auto c = grid({2}, {}, {0});
    c->Cell({1}, num(1));
    Gen h(*c);
    EXPECT_EQ(h.nest(1), std::vector<std::string>{"row"});
    EXPECT_EQ(h.levels(), (std::vector<std::string>{"dimension0categories_facetLevel@1",
                                                    "dimension0_facetLevel@2", "row_facetLevel@3"}));
}

TEST(Generator, LayersWithAndWithoutController) {
    auto t = crossWithGroups();
    t->Dimension(3)->SetLastCategoryShown(true);
    Gen with(*t, true);
    auto layers = with.graph().getFaceting()->getLayers();
    ASSERT_EQ(layers.size(), 2u);  // the categories and the title of Year
    EXPECT_EQ(layers[0]->get("variable")->toUTF8(), "dimension0categories");
    EXPECT_EQ(layers[0]->get("value")->toUTF8(), "1");  // the last category shown
    EXPECT_EQ(layers[0]->get("visible")->toUTF8(), "true");
    EXPECT_EQ(layers[1]->get("value")->toUTF8(), "dimension0");
    EXPECT_EQ(layers[1]->get("visible")->toUTF8(), "false");
    auto controllers = with.viz().all<ViZLayerController>();
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_EQ(controllers[0]->get("target")->toUTF8(), "label");
    EXPECT_EQ(controllers[0]->get("source")->toUTF8(), "tableData");
    // The frame sits under the title and the graph under the frame.
    const ViZElement* frame = with.byId(u"layerLabelFrame");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(with.graph().getLocation(2)->get("target")->toUTF8(), "layerLabelFrame");
    EXPECT_EQ(static_cast<const ViZPlaced*>(frame)->getLocation(2)->get("target")->toUTF8(), "title");
    const ViZElement* group = frame->first<ViZLabel>()->first<ViZDescriptionGroup>();
    ASSERT_EQ(group->children().size(), 3u);  // description 3, ":", description 4
    EXPECT_EQ(group->get("target")->toUTF8(), "faceting");

    t->Dimension(3)->SetLabelHidden(true);
    t->Dimension(3)->SetLastCategoryShown(false);
    Gen without(*t, false);
    EXPECT_TRUE(without.viz().all<ViZLayerController>().empty());
    EXPECT_EQ(without.graph().getFaceting()->getLayers()[0]->get("value")->toUTF8(), "0");
    const ViZElement* hiddenLabel =
        without.byId(u"layerLabelFrame")->first<ViZLabel>()->first<ViZDescriptionGroup>();
    EXPECT_EQ(hiddenLabel->children().size(), 1u);  // only the value

    auto flat = grid({2, 2}, {0}, {1});
    flat->Cell({0, 0}, num(1));
    Gen none(*flat, true);
    EXPECT_EQ(none.byId(u"layerLabelFrame"), nullptr);
    EXPECT_TRUE(none.viz().all<ViZLayerController>().empty());
}

// However the table keeps its cells, the same display gives the same
// description and rows: cells kept in the walk's order are read straight
// through; kept in another order, they are sorted first and their plain
// numbers read beforehand, while every other cell (footnotes, markers, texts,
// missing values, dates) is still read in the walk's order.
TEST(Generator, SameDescriptionWhateverTheStorageOrder) {
    kovahost::pinClock(1709622489.25);
    // keyOf[i]: the data index of the first dimension's category at display position i.
    auto build = [](const std::vector<int>& keyOf) {
        auto t = std::make_unique<OmPivotTable>(s("T"), nullptr);
        t->SetTableTitle(s("Title"));
        t->Footnote(OmFootnote(std::make_unique<OmStringCell>("first")), true);
        t->Footnote(OmFootnote(std::make_unique<OmStringCell>("second")), true);
        const int sizes[3] = {3, 4, 2};
        for (int d = 0; d < 3; ++d) {
            OmDimension& dim = t->AddDimension(s("D" + std::to_string(d)));
            for (int i = 0; i < sizes[d]; ++i)
                dim.AddNewChild(nullptr, s("c" + std::to_string(d) + std::to_string(i)), d ? i : keyOf[i], 0);
        }
        t->Rows() = {1, 0};  // read from its end: the first dimension outermost
        t->Columns() = {2};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 2; ++k) {
                    const int n = i * 8 + j * 2 + k;
                    if (n == 13) continue;  // no cell there
                    std::unique_ptr<OmCellText> cell;
                    switch (n % 7) {
                        case 2:
                            cell = std::make_unique<OmStringCell>("text " + std::to_string(n));
                            break;
                        case 4:
                            cell = std::make_unique<OmNumber>(-1.7976931348623157e308, OmFormatSpec(5, 8, 0));
                            break;
                        case 5:
                            cell = std::make_unique<OmNumber>(1e10 + n * 86400.0, OmFormatSpec(20, 10, 0));
                            break;
                        default:
                            cell = std::make_unique<OmNumber>(n * 1.25, OmFormatSpec(n % 2 ? 5 : 3, 8, 2));
                    }
                    if (n % 7 == 1) cell->Footnote(n % 3 ? 1 : 0);
                    if (n % 7 == 3) cell->addMarker("a");
                    t->Cell({keyOf[static_cast<std::size_t>(i)], j, k}, std::move(cell));
                }
        return t;
    };
    auto inOrder = build({0, 1, 2}), shuffled = build({2, 0, 1});
    Gen a(*inOrder), b(*shuffled);
    EXPECT_EQ(a.rows(), 23u);
    EXPECT_EQ(a.g->getNumCells(), 23u);
    EXPECT_EQ(b.g->getNumCells(), 23u);
    EXPECT_EQ(a.xml(), b.xml());
    unsigned na = 0, nb = 0;
    char* da = a.vdp.GetDataStream(na);
    char* db = b.vdp.GetDataStream(nb);
    ASSERT_TRUE(da && db);
    EXPECT_EQ(std::string(da, na), std::string(db, nb));
    std::free(da);
    std::free(db);
    EXPECT_EQ(b.str("cell", 2), "text 2");
    EXPECT_EQ(b.num("cell", 6), 7.5);
    EXPECT_EQ(b.num("footnotes", 0), 0.0);
    EXPECT_EQ(b.vdp.Kind("tableData", "footnotes", 1), VarDataProcessor::kString);  // a footnoted cell
    kovahost::unpinClock();
}

TEST(Generator, SparseTableWritesRowsOnlyForItsCells) {
    auto t = grid({1000, 1000, 1000}, {0, 1}, {2});
    // Dimension 2's categories run against their keys: key 999 comes first.
    auto u = std::make_unique<OmPivotTable>(s("T"), nullptr);
    for (int d = 0; d < 3; ++d) {
        OmDimension& dim = u->AddDimension(s("D"));
        for (int i = 0; i < 1000; ++i)
            dim.AddNewChild(nullptr, s("c" + std::to_string(i)), d == 2 ? 999 - i : i, 0);
    }
    u->Rows() = {0, 1};
    u->Columns() = {2};
    u->Cell({500, 7, 0}, num(1));
    u->Cell({500, 7, 999}, num(2));
    u->Cell({3, 999, 5}, num(3));
    u->Cell({3, 999, 1000}, num(99));  // outside the categories of dimension 2
    Gen g(*u);
    ASSERT_EQ(g.rows(), 3u);
    EXPECT_EQ(g.g->getNumCells(), 3u);
    // Order positions: 0 = dimension 1, 1 = dimension 0 (rows from the end), 2 = dimension 2.
    EXPECT_EQ(g.num("cell", 0), 2.0);  // (7, 500, key 999 at position 0)
    EXPECT_EQ(g.num("cell", 1), 1.0);  // (7, 500, key 0 at position 999)
    EXPECT_EQ(g.num("cell", 2), 3.0);
    EXPECT_EQ(g.num("dimension2categories", 0), 0.0);
    EXPECT_EQ(g.num("dimension2categories", 1), 999.0);
    EXPECT_EQ(g.str("dimension2labels", 2), "c994");
    EXPECT_EQ(g.num("dimension0categories", 2), 999.0);
    EXPECT_EQ(g.viz().first<ViZExtension>()->get("numRows")->toUTF8(), "1000000000");
    (void)t;
}

TEST(Generator, EmptyTablesAndMessageTables) {
    auto t = grid({2, 2}, {0}, {1});
    Gen empty(*t);
    EXPECT_EQ(empty.rows(), 0u);
    EXPECT_EQ(empty.viz().get("type"), nullptr);
    EXPECT_EQ(empty.nest(0), std::vector<std::string>{"column"});
    EXPECT_EQ(empty.nest(1), std::vector<std::string>{"row"});
    EXPECT_TRUE(wellFormed(empty.xml()));

    t->Cell({0, 1}, num(4));
    std::string message = "Too many cells ... 4";
    Gen msg(*t, false, &message);
    EXPECT_EQ(msg.g->getNumCells(), 1u);
    EXPECT_EQ(msg.str("cell", 0), message);
    EXPECT_EQ(msg.byId(u"dimension0categories")->get("label")->toUTF8(), "Error");
    EXPECT_EQ(msg.str("dimension1labels", 0), message);
    EXPECT_EQ(msg.num("dimension1categories", 0), 1.0);
    EXPECT_EQ(msg.nest(0), std::vector<std::string>{"column"});
    EXPECT_EQ(msg.viz().get("type"), nullptr);
}

TEST(Generator, DataEmbedsIntoTheDescriptionInPlaceOfTheUserSource) {
    auto t = crossWithGroups();
    t->Cell({0, 0, 0, 0}, s("a, \"quoted\" <text> & more"));
    Gen g(*t);
    unsigned size = 0;
    char* data = g.vdp.GetDataStream(size);
    std::string text;
    ASSERT_TRUE(XmlDataHandler(data, size).GetXmlData(text, false));
    std::free(data);
    // What a diagnostic dump does: the user source's start tag gives way to
    // the whole embedded source.
    std::string xml = g.xml();
    std::size_t us = xml.find("<userSource"), usEnd = xml.find('>', us);
    std::size_t es = text.find("<embeddedSource"), esEnd = text.find("</embeddedSource>", es);
    ASSERT_NE(us, std::string::npos);
    ASSERT_NE(es, std::string::npos);
    ASSERT_NE(esEnd, std::string::npos);
    xml.replace(us, usEnd + 1 - us, text.substr(es, esEnd + std::strlen("</embeddedSource>") - es));
    EXPECT_TRUE(wellFormed(xml));
    EXPECT_NE(xml.find("<row>&quot;a, &quot;&quot;quoted&quot;&quot; &lt;text&gt; &amp; more&quot;,65536,"),
              std::string::npos);
}

TEST(Generator, DateNameAndElapsedTimeFromTheHostClock) {
    kovahost::setTimeZone("UTC");
    kovahost::pinClock(1709769600.0 + 3600);  // 2024-03-07 01:00 UTC
    auto t = grid({1}, {0}, {});
    t->SetTableTitle(s("My\\nTable"));
    t->Cell({0}, num(1));
    Gen g(*t);
    EXPECT_EQ(g.viz().get("date")->toUTF8(), "2024-03-07");
    EXPECT_EQ(g.viz().get("name")->toUTF8(), "My\\nTable");
    EXPECT_EQ(g.viz().get("type")->toUTF8(), "0");  // a pinned clock does not move
    EXPECT_EQ(g.viz().get("creator")->toUTF8(), "28000000");
    EXPECT_EQ(g.viz().get("version")->toUTF8(), "2.8");
    kovahost::unpinClock();
    kovahost::setTimeZone("");
}

TEST(Generator, FitModeFromTheHostSettings) {
    auto t = grid({1}, {0}, {});
    t->Cell({0}, num(1));
    struct {
        int mode;
        const char* fit;
    } cases[] = {{0, nullptr}, {1, "3"}, {2, "4"}, {3, nullptr}};
    for (const auto& c : cases) {
        kovahost::setTableFitMode(c.mode);
        Gen g(*t);
        const ChartString* fit = g.graph().getFacetLayout()->getTableLayout()->get("fitCells");
        if (c.fit) {
            ASSERT_NE(fit, nullptr) << c.mode;
            EXPECT_EQ(fit->toUTF8(), c.fit);
        } else {
            EXPECT_EQ(fit, nullptr) << c.mode;
        }
    }
    kovahost::setTableFitMode(0);
}

TEST(Generator, BadTablesStillGiveValidDescriptions) {
    const double inf = std::numeric_limits<double>::infinity();
    auto t = grid({3, 2}, {0, 7, 0}, {1, -2});  // a dimension number that does not exist, one named twice
    t->Cell({0, 0}, num(std::nan("")));
    t->Cell({1, 0}, num(inf));
    t->Cell({2, 1}, num(-inf));
    t->Cell({5, 0}, num(1));  // outside the sizes
    std::string longText(10000, 'x');
    t->Cell({0, 1}, s(longText));
    t->Dimension(0)->Root().SetLabel(OmStringCell(std::string(10000, 'L')));
    Gen g(*t);
    EXPECT_EQ(g.rows(), 4u);
    EXPECT_TRUE(std::isnan(g.num("cell", 0)));
    EXPECT_EQ(g.vdp.Kind("tableData", "cell", 1), VarDataProcessor::kNone);  // 10,000 characters: not stored
    EXPECT_TRUE(wellFormed(g.xml()));

    // Deep nesting: 3000 groups inside each other.
    auto deep = std::make_unique<OmPivotTable>(s("T"), nullptr);
    OmDimension& dim = deep->AddDimension(s("Deep"));
    OmDimensionNode* parent = nullptr;
    for (int i = 0; i < 3000; ++i) parent = dim.AddNewChild(parent, s("g" + std::to_string(i)), -1, 0);
    dim.AddNewChild(parent, s("leaf"), 0, 0);
    dim.AddNewChild(nullptr, s("other"), 1, 0);
    deep->Rows() = {0};
    deep->Cell({0}, num(1));
    deep->Cell({1}, num(2));
    Gen d(*deep);
    EXPECT_EQ(d.rows(), 2u);
    EXPECT_TRUE(wellFormed(d.xml()));

    // No dimensions at all.
    OmPivotTable bare(s("T"), nullptr);
    bare.Cell({}, num(1));
    Gen b(bare);
    EXPECT_EQ(b.rows(), 0u);
    EXPECT_TRUE(wellFormed(b.xml()));
}

}  // namespace
