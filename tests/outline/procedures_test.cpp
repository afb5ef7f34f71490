// Procedures, headings, text blocks, page titles, the page-setup document and
// the insertion point.
#include "OutlineTest.h"

using namespace xercesc;
using namespace outline_test;

namespace {

class Procedures : public OutlineTest {};

std::string liveShape(viewerFactory& f) {
    DOMDocument* d = f.data().document;
    return d && d->getDocumentElement() ? shape(d->getDocumentElement()) : "(none)";
}

TEST_F(Procedures, FirstProcedureNamesTheDocumentLaterOnesGetHeadings) {
    viewerFactory f(true);
    auto p1 = procedure("FREQUENCIES", "Frequencies");
    auto p2 = procedure("DESCRIPTIVES", "Descriptives");
    auto notes = textBlock("Notes", {"n"});
    f.addProcedure(*p1);
    f.addTextBlock(*notes);
    // The construction document has an empty root label; the first heading
    // only becomes the output label of later documents.
    EXPECT_EQ(liveShape(f), "heading[label(),container[label(Notes),vtx:text]]");
    EXPECT_EQ(f.data().outputLabel.toUTF8(), "Frequencies");
    f.addProcedure(*p2);  // ends FREQUENCIES, starts a document with a heading
    f.addTextBlock(*notes);
    EXPECT_EQ(liveShape(f),
              "heading[label(Frequencies),heading[label(Descriptives),container[label(Title),vtx:text],"
              "container[label(Notes),vtx:text]]]");
    f.EndProcedure();
    EXPECT_EQ(f.data().document, nullptr);
    // After an explicit end the next procedure is again the document's name;
    // the root keeps the label that was in force when the document was made.
    f.addProcedure(*procedure("THIRD", "Third"));
    f.addTextBlock(*notes);
    EXPECT_EQ(liveShape(f), "heading[label(Frequencies),container[label(Notes),vtx:text]]");
    EXPECT_EQ(f.data().outputLabel.toUTF8(), "Third");
    EXPECT_TRUE(logged(">> Starting Procedure: DESCRIPTIVES"));
    EXPECT_TRUE(logged("addHeading() -- Descriptives"));
}

TEST_F(Procedures, HeadingAttributesAndTitle) {
    kovahost::setDefaultLocaleName("de-CH.UTF-8");
    kovahost::setOutputLanguage("zh-CN");
    viewerFactory f(true);
    auto p0 = procedure("P0", "first");
    f.addProcedure(*p0);
    f.addProcedure(*procedure("CROSSTABS", "Crosstabs"));
    DOMElement* h = children(f.data().document->getDocumentElement(), "heading").at(0);
    EXPECT_EQ(attr(h, "commandName"), "CROSSTABS");
    EXPECT_EQ(attr(h, "locale"), "de_CH");
    EXPECT_EQ(attr(h, "olang"), "zh_CN");
    DOMElement* title = children(children(h, "container").at(0), "vtx:text").at(0);
    EXPECT_EQ(attr(title, "type"), "title");
    EXPECT_EQ(attr(title, "commandName"), "CROSSTABS");
    EXPECT_EQ(attr(title, "creator-version"), "28000000");
    EXPECT_EQ(attr(children(title, "html").at(0), "lang"), "de");
    EXPECT_EQ(paragraph(title), (std::vector<std::string>{"Crosstabs"}));

    // A heading whose title flag is off keeps its title container, label only.
    OmHeading plain(OmStringCell("Plain"), false);
    f.addHeading(plain);
    DOMElement* inner = children(h, "heading").at(0);
    EXPECT_EQ(shape(inner), "heading[label(Plain),container[label(Title)]]");
    // Container state comes from the style manager.
    EXPECT_EQ(attr(children(inner, "container").at(0), "visibility"), "visible");

    kovahost::setDefaultLocaleName(nullptr);  // no locale: empty locale and language tag
    OmHeading titled(OmStringCell("T"));
    f.addHeading(titled);
    DOMElement* last = children(inner, "heading").at(0);
    EXPECT_EQ(attr(last, "locale"), "");
    DOMElement* html = static_cast<DOMElement*>(last->getElementsByTagName(u"html")->item(0));
    ASSERT_NE(html, nullptr);
    EXPECT_EQ(attr(html, "xml:lang"), "");
}

TEST_F(Procedures, TextBlockAttributesAndStyle) {
    kovahost::setOutputHidden(kovahost::OutputKind::TextOutput, true);
    viewerFactory f(true);
    f.addProcedure(*procedure("LIST", "List"));
    f.addTextBlock(*textBlock("Output", {"L1", "L2"}));
    DOMElement* c = children(f.data().document->getDocumentElement(), "container").at(0);
    EXPECT_EQ(attr(c, "visibility"), "hidden");
    EXPECT_EQ(attr(c, "state"), "collapsed");
    DOMElement* t = children(c, "vtx:text").at(0);
    EXPECT_EQ(attr(t, "type"), "text");
    EXPECT_EQ(attr(t, "commandName"), "LIST");
    EXPECT_EQ(paragraph(t), (std::vector<std::string>{"L1", "<br>", "L2"}));
    DOMElement* style = static_cast<DOMElement*>(t->getElementsByTagName(u"style")->item(0));
    EXPECT_NE(utf8(style->getTextContent()).find("font-family:Monospaced"), std::string::npos);
}

TEST_F(Procedures, LogTextBlockAddsNothingAndItsLinesAreHeld) {
    viewerFactory f(true);
    f.addProcedure(*procedure("P", "P"));
    auto b = textBlock("Log", {"one\n", "two"});
    b->setLogFlag(true);
    const std::string before = liveShape(f);
    f.addTextBlock(*b);
    EXPECT_EQ(liveShape(f), before);
    EXPECT_EQ(f.data().pendingLogLines, (std::vector<std::string>{"one", "two"}));
}

TEST_F(Procedures, PageSetupGoesFirstAndOnlyOnce) {
    viewerFactory f(true);
    f.addProcedure(*procedure("P", "P"));
    f.addHeading(*procedure("H", "H"));
    auto setup = documents(f.data().messageStream, vx::kDocPageSetup);
    ASSERT_EQ(setup.size(), 1u);
    Parsed parsed(setup[0]);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(utf8(parsed.root()->getNamespaceURI()), "http://viewerxml.org/kova/viewer/viewer-tree");
    EXPECT_EQ(shape(parsed.root()), "heading[vps:pageSetup[vps:pageHeader,vps:pageFooter],label()]");
    EXPECT_EQ(utf8(children(parsed.root()).at(0)->getNamespaceURI()),
              "http://viewerxml.org/kova/viewer/viewer-pagesetup");
    EXPECT_EQ(attr(children(parsed.root()).at(0), "orientation"), "portrait");
    EXPECT_EQ(recordTypes(f.data().messageStream).at(2), 68);  // right after the start and version records

    // A factory that sends to the host channel sends no page setup.
    kovahost::keepChannelInMemory(true);
    viewerFactory live(false);
    live.addProcedure(*procedure("P", "P"));
    live.addTextBlock(*textBlock("T", {"t"}));
    live.EndProcedure();
    EXPECT_TRUE(documents(kovahost::channelMemory(), vx::kDocPageSetup).empty());
    EXPECT_EQ(documents(kovahost::channelMemory(), vx::kDocProcedure).size(), 1u);
    kovahost::keepChannelInMemory(false);
}

TEST_F(Procedures, PageTitleIsADocumentOfItsOwnAndEndsTheProcedure) {
    viewerFactory f(true);
    f.addProcedure(*procedure("P0", "Zero"));
    f.addProcedure(*procedure("REGRESSION", "Regression"));
    std::string held = "held";
    f.LogLine(held);
    auto title = std::make_unique<OmPageTitle>(OmStringCell("Page"));
    title->setLines({"Main title", "Second line"});
    f.addTextBlock(*title);
    EXPECT_FALSE(f.data().inProcedure);
    EXPECT_FALSE(f.data().rootLabelPending);
    ASSERT_NE(f.data().document, nullptr);
    // The procedure document, its held log line, then the page title.
    std::vector<int> types = recordTypes(f.data().messageStream);
    EXPECT_EQ(std::vector<int>(types.end() - 4, types.end()), (std::vector<int>{68, 73, 59, 68}));
    auto docs = documents(f.data().messageStream, vx::kDocProcedure);
    ASSERT_EQ(docs.size(), 2u);  // the document of P0 alone was trivial
    Parsed page(docs[1]);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(shape(page.root()), "heading[label(Zero),label(Zero),container[label(Page Title),vtx:text]]");
    DOMElement* text = static_cast<DOMElement*>(page.doc()->getElementsByTagName(u"vtx:text")->item(0));
    EXPECT_EQ(attr(text, "type"), "page-title");
    EXPECT_EQ(paragraph(text), (std::vector<std::string>{"Main&nbsp;title", "<br>", "Second&nbsp;line"}));

    // SetPageTitle on its own with no second line; the procedure document is untouched.
    f.addProcedure(*procedure("P2", "Two"));
    const std::string before = liveShape(f);
    std::string second;
    f.SetPageTitle("Only", second);
    EXPECT_EQ(liveShape(f), before);
    EXPECT_TRUE(f.data().inProcedure);
    docs = documents(f.data().messageStream, vx::kDocProcedure);
    Parsed only(docs.back());
    ASSERT_TRUE(only.ok());
    EXPECT_EQ(paragraph(static_cast<DOMElement*>(only.doc()->getElementsByTagName(u"vtx:text")->item(0))),
              (std::vector<std::string>{"Only"}));
}

TEST_F(Procedures, SetLevelWalksDownTheLastHeadings) {
    viewerFactory f(true);
    f.addProcedure(*procedure("P0", "Zero"));
    f.addProcedure(*procedure("P", "P"));  // heading P under the root
    OmHeading h1(OmStringCell("H1")), h2(OmStringCell("H2")), h3(OmStringCell("H3"));
    f.setLevel(1);
    f.addHeading(h1);
    f.setLevel(1);
    f.addHeading(h2);  // root: label, P, H1, H2
    f.addHeading(h3);  // under H2
    auto label = [&] { return utf8(children(f.data().currentHeading, "label").at(0)->getTextContent()); };
    const struct {
        int level;
        const char* heading;
    } cases[] = {
        {0, "Zero"}, {1, "Zero"}, {-5, "Zero"}, {2, "H2"}, {3, "H3"}, {4, "H3"}, {2147483647, "H3"},
    };
    for (const auto& c : cases) {
        f.setLevel(c.level);
        EXPECT_EQ(f.data().level, c.level);
        EXPECT_EQ(label(), c.heading) << "level " << c.level;
    }
    // With no document, only the level is stored.
    f.EndProcedure();
    f.setLevel(3);
    EXPECT_EQ(f.data().level, 3);
    EXPECT_EQ(f.data().currentHeading, nullptr);
    f.setLast(true);
    EXPECT_TRUE(f.data().last);
}

}  // namespace
