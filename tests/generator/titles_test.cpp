// Title, caption, corner text, footnotes and significance markers of the
// lightweight table, and the crosstab scenario's recorded description.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Command.h"
#include "Described.h"
#include "Recording.h"
#include "TableFixtures.h"

using namespace gentest;

namespace {

// Registers notes in order, so the i-th note gets footnote index i and, as the tests below show,
// letter a, b, c and so on.
void addFootnotes(OmPivotTable& t, const std::vector<std::string>& notes) {
    for (const std::string& n : notes) t.Footnote(OmFootnote(std::make_unique<OmStringCell>(n)), true);
}

// Two-cell table with no caption, corner text or footnotes, as a baseline for the title checks.
std::unique_ptr<OmPivotTable> small() {
    auto t = grid({2}, {0}, {});
    t->Cell({0}, num(1));
    t->Cell({1}, num(2));
    return t;
}

// A dynamic_cast of a null pointer is null, so an absent container comes back as nullptr without a
// separate check.
const ViZContainer* container(const Described& d) {
    return dynamic_cast<const ViZContainer*>(d.byId(u"captionAndFootnotes"));
}

// With neither caption nor footnotes, neither the container nor its style exists, and graph
// location 3 stays empty.
TEST(Titles, NoCaptionNoFootnotesMeansNoContainer) {
    auto t = small();
    Described d(*t);
    EXPECT_EQ(container(d), nullptr);
    EXPECT_FALSE(d.hasStyle("captionAndFootnotesStyle"));
    EXPECT_EQ(d.graph().getLocation(3), nullptr);
    // The title is always there, above the graph.
    const ViZLabelFrame* title = dynamic_cast<const ViZLabelFrame*>(d.byId(u"title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(Described::texts(*title->first<ViZLabel>()), (std::vector<std::string>{"Title"}));
    EXPECT_EQ(Described::attr(d.graph().getLocation(2), "target"), "title");
}

TEST(Titles, CaptionAboveFootnotesInTheContainer) {
    auto t = small();
    // The C++ literal holds a backslash followed by n; the caption text is expected to contain a
    // real line break instead.
    OmStringCell caption("Weighted\\nby size");
    t->Caption(&caption);
    addFootnotes(*t, {"Total", "Valid"});
    Described d(*t);
    const ViZContainer* c = container(d);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Described::attr(c, "style"), "captionAndFootnotesStyle");
    // Each entry is printed by Described::locations, and the caption frame's last entry attaches
    // it to the footnote frame.
    EXPECT_EQ(Described::locations(*c),
              (std::vector<std::string>{"5/1", "3/0/100%", "1/2/graph", "0/2/graph"}));
    EXPECT_EQ(Described::attr(d.graph().getLocation(3), "target"), "captionAndFootnotes");
    EXPECT_EQ(Described::attr(c->first<ViZExtension>(), "combinedFootnotes"), "true");

    // The caption frame comes before the footnote frame within the container.
    auto frames = c->getLabelFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->getId().toUTF8(), "caption");
    EXPECT_EQ(frames[1]->getId().toUTF8(), "footnote");
    // The caption's bottom is attached to the footnotes; the footnotes end the container.
    EXPECT_EQ(Described::locations(*frames[0]),
              (std::vector<std::string>{"2/0/1px", "5/1", "1/0/100%", "0/0/0%", "3/3/footnote"}));
    EXPECT_EQ(Described::locations(*frames[1]),
              (std::vector<std::string>{"3/0/100%", "5/1/max 8000px", "1/0/100%", "0/0/0%"}));

    const ViZLabel* label = frames[0]->first<ViZLabel>();
    EXPECT_EQ(Described::attr(label, "purpose"), "4");
    EXPECT_EQ(Described::texts(*label), (std::vector<std::string>{"Weighted\nby size"}));
    EXPECT_EQ(Described::attr(label, "style"), "captiontitleStyle");
    EXPECT_EQ(Described::attr(d.byId(u"captiontitleStyle"), "labelLocationHorizontal"), "3");
    EXPECT_EQ(Described::attr(frames[0], "style"), "captionStyle");
}

// With only one frame there is nothing to attach to, so the footnote frame keeps just its three
// remaining locations.
TEST(Titles, FootnotesWithoutCaptionHaveNoTopOrBottomOfTheirOwn) {
    auto t = small();
    addFootnotes(*t, {"Total"});
    Described d(*t);
    const ViZContainer* c = container(d);
    ASSERT_NE(c, nullptr);
    auto frames = c->getLabelFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Described::locations(*frames[0]),
              (std::vector<std::string>{"5/1/max 8000px", "1/0/100%", "0/0/0%"}));
    EXPECT_EQ(d.byId(u"caption"), nullptr);
}

// Each footnote becomes two texts, a marker like "a. " and its text with a leading space and
// trailing newline. Both use the same one-based reference, and the paragraph hangs by 25 pixels.
TEST(Titles, FootnoteListTextsAndReferences) {
    auto t = small();
    addFootnotes(*t, {"Total", "Valid cases"});
    Described d(*t);
    const ViZLabelFrame* frame = dynamic_cast<const ViZLabelFrame*>(d.byId(u"footnote"));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Described::attr(frame, "style"), "footnoteStyle");
    const ViZLabel* label = frame->first<ViZLabel>();
    EXPECT_EQ(Described::attr(label, "purpose"), "4");
    EXPECT_EQ(Described::attr(label, "style"), "footnotelabelStyle");
    EXPECT_EQ(Described::attr(d.byId(u"footnotelabelStyle"), "labelLocationHorizontal"), "3");
    auto texts = label->all<ViZText>();
    ASSERT_EQ(texts.size(), 4u);
    struct Expect {
        const char* id;
        const char* text;
        const char* ref;
    };
    const Expect expect[] = {{"footnotePrefix_0marker", "a. ", "1"},
                             {"footnotePrefix_0text", " Total\n", "1"},
                             {"footnotePrefix_1marker", "b. ", "2"},
                             {"footnotePrefix_1text", " Valid cases\n", "2"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(texts[i]->getId().toUTF8(), expect[i].id);
        EXPECT_EQ(texts[i]->content().toUTF8(), expect[i].text);
        EXPECT_EQ(Described::attr(texts[i], "usesReference"), expect[i].ref);
    }
    const ViZParagraph* paragraph = frame->first<ViZParagraph>();
    ASSERT_NE(paragraph, nullptr);
    EXPECT_EQ(Described::attr(paragraph, "hangingIndentPixels"), "25");
}

// The title references notes 0 and 2 and the corner references note 1. With two references, the
// second text gets a leading comma (",c"). The escaped "\\n" in the corner becomes a real newline,
// and position follows the superscript argument.
TEST(Titles, TitleAndCornerCarryFootnoteReferences) {
    for (bool superscript : {false, true}) {
        SCOPED_TRACE(superscript);
        auto t = small();
        addFootnotes(*t, {"One", "Two", "Three"});
        OmStringCell title("Title");
        title.Footnote(0);
        title.Footnote(2);
        t->SetTableTitle(title);
        OmStringCell corner("Count\\nper cell");
        corner.Footnote(1);
        t->CornerText(&corner);
        Described d(*t, superscript);
        const char* position = superscript ? "1" : "2";

        const ViZLabel* label = d.byId(u"title")->first<ViZLabel>();
        EXPECT_EQ(Described::texts(*label), (std::vector<std::string>{"Title", "a", ",c"}));
        auto texts = label->all<ViZText>();
        EXPECT_EQ(Described::attr(texts[1], "definesReference"), "1");
        EXPECT_EQ(Described::attr(texts[2], "definesReference"), "3");
        EXPECT_EQ(Described::attr(texts[2], "position"), position);

        const ViZTableLayout* layout = d.graph().getFacetLayout()->getTableLayout();
        const ViZLabel* cornerLabel = layout->first<ViZLabel>();
        ASSERT_NE(cornerLabel, nullptr);
        EXPECT_EQ(Described::texts(*cornerLabel), (std::vector<std::string>{"Count\nper cell", "b"}));
        EXPECT_EQ(Described::attr(cornerLabel->all<ViZText>()[1], "definesReference"), "2");
        EXPECT_EQ(Described::attr(cornerLabel->all<ViZText>()[1], "position"), position);
        EXPECT_EQ(Described::attr(cornerLabel, "style"), "cornerLabelStyle");
        EXPECT_EQ(Described::attr(cornerLabel, "textFrameStyle"), "cornerFrameStyle");
        EXPECT_EQ(Described::attr(d.byId(u"cornerFrameStyle"), "color2"), "transparent");
    }
}

// Without corner text the table layout has no label and no corner label style is registered.
TEST(Titles, NoCornerTextNoCornerLabel) {
    auto t = small();
    Described d(*t);
    EXPECT_EQ(d.graph().getFacetLayout()->getTableLayout()->first<ViZLabel>(), nullptr);
    EXPECT_FALSE(d.hasStyle("cornerLabelStyle"));
}

// Cells: (footnote indexes, markers) for each of four cells.
std::unique_ptr<OmPivotTable> marked(bool withMarkers) {
    // Four cells: c0 references note 2, c1 marker "b", c2 notes 0 and 2 plus marker "a", c3 marker
    // "b"; the markers exist only when withMarkers is true.
    auto t = grid({4}, {0}, {});
    addFootnotes(*t, {"One", "Two", "Three"});
    OmNumber c0 = num(1);
    c0.Footnote(2);
    OmNumber c1 = num(2);
    if (withMarkers) c1.addMarker("b");
    OmNumber c2 = num(3);
    c2.Footnote(0);
    c2.Footnote(2);
    if (withMarkers) c2.addMarker("a");
    OmNumber c3 = num(4);
    if (withMarkers) c3.addMarker("b");
    t->Cell({0}, c0);
    t->Cell({1}, c1);
    t->Cell({2}, c2);
    t->Cell({3}, c3);
    return t;
}

// Returns the labeling's footnotes element whose variable matches; nullptr when none does.
const ViZFootnotes* footnotesOn(const Described& d, const char* variable) {
    for (ViZFootnotes* f : d.byId(u"labeling")->all<ViZFootnotes>())
        if (Described::attr(f, "variable") == variable) return f;
    return nullptr;
}

std::vector<std::string> mappings(const ViZFootnotes& f) {
    std::vector<std::string> r;
    for (ViZFootnoteMapping* m : f.all<ViZFootnoteMapping>()) {
        // Renders each mapping as "from->to", plus " ref N" only when definesReference is present;
        // the marker mappings carry no reference.
        std::string s = Described::attr(m, "from") + "->" + Described::attr(m, "to");
        if (m->get("definesReference")) s += " ref " + Described::attr(m, "definesReference");
        r.push_back(s);
    }
    return r;
}

// The generator is asked for the non-superscript position here, yet markers force superscript.
// Notes 0 and 2 appear on cells, so only "1->a ref 1" and "3->c ref 3" are mapped, while note 1
// stays unused.
TEST(Titles, CellFootnotesAndMarkers) {
    auto t = marked(true);
    Described d(*t);
    const ViZFootnotes* cells = footnotesOn(d, "footnotes");
    ASSERT_NE(cells, nullptr);
    // Markers force the superscript position although the generator was asked for the other one.
    EXPECT_EQ(Described::attr(cells, "superscript"), "true");
    EXPECT_EQ(mappings(*cells), (std::vector<std::string>{"1->a ref 1", "3->c ref 3"}));

    const ViZFootnotes* markers = footnotesOn(d, "markers");
    ASSERT_NE(markers, nullptr);
    EXPECT_EQ(Described::attr(markers, "superscript"), "false");
    // Numbered in order of first appearance (b first), listed by text.
    EXPECT_EQ(mappings(*markers), (std::vector<std::string>{"2->a", "1->b"}));
    EXPECT_EQ(Described::attr(d.viz().getExtension(), "significanceMarkers"), "true");
    // The markers come before the cell footnotes on the labeling.
    auto all = d.byId(u"labeling")->all<ViZFootnotes>();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], markers);

    // The title's references are raised too.
    OmStringCell title("Title");
    title.Footnote(1);
    t->SetTableTitle(title);
    Described again(*t);
    EXPECT_EQ(Described::attr(again.byId(u"title")->first<ViZLabel>()->all<ViZText>()[1], "position"), "1");
}

// Without markers there are no marker footnotes and no significanceMarkers flag, so the cell
// footnotes follow the superscript argument.
TEST(Titles, WithoutMarkersTheReferencePositionIsTheCallers) {
    auto t = marked(false);
    for (bool superscript : {false, true}) {
        Described d(*t, superscript);
        EXPECT_EQ(footnotesOn(d, "markers"), nullptr);
        EXPECT_EQ(Described::attr(d.viz().getExtension(), "significanceMarkers"), "<none>");
        EXPECT_EQ(Described::attr(footnotesOn(d, "footnotes"), "superscript"),
                  superscript ? "true" : "false");
    }
}

// No cell references the note, so the labeling has no cell footnotes, yet the footnote frame still
// lists it.
TEST(Titles, FootnotesListedEvenWhenNoCellUsesThem) {
    auto t = small();
    addFootnotes(*t, {"Unused"});
    Described d(*t);
    EXPECT_EQ(footnotesOn(d, "footnotes"), nullptr);
    ASSERT_NE(d.byId(u"footnote"), nullptr);
}

// The crosstab scenario, recorded by the vxml command: its table description
// carries the title, caption, corner text, footnotes and markers.
TEST(Titles, CrosstabScenarioDescription) {
    // The VXML environment variable overrides the default binary path under the build directory.
    const char* vxmlPath = std::getenv("VXML");
    std::string vxml = vxmlPath ? vxmlPath : std::string(VX_BINARY_DIR) + "/bin/vxml";
    // The process id keeps recordings from concurrent test runs apart.
    std::string recording =
        std::string(VX_BINARY_DIR) + "/titles-crosstab-" + std::to_string(getpid()) + ".bin";
    std::string command = vxml + " run " + std::string(VX_SOURCE_DIR) +
                          "/examples/crosstab.json --recording " + recording + " --log /dev/null";
    // A non-zero exit fails here and prints the full command.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    vxml::Recording rec = vxml::decodeRecording(vxml::readFile(recording));
    // The recording file is removed once decoded, before any of the content checks run.
    std::remove(recording.c_str());

    const vxml::Payload* description = nullptr;
    // The loop keeps overwriting description, so the last payload with type 70 and id2 101 wins.
    for (const vxml::Payload& p : rec.payloads)
        if (p.type == 70 && p.id2 == 101) description = &p;
    ASSERT_NE(description, nullptr);
    const std::string& x = description->data;
    auto has = [&](const std::string& s) { return x.find(s) != std::string::npos; };
    // On failure, the whole description is printed once with this first check.
    EXPECT_TRUE(has("<labelFrame id=\"title\"")) << x;
    EXPECT_TRUE(has(">Sex * Region Crosstabulation</text>"));
    EXPECT_TRUE(has("<container id=\"captionAndFootnotes\""));
    EXPECT_TRUE(has(">Cases weighted by household size.</text>"));
    EXPECT_TRUE(has(">Count</text>"));
    EXPECT_TRUE(has("id=\"footnotePrefix_0text\""));
    // "&#10;" is the XML escape of the newline that ends each footnote text.
    EXPECT_TRUE(has(" Counts of valid cases only.&#10;</text>"));
    EXPECT_TRUE(has(" Sample of 2024.&#10;</text>"));
    EXPECT_TRUE(has("significanceMarkers=\"true\""));
    EXPECT_TRUE(has("<footnoteMapping from=\"1\" to=\"a\"/>"));
    // The red South label of the Region columns.
    EXPECT_TRUE(has("color=\"#CC0000\""));
    EXPECT_TRUE(has("id=\"setCellProperties_0\""));
}

}  // namespace
