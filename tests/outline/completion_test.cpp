// The end of a procedure: pruning, trivial documents, delivery and reset.
#include "OMSObjectSelector.h"
#include "OutlineTest.h"

using namespace xercesc;
using namespace outline_test;

namespace {

// Fixture with two helpers: one replaces the factory's document with a parsed XML string, and one
// counts occurrences of a substring in a text.
class Completion : public OutlineTest {
  protected:
    // Puts a hand-made document in place of the factory's own.
    void useDocument(viewerFactory& f, const std::string& xml) {
        Parsed parsed(xml, false);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        // The old document is released before the new one is adopted, and currentHeading is then
        // pointed at the new root, so later calls start there and not at an element of the old
        // tree.
        f.data().releaseDocument();
        f.data().document = parsed.adopt();
        f.data().currentHeading = f.data().document->getDocumentElement();
    }
    static std::string count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        // Overlapping matches are counted because each search restarts one character past the
        // previous hit: searching "aaa" for "aa" finds 0, then 1, then npos, giving 2.
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        // The count is returned as a string so that three counts can be joined with spaces and
        // compared as one value.
        return std::to_string(n);
    }
};

TEST_F(Completion, PruneTree) {
    // Each case gives an input tree, the number pruneTree should return, the shape left afterwards
    // ("(none)" when the root itself is removed), and how many of each of three pruning log lines
    // appear.
    const struct {
        const char* xml;
        int pruned;
        const char* after;  // shape of what remains
        const char* logs;   // pruning lines: plain, 2, 3
    } cases[] = {
        // Empty headings cascade in one pass: B, then A, then the root itself.
        {"<heading><label>O</label><heading><label>A</label><heading><label>B</label></heading></heading></"
         "heading>",
         3, "(none)", "3 0 0"},
        {"<heading><label>O</label><heading><label>A</label><container><label>x</label></container></heading>"
         "</heading>",
         0, "heading[label(O),heading[label(A),container[label(x)]]]", "0 0 0"},
        // Two child nodes and nothing under them that shows: removed, counted.
        {"<heading><label>O</label><heading><label>A</label>text</heading><container/></heading>", 1,
         "heading[label(O),container]", "0 0 1"},
        // Note headings with nothing but texts go, uncounted; with a table they stay.
        {"<heading><label>O</label>"
         "<heading "
         "creator=\"note\"><label>N1</label><container><label>n</label><vtx:text/></container></heading>"
         "<heading creator=\"note\"><label>N2</label><container><vtb:table/></container></heading>"
         "<heading creator=\"note\"><label>N3</label><container/></heading>"
         "<container/></heading>",
         0, "heading[label(O),heading[label(N2),container[vtb:table]],container]", "0 2 0"},
    };
    for (const auto& c : cases) {
        // A fresh factory for each case keeps documents and log state from carrying over between
        // cases.
        viewerFactory f(true);
        useDocument(f, c.xml);
        // The debug log is cleared per case so the line counts below see only this case's pruning.
        kovahost::clearCapturedDebugLog();
        // The returned number and the log lines do not always agree: in the last case two note
        // headings are logged with "pruning 2" but the return is 0, while N1 and N3 are both gone
        // from the tree.
        EXPECT_EQ(f.data().pruneTree(), c.pruned) << c.xml;
        DOMElement* root = f.data().document->getDocumentElement();
        // Once the root has been pruned, getDocumentElement returns null and the shape is compared
        // with "(none)".
        EXPECT_EQ(root ? shape(root) : "(none)", c.after) << c.xml;
        const std::string l = log();
        // Each pattern ends with the newline, so "pruning \n" cannot match "pruning 2\n"; each log
        // line falls into exactly one of the three counts.
        const std::string lines = count(l, "pruneTree() -- pruning \n") + " " +
                                  count(l, "pruneTree() -- pruning 2\n") + " " +
                                  count(l, "pruneTree() -- pruning 3\n");
        EXPECT_EQ(lines, c.logs) << c.xml;
    }
}

TEST_F(Completion, TrivialDocuments) {
    // Going by the cases: labels alone, a Title container, an "Active Dataset" label followed
    // directly by one text, a note table, or up to two empty containers leave a document trivial.
    // Any other text, a table of another type, a second heading, or a third container does not.
    const struct {
        const char* xml;
        bool trivial;
    } cases[] = {
        {"<heading/>", true},
        {"<heading><label>O</label></heading>", true},
        {"<heading><label>O</label><heading><label>P</label><container><label>Title</label></container>"
         "<container><label>Active Dataset</label><vtx:text/></container></heading></heading>",
         true},
        {"<heading><label/><heading><label/><container><label>Notes</label><vtb:table type=\"note\"/>"
         "</container></heading></heading>",
         true},
        {"<heading><label/><heading><label/><container><label>Notes</label><vtx:text/></container></heading>"
         "</heading>",
         false},  // a text not announced as the active dataset
        {"<heading><label/><heading><label/><container><label>Active Dataset</label><vtx:text/><vtx:text/>"
         "</container></heading></heading>",
         false},  // arming is used up by one text
        {"<heading><label/><heading><label/><container><label>Active Dataset</label><vtb:table "
         "type=\"note\"/>"
         "<vtx:text/></container></heading></heading>",
         false},  // the text must follow the label directly
        {"<heading><label/><heading><label/><container><vtb:table type=\"table\"/></container></heading>"
         "</heading>",
         false},
        {"<heading><label/><container><label>Active Dataset</label><vtx:text/></container></heading>", false},
        {"<heading><label/><heading><label/></heading><heading><label/></heading></heading>", false},
        {"<heading><label/><heading><label/><container/><container/><container/></heading></heading>", false},
        {"<heading><label/><heading><label/><container/><container/></heading></heading>", true},
    };
    // isTrivial is handed each parsed document directly, so one factory is reused for every case.
    viewerFactory f(true);
    for (const auto& c : cases) {
        Parsed parsed(c.xml, false);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(f.data().isTrivial(parsed.doc()), c.trivial) << c.xml;
    }
    // A null document also counts as trivial.
    EXPECT_TRUE(f.data().isTrivial(nullptr));
}

// After P0, adding P opens a document whose only content is an Active Dataset text block. That
// document is trivial, so EndProcedure sends only the held log line and does not log a "Sent
// ViewerXML" line.
TEST_F(Completion, ActiveDatasetOnlySendsNothingButItsLogLines) {
    viewerFactory f(true);
    f.addProcedure(*procedure("P0", "Zero"));
    auto p = procedure("P", "P");
    // With the title flag off, P's heading gets no title text, and the Active Dataset text is the
    // only text left in the document.
    p->setTitleFlag(false);
    f.addProcedure(*p);
    f.addTextBlock(*textBlock("Active Dataset", {"DataSet1"}));
    std::string line = "log line";
    f.LogLine(line);
    // Only records written by EndProcedure are checked, starting at the stream length taken here.
    const std::size_t before = f.data().messageStream.size();
    f.EndProcedure();
    const std::string sent = f.data().messageStream.substr(before);
    EXPECT_EQ(recordTypes(sent), (std::vector<int>{73}));
    EXPECT_EQ(logTexts(sent), (std::vector<std::string>{"log line"}));
    EXPECT_FALSE(logged("Sent ViewerXML for procedure P"));
}

TEST_F(Completion, DeliveryResetAndElapsedTime) {
    viewerFactory f(true);
    OMSObjectSelector counting;  // counts every text block, excludes none
    counting.SetKinds({2});
    counting.SetDestinationIsViewer(true);
    f.addSelector(counting);
    f.addProcedure(*procedure("FREQUENCIES", "Frequencies"));
    f.addTextBlock(*textBlock("Notes", {"a"}));
    // The pair's second member is the selector's count; one text block so far gives 1, and
    // EndProcedure is expected to reset it to 0.
    EXPECT_EQ(f.data().selectors[0].second, 1);
    // The clock is pinned 2.125 seconds past the base value, and the test expects exactly 2.125 in
    // the "Done with Procedure" line.
    kovahost::pinClock(1709622489.042 + 2.125);
    const std::size_t before = f.data().messageStream.size();
    f.EndProcedure();
    EXPECT_TRUE(logged("Sent ViewerXML for procedure FREQUENCIES"));
    EXPECT_TRUE(logged("2.125 <--- Done with Procedure: FREQUENCIES")) << log();
    auto docs = documents(f.data().messageStream.substr(before), vx::kDocProcedure);
    ASSERT_EQ(docs.size(), 1u);
    Parsed parsed(docs[0]);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(shape(parsed.root()), "heading[label(),container[label(Notes),vtx:text]]");

    // After delivery the factory is reset: no document, no insertion point, not in a procedure, no
    // held log lines. The selectors are kept, with their counts at zero.
    auto& d = f.data();
    EXPECT_EQ(d.document, nullptr);
    EXPECT_EQ(d.currentHeading, nullptr);
    EXPECT_FALSE(d.inProcedure);
    EXPECT_EQ(d.selectors.size(), 1u);
    EXPECT_EQ(d.selectors[0].second, 0);
    EXPECT_TRUE(d.pendingLogLines.empty());

    // Nothing running: nothing is sent, the end line is still logged.
    kovahost::clearCapturedDebugLog();
    const std::size_t size = d.messageStream.size();
    // A second EndProcedure with nothing running leaves the stream unchanged, but the Done line
    // still names FREQUENCIES, so the last procedure name outlives the reset.
    f.EndProcedure();
    EXPECT_EQ(d.messageStream.size(), size);
    EXPECT_NE(log().find(" <--- Done with Procedure: FREQUENCIES"), std::string::npos) << log();
}

TEST_F(Completion, RefusedDocumentStillSendsTheLogLines) {
    // A factory built with false sends to the host channel; keeping that channel in memory lets
    // its messages be counted.
    kovahost::keepChannelInMemory(true);
    viewerFactory f(false);
    f.addProcedure(*procedure("P", "P"));
    f.addTextBlock(*textBlock("T", {"t"}));
    std::string line = "kept";
    f.LogLine(line);
    kovahost::setChannelRefuseAfter(0);  // the document is refused...
    f.EndProcedure();
    EXPECT_EQ(kovahost::channelMessageCount(), 2);  // ...and the log line still offered after it
    EXPECT_FALSE(f.data().inProcedure);
    // The channel settings are restored so that later tests get a channel that accepts everything.
    kovahost::setChannelRefuseAfter(-1);
    kovahost::keepChannelInMemory(false);
}

}  // namespace
