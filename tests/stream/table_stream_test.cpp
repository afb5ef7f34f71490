/*
 * Checks the table stream byte for byte against streams built by hand with golden::Bytes, where
 * open() and close() bracket nested blocks that start with a 4-byte length. head() and tail()
 * write a fixed table around a middle that varies per test, which exercises extension blocks 1 to
 * 5 for versions 2 and 3 and for either byte order. checkCommon then verifies the parts that head
 * and tail wrote. Other tests round-trip a rich JSON table and check the length-prefixed append
 * and prepareTable's use of the host adapter. The last tests require that truncated, bit-flipped
 * or hostile streams fail with a reason instead of misbehaving.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Golden.h"
#include "JsonObjects.h"
#include "KovaAdapter.h"
#include "OmPivotTable.h"
#include "TableStream.h"

using golden::Bytes;
using golden::stringCell;
using nlohmann::json;

namespace {

const uint32_t kUnset = 0xFFFFFFFF;  // -1: width not set

// The default settings text of a host table.
const char* kDefaultSettings =
    "digitGrouping=0\nleadingZero=0\nunicode=1\nepochBeginYear=1954\ndecimalPoint=46\nseparator=44\nlocale="
    "\n";

TEST(TableStreamWriter, EmptyTableIsACompleteStream) {
    OmPivotTable t(OmStringCell("T"), nullptr);
    Bytes b;
    // The leading 16-bit 1 and the version 3 form the first six bytes, which OtherByteOrder checks
    // in the swapped order; option number 0 and table id 0 follow, with the widths between them
    // left unset.
    b.u16(1).u32(3).u8(1).u8(0).u8(0).u8(0).u8(0).u32(0).u32(kUnset).u32(kUnset).u32(kUnset).u32(kUnset).u64(
        0);
    stringCell(b, "T");  // label
    stringCell(b, "");   // no template name: an empty text
    // A '1' before a cell means the cell follows and an 'X' means there is none; here the title is
    // present but empty.
    b.u8('1');
    stringCell(b, "");         // title
    b.u8('X').u8('X').u32(0);  // corner text, caption, footnotes
    // There are eight area formats, each written as its number followed by 'X' for no format.
    for (int area = 1; area <= 8; ++area) b.u8(area).u8('X');
    b.str("").str("").str("").u32(0).str("").u32(0);  // border, look, properties, widths, locale, layer
    // The fixed settings fields repeat the defaults that the settings text at the end spells out:
    // no grouping, no leading zero, unicode on, epoch 1954, '.' (46), ',' (44) and no currencies.
    b.u8(0).u8(0).u8(1).u32(1954).u8('.').u8(',').u32(0);
    b.open();                                                     // block 1
    b.open().u8(0).u8(10).u8(0).u8(0).u8(0).u8(0).u32(0).u32(0);  // block 2; auxiliary flag clear = 10
    b.zeros(18).u8(1);
    b.open().u32(0).u32(0).u32(0);         // block 3: heights, empty-cell styles, cell properties
    b.open().str("").open().close();       // block 4: misc properties; block 5 empty
    b.close().close().close();             // blocks 4, 3, 2
    b.str(kDefaultSettings).close();       // settings text; block 1
    b.u32(0).u32(0).u32(0).u32(0).u32(0);  // dimensions, three axis lists, cells
    // Starting with other content shows that serializeTable replaces the string rather than
    // appending to it.
    std::string out = "old content";
    vx::serializeTable(out, t);
    EXPECT_EQ(out, b.str());

    std::string why;
    // On failure readTableStream returns null and writes the reason into why; the reason is
    // printed if this assertion fails.
    auto back = vx::readTableStream(out.data(), out.size(), &why);
    ASSERT_NE(back, nullptr) << why;
    EXPECT_TRUE(back->fastTable());
    EXPECT_FALSE(back->backendOwns());
    EXPECT_EQ(back->CornerText(), nullptr);
    // An unset width written as 0xFFFFFFFF reads back as -1.
    EXPECT_EQ(back->MinColumnWidth(), -1);
    // The default settings text parses back to a default-constructed BackendSettings.
    EXPECT_EQ(back->getBackendSettings(), BackendSettings());
    EXPECT_FALSE(back->auxiliaryFlag());  // written as 10
}

// A stream with every part filled in by hand, up to the backend settings
// fields (27 to 33).
void head(Bytes& b, uint32_t version) {
    // The fixed fields carry the values checkCommon expects: option number 7, maximum column width
    // 200 and table id 42, with 50 before the maximum and two unset widths after it.
    b.u16(1).u32(version).u8(1).u8(0).u8(0).u8(1).u8(0).u32(7).u32(50).u32(200).u32(kUnset).u32(kUnset).u64(
        42);
    stringCell(b, "Label");
    stringCell(b, "Tmpl");
    b.u8('1');
    stringCell(b, "Title");
    b.u8('X').u8('1');
    stringCell(b, "Cap");
    // There is one footnote; the '1' marks that its marker "*" follows, and its value is 5.
    b.u32(1);
    stringCell(b, "Note");
    b.u8('1');
    stringCell(b, "*");
    b.u32(5);
    // Only area 2 gets a format, so checkCommon can tell a stored format from an absent one.
    for (int area = 1; area <= 8; ++area) {
        b.u8(area);
        if (area != 2) {
            b.u8('X');
            continue;
        }
        // This is area 2's format with font "Sans" at size 10.5.
        b.u8('1').str("Sans").f32(10.5f).u32(1).u8(0).u32(2).u32(3).str("#000").str("").u8(1).str("").str("");
        // Of these four numbers, the last is the bottom margin, which checkCommon expects to be 4.
        b.u32(1).u32(2).u32(3).u32(4);
    }
    // These are the border info "borders", one custom width of 99, and the table locale "de_DE".
    b.str("borders").str("").str("").u32(1).u32(99).str("de_DE").u32(0);
    // These backend settings fields are used only when block 1 is absent (a zero count): grouping
    // and leading zero on, unicode off, epoch 1930, ',' and '.', and the one currency "EUR".
    b.u8(1).u8(1).u8(0).u32(1930).u8(',').u8('.').u32(1).str("EUR");
}

// One dimension of two categories on the rows, and the cell at index 1.
void tail(Bytes& b) {
    // There is one dimension, "Var", with two root categories "a" and "b".
    b.u32(1);
    stringCell(b, "Var");
    b.u8(0).u8(0).u32(0).u8(0).u8(0).u8(0).u32(0).u32(2);
    stringCell(b, "a");
    b.u8(0).u8(0).u8(0).u32(0).u32(0).u32(0);
    stringCell(b, "b");
    b.u8(9).u8(8).u8(7).u32(6).u32(1).u32(0);  // bytes A and B, flag, number, key; no children
    // These are the three axis lists; only one holds dimension 0, which checkCommon reads back as
    // Rows() == {0}.
    b.u32(0).u32(1).u32(0).u32(0);
    // There is one cell, at flat index 1, whose number 2.5 reads back as the text "2.50".
    b.u32(1).u64(1).u8(1).u8('X').u32(0x00050802).f64(2.5);
}

// These are extension block 2's fields, shared by the version tests; VersionTwoHasNoBlockFour
// reads them back as labelsOnly, an auxiliary flag, removed footnotes, lang -2, start colour 0 and
// no caption.
void block2Fields(Bytes& b) {
    b.u8(1).u8(1).u8(1).u8(0xFE).u8(2).u8(3).u32(0xFF).u32(0);  // one colour zero: neither applied
    b.zeros(18).u8(0);
}

// These checks cover only what head() and tail() wrote, so they hold whatever extension blocks lie
// between them.
void checkCommon(const OmPivotTable& t) {
    EXPECT_EQ(t.Label().AsString(), "Label");
    EXPECT_EQ(t.TemplateName()->AsString(), "Tmpl");
    EXPECT_EQ(t.TableTitle().AsString(), "Title");
    EXPECT_EQ(t.Caption()->AsString(), "Cap");
    ASSERT_EQ(t.Footnotes().size(), 1u);
    EXPECT_EQ(t.Footnotes()[0].Marker()->AsString(), "*");
    EXPECT_EQ(t.Footnotes()[0].Value(), 5);
    EXPECT_TRUE(t.RotateColumnLabels());
    EXPECT_EQ(t.OptionNumber(), 7u);
    EXPECT_EQ(t.MaxColumnWidth(), 200);
    EXPECT_EQ(t.TableId(), 42);
    ASSERT_NE(t.getAreaFormat(2), nullptr);
    EXPECT_EQ(t.getAreaFormat(2)->getFontSize(), 10.5f);
    EXPECT_EQ(t.getAreaFormat(2)->getBottomMargin(), 4u);
    // Area 1 was written as 'X', so it has no format.
    EXPECT_EQ(t.getAreaFormat(1), nullptr);
    EXPECT_EQ(t.getBorderInfo(), "borders");
    EXPECT_EQ(t.getTableCustomWidths(), std::vector<uint32_t>{99});
    EXPECT_EQ(t.TableLocale(), "de_DE");
    ASSERT_EQ(t.NDimensions(), 1);
    EXPECT_EQ(t.Rows(), OmDimensionList{0});
    // Category "b" is child 1 of the dimension root and carries the values written on its line in
    // tail().
    const OmDimensionNode& b = *t.Dimension(0)->Root().Child(1);
    EXPECT_EQ(b.ByteA(), 9);
    EXPECT_EQ(b.ByteB(), 8);
    EXPECT_EQ(b.Flag(), 7);
    EXPECT_EQ(b.Number(), 6u);
    EXPECT_EQ(b.Key(), 1);
    ASSERT_NE(t.Cell({1}), nullptr);
    EXPECT_EQ(t.Cell({1})->AsString(), "2.50");
    EXPECT_EQ(t.NCells(), 1u);
}

// EXPECT rather than ASSERT lets the helper return null; each caller then stops with ASSERT_TRUE.
std::unique_ptr<OmPivotTable> readOk(const std::string& s) {
    std::string why;
    auto t = vx::readTableStream(s.data(), s.size(), &why);
    EXPECT_NE(t, nullptr) << why;
    return t;
}

TEST(TableStreamReader, BlockOneOfCountZeroTakesTheSettingsFields) {
    Bytes b;
    head(b, 3);
    // A zero count in place of block 1 means no extension blocks, so the settings come from head's
    // fixed fields.
    b.u32(0);
    tail(b);
    auto t = readOk(b.str());
    ASSERT_TRUE(t);
    checkCommon(*t);
    const BackendSettings& s = t->getBackendSettings();
    EXPECT_TRUE(s.getDigitGrouping());
    EXPECT_TRUE(s.getLeadingZero());
    EXPECT_FALSE(s.getUnicode());
    EXPECT_EQ(s.getEpochBeginYear(), 1930);
    EXPECT_EQ(s.getDecimalPoint(), ',');
    EXPECT_EQ(s.getSeparator(), '.');
    EXPECT_EQ(s.getCustomCurrencies(), std::vector<std::string>{"EUR"});
    // No locale appears among the fixed settings fields, yet the settings locale equals the table
    // locale "de_DE" written earlier.
    EXPECT_EQ(s.getLocale(), "de_DE");
    EXPECT_FALSE(t->auxiliaryFlag());
}

TEST(TableStreamReader, VersionTwoHasNoBlockFour) {
    Bytes b;
    head(b, 2);
    // These open block 1 and block 2 inside it; each open() is matched by a close() below.
    b.open().open();
    block2Fields(b);
    // This is block 3 with one custom height of 12, one empty-cell style mapping 77 to 3, and one
    // cell property.
    b.open().u32(1).u32(12).u32(1).u64(77).u16(3).u32(1);
    // The cell property's style has text colour "#abc", and its final 'X' means it has no
    // alignment.
    b.u8('1').u8(1).u8(0).u8(0).u8(1).str("#abc").str("").str("").u8(0).u8('X');
    b.close().close();  // block 3 ends without block 4
    // With block 1 present, only this text sets the backend settings; separator=59 gives ';' and
    // every other field keeps its default.
    b.str("separator=59\n").close();
    tail(b);
    auto t = readOk(b.str());
    ASSERT_TRUE(t);
    checkCommon(*t);
    // With extension block 1 the settings come from the text alone.
    BackendSettings expect;
    expect.setSeparator(';');
    EXPECT_EQ(t->getBackendSettings(), expect);
    EXPECT_TRUE(t->getLabelsOnly());
    EXPECT_TRUE(t->auxiliaryFlag());  // anything but 10 is set
    EXPECT_TRUE(t->HasRemovedFootnotes());
    EXPECT_EQ(t->getLang(), -2);
    EXPECT_EQ(t->getStartColor(), 0u);
    EXPECT_FALSE(t->showCaption());
    EXPECT_EQ(t->getTableCustomHeights(), std::vector<uint32_t>{12});
    EXPECT_EQ(t->emptyCellStyles().at(77), 3);
    ASSERT_EQ(t->cellStyles().size(), 1u);
    EXPECT_EQ(t->cellStyles()[0].style->textColor, "#abc");
    EXPECT_FALSE(t->cellStyles()[0].alignment.has_value());
    // Version 2 has no block 4, so the misc properties stay empty.
    EXPECT_EQ(t->getMiscProperties(), "");
}

// Block 4 holds the misc properties "k=v", and block 5 inside it holds block5Junk zero bytes that
// the reader must skip by their length; the settings text is empty.
void version3Extensions(Bytes& b, uint32_t block5Junk) {
    b.open().open();
    block2Fields(b);
    b.open().u32(0).u32(0).u32(0);
    b.open().str("k=v").open().zeros(block5Junk).close().close();
    b.close().close();
    b.str("").close();
}

TEST(TableStreamReader, VersionThreeSkipsBlockFiveWhateverItsLength) {
    Bytes b;
    head(b, 3);
    version3Extensions(b, 5);
    tail(b);
    auto t = readOk(b.str());
    ASSERT_TRUE(t);
    checkCommon(*t);
    EXPECT_EQ(t->getMiscProperties(), "k=v");
    EXPECT_EQ(t->getBackendSettings(), BackendSettings());  // empty text: defaults
}

TEST(TableStreamReader, EmptyBlockThreeHasNoBlockFour) {
    // Block 4 lies inside block 3, so after an empty block 3 the settings
    // text follows at once.
    Bytes b;
    head(b, 3);
    b.open().open();
    block2Fields(b);
    // Block 3 is written as a bare zero length instead of an open/close pair, then block 2 is
    // closed.
    b.u32(0).close();
    b.str("separator=59\n").close();
    tail(b);
    auto t = readOk(b.str());
    ASSERT_TRUE(t);
    checkCommon(*t);
    EXPECT_EQ(t->getBackendSettings().getSeparator(), ';');
    EXPECT_EQ(t->getMiscProperties(), "");
}

TEST(TableStreamReader, OtherByteOrder) {
    // Bytes(true) writes every multi-byte value in the other byte order; the reader must detect
    // this from the leading fields.
    Bytes b(true);
    head(b, 3);
    version3Extensions(b, 0);
    tail(b);
    EXPECT_EQ(b.str().substr(0, 6), std::string("\x00\x01\x00\x00\x00\x03", 6));
    auto t = readOk(b.str());
    ASSERT_TRUE(t);
    checkCommon(*t);
    EXPECT_EQ(t->getMiscProperties(), "k=v");
}

// Covers every cell kind and most optional table parts. It serves both as the round-trip input and
// as the stream that the truncation and flip test damages. The layer dimension has no flag, so its
// layer location stays 0.
const char* kRich = R"({
  "label": "Statistics", "templateName": "Statistics", "title": {"kind": "string", "text1": "Stats", "footnotes": [0]},
  "cornerText": "corner", "caption": {"kind": "variable", "text1": "v", "text2": "V"},
  "footnotes": [ { "text": "Total", "marker": null, "value": 0 }, { "text": "N", "marker": "*", "value": -7 } ],
  "tableId": 42, "fastTable": true,
  "dimensions": [
    { "label": "Variables", "categories": [ { "label": "Age", "key": 0 }, { "label": "Income", "key": 1 } ] },
    { "label": "Statistics", "flag": 1, "number": 9, "nodeKey": 4, "byteB": 3, "categories": [
        { "label": "Central", "byteA": 2, "number": 11, "children": [ { "label": "Mean", "key": 0 }, { "label": "Median", "key": 1 } ] },
        { "label": "N", "key": 2, "flag": 5 } ] },
    { "label": "Layer", "categories": [ { "label": "L", "key": 0 } ] }
  ],
  "rows": [1], "columns": [0], "layers": [2],
  "cells": [
    { "at": [1, 2, 0], "cell": { "kind": "number", "value": 1200, "format": { "type": 5, "width": 8, "decimals": 0 } } },
    { "at": [0, 0, 0], "cell": { "kind": "number", "value": 41.5, "format": { "type": 60, "width": 8, "decimals": 1 },
                              "markers": ["a"], "style": {"bold": true, "textColor": "#112233"},
                              "alignment": {"horizontal": 3, "margins": [1, 2, 3, 4]} } },
    { "at": [0, 1, 0], "cell": { "kind": "composite", "template": "^1 and ^2",
                                 "args": [ "x", [ "y", {"kind": "variable", "text1": "v", "text2": "V"} ] ] } },
    { "at": [1, 0, 0], "cell": { "kind": "numDataValue", "value": 1, "format": {"type": 5, "width": 3, "decimals": 0}, "text1": "Male", "text2": "Male", "displayMode": 2, "meta": true } },
    { "at": [1, 1, 0], "cell": { "kind": "stringDataValue", "text1": "abc", "text2": "Label", "text3": "L", "format": {"type": 1, "width": 300, "decimals": 0} } },
    { "at": [0, 2, 0], "cell": { "kind": "stringUTF8", "text1": "\u00e9t\u00e9", "helpId": "h1" } }
  ],
  "show": false, "hasMarkers": true, "rotateRowLabels": true, "optionNumber": 7, "minColumnWidth": 50, "maxColumnWidth": 200,
  "areaFormats": { "3": { "fontName": "Sans", "fontSize": 9.5, "leftMargin": 4 }, "8": {} },
  "borderInfo": "b", "tableLookInfo": "l", "tablePropertiesInfo": "p", "tableLocale": "en_US",
  "customWidths": [10, 20], "customHeights": [5],
  "backendSettings": { "digitGrouping": true, "decimalPoint": ",", "customCurrencies": ["-,,,", "x"], "locale": "en_US" },
  "labelsOnly": true, "auxiliaryFlag": true, "removedFootnotes": true, "lang": -3, "variableMode": 2, "valueMode": 1,
  "startColor": 255, "endColor": 65280, "showCaption": false,
  "emptyCellStyles": [[5, 2], [1, 9]],
  "cellProperties": [ { "style": {"italic": true}, "alignment": null }, { "style": null, "alignment": {"vertical": 2} } ],
  "miscProperties": "k=v"
})";

std::string richStream() {
    auto t = vxml::tableFromJson(json::parse(kRich), "$");
    std::string s;
    vx::serializeTable(s, *t);
    return s;
}

TEST(TableStream, RichTableRoundTrips) {
    auto t = vxml::tableFromJson(json::parse(kRich), "$");
    std::string s;
    vx::serializeTable(s, *t);
    EXPECT_EQ(t->getLayerLoc(), 0);  // the layer dimension has no flag
    auto back = readOk(s);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->fastTable());
    EXPECT_FALSE(back->backendOwns());
    // Comparing through JSON prints both tables in full when they differ, instead of only
    // reporting unequal bytes.
    json a = vxml::tableToJson(*t), b = vxml::tableToJson(*back);
    EXPECT_EQ(a, b) << a.dump(1) << "\n----\n" << b.dump(1);
    // Writing what was read gives the same bytes.
    std::string again;
    vx::writeTableStream(again, *back);
    EXPECT_EQ(again, s);
}

TEST(TableStream, AppendWithLengthPatchesThePlaceholder) {
    auto t = vxml::tableFromJson(json::parse(kRich), "$");
    std::string out = "head";
    // Expected layout: the original "head", a 4-byte placeholder patched to the stream's length,
    // then the stream itself, so the size is 4 + 4 + s.size().
    vx::appendTableWithLength(out, *t);
    const std::string s = richStream();
    ASSERT_EQ(out.size(), 8 + s.size());
    EXPECT_EQ(out.substr(8), s);
    EXPECT_EQ(out.substr(4, 4), Bytes().u32(static_cast<uint32_t>(s.size())).str());
}

TEST(TableStream, PreparationStylesRowsLayersAndAdapterCells) {
    OmPivotTable t(OmStringCell("T"), nullptr);
    t.TableId(5);
    OmDimension& rows = t.AddDimension(OmStringCell("R"));
    OmStringCell styled("A");
    styled.setBackgroundColor("#eee");
    styled.setTextBold(true);
    // Row category "A" has background #eee and bold text; the test expects its cells to keep the
    // bold text and take the adapter's colours.
    rows.AddNewChild(nullptr, styled, 0, 0);
    rows.AddNewChild(nullptr, OmStringCell("B"), 1, 0);
    OmDimension& layer = t.AddDimension(OmStringCell("L"));
    for (int i = 0; i < 3; ++i) layer.AddNewChild(nullptr, OmStringCell("l"), i, 0);
    // Flagging the layer dimension makes prepareTable set the layer location, which becomes 2 for
    // three categories.
    layer.SetFlag(1);
    t.Rows().push_back(0);
    t.Layers().push_back(1);
    for (auto idx : {std::vector<int>{0, 0}, {0, 2}, {1, 0}, {1, 1}})
        t.Cell(idx, OmNumber(1, OmFormatSpec()));

    // The adapter's entries for table id 5 are applied one per cell in cell order; the fourth is
    // unterminated, so cell (1,1) gets nothing.
    kovahost::installAdapter({{5, "#a,#b,1{,,0{#c,,{#d,#e"}});  // the last entry is unterminated
    vx::prepareTable(t);
    // The adapter is removed right after use so that it cannot affect tables prepared in other
    // tests.
    kovahost::removeAdapter();

    auto cell = [&](int r, int l) { return t.Cell({r, l}); };
    // Cell order: (0,0) (0,2) (1,0) (1,1).
    EXPECT_EQ(cell(0, 0)->getBackgroundColor(), "#a");  // the adapter's entry comes after the row style
    EXPECT_EQ(cell(0, 0)->getTextColor(), "#b");
    EXPECT_TRUE(cell(0, 0)->getTextBold());
    EXPECT_EQ(cell(0, 2)->getBackgroundColor(), "#eee");  // entry ",,0" changes nothing
    EXPECT_TRUE(cell(0, 2)->getTextBold());
    EXPECT_EQ(cell(1, 0)->getBackgroundColor(), "#c");
    EXPECT_FALSE(cell(1, 0)->getTextBold());
    EXPECT_FALSE(cell(1, 1)->hasCellStyles());  // the text ran out
    EXPECT_EQ(t.getLayerLoc(), 2);              // 3 layer categories, flagged
}

TEST(TableStream, TruncatedAndFlippedStreamsAreSafe) {
    const std::string s = richStream();
    // Every proper prefix of a valid stream, down to zero bytes, must be rejected with a non-empty
    // reason.
    for (std::size_t n = 0; n < s.size(); ++n) {
        std::string why;
        EXPECT_EQ(vx::readTableStream(s.data(), n, &why), nullptr) << "length " << n;
        EXPECT_FALSE(why.empty());
    }
    int tables = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Each byte is flipped wholly, in its low bit and in its high bit, so one pass tests 3 ×
        // s.size() variants.
        for (unsigned char mask : {0xFF, 0x01, 0x80}) {
            std::string f = s;
            f[i] = static_cast<char>(f[i] ^ mask);
            std::string why;
            auto t = vx::readTableStream(f.data(), f.size(), &why);
            if (!t) {
                EXPECT_FALSE(why.empty());
                continue;
            }
            ++tables;
            std::string again;
            // Any table the reader accepts must be writable again, even when its values came from
            // damaged bytes.
            vx::writeTableStream(again, *t);  // whatever was read can be written
            EXPECT_FALSE(again.empty());
        }
    }
    EXPECT_GT(tables, 0);  // flips inside texts and values still give tables
    // The time bound catches damaged counts or lengths that would make the reader loop or allocate
    // far more than the input holds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(TableStream, HostileCountsAndLengths) {
    struct Case {
        std::string bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    {
        Bytes b;
        head(b, 3);
        b.u32(0);
        tail(b);
        std::string s = b.str();
        // The footnote count sits after the fixed fields, three cells, a title
        // marker, the corner marker and the caption.
        const std::size_t at = s.find(std::string("\x01\x00\x00\x00\x03\x04\x00\x00\x00Note", 13));
        ASSERT_NE(at, std::string::npos);
        // The footnote count becomes 0xFFFFFFFF, and the reason must quote the count as
        // 4294967295.
        s.replace(at, 4, "\xff\xff\xff\xff");
        cases.push_back({s, "footnote count: count 4294967295"});
    }
    {
        Bytes b;
        head(b, 3);
        version3Extensions(b, 0);
        tail(b);
        std::string s = b.str();
        // A block 5 that claims 4 GiB.
        const std::size_t at = s.find("k=v") + 3;
        // The 4 bytes after "k=v" are block 5's length, so the reader is asked to skip 4294967295
        // bytes.
        s.replace(at, 4, "\xff\xff\xff\xff");
        cases.push_back({s, "extension block 5: 4294967295 bytes to skip"});
    }
    {
        Bytes b;
        head(b, 3);
        b.u32(0);
        tail(b);
        std::string s = b.str();
        // The last cell ends with 1 + 1 + 4 + 8 = 14 bytes after its 8-byte index, so this
        // overwrites the index with 2, which lies outside a dimension of two categories.
        s.replace(s.size() - 14 - 8, 8, std::string("\x02\0\0\0\0\0\0\0", 8));  // cell index 2 of 2
        cases.push_back({s, "cell index at byte"});
    }
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(vx::readTableStream(c.bytes.data(), c.bytes.size(), &why), nullptr);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    std::string why;
    // Five bytes are rejected by the length check before any field is read, with exactly this
    // message.
    EXPECT_EQ(vx::readTableStream("short", 5, &why), nullptr);
    EXPECT_EQ(why, "stream of 5 bytes is shorter than a table stream");
}

}  // namespace
