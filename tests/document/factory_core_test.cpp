/*
 * Checks the records a recording viewerFactory puts in its message stream, and the other data it
 * keeps. Most tests take the stream after a send and split it with records(). records() reads each
 * record as a 16-bit type, a 16-bit length and that many bytes, padded with spaces to a multiple
 * of eight; le32 then reads fields from the record's bytes. The fixture pins the clock and time
 * zone and resets the platform around each test, so times and identifiers are fixed. A factory
 * built with false sends over the host channel instead and records nothing.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

#include "KovaServices.h"
#include "common/Bytes.h"
#include "document/FactoryData.h"

namespace {

struct Record {
    uint16_t type;
    uint16_t length;
    std::string bytes;
    std::size_t padded;  // record size with padding
};

// Splits a recorded message stream into its records.
std::vector<Record> records(const std::string& stream) {
    std::vector<Record> out;
    vx::ByteReader r(stream.data(), stream.size());
    // Padding is counted from the record's own start: a record of length 11 uses 15 bytes and
    // takes one space, 16 in all, while one of length 4 uses 8 and takes none.
    while (!r.atEnd()) {
        Record rec;
        std::size_t start = r.pos();
        // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that
        // returns a value; a failed read is kept as a record and then ends the loop.
        EXPECT_TRUE(r.u16(rec.type) && r.u16(rec.length) && r.bytes(rec.length, rec.bytes));
        std::size_t used = r.pos() - start;
        std::size_t pad = (8 - used % 8) % 8;
        std::string spaces;
        EXPECT_TRUE(r.bytes(pad, spaces));
        EXPECT_EQ(spaces, std::string(pad, ' '));
        rec.padded = used + pad;
        out.push_back(rec);
        if (r.failed()) break;
    }
    return out;
}

// Reads a little-endian u32 from the four bytes at offset at of s, giving 0 when the read fails.
uint32_t le32(const std::string& s, std::size_t at) {
    vx::ByteReader r(s.data() + at, 4);
    uint32_t v = 0;
    r.u32(v);
    return v;
}

class FactoryCore : public ::testing::Test {
  protected:
    void SetUp() override {
        kovahost::pinClock(1709622489.25);  // 2024-03-05 07:08:09.25 UTC
        kovahost::setTimeZone("UTC");
        kovahost::resetPlatform();
    }
    void TearDown() override {
        kovahost::unpinClock();
        kovahost::resetPlatform();
    }
};

// The u64 24 counts the two records after it. The start record is 8 bytes: type 0x3B, length 4,
// payload 1. The version record is 4 header bytes plus 8 text bytes, padded with four spaces to
// 16.
TEST_F(FactoryCore, FreshRecordingFactoryGetData) {
    viewerFactory f(true);
    std::string data = f.GetData();
    // byte 1; u64 5 "UTF-8"; u64 24; the start record then the version record.
    std::string expect("\x01", 1);
    expect += std::string("\x05\0\0\0\0\0\0\0", 8) + "UTF-8";
    expect += std::string("\x18\0\0\0\0\0\0\0", 8);
    expect += std::string("\x3B\x00\x04\x00\x01\x00\x00\x00", 8);
    expect += std::string("\x05\x00\x08\x00", 4) + "28000000" + "    ";
    EXPECT_EQ(data, expect);
    EXPECT_EQ(f.GetData(), data) << "GetData must not change state";
}

// setEncoding is the same in every case, so only the UTF-8 mode and the locale name change the
// result. As the cases show, UTF-8 mode gives "UTF-8"; otherwise the name is the text after the
// dot, the whole name when there is no dot, and empty when there is no locale.
TEST_F(FactoryCore, EncodingNameFollowsTheHostLocale) {
    const struct {
        bool utf8;
        const char* locale;
        const char* expect;
    } cases[] = {
        {true, "English_United States.1252", "UTF-8"},
        {false, "English_United States.1252", "1252"},
        {false, "de_DE.ISO-8859-1", "ISO-8859-1"},
        {false, "C", "C"},
        {false, nullptr, ""},
    };
    for (const auto& c : cases) {
        kovahost::setUTF8Mode(c.utf8);
        kovahost::setDefaultLocaleName(c.locale);
        kovahost::setEncoding("ISO-8859-1");
        viewerFactory f(true);
        std::string data = f.GetData();
        vx::ByteReader r(data.data(), data.size());
        uint8_t one;
        std::string name;
        uint64_t n;
        ASSERT_TRUE(r.u8(one) && r.u64(n) && r.bytes(n, name));
        EXPECT_EQ(name, c.expect) << (c.locale ? c.locale : "(none)");
    }
}

TEST_F(FactoryCore, LargeCompressedDocumentGoesOutInChunks) {
    viewerFactory f(true);
    auto& d = f.data();
    // Random letters compress to about 5 bits each: roughly 70,000 compressed
    // bytes from 112,000 letters.
    std::mt19937 rng(7);
    std::string xml;
    for (int i = 0; i < 112000; ++i) xml += static_cast<char>('A' + rng() % 52);
    std::size_t before = d.messageStream.size();
    ASSERT_TRUE(d.sendDocument(xml, vx::kDocProcedure, 0));
    auto recs = records(d.messageStream.substr(before));
    ASSERT_EQ(recs.size(), 3u);
    // Each record's bytes start with three u32 fields: this chunk's compressed size, the total
    // compressed size and the uncompressed size. Chunks hold at most 33964 bytes, so a total of
    // 70000 would split into 33964, 33964 and 2072.
    uint32_t total = le32(recs[0].bytes, 4);
    ASSERT_GT(total, 2u * 33964);
    const uint32_t sizes[3] = {33964, 33964, total - 2 * 33964};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recs[i].type, 68);
        EXPECT_EQ(le32(recs[i].bytes, 0), sizes[i]);
        // The record length is the chunk plus 32 header bytes. A full chunk gives 33996, and with
        // the 4-byte type and length that makes 34000, a multiple of 8 that needs no padding.
        EXPECT_EQ(recs[i].length, sizes[i] + 32);
        EXPECT_EQ(le32(recs[i].bytes, 4), total);
        EXPECT_EQ(le32(recs[i].bytes, 8), xml.size());
    }
}

TEST_F(FactoryCore, ItemAndBinaryChunkLimits) {
    viewerFactory f(true);
    auto& d = f.data();
    // Sent as an item, 70000 bytes give type 70 records split at the same 33964 bytes, the last
    // holding 70000 - 67928 = 2072.
    std::string payload(70000, 'x');
    std::size_t before = d.messageStream.size();
    ASSERT_TRUE(d.sendItem(payload, false, 11, 22, 0));
    auto recs = records(d.messageStream.substr(before));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].type, 70);
    EXPECT_EQ(le32(recs[2].bytes, 0), 70000u - 2 * 33964);

    before = d.messageStream.size();
    // Binary data is cut at 33972 bytes with a 24-byte header, the same 33996-byte record length
    // as a full item chunk. 33973 bytes therefore need two records, and the second carries one
    // byte.
    ASSERT_TRUE(d.sendBinaryData(payload.data(), 33973, 5, "x"));
    recs = records(d.messageStream.substr(before));
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].type, 69);
    EXPECT_EQ(recs[0].length, 33972 + 24);
    EXPECT_EQ(le32(recs[1].bytes, 0), 1u);
}

TEST_F(FactoryCore, LogTextRecordIsPaddedWithSpaces) {
    viewerFactory f(true);
    auto& d = f.data();
    std::size_t before = d.messageStream.size();
    ASSERT_TRUE(d.sendLogText("abc"));
    std::string rec = d.messageStream.substr(before);
    // Length 11 is a u32 text length of 3, the three letters and four zero bytes. With the 4-byte
    // record header that is 15 bytes, padded with one space to 16.
    EXPECT_EQ(rec, std::string("\x49\x00\x0b\x00\x03\x00\x00\x00"
                               "abc"
                               "\0\0\0\0"
                               " ",
                               16));
}

TEST_F(FactoryCore, RefusedChunkStopsTheSending) {
    kovahost::resetChannel();
    kovahost::keepChannelInMemory(true);
    // The in-memory channel accepts one message and refuses the next. channelMessageCount also
    // counts the refused one, while channelMemory holds only the accepted record.
    kovahost::setChannelRefuseAfter(1);
    viewerFactory f(false);
    std::string payload(70000, 'x');
    EXPECT_FALSE(f.data().sendItem(payload, false, 1, 2, 0));
    EXPECT_EQ(kovahost::channelMessageCount(), 2) << "the second chunk was refused, the third never offered";
    EXPECT_EQ(records(kovahost::channelMemory()).size(), 1u);
    EXPECT_TRUE(f.data().messageStream.empty()) << "a sending factory records nothing";
    kovahost::resetChannel();
}

TEST_F(FactoryCore, ConvertForXML) {
    EXPECT_EQ(vx::convertForXML("a<b & 'c'"), "a&lt;b &amp; &apos;c&apos;");
    EXPECT_EQ(vx::convertForXML("&amp;"), "&amp;amp;");
    EXPECT_EQ(vx::convertForXML("\"x>y\""), "&quot;x&gt;y&quot;");
    EXPECT_EQ(vx::convertForXML(""), "");
}

TEST_F(FactoryCore, EmptyDocumentSkeleton) {
    kovahost::pinClock(1709622489.0);
    viewerFactory f(true);
    std::string xml;
    f.data().toString(f.data().document, xml);
    // The document made during construction has an empty root label.
    EXPECT_NE(xml.find("creation-date-time=\"2024-03-05T07:08:09\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<label></label></heading>"), std::string::npos) << xml;
    // The DOM keeps attributes by name, so the serialized order is the DOM's;
    // each of the fourteen must be there with its value.
    const char* attrs[] = {
        "xmlns:vgr=\"http://viewerxml.org/kova/viewer/viewer-graph\"",
        "xmlns:vmd=\"http://viewerxml.org/kova/viewer/viewer-model\"",
        "xmlns:vps=\"http://viewerxml.org/kova/viewer/viewer-pagesetup\"",
        "xmlns:vst=\"http://viewerxml.org/kova/viewer/viewer-style\"",
        "xmlns:vtb=\"http://viewerxml.org/kova/viewer/viewer-table\"",
        "xmlns:vtt=\"http://viewerxml.org/kova/viewer/viewer-treemodel\"",
        "xmlns:vtx=\"http://viewerxml.org/kova/viewer/viewer-text\"",
        "xmlns:vtl=\"http://viewerxml.org/kova/viewer/table-looks\"",
        "xmlns:vizml=\"http://viewerxml.org/visualization\"",
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
        "xsi:schemaLocation=\"http://viewerxml.org/kova/viewer/viewer-tree "
        "http://viewerxml.org/kova/viewer/viewer-tree-1.2.xsd\"",
        "creator-version=\"28000000\"",
        "creator=\"",
    };
    for (const char* a : attrs) EXPECT_NE(xml.find(a), std::string::npos) << a << " missing in " << xml;
    // rfind from position 0 matches only at the start, so this checks that the declaration opens
    // the text.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>", 0), 0u) << xml;

    // A new document carries the localized "Output" label.
    f.data().newDocument();
    f.data().toString(f.data().document, xml);
    EXPECT_NE(xml.find("<label>Output</label>"), std::string::npos) << xml;

    kovahost::pinClock(1704067199.0);  // 2023-12-31 23:59:59 UTC
    // newDocument reads the clock again, so the repinned time appears in the new document.
    f.data().newDocument();
    f.data().toString(f.data().document, xml);
    EXPECT_NE(xml.find("creation-date-time=\"2023-12-31T23:59:59\""), std::string::npos) << xml;
}

TEST_F(FactoryCore, SettersTakeEffectOnlyWhenRecording) {
    // GetInstance returns the same factory on each call. That factory ignores the setters below,
    // except SetReportURLs.
    viewerFactory* shared = viewerFactory::GetInstance();
    EXPECT_EQ(shared, viewerFactory::GetInstance());
    shared->SetChartSize(2.0);
    shared->setFileName("out.html");
    shared->setTreeFormat(OmHtmlUtility::ImageFormat(2));
    // URLs pair with labels by position and are stored as (label, URL); the second label has no
    // URL and gets an empty one.
    shared->SetReportURLs({"http://u"}, {"label", "second"});
    EXPECT_EQ(shared->data().chartSize, 1.0);
    EXPECT_EQ(shared->data().fileName, "");
    EXPECT_FALSE(shared->data().treeFormatSet);
    ASSERT_EQ(shared->data().reportURLs.size(), 2u) << "report URLs work on every factory";
    EXPECT_EQ(shared->data().reportURLs[0], std::make_pair(std::string("label"), std::string("http://u")));
    EXPECT_EQ(shared->data().reportURLs[1], std::make_pair(std::string("second"), std::string()));

    viewerFactory f(true);
    f.SetChartSize(2.0);
    // Format 5 marks the tree format as set but leaves imageFormat at 0; format 3 is stored as
    // given.
    f.setTreeFormat(OmHtmlUtility::ImageFormat(5));
    EXPECT_EQ(f.data().chartSize, 2.0);
    EXPECT_TRUE(f.data().treeFormatSet);
    EXPECT_EQ(f.data().imageFormat, 0);
    f.setTreeFormat(OmHtmlUtility::ImageFormat(3));
    EXPECT_EQ(f.data().imageFormat, 3);
}

TEST_F(FactoryCore, ObjectIdentifiersComeFromClockAndCounter) {
    kovahost::pinClock(1000.5);
    viewerFactory f(true);
    uint32_t counter = f.data().idCounter;
    int64_t a = f.data().nextObjectId();
    int64_t b = f.data().nextObjectId();
    // An identifier is the clock in milliseconds shifted left 20 bits, ORed with the counter
    // sign-extended from 32 bits. 1000.5 s gives 1000500, and a counter of 5 would give 1000500 *
    // 1048576 + 5 = 1049100288005. Each call advances the counter by one.
    uint64_t expectA = (uint64_t(1000500) << 20) | uint64_t(int64_t(int32_t(counter)));
    EXPECT_EQ(uint64_t(a), expectA);
    EXPECT_EQ(uint64_t(b), (uint64_t(1000500) << 20) | uint64_t(int64_t(int32_t(counter + 1))));
}

}  // namespace

#include "KovaCommon.h"
#include "document/LibraryData.h"

namespace {
TEST(LibraryLoad, SharedAreasAreFetchedOnceAtLoad) {
    // The areas must already be loaded when the test starts. Each kept pointer must be non-null,
    // equal what the host's accessor returns now, and differ from the other 21.
    const vx::SharedAreas& a = vx::sharedAreas();
    ASSERT_TRUE(a.loaded);
    EXPECT_NE(a.module, nullptr);
    // Every area the back end shares, each kept as the host handed it out.
    const std::pair<void*, void*> areas[] = {
        {a.cmnBpr, pvGetCmnBpr()}, {a.cmaDic, pvGetCmaDic()}, {a.cmaGlb, pvGetCmaGlb()},
        {a.cmaMch, pvGetCmaMch()}, {a.cmaObv, pvGetCmaObv()}, {a.cmaSym, pvGetCmaSym()},
        {a.cmaSys, pvGetCmaSys()}, {a.cmnDic, pvGetCmnDic()}, {a.cmnDmo, pvGetCmnDmo()},
        {a.cmnGlb, pvGetCmnGlb()}, {a.cmnInc, pvGetCmnInc()}, {a.cmnIo, pvGetCmnIo()},
        {a.cmnLoc, pvGetCmnLoc()}, {a.cmnMch, pvGetCmnMch()}, {a.cmnMcs, pvGetCmnMcs()},
        {a.cmnObv, pvGetCmnObv()}, {a.cmnStk, pvGetCmnStk()}, {a.cmnSym, pvGetCmnSym()},
        {a.cmnSys, pvGetCmnSys()}, {a.cmnWrk, pvGetCmnWrk()}, {a.cmnDtm, pvGetCmnDtm()},
        {a.cmnBox, pvGetCmnBox()},
    };
    std::set<void*> distinct;
    for (const auto& [kept, host] : areas) {
        EXPECT_NE(kept, nullptr);
        EXPECT_EQ(kept, host);
        distinct.insert(kept);
    }
    EXPECT_EQ(distinct.size(), 22u);
}
}  // namespace

#include "JsonObjects.h"
#include "OmPivotTable.h"
#include "Recording.h"
#include "TableStream.h"

namespace {
TEST(FactoryGetData, FastTablesFollowTheMessageStream) {
    // A fast table with tableId 4242, two row categories, one column category and a single number
    // cell at row b, column n.
    nlohmann::json t = nlohmann::json::parse(R"({
        "label": "Counts", "tableId": 4242, "fastTable": true,
        "dimensions": [ { "label": "Rows", "categories": [ { "label": "a" }, { "label": "b" } ] },
                        { "label": "Cols", "categories": [ { "label": "n" } ] } ],
        "rows": [0], "columns": [1],
        "cells": [ { "at": [1, 0], "cell": { "kind": "number", "value": 7,
                                              "format": { "type": 5, "width": 8, "decimals": 0 } } } ] })");
    std::unique_ptr<OmPivotTable> table = vxml::tableFromJson(t, "$");
    viewerFactory f(true);
    // The same table pushed twice gives two entries in the recording. Each stream must equal
    // serializeTable's output and read back through readTableStream with the same id.
    f.data().fastTables.push_back(table.get());
    f.data().fastTables.push_back(table.get());
    std::string data = f.GetData();
    vxml::Recording rec = vxml::decodeRecording(data);
    ASSERT_EQ(rec.tables.size(), 2u);
    std::string expect;
    vx::serializeTable(expect, *table);
    for (const auto& ft : rec.tables) {
        EXPECT_EQ(ft.tableId, 4242u);
        EXPECT_EQ(ft.stream, expect);
        std::string why;
        auto back = vx::readTableStream(ft.stream.data(), ft.stream.size(), &why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(back->TableId(), 4242);
    }
    EXPECT_EQ(f.GetData(), data) << "GetData changes nothing";
}
}  // namespace
