// Output selection: precedence of selectors, instance counting, the last
// instance, and removing selectors by tag.
#include "OMSObjectSelector.h"
#include "OutlineTest.h"

using namespace outline_test;

namespace {

class Selection : public OutlineTest {};

OMSObjectSelector selector(const std::string& tag, bool toViewer, std::vector<int> kinds = {}) {
    OMSObjectSelector s;
    s.SetOMSTag(tag);
    s.SetDestinationIsViewer(toViewer);
    s.SetKinds(kinds);
    return s;
}

TEST_F(Selection, LaterSelectorsOverrideEarlierOnes) {
    const struct {
        std::vector<bool> toViewer;  // one selector each, in order; all select the object
        bool excluded;
    } cases[] = {
        {{}, false}, {{false}, true}, {{true}, false}, {{false, true}, false}, {{true, false}, true},
    };
    for (const auto& c : cases) {
        viewerFactory f(true);
        for (bool v : c.toViewer) {
            OMSObjectSelector s = selector("t", v);
            f.addSelector(s);
        }
        EXPECT_EQ(f.data().isExcluded(2, "CMD", "", "Label"), c.excluded) << c.toViewer.size();
    }
    // A selector that does not speak about the viewer, or selects other objects, has no say.
    viewerFactory f(true);
    OMSObjectSelector silent = selector("a", false);
    silent.SetViewerSpecified(false);
    OMSObjectSelector other = selector("b", false);
    other.SetCommands({"OTHER"});
    f.addSelector(silent);
    f.addSelector(other);
    EXPECT_FALSE(f.data().isExcluded(2, "CMD", "", "Label"));
    EXPECT_TRUE(f.data().isExcluded(2, "other", "", "Label"));  // commands match without regard to case
    EXPECT_TRUE(logged("Excluding: other, , Label"));
}

TEST_F(Selection, InstancesAreCountedPerProcedure) {
    viewerFactory f(true);
    OMSObjectSelector second = selector("t", false, {2});
    second.SelectInstances({2});
    f.addSelector(second);
    f.addProcedure(*procedure("P", "P"));
    for (const char* label : {"one", "two", "three"}) f.addTextBlock(*textBlock(label, {"x"}));
    const std::string kept = shape(f.data().document->getDocumentElement());
    EXPECT_EQ(kept, "heading[label(),container[label(one),vtx:text],container[label(three),vtx:text]]");
    f.EndProcedure();
    f.addProcedure(*procedure("P", "P"));  // counting starts again
    for (const char* label : {"one", "two"}) f.addTextBlock(*textBlock(label, {"x"}));
    EXPECT_EQ(shape(f.data().document->getDocumentElement()),
              "heading[label(P),container[label(one),vtx:text]]");
}

TEST_F(Selection, LastInstanceFollowsSetLast) {
    viewerFactory f(true);
    OMSObjectSelector last = selector("t", false, {2});
    last.SelectLastInstance();
    f.addSelector(last);
    f.setLast(false);
    EXPECT_FALSE(f.data().isExcluded(2, "P", "", "x"));
    f.setLast(true);
    EXPECT_TRUE(f.data().isExcluded(2, "P", "", "x"));
    EXPECT_EQ(f.data().selectors[0].second, 0);  // the last-instance rule counts nothing
}

TEST_F(Selection, ExcludedObjectsAddNothing) {
    viewerFactory f(true);
    OMSObjectSelector all = selector("all", false, {2, 4, 32, 64});
    f.addSelector(all);
    f.addProcedure(*procedure("P0", "Zero"));
    f.addProcedure(*procedure("P", "P"));
    f.addTextBlock(*textBlock("T", {"t"}));
    std::string line = "gone";
    f.LogLine(line);
    // The heading itself stays; its title container and the text block do not.
    EXPECT_EQ(shape(f.data().document->getDocumentElement()), "heading[label(Zero),heading[label(P)]]");
    EXPECT_TRUE(f.data().pendingLogLines.empty());
    const std::size_t before = f.data().messageStream.size();
    std::string second;
    f.SetPageTitle("Title", second);
    EXPECT_EQ(f.data().messageStream.size(), before);

    // Only the title text (type 32) excluded: the container stays with its label.
    viewerFactory g(true);
    OMSObjectSelector text = selector("text", false, {32});
    g.addSelector(text);
    g.addProcedure(*procedure("P0", "Zero"));
    g.addProcedure(*procedure("P", "P"));
    EXPECT_EQ(shape(g.data().document->getDocumentElement()),
              "heading[label(Zero),heading[label(P),container[label(Title)]]]");
}

TEST_F(Selection, RemoveByTag) {
    viewerFactory f(true);
    for (const char* tag : {"a", "B", "b", "c"}) {
        OMSObjectSelector s = selector(tag, false);
        f.addSelector(s);
    }
    auto tags = [&] {
        std::string s;
        for (const auto& e : f.data().selectors) s += e.first->GetOMSTag();
        return s;
    };
    f.removeOMSTag("b");  // the first match, case ignored
    EXPECT_EQ(tags(), "abc");
    f.removeOMSTag("none");
    EXPECT_EQ(tags(), "abc");
    f.removeOMSTag("");
    EXPECT_EQ(tags(), "");
    EXPECT_FALSE(f.data().isExcluded(2, "P", "", "x"));
}

}  // namespace
