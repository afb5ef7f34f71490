// The pivot-table element and the factory's table adder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "KovaCommon.h"
#include "KovaErrorMessage.h"
#include "KovaPlatform.h"
#include "KovaServices.h"
#include "OmPivotTable.h"
#include "styleManager.h"
#include "XmlDataHandler.h"
#include "document/FactoryData.h"
#include "elements/PivotTableElement.h"

using namespace xercesc;

namespace {

OmStringCell s(const std::string& t) {
    return OmStringCell(t);
}

// V has categories a and b, W has w0 to w2, so the table has 2 × 3 = 6 positions. With cells, only
// {0,0} and {1,2} are filled, which is the 2 that getNumCells reports after createTable. The id
// 4242 comes back as ViZmlSource and from getXMLAsString.
std::unique_ptr<OmPivotTable> table(const std::string& label, bool withCell = true) {
    auto t = std::make_unique<OmPivotTable>(s(label), nullptr);
    t->SetTableTitle(s("Title"));
    OmDimension& d = t->AddDimension(s("V"));
    d.AddNewChild(nullptr, s("a"), 0, 0);
    d.AddNewChild(nullptr, s("b"), 1, 0);
    OmDimension& e = t->AddDimension(s("W"));
    for (int i = 0; i < 3; ++i) e.AddNewChild(nullptr, s("w" + std::to_string(i)), i, 0);
    t->Rows() = {0};
    t->Columns() = {1};
    if (withCell) {
        t->Cell({0, 0}, OmStringCell("first"));
        t->Cell({1, 2}, OmNumber(2.5, OmFormatSpec(5, 8, 1)));
    }
    t->TableId(4242);
    return t;
}

// A missing attribute reads as "", so tests can check for absence with empty().
std::string attr(const DOMElement* e, const char16_t* name) {
    const XMLCh* v = e->getAttribute(name);
    return kovatext::utf16ToUtf8(std::u16string(v ? v : u""));
}

std::string text(const DOMNode* n) {
    const XMLCh* v = n->getTextContent();
    return kovatext::utf16ToUtf8(std::u16string(v ? v : u""));
}

class TableElement : public ::testing::Test {
  protected:
    // A pinned clock in UTC and reset platform and output states keep each test independent of the
    // others. The factory argument true makes a recording factory.
    void SetUp() override {
        kovahost::pinClock(1709769600.0);
        kovahost::setTimeZone("UTC");
        kovahost::resetPlatform();
        kovahost::resetOutputStates();
        kovahost::clearClientErrorMessages();
        factory.reset(new viewerFactory(true));
        d().procedureName = "CROSSTABS";
        d().commandName = ChartString(u"CROSSTABS");
    }
    // The factory goes first, while the platform state it was built against still exists.
    void TearDown() override {
        factory.reset();
        kovahost::unpinClock();
        kovahost::resetPlatform();
        kovahost::resetOutputStates();
    }
    viewerFactory::Data& d() { return factory->data(); }
    DOMElement* root() { return d().document->getDocumentElement(); }
    // The containers under the root, in order.
    std::vector<DOMElement*> containers() {
        std::vector<DOMElement*> r;
        for (DOMElement* e = root()->getFirstElementChild(); e; e = e->getNextElementSibling())
            if (std::u16string(e->getTagName()) == u"container") r.push_back(e);
        return r;
    }
    std::unique_ptr<viewerFactory> factory;
};

TEST_F(TableElement, BuildsContainerLabelAndTableWithItsAttributes) {
    // The label holds a literal backslash followed by n.
    auto t = table("Cross\\ntab");
    auto templ = s("Crosstab");
    t->SetTemplateName(&templ);
    d().tableLookId = 77;
    factory->addPivotTable(*t);
    ASSERT_EQ(d().pendingTables.size(), 1u);
    auto cs = containers();
    ASSERT_EQ(cs.size(), 1u);
    DOMElement* label = cs[0]->getFirstElementChild();
    EXPECT_EQ(std::u16string(label->getTagName()), u"label");
    EXPECT_EQ(text(label), "Cross\ntab");  // backslash-n is a line break
    DOMElement* vt = label->getNextElementSibling();
    ASSERT_NE(vt, nullptr);
    EXPECT_EQ(std::u16string(vt->getTagName()), u"vtb:table");
    EXPECT_EQ(attr(vt, u"commandName"), "CROSSTABS");
    EXPECT_EQ(attr(vt, u"creator-version"), "28000000");
    EXPECT_EQ(attr(vt, u"ViZmlSource"), "4242");
    EXPECT_FALSE(attr(vt, u"VDPId").empty());
    EXPECT_EQ(attr(vt, u"tableLookId"), "77");
    EXPECT_EQ(attr(vt, u"subType"), "Crosstab");
    EXPECT_EQ(attr(vt, u"type"), "table");
    EXPECT_FALSE(vt->hasAttribute(u"tableId"));
    // The attributes come in their fixed order.
    DOMNamedNodeMap* attrs = vt->getAttributes();
    // Seven attributes: the six checked above plus VDPId; tableId is absent.
    ASSERT_EQ(attrs->getLength(), 7u);

    viewerPivotTable& e = *d().pendingTables[0];
    EXPECT_EQ(e.getTableName(), "Cross\ntab");
    EXPECT_EQ(e.getTableSize(), 6u);
    EXPECT_EQ(e.getNumCells(), 0u);  // nothing generated yet
    EXPECT_TRUE(e.isVisible());
}

TEST_F(TableElement, StorageTypesAndTypeAttributes) {
    struct Case {
        bool warnings, notes, fast;
        const char* type;
    } cases[] = {
        {false, false, false, "table"},
        {true, false, false, "warning"},
        {false, true, false, "note"},
        {false, false, true, "lightweightTable"},
        {true, false, true, "lightweightWarning"},
        {false, true, true, "lightweightNote"},
    };
    // The tables must outlive the loop because fastTables holds the caller's pointer, as the final
    // check compares it with keep[3].get().
    std::vector<std::unique_ptr<OmPivotTable>> keep;
    for (const Case& c : cases) {
        auto t = table("T");
        t->setWarnings(c.warnings);
        t->setNotes(c.notes);
        t->setFastTable(c.fast);
        factory->addPivotTable(*t);
        keep.push_back(std::move(t));
    }
    auto cs = containers();
    ASSERT_EQ(cs.size(), 6u);
    for (std::size_t i = 0; i < cs.size(); ++i) {
        DOMElement* vt = cs[i]->getLastElementChild();
        EXPECT_EQ(attr(vt, u"type"), cases[i].type) << i;
        EXPECT_EQ(vt->hasAttribute(u"tableId"), cases[i].fast) << i;
        EXPECT_EQ(vt->hasAttribute(u"VDPId"), !cases[i].fast) << i;
        EXPECT_FALSE(vt->hasAttribute(u"tableLookId"));  // look id 0
    }
    // Only the three non-fast tables wait in pendingTables.
    EXPECT_EQ(d().pendingTables.size(), 3u);
    ASSERT_EQ(d().fastTables.size(), 3u);
    EXPECT_EQ(d().fastTables[0], keep[3].get());
}

TEST_F(TableElement, NothingToShowMarksTheHeadingAsNote) {
    // A table without cells and a scratched table add no container and nothing pending. Instead,
    // the root's creator becomes "note".
    auto empty = table("Empty", false);
    factory->addPivotTable(*empty);
    auto scratched = table("Scratched");
    scratched->setScratched(true);
    factory->addPivotTable(*scratched);
    EXPECT_TRUE(containers().empty());
    EXPECT_TRUE(d().pendingTables.empty());
    EXPECT_EQ(attr(root(), u"creator"), "note");

    // Footnotes alone are worth a table element.
    factory.reset(new viewerFactory(true));
    auto notesOnly = table("Notes only", false);
    notesOnly->Footnote(OmFootnote(s("a note").Clone()), true);
    factory->addPivotTable(*notesOnly);
    EXPECT_EQ(containers().size(), 1u);
    EXPECT_NE(attr(root(), u"creator"), "note");
}

TEST_F(TableElement, WarningsReachTheUserOnlyFromTheSharedKindOfFactory) {
    kovahost::setErrorMessageValues(11, 22);
    auto w = table("Warnings");
    w->setWarnings(true);
    d().warningTableLookId = 5;
    // The recording factory still uses warningTableLookId 5 as the table's look id.
    factory->addPivotTable(*w);  // a recording factory says nothing to the user
    EXPECT_TRUE(kovahost::clientErrorMessages().empty());
    EXPECT_EQ(attr(containers()[0]->getLastElementChild(), u"tableLookId"), "5");

    // The replacement factory has new data, so the procedure name must be set again.
    factory.reset(new viewerFactory(false));
    d().procedureName = "REGRESSION";
    factory->addPivotTable(*w);
    auto msgs = kovahost::clientErrorMessages();
    ASSERT_EQ(msgs.size(), 1u);
    // The message names the procedure and carries the two values set at the start.
    EXPECT_EQ(msgs[0].text, "firstNeSuC3U2: REGRESSION");
    EXPECT_EQ(msgs[0].a, 11);
    EXPECT_EQ(msgs[0].b, 22);
    // A fast table on a non-recording factory keeps only its element.
    auto fast = table("Fast");
    fast->setFastTable(true);
    factory->addPivotTable(*fast);
    EXPECT_TRUE(d().fastTables.empty());
    EXPECT_EQ(containers().size(), 2u);
    // The values set at the start are put back to 0.
    kovahost::setErrorMessageValues(0, 0);
}

TEST_F(TableElement, HiddenByTheHostsInitialState) {
    kovahost::setOutputHidden(kovahost::OutputKind::Notes, true);
    auto n = table("Notes");
    n->setNotes(true);
    auto t = table("Plain");
    factory->addPivotTable(*n);
    factory->addPivotTable(*t);
    ASSERT_EQ(d().pendingTables.size(), 2u);
    // Only the notes table is hidden, and its container says so.
    EXPECT_FALSE(d().pendingTables[0]->isVisible());
    EXPECT_TRUE(d().pendingTables[1]->isVisible());
    EXPECT_EQ(attr(containers()[0], u"visibility"), "hidden");
}

TEST_F(TableElement, CreateTableGivesDescriptionDataAndLanguage) {
    kovahost::setDefaultLocaleName("de_CH.UTF-8");
    auto t = table("T");
    factory->addPivotTable(*t);
    viewerPivotTable& e = *d().pendingTables[0];
    std::string xml;
    int64_t id = -1;
    EXPECT_EQ(e.getXMLAsString(xml, id), 0);  // before createTable: nothing
    EXPECT_TRUE(xml.empty());

    EXPECT_TRUE(e.createTable(true, true, false, nullptr));
    EXPECT_EQ(e.getNumCells(), 2u);
    int64_t vdp = 0;
    // After createTable the call returns the table id, 4242, and gives the data id that the
    // element's VDPId shows.
    EXPECT_EQ(e.getXMLAsString(xml, vdp), 4242);
    DOMElement* vt = containers()[0]->getLastElementChild();
    EXPECT_EQ(std::to_string(vdp), attr(vt, u"VDPId"));
    EXPECT_EQ(std::u16string(vt->getFirstElementChild()->getTagName()), u"vtb:tableStructure");
    // de_CH.UTF-8 becomes de-CH, as TableLanguage spells out.
    EXPECT_NE(xml.find("lang=\"de-CH\""), std::string::npos);
    EXPECT_NE(xml.find("<userSource id=\"tableData\"/>"), std::string::npos);

    unsigned size = 0;
    int64_t dataId = 0;
    const char* data = e.getCompressedData(size, dataId);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(dataId, vdp);
    std::string rows;
    EXPECT_TRUE(XmlDataHandler(data, size).GetXmlData(rows, false));
    std::free(const_cast<char*>(data));
    // The row for cell {0,0} holds its text and its labels a and w0.
    EXPECT_NE(rows.find("<row>first,65536,0,a,0,w0</row>"), std::string::npos) << rows;
    EXPECT_NE(rows.find("<row>2.5,"), std::string::npos);
}

TEST_F(TableElement, RetryWithAMessageUsesAFreshDataProcessor) {
    kovahost::setDefaultLocaleName(nullptr);
    auto t = table("Big");
    factory->addPivotTable(*t);
    viewerPivotTable& e = *d().pendingTables[0];
    ASSERT_TRUE(e.createTable(true, true, false, nullptr));
    std::string message = "Too many cells ... 6";
    // The second attempt, made with a message, replaces the data. The one cell is now the message,
    // and nothing from the first attempt remains.
    ASSERT_TRUE(e.createTable(true, true, false, &message));
    EXPECT_EQ(e.getNumCells(), 1u);
    std::string xml;
    int64_t vdp = 0;
    EXPECT_EQ(e.getXMLAsString(xml, vdp), 4242);
    EXPECT_EQ(xml.find("lang="), std::string::npos);  // no locale name: no language
    unsigned size = 0;
    int64_t dataId = 0;
    const char* data = e.getCompressedData(size, dataId);
    std::string rows;
    ASSERT_TRUE(XmlDataHandler(data, size).GetXmlData(rows, false));
    std::free(const_cast<char*>(data));
    EXPECT_NE(rows.find("Too many cells ... 6"), std::string::npos);
    EXPECT_EQ(rows.find("first"), std::string::npos);  // nothing of the first attempt
    // Only the first attempt adds the structure element.
    DOMElement* vt = containers()[0]->getLastElementChild();
    EXPECT_EQ(vt->getChildElementCount(), 1u);
}

TEST(TableLanguage, TagFromTheLocaleName) {
    struct {
        const char* name;
        const wchar_t* tag;
    } cases[] = {{"en_US.UTF-8", L"en-US"},
                 {"English_United States.1252", L"English-United States"},
                 {"fr", L"fr"},
                 {".UTF-8", L""},
                 {"", L""},
                 {nullptr, L""}};
    for (const auto& c : cases) {
        kovahost::setDefaultLocaleName(c.name);
        EXPECT_EQ(vx::tableLanguageTag(), c.tag) << (c.name ? c.name : "null");
    }
    // This test has no fixture, so it restores the platform itself.
    kovahost::resetPlatform();
}

}  // namespace
