// Tree elements, inline and as images, and the parsing of XML the host hands
// the elements (tree XML, chart variables): bad and hostile XML add nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ElementsTest.h"
#include "PathFactory.h"

using namespace elementstest;

namespace {

// The split "x &lt; 1" comes back unescaped as "x < 1" in InlineTreeHoldsBothTexts.
const char* const kDisplay = "<treeDisplay title=\"Risk\"/>";
const char* const kModel =
    "<treeModel><node label=\"Node 0\"><line>n = 10</line>"
    "<node label=\"Node 1\" split=\"x &lt; 1\"/></node></treeModel>";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Tree : public ElementsTest {
  protected:
    void SetUp() override {
        ElementsTest::SetUp();
        char tmpl[] = "/tmp/vxtreeXXXXXX";
        dir_ = mkdtemp(tmpl);
        // Host temporary files, including tree images, are created in dir_, where tempFiles() can
        // list them.
        kovahost::setTempPath(dir_);
        // Parse problems are written to the XML error log of the diagnostics folder.
        dumps_ = dir_ + "/dumps";
        mkdir(dumps_.c_str(), 0700);
        // The last argument 1 overwrites any DumpXMLPath already in the environment.
        setenv("DumpXMLPath", dumps_.c_str(), 1);
    }
    // The environment and temp path are undone before the directory is deleted, and the base
    // fixture is torn down last, mirroring SetUp.
    void TearDown() override {
        unsetenv("DumpXMLPath");
        kovahost::setTempPath("");
        std::system(("rm -rf " + dir_).c_str());
        ElementsTest::TearDown();
    }
    // Serializes the whole document, so tests can search it for text that must never reach the
    // output.
    std::string serialized() {
        std::string xml;
        d().toString(d().document, xml);
        return xml;
    }
    // Lists dir_ with ls into list.txt, skipping the listing itself, the planted secret and the
    // dumps folder. Any remaining name is a file the code under test left behind.
    std::vector<std::string> tempFiles() {
        std::vector<std::string> out;
        std::string listing = dir_ + "/list.txt";
        std::system(("ls " + dir_ + " > " + listing).c_str());
        std::istringstream in(readFile(listing));
        for (std::string line; std::getline(in, line);)
            if (line != "list.txt" && line != "secret.txt" && line != "dumps") out.push_back(line);
        std::remove(listing.c_str());
        return out;
    }
    // Whether a fatal parse error was reported: to the library's XML error
    // log when its handler is built in, else to the debug log.
    bool parseErrorReported() {
        const std::string kEntry = "Fatal Error -- SAX Parser:";
        return kovahost::capturedDebugLog().find(kEntry) != std::string::npos ||
               readFile(dumps_ + "/viewerxml_error.log").find(kEntry) != std::string::npos;
    }
    std::string dir_, dumps_;
};

TEST_F(Tree, InlineTreeHoldsBothTexts) {
    OmAnswerTree t(*label("Decision tree"));
    t.SetUncompressedDisplayXML(kDisplay);
    t.SetXml(kModel);
    f().addAnswerTree(t);

    auto* e = element();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(utf8(e->getNodeName()), "vtt:tree");
    EXPECT_EQ(attributes(e), (Attributes{{"name", "Decision tree"},
                                         {"type", "tree-model"},
                                         {"commandName", "GRAPH"},
                                         {"creator-version", "28000000"}}));
    // The display text comes first and the model second.
    EXPECT_EQ(childNames(e), (std::vector<std::string>{"treeDisplay", "treeModel"}));
    // children(e)[1] is treeModel. Its first child is Node 0, whose node child is Node 1, carrying
    // the unescaped split.
    EXPECT_EQ(attr(children(children(children(e)[1])[0], u"node")[0], u"split"), "x < 1");
    ASSERT_EQ(d().pendingTrees.size(), 1u);
    // No tree format was set, so the tree stays inline.
    EXPECT_EQ(d().pendingTrees[0]->CreateTreeImage(), "") << "the inline form has no image";
    EXPECT_TRUE(messages().empty());
    EXPECT_NE(kovahost::capturedDebugLog().find("Creating Tree Decision tree\n"), std::string::npos);
}

TEST_F(Tree, TextThatDoesNotParseAddsNothingForThatText) {
    const struct {
        const char* what;
        std::string display;
        std::string compressed;  // stored as given
        std::vector<std::string> children;
        bool parseError;
    } cases[] = {
        {"broken display", "<a><b></a>", zip(kModel), {"treeModel"}, true},
        {"broken model", kDisplay, zip("<treeModel><node></treeModel>"), {"treeDisplay"}, true},
        {"model not compressed", kDisplay, kModel, {"treeDisplay"}, false},
        {"text after the root", "<a/><b/>", zip("not xml"), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        OmAnswerTree t(*label("t"));
        t.SetUncompressedDisplayXML(c.display);
        t.SetCompressedXml(c.compressed);
        f().addAnswerTree(t);
        EXPECT_EQ(childNames(element()), c.children);
        EXPECT_EQ(d().pendingTrees.size(), 1u) << "the tree itself is still added";
        EXPECT_EQ(parseErrorReported(), c.parseError);
        // Clearing both logs lets the next case's parseErrorReported start from false.
        kovahost::clearCapturedDebugLog();
        std::remove((dumps_ + "/viewerxml_error.log").c_str());
    }
}

// Document types are refused: no local file is read, no entity is expanded.
TEST_F(Tree, HostileXmlIsRejectedWithoutLeaking) {
    const std::string secretPath = dir_ + "/secret.txt";
    std::ofstream(secretPath) << "TOPSECRET";
    // Ten levels of ten references each: 10^10 bytes if it were expanded.
    std::string bomb = "<!DOCTYPE b [<!ENTITY a0 \"aaaaaaaaaa\">";
    for (int i = 1; i < 10; ++i) {
        std::string ref = "&a" + std::to_string(i - 1) + ";";
        bomb += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) bomb += ref;
        bomb += "\">";
    }
    bomb += "]><b>&a9;</b>";
    // The five texts are an external entity, an external DTD, a parameter entity, the bomb, and a
    // bare document type with no entity at all. The last shows that any document type is refused.
    const std::string hostile[] = {
        "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secretPath + "\">]><r>&s;</r>",
        "<!DOCTYPE r SYSTEM \"" + secretPath + "\"><r/>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + secretPath + "\"> %p;]><r/>",
        bomb,
        "<!DOCTYPE r><r/>",
    };
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        fresh();
        OmAnswerTree t(*label("t"));
        t.SetUncompressedDisplayXML(text);
        // The same hostile text serves as both the display and the model XML.
        t.SetXml(text);
        f().addAnswerTree(t);
        OmChart c(*label("c"));
        c.SetChartSubType(4);
        c.setGraphServiceVariables(text);
        f().addChart(c);

        // element(0) is the tree, with no child from either text. element(1) is the chart, which
        // keeps only chartOptions because its variables were rejected.
        EXPECT_TRUE(children(element(0)).empty());
        EXPECT_EQ(childNames(element(1)), std::vector<std::string>{"chartOptions"});
        const std::string xml = serialized();
        EXPECT_EQ(xml.find("TOPSECRET"), std::string::npos);
        EXPECT_EQ(xml.find("aaaaaaaaaa"), std::string::npos);
        EXPECT_TRUE(parseErrorReported());
        kovahost::clearCapturedDebugLog();
        std::remove((dumps_ + "/viewerxml_error.log").c_str());
    }
}

TEST_F(Tree, ImageTreeRefersToItsImage) {
    // A tree format turns the element into an object that points at the image by the tree's guid.
    f().setTreeFormat(OmHtmlUtility::IMAGE_PNG);
    OmAnswerTree t(*label("Decision tree"));
    t.SetUncompressedDisplayXML(kDisplay);
    t.SetXml(kModel);
    f().addAnswerTree(t);

    auto* e = element();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(utf8(e->getNodeName()), "object");
    ASSERT_EQ(d().pendingTrees.size(), 1u);
    viewerAnswerTree& vt = *d().pendingTrees[0];
    EXPECT_EQ(attributes(e), (Attributes{{"type", "tree-model"}, {"uri", std::to_string(vt.getGuid())}}));
    EXPECT_EQ(vt.getName(), "Decision tree");
    EXPECT_NE(kovahost::capturedDebugLog().find("Creating Tree Decision tree - image # is: " +
                                                std::to_string(vt.getGuid())),
              std::string::npos);
    EXPECT_TRUE(messages().empty()) << "the image is made at procedure end";
}

// The factory's image format decides the file drawn; vector formats are
// drawn in the default format, and a format the renderer cannot draw gives
// no path and leaves no file.
TEST_F(Tree, ImageFormats) {
    const struct {
        OmHtmlUtility::ImageFormat factoryFormat;
        OmHtmlUtility::ImageFormat drawn;
        const char* magic;  // "" = no image
    } cases[] = {
        {OmHtmlUtility::IMAGE_NONE, OmHtmlUtility::IMAGE_NONE, "\x89PNG"},
        {OmHtmlUtility::IMAGE_PNG, OmHtmlUtility::IMAGE_PNG, "\x89PNG"},
        {OmHtmlUtility::IMAGE_BMP, OmHtmlUtility::IMAGE_BMP, "BM"},
        {OmHtmlUtility::IMAGE_SVG, OmHtmlUtility::IMAGE_NONE, "\x89PNG"},
        {OmHtmlUtility::IMAGE_VML, OmHtmlUtility::IMAGE_NONE, "\x89PNG"},
        {OmHtmlUtility::IMAGE_JPG, OmHtmlUtility::IMAGE_JPG, "\xFF\xD8\xFF"},
        {OmHtmlUtility::IMAGE_EMF, OmHtmlUtility::IMAGE_EMF, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.factoryFormat));
        fresh();
        // fresh() resets the factory, so the tree format is set again for every case.
        f().setTreeFormat(OmHtmlUtility::IMAGE_PNG);
        f().setImageFormat(c.factoryFormat);
        OmAnswerTree t(*label("t"));
        t.SetXml(kModel);
        f().addAnswerTree(t);
        ASSERT_EQ(d().pendingTrees.size(), 1u);
        viewerAnswerTree& vt = *d().pendingTrees[0];
        // SVG and VML are reported as IMAGE_NONE and drawn as PNG, as their magic bytes show. EMF
        // is kept, and the renderer then refuses it.
        EXPECT_EQ(vt.getImageFormat(), c.drawn);
        const std::string path = vt.CreateTreeImage();
        if (*c.magic) {
            ASSERT_FALSE(path.empty());
            // The image takes its name from the temp path set in SetUp, with OmAnswerTreeImage as
            // prefix.
            EXPECT_EQ(path.find(dir_ + "/OmAnswerTreeImage"), 0u) << path;
            EXPECT_EQ(readFile(path).compare(0, std::strlen(c.magic), c.magic), 0);
            std::remove(path.c_str());
        } else {
            EXPECT_EQ(path, "");
            EXPECT_NE(kovahost::capturedDebugLog().find("not supported"), std::string::npos);
        }
        // The drawn image was already removed above, so any file still present is a leftover,
        // including from the refused EMF case.
        EXPECT_TRUE(tempFiles().empty()) << "nothing left behind";
    }
}

// Only the display text is given here, and it holds no node.
TEST_F(Tree, TreeWithoutNodesGivesNoImage) {
    f().setTreeFormat(OmHtmlUtility::IMAGE_PNG);
    OmAnswerTree t(*label("t"));
    t.SetUncompressedDisplayXML(kDisplay);
    f().addAnswerTree(t);
    EXPECT_EQ(d().pendingTrees.at(0)->CreateTreeImage(), "");
    EXPECT_NE(kovahost::capturedDebugLog().find("has no node element"), std::string::npos);
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(Tree, NoImageWhenNoTemporaryNameCanBeReserved) {
    // Points the temp path at a directory that does not exist, so no name can be reserved.
    // FormTempName then gives "" rather than an unreserved name.
    kovahost::setTempPath(dir_ + "/missing");
    EXPECT_EQ(FormTempName("OmAnswerTreeImage"), "") << "no unreserved fallback name";
    f().setTreeFormat(OmHtmlUtility::IMAGE_PNG);
    OmAnswerTree t(*label("t"));
    t.SetXml(kModel);
    f().addAnswerTree(t);
    EXPECT_EQ(d().pendingTrees.at(0)->CreateTreeImage(), "");
    EXPECT_NE(kovahost::capturedDebugLog().find("no temporary file"), std::string::npos);
}

}  // namespace
