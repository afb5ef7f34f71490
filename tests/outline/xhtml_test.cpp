// The XHTML text writer: special bytes, paragraphs, and text XML cannot carry.
#include "OutlineTest.h"
#include "document/XhtmlText.h"

using namespace xercesc;
using namespace outline_test;

namespace {

// Holds a bare DOM document whose root element is "root", made fresh for each test and released in
// TearDown.
class XhtmlTextTest : public OutlineTest {
  protected:
    void SetUp() override {
        OutlineTest::SetUp();
        doc_ =
            DOMImplementationRegistry::getDOMImplementation(u"LS")->createDocument(nullptr, u"root", nullptr);
    }
    void TearDown() override {
        doc_->release();
        OutlineTest::TearDown();
    }
    // Writes the lines with one writer and gives the paragraph back.
    std::vector<std::string> write(const std::vector<std::string>& lines) {
        // Each write() call appends its own vtx:text element, so one call's output never mixes
        // with another's.
        DOMElement* parent = vx::appendElement(doc_->getDocumentElement(), u"vtx:text");
        vx::XhtmlText w(ChartString::ascii("en"), parent);
        // All lines passed to one writer land in the same paragraph, separated by breaks.
        for (const auto& l : lines) w.writeParagraph(l);
        return paragraph(parent);
    }
    DOMDocument* doc_ = nullptr;
};

using Lines = std::vector<std::string>;

// Spaces become &nbsp;. CR LF is one break, while LF CR is two. A form feed is a page marker, and
// 0x0E to 0x18 come out as the '-', '|' and '+' shown. Empty input writes nothing.
TEST_F(XhtmlTextTest, SpecialBytes) {
    const struct {
        std::string text;
        Lines expect;
    } cases[] = {
        {"plain", {"plain"}},
        {"a b", {"a&nbsp;b"}},
        {"x\r\ny", {"x", "<br>", "y"}},
        {"x\n\ry", {"x", "<br>", "<br>", "y"}},  // LF CR is two line ends
        {"x\ry\n", {"x", "<br>", "y", "<br>"}},
        {"word\fword", {"word", "<page>", "word"}},
        {"\x0e\x0f\x10", {"-|+"}},
        {"\x11\x12\x13\x14\x15\x16\x17\x18", {"++++++++"}},
        {"a\x0e b", {"a-&nbsp;b"}},
        {"\n", {"<br>"}},
        {"", {}},
        {"caf\xC3\xA9 \xE2\x82\xAC", {"caf\xC3\xA9&nbsp;\xE2\x82\xAC"}},
        // Bytes XML 1.0 cannot carry, and invalid UTF-8, become U+FFFD; tab stays.
        {"a\x01"
         "b\x0B"
         "c\x1F"
         "d\te",
         {"a\xEF\xBF\xBD"
          "b\xEF\xBF\xBD"
          "c\xEF\xBF\xBD"
          "d\te"}},
        {std::string("n\0l", 3), {"n\xEF\xBF\xBDl"}},
        {"bad\xFF\xC3(", {"bad\xEF\xBF\xBD\xEF\xBF\xBD("}},
    };
    // Each case runs through write(), so each one gets a new vtx:text and a new writer.
    for (const auto& c : cases) EXPECT_EQ(write({c.text}), c.expect) << "text: " << c.text;
}

TEST_F(XhtmlTextTest, LinesShareOneParagraph) {
    EXPECT_EQ(write({"L1", "L2"}), (Lines{"L1", "<br>", "L2"}));
    // An empty first line adds no text, but it still ends in a break.
    EXPECT_EQ(write({"", "L2"}), (Lines{"<br>", "L2"}));
}

TEST_F(XhtmlTextTest, DocumentShape) {
    DOMElement* parent = vx::appendElement(doc_->getDocumentElement(), u"vtx:text");
    vx::XhtmlText w(ChartString::ascii("de"), parent);
    w.writeParagraph("x");
    // shape(parent) shows no children because shape() prints only the tag here; the child count is
    // checked on the next line instead.
    EXPECT_EQ(shape(parent), "vtx:text");
    ASSERT_EQ(children(parent).size(), 1u);
    DOMElement* html = children(parent)[0];
    EXPECT_EQ(shape(html), "html[head[style],body[p]]");
    EXPECT_EQ(attr(html, "xmlns"), "http://www.w3.org/1999/xhtml");
    // The language given to the writer fills both xml:lang and lang.
    EXPECT_EQ(attr(html, "xml:lang"), "de");
    EXPECT_EQ(attr(html, "lang"), "de");
    EXPECT_EQ(w.style(), children(children(html, "head")[0], "style")[0]);
    EXPECT_EQ(attr(w.style(), "type"), "text/css");

    // With a null parent the writer builds nothing, so writing is ignored and style() stays null.
    vx::XhtmlText none(ChartString::ascii("en"), nullptr);  // no parent: nothing at all
    none.writeParagraph("ignored");
    EXPECT_EQ(none.style(), nullptr);
}

TEST_F(XhtmlTextTest, SingleByteEncodingIsConverted) {
    // With UTF-8 mode off, input bytes are read as CP1252 and converted to UTF-8: 0xE9 becomes é
    // and 0x80 becomes €.
    kovahost::setUTF8Mode(false);
    kovahost::setEncoding("CP1252");
    EXPECT_EQ(write({"caf\xE9 \x80"}), (Lines{"caf\xC3\xA9&nbsp;\xE2\x82\xAC"}));
}

TEST_F(XhtmlTextTest, XmlSafeKeepsPairsAndReplacesTheRest) {
    // xmlSafe keeps the valid surrogate pair D83D DE00 and keeps tab, LF and CR. It replaces
    // 0x0001, the lone D800, the lone DC00, FFFE and FFFF with U+FFFD.
    std::u16string in = {u'a',   0x0001, 0xD83D, 0xDE00, 0xD800, u'b',
                         0xDC00, 0xFFFE, 0xFFFF, 0x0009, 0x000A, 0x000D};
    std::u16string expect = {u'a',   0xFFFD, 0xD83D, 0xDE00, 0xFFFD, u'b',
                             0xFFFD, 0xFFFD, 0xFFFD, 0x0009, 0x000A, 0x000D};
    EXPECT_EQ(vx::xmlSafe(ChartString(in)).str(), expect);
}

// Whatever bytes the back end hands over, the delivered document re-parses.
TEST_F(XhtmlTextTest, EveryByteGivesWellFormedXml) {
    std::string all;
    // Every byte value from 0 to 255, used in labels, titles and lines in both encoding modes.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (bool utf8 : {true, false}) {
        kovahost::setUTF8Mode(utf8);
        kovahost::setEncoding("CP1252");
        viewerFactory f(true);
        auto p = procedure("P", std::string("label ") + all);
        f.addProcedure(*p);
        auto b = textBlock(all, {all, "x" + all + "y"});
        f.addTextBlock(*b);
        // Two procedure documents are expected: the first is delivered once the second procedure
        // begins, and the second once EndProcedure closes it.
        f.addProcedure(*p);  // a second procedure: the first one's label names its document
        f.addHeading(*p);
        f.EndProcedure();
        auto docs = documents(f.data().messageStream, vx::kDocProcedure);
        ASSERT_EQ(docs.size(), 2u);
        for (const auto& xml : docs) {
            Parsed parsed(xml);
            EXPECT_TRUE(parsed.ok()) << (utf8 ? "UTF-8: " : "CP1252: ") << parsed.error();
        }
        // A conversion failure inside the factory would show up as a logged exception rather than
        // a failed test, so the log is checked as well.
        EXPECT_EQ(log().find("Caught exception"), std::string::npos) << log();
    }
}

}  // namespace
