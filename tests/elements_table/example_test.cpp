// The tables of examples/crosstab.json through the table element and the
// generator (the procedure calls around them come with procedure delivery).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Command.h"
#include "JsonObjects.h"
#include "KovaPlatform.h"
#include "KovaServices.h"
#include "Recording.h"
#include "Scenario.h"
#include "VarDataProcessor.h"
#include "XmlDataHandler.h"
#include "document/FactoryData.h"
#include "elements/PivotTableElement.h"

namespace {

struct Built {
    std::string xml;
    std::string rows;
    uint64_t cells;
};

TEST(CrosstabExample, TablesBecomeElementsDescriptionsAndData) {
    kovahost::pinClock(1709769600.0);
    kovahost::setTimeZone("UTC");
    nlohmann::json scenario =
        nlohmann::json::parse(vxml::readFile(std::string(VX_SOURCE_DIR) + "/examples/crosstab.json"));
    std::vector<std::unique_ptr<OmPivotTable>> tables;
    for (const auto& call : scenario["calls"])
        if (call["op"] == "addPivotTable") tables.push_back(vxml::tableFromJson(call["table"], "table"));
    ASSERT_EQ(tables.size(), 4u);

    viewerFactory f(true);
    f.data().procedureName = "CROSSTABS";
    for (auto& t : tables) f.addPivotTable(*t);
    ASSERT_EQ(f.data().pendingTables.size(), 3u);  // the fast table waits for GetData instead
    ASSERT_EQ(f.data().fastTables.size(), 1u);
    EXPECT_EQ(f.data().fastTables[0]->TableId(), 104);

    std::vector<Built> built;
    for (auto& e : f.data().pendingTables) {
        e->createTable(true, true, true, nullptr);
        Built b;
        int64_t vdp = 0, dataId = 0;
        e->getXMLAsString(b.xml, vdp);
        unsigned size = 0;
        const char* data = e->getCompressedData(size, dataId);
        EXPECT_EQ(vdp, dataId);
        EXPECT_TRUE(XmlDataHandler(data, size).GetXmlData(b.rows, false));
        std::free(const_cast<char*>(data));
        b.cells = e->getNumCells();
        built.push_back(b);
    }
    // The crosstab: seven cells, a footnoted total and a marked count; its
    // Region groups give a group variable.
    EXPECT_EQ(built[0].cells, 7u);
    EXPECT_NE(built[0].xml.find("id=\"dimension1group0\""), std::string::npos);
    EXPECT_NE(built[0].xml.find("id=\"footnotes\""), std::string::npos);
    EXPECT_NE(built[0].xml.find("id=\"markers\""), std::string::npos);
    EXPECT_NE(built[0].rows.find("<names>cell,cellFormat,dimension0categories,dimension0labels,"
                                 "dimension1categories,dimension1labels,footnotes,markers,"
                                 "dimension1group0,dimension1group0Label</names>"),
              std::string::npos)
        << built[0].rows;
    // The layered table: the year layer shows its last category, with a controller.
    EXPECT_EQ(built[1].cells, 6u);
    EXPECT_NE(built[1].xml.find("<layer variable=\"dimension0categories\" value=\"1\" visible=\"true\"/>"),
              std::string::npos);
    EXPECT_NE(built[1].xml.find("<layerController target=\"label\" source=\"tableData\"/>"),
              std::string::npos);
    // The warnings table: one text cell.
    EXPECT_EQ(built[2].cells, 1u);
    EXPECT_NE(built[2].rows.find("Region has a category with no cases"), std::string::npos);
    kovahost::unpinClock();
}

}  // namespace

namespace {

// The whole scenario through vxml: this runs once procedure delivery and the
// table stream are part of the build (until then the procedure calls are not
// registered and the test says so).
TEST(CrosstabExample, RecordingCarriesItemsDataAndTheFastTableStream) {
    for (const char* op : {"addProcedure", "EndProcedure"})
        if (!vxml::scenarioOps().count(op)) GTEST_SKIP() << op << " is not built yet";
    std::string file = std::string(VX_SOURCE_DIR) + "/examples/crosstab.json";
    vxml::RunOptions options;
    options.recording = std::string(VX_BINARY_DIR) + "/crosstab-" + std::to_string(getpid()) + ".bin";
    ASSERT_EQ(vxml::runScenario(file, vxml::readFile(file), options), 0);
    vxml::Recording rec = vxml::decodeRecording(vxml::readFile(options.recording));
    std::remove(options.recording.c_str());

    int documents = 0;
    std::vector<const vxml::Payload*> items, data;
    for (const vxml::Payload& p : rec.payloads) {
        if (p.type == 68 && p.kind == 0) ++documents;
        if (p.type == 70) items.push_back(&p);
        if (p.type == 69) data.push_back(&p);
    }
    EXPECT_EQ(documents, 1);
    // The three generated tables: each a description item (identifiers: the
    // data's, then the table's) and a data item.
    ASSERT_EQ(items.size(), 3u);
    ASSERT_EQ(data.size(), 3u);
    std::vector<uint64_t> tableIds, dataIds, itemDataIds;
    for (const vxml::Payload* p : items) {
        EXPECT_NE(p->data.find("<visualization"), std::string::npos);
        itemDataIds.push_back(p->id1);
        tableIds.push_back(p->id2);
    }
    for (const vxml::Payload* p : data) {
        std::string text;
        EXPECT_TRUE(XmlDataHandler(p->raw.data(), p->raw.size()).GetXmlData(text, false));
        dataIds.push_back(p->id1);
    }
    std::sort(tableIds.begin(), tableIds.end());
    EXPECT_EQ(tableIds, (std::vector<uint64_t>{101, 102, 103}));
    std::sort(dataIds.begin(), dataIds.end());
    std::sort(itemDataIds.begin(), itemDataIds.end());
    EXPECT_EQ(dataIds, itemDataIds);
    // The fast table travels as its table stream.
    ASSERT_EQ(rec.tables.size(), 1u);
    EXPECT_EQ(rec.tables[0].tableId, 104u);
    EXPECT_FALSE(rec.tables[0].stream.empty());
}

}  // namespace
