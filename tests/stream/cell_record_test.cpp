/*
 * Tests the cell record writer and reader against bytes built by hand with golden::Bytes. Most
 * tests build a cell object, check that vx::writeCellRecord produces exactly the expected bytes,
 * then feed those bytes to vx::readCellRecord and check the fields that come back. The helpers
 * write, read and as<T> wrap those two calls and the downcast, so each test only states the layout
 * and the values. The cases cover the meta header and its nested length blocks, the other byte
 * order, version 1 headers, composites with leaf and repeat-list arguments, rejected records with
 * their reasons, and the nesting cap.
 */
#include <gtest/gtest.h>

#include "Golden.h"
#include "OmCellText.h"
#include "TableStream.h"

using golden::Bytes;

namespace {

// Starts from an empty string, so the result holds exactly one record and nothing else.
std::string write(const OmCellText& c) {
    std::string out;
    vx::writeCellRecord(out, c);
    return out;
}

// Defaults to version 3 in little-endian order. A null result fails the test with the reader's
// reason, and `used` must equal the whole input, so bytes left unread after the record also count
// as a failure.
std::unique_ptr<OmCellText> read(const std::string& bytes, uint32_t version = 3, bool swapped = false) {
    std::string why;
    std::size_t used = 0;
    std::unique_ptr<OmCellText> c =
        vx::readCellRecord(bytes.data(), bytes.size(), version, swapped, &why, &used);
    EXPECT_NE(c, nullptr) << why;
    if (c) {
        EXPECT_EQ(used, bytes.size()) << "record not read to its end";
    }
    return c;
}

// Throws instead of returning null, so a record read back as the wrong class fails the test as an
// exception rather than crashing on a null dereference.
template <class T>
const T& as(const std::unique_ptr<OmCellText>& c) {
    const T* p = dynamic_cast<const T*>(c.get());
    if (!p) throw std::runtime_error("wrong cell class");
    return *p;
}

// The total is 1 code byte, the 'X' that says there is no meta, a 4-byte format word and an 8-byte
// double: 1 + 1 + 4 + 8 = 14.
TEST(CellRecord, PlainNumberIsFourteenBytes) {
    OmNumber n(3.5, OmFormatSpec(5, 8, 2));
    // code, "X", format word (type 5 in bits 16-23, width 8, decimals 2), value
    const std::string expect = Bytes().u8(1).u8('X').u32(0x00050802).f64(3.5).str();
    EXPECT_EQ(expect.size(), 14u);
    EXPECT_EQ(write(n), expect);
    auto back = read(expect);
    EXPECT_EQ(as<OmNumber>(back).getValue(), 3.5);
    EXPECT_EQ(as<OmNumber>(back).getFormat(), OmFormatSpec(5, 8, 2));
    EXPECT_FALSE(back->hasMeta());
}

// The cell itself has no meta, yet the writer still emits a meta header ('1') to carry the full
// type byte 60. After reading, the cell again reports no meta.
TEST(CellRecord, FormatTypeAbove53TravelsInTheMetaBlock) {
    OmNumber n(1.0, OmFormatSpec(60, 10, 3));
    ASSERT_FALSE(n.hasMeta());
    Bytes b;
    b.u8(1).u8('1').u32(0).u32(0);  // meta although the cell has none; no footnotes, no markers
    // Each close() backfills the length of the block opened last. The innermost block holds
    // u32(0), '1' and the byte 60, so its length is 4 + 1 + 1 = 6.
    b.open().open().open().u32(0).u8('1').u8(60).close();  // outer, middle, inner: reserved count, format
                                                           // byte
    b.u8('X').close();                                     // no extra text; end of middle
    b.u8('X').u8('X').close();                             // no style, no alignment; end of outer
    b.u32(0x003C0A03).f64(1.0);                            // type 60 & 63 = 60, width 10, decimals 3
    EXPECT_EQ(write(n), b.str());
    auto back = read(b.str());
    EXPECT_EQ(as<OmNumber>(back).getFormat().type(), 60);
    EXPECT_EQ(as<OmNumber>(back).getFormat().decimals(), 3);
    EXPECT_FALSE(back->hasMeta());
}

TEST(CellRecord, FormatWidthsOnReading) {
    // A string format keeps its whole width (h0 = 44, h1 = 1); trailing blanks of the value go.
    OmStringDataValue s("abc  ", OmFormatSpec(1, 300, 0), "lab");
    // The format word 0x00012C01 reads as type 1, middle byte 0x2C = 44 and low byte 1. The width
    // is therefore 1 * 256 + 44 = 300, split into h0 and h1. After it come the label "lab", an
    // empty string, a zero byte, and the value with its trailing blanks.
    const std::string sb = Bytes().u8(4).u8('X').u32(0x00012C01).str("lab").str("").u8(0).str("abc  ").str();
    EXPECT_EQ(write(s), sb);
    auto back = read(sb);
    const OmStringDataValue& v = as<OmStringDataValue>(back);
    EXPECT_EQ(v.getFormat().width(), 300);
    EXPECT_EQ(v.getFormat().h0, 44);
    EXPECT_EQ(v.getFormat().h1, 1);
    EXPECT_EQ(v.getText1(), "abc");
    EXPECT_EQ(v.getText2(), "lab");

    // A numeric format wider than 40 reads back as 40.
    const std::string nb = Bytes().u8(1).u8('X').u32(5u << 16 | 45u << 8 | 2u).f64(7).str();
    EXPECT_EQ(write(OmNumber(7, OmFormatSpec(5, 45, 2))), nb);
    EXPECT_EQ(as<OmNumber>(read(nb)).getFormat(), OmFormatSpec(5, 40, 2));
}

TEST(CellRecord, FullMetaHeaderLayout) {
    OmStringCell c("raw");
    c.setText2("Shown");
    c.setHelpId("help");
    c.setDisplayMode(2);
    c.Footnote(3);
    c.Footnote(0);
    c.addMarker("m");
    c.setTextBold(true);
    c.setTextColor("#f00");
    c.setFontSize(9);
    c.setHorizontalAlignment(kCellAlignRight);
    c.setDecimalOffset(1.5);
    c.setLeftMargin(6);
    Bytes b;
    // The display text (text2) comes first; AsString returns it later, not the raw text.
    b.u8(3).str("Shown").u8('1');
    // Footnote count 2 with each footnote as a u16 (3, then 0), then marker count 1 and the marker
    // "m". Footnote order is kept, so the reader gives back {3, 0}.
    b.u32(2).u16(3).u16(0).u32(1).str("m");
    b.open().open().open().u32(0).u8('X').close().u8('X').close();
    // The style section opens with '1' and carries the bold and other flag bytes, the colour
    // "#f00", two empty strings and the font size 9.
    b.u8('1').u8(1).u8(0).u8(0).u8(1).str("#f00").str("").str("").u8(9);
    // The alignment section opens with '1'. The right alignment goes out as 3, then the decimal
    // offset 1.5 as a double, then four u16 margins with the left margin 6 in the third slot.
    b.u8('1').u32(3).u32(0).f64(1.5).u16(0).u16(0).u16(6).u16(0).close();
    // Help id, raw text (text1) and display mode 2 follow the header and end the record.
    b.str("help").str("raw").u8(2);
    EXPECT_EQ(write(c), b.str());

    auto back = read(b.str());
    const OmStringCell& s = as<OmStringCell>(back);
    EXPECT_EQ(s.getText1(), "raw");
    EXPECT_EQ(s.getText2(), "Shown");
    EXPECT_EQ(s.AsString(), "Shown");
    EXPECT_EQ(s.getHelpId(), "help");
    EXPECT_EQ(s.getDisplayMode(), 2);
    EXPECT_EQ(s.Footnotes(), (std::vector<uint16_t>{3, 0}));
    EXPECT_EQ(s.getMarkers(), std::vector<std::string>{"m"});
    EXPECT_TRUE(s.getTextBold());
    EXPECT_EQ(s.getTextColor(), "#f00");
    EXPECT_EQ(s.getFontSize(), 9);
    EXPECT_TRUE(s.getVisible());
    EXPECT_EQ(s.getHorizontalAlignment(), kCellAlignRight);
    EXPECT_EQ(s.getDecimalOffset(), 1.5);
    EXPECT_EQ(s.getLeftMargin(), 6);
}

// Only reading is checked here, since these older header fields are read with version 1 and none
// of the other tests writes them.
TEST(CellRecord, VersionOneMetaSkipsTheOlderFields) {
    Bytes b;
    b.u8(3).str("Hi").u8('1');
    b.u8(0x77).str("old one").str("old two");  // a byte and two strings of older streams
    b.u32(2).u16(1).u16(4).u32(1).str("a");    // footnotes and markers; the header ends here
    b.str("h").str("raw").u8(0);
    auto back = read(b.str(), 1);
    const OmStringCell& s = as<OmStringCell>(back);
    EXPECT_EQ(s.Footnotes(), (std::vector<uint16_t>{1, 4}));
    EXPECT_EQ(s.getMarkers(), std::vector<std::string>{"a"});
    EXPECT_EQ(s.getText1(), "raw");
    EXPECT_EQ(s.AsString(), "Hi");
    EXPECT_EQ(s.getHelpId(), "h");
}

TEST(CellRecord, OtherByteOrder) {
    Bytes b(true);
    // Footnote 258 is 0x0102, so a reader that ignored `swapped` would return 0x0201 = 513
    // instead.
    b.u8(2).u8('1').u32(1).u16(258).u32(0);
    b.open().open().open().u32(0).u8('X').close().u8('X').close().u8('X').u8('X').close();
    // Format word: type 5, width 3, decimals 0. Then the value, text2 "en", text1 "label" and
    // display mode 1.
    b.u32(0x00050300).f64(-2.25).str("en").str("label").u8(1);
    auto back = read(b.str(), 3, true);
    const OmNumDataValue& v = as<OmNumDataValue>(back);
    EXPECT_EQ(v.getValue(), -2.25);
    EXPECT_EQ(v.getFormat(), OmFormatSpec(5, 3, 0));
    EXPECT_EQ(v.getText1(), "label");
    EXPECT_EQ(v.getText2(), "en");
    EXPECT_EQ(v.getDisplayMode(), 1);
    EXPECT_EQ(v.Footnotes(), std::vector<uint16_t>{258});
}

TEST(CellRecord, CompositesNestRecordsAndKeepEachHeaderToItself) {
    // "^1 (^2)" over a footnoted number and a repeat list of two strings.
    OmComposite c(std::make_unique<OmStringCell>("^1 (^2)"));
    auto n = std::make_unique<OmNumber>(2, OmFormatSpec(5, 3, 0));
    n->Footnote(7);
    c.Add(std::move(n));
    c.BeginRepeatList();
    c.Add(std::make_unique<OmStringCell>("a"));
    c.Add(std::make_unique<OmStringCell>("b"));
    c.EndRepeatList();
    c.End();
    c.addMarker("x");
    Bytes b;
    // Composite code 0 with meta: no footnotes, one marker "x".
    b.u8(0).u8('1').u32(0).u32(1).str("x");
    // The middle block carries the template's raw text behind its own '1' flag.
    b.open().open().open().u32(0).u8('X').close().u8('1').str("^1 (^2)").close().u8('X').u8('X').close();
    // Next come the shown template text and the argument count of 2.
    b.str("^1 (^2)").u32(2);
    // A leading u32(0) marks each argument as a single leaf. The number's own header, footnote 7
    // included, travels inside the leaf, so the footnote stays with the number and does not pass
    // to the composite.
    b.u32(0).u8(1).u8('1').u32(1).u16(7).u32(0);  // leaf: a number with its own meta
    b.open().open().open().u32(0).u8('X').close().u8('X').close().u8('X').u8('X').close();
    b.u32(0x00050300).f64(2);
    // A nonzero count instead opens a repeat list of that many items, each one again led by 0 for
    // a leaf. Read back, the list shows joined by ", ", as in "2 (a, b)".
    b.u32(2);  // a repeat list of two leaves
    b.u32(0);
    golden::stringCell(b, "a");
    b.u32(0);
    golden::stringCell(b, "b");
    EXPECT_EQ(write(c), b.str());

    auto back = read(b.str());
    const OmComposite& k = as<OmComposite>(back);
    EXPECT_EQ(k.AsString(), "2 (a, b)");
    EXPECT_EQ(k.getMarkers(), std::vector<std::string>{"x"});
    EXPECT_TRUE(k.Footnotes().empty());  // the number's footnote stays with the number
    ASSERT_EQ(k.Arguments().size(), 2u);
    EXPECT_EQ(k.Arguments()[0].Cell()->Footnotes(), std::vector<uint16_t>{7});
    EXPECT_TRUE(k.Arguments()[0].Cell()->getMarkers().empty());
    EXPECT_TRUE(k.Arguments()[1].IsList());

    // An empty repeat list cannot be told from a leaf by its count of 0; it
    // goes out as an empty text, which shows the same.
    OmComposite r(std::make_unique<OmStringCell>("[^1]"));
    r.BeginRepeatList();
    r.EndRepeatList();
    Bytes rb;
    // One argument, marked as a leaf, whose cell is an empty string.
    rb.u8(0).u8('X').str("[^1]").u32(1).u32(0);
    golden::stringCell(rb, "");
    EXPECT_EQ(write(r), rb.str());
    EXPECT_EQ(read(rb.str())->AsString(), r.AsString());

    // No arguments: a count of 0 and none read back.
    OmComposite e(std::make_unique<OmStringCell>("t"));
    const std::string eb = Bytes().u8(0).u8('X').str("t").u32(0).str();
    EXPECT_EQ(write(e), eb);
    EXPECT_TRUE(as<OmComposite>(read(eb)).Arguments().empty());
}

namespace {
// Builds a string cell whose raw text1 and shown text2 differ.
std::unique_ptr<OmStringCell> twoTexts(const std::string& raw, const std::string& shown) {
    auto t = std::make_unique<OmStringCell>(raw);
    t->setText2(shown);
    return t;
}
}  // namespace

TEST(CellRecord, CompositeRawTemplateTextTravelsInTheMetaBlock) {
    // A composite without meta whose template's raw text differs from the
    // shown one: the meta block is written for the extra text alone.
    OmComposite c(twoTexts("raw ^1", "shown ^1"));
    c.Add(std::make_unique<OmStringCell>("x"));
    c.End();
    ASSERT_FALSE(c.hasMeta());
    Bytes b;
    b.u8(0).u8('1').u32(0).u32(0);                            // meta, no footnotes, no markers
    b.open().open().open().u32(0).u8('X').close();            // no extended format byte
    b.u8('1').str("raw ^1").close().u8('X').u8('X').close();  // the raw text; no style, no alignment
    b.str("shown ^1").u32(1).u32(0);
    golden::stringCell(b, "x");
    EXPECT_EQ(write(c), b.str());
    auto back = read(b.str());
    const OmComposite& k = as<OmComposite>(back);
    EXPECT_EQ(k.Template().getText1(), "raw ^1");
    EXPECT_EQ(k.Template().AsString(), "shown ^1");
    EXPECT_FALSE(k.hasMeta());
    // The rewrite gives the same bytes, so the meta block is emitted again from the raw text
    // alone, even though hasMeta is false after reading.
    EXPECT_EQ(write(*back), b.str());

    // Raw equal to shown: no meta block, the record is as it always was, and
    // the reader takes the raw text from the payload.
    OmComposite same(std::make_unique<OmStringCell>("^1"));
    same.Add(std::make_unique<OmStringCell>("x"));
    same.End();
    Bytes sb;
    sb.u8(0).u8('X').str("^1").u32(1).u32(0);
    golden::stringCell(sb, "x");
    EXPECT_EQ(write(same), sb.str());
    EXPECT_EQ(as<OmComposite>(read(sb.str())).Template().getText1(), "^1");
}

TEST(CellRecord, CompositeTemplatesRoundTripWithAndWithoutMeta) {
    struct Case {
        const char* name;
        bool footnote;
        bool nested;
    };
    // Each combination of a footnote on the outer cell and a nested composite argument is checked.
    // In every case the raw and shown template texts, the meta flag and the footnotes must survive
    // the read, and the rewrite must give the same bytes.
    for (const Case& k : {Case{"plain", false, false}, Case{"footnoted", true, false},
                          Case{"nested", false, true}, Case{"footnoted nested", true, true}}) {
        SCOPED_TRACE(k.name);
        OmComposite c(twoTexts("outer raw ^1 ^2", "outer ^1 ^2"));
        if (k.nested) {
            auto inner = std::make_unique<OmComposite>(twoTexts("inner raw ^1", "inner ^1"));
            inner->Add(std::make_unique<OmNumber>(4, OmFormatSpec(5, 3, 0)));
            inner->End();
            c.Add(std::move(inner));
        } else {
            c.Add(std::make_unique<OmStringCell>("y"));
        }
        c.Add(std::make_unique<OmStringCell>("z"));
        c.End();
        if (k.footnote) c.Footnote(3);
        const std::string bytes = write(c);
        auto back = read(bytes);
        const OmComposite& r = as<OmComposite>(back);
        EXPECT_EQ(r.Template().getText1(), "outer raw ^1 ^2");
        EXPECT_EQ(r.Template().AsString(), "outer ^1 ^2");
        EXPECT_EQ(r.AsString(), c.AsString());
        EXPECT_EQ(r.hasMeta(), c.hasMeta());
        EXPECT_EQ(r.Footnotes(), c.Footnotes());
        if (k.nested) {
            const auto& in = dynamic_cast<const OmComposite&>(*r.Arguments()[0].Cell());
            EXPECT_EQ(in.Template().getText1(), "inner raw ^1");
            EXPECT_EQ(in.Template().AsString(), "inner ^1");
        }
        EXPECT_EQ(write(*back), bytes);  // and back to the same bytes
    }
}

// Only AsString and byte equality are compared. Fields that AsString does not show, such as the
// help id or the background colour, are checked by the rewrite matching the first write.
TEST(CellRecord, RoundTripsEveryClass) {
    std::vector<std::unique_ptr<OmCellText>> cells;
    cells.push_back(std::make_unique<OmVariable>("age", "Age in years"));
    auto u = std::make_unique<OmStringCellUTF8>("\xc3\xa9t\xc3\xa9");
    u->setHelpId("id");
    cells.push_back(std::move(u));
    auto s = std::make_unique<OmStringDataValue>("m", OmFormatSpec(1, 1, 0), "Male", kOmShowBoth);
    s->setBackgroundColor("#0f0");
    cells.push_back(std::move(s));
    cells.push_back(std::make_unique<OmNumDataValue>(kOmSysmis, OmFormatSpec(17, 10, 4), "missing"));
    for (const auto& c : cells) {
        const std::string bytes = write(*c);
        auto back = read(bytes);
        EXPECT_EQ(back->AsString(), c->AsString());
        EXPECT_EQ(write(*back), bytes) << c->AsString();
    }
}

TEST(CellRecord, BadRecordsGiveReasons) {
    struct Case {
        std::string bytes;
        const char* reason;
    };
    // Each reason is matched as a prefix through rfind(reason, 0). The truncated number has 1 + 1
    // + 4 = 6 bytes before the missing double, which is why the message names byte 6.
    const Case cases[] = {
        {Bytes().u8(9).str("").str(), "unknown cell type code 9"},
        {Bytes().u8(1).u8('X').u32(0).str(), "truncated at byte 6 reading number value"},
        {Bytes().u8(3).u32(0xFFFFFFFF).str(), "cell display text: a string of 4294967295 bytes"},
        {Bytes().u8(0).u8('X').str("").u32(0xFFFFFFFF).str(), "composite argument count: count 4294967295"},
        {Bytes().u8(1).u8('1').u32(0x7FFFFFFF).str(), "cell footnote count: count 2147483647"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(vx::readCellRecord(c.bytes.data(), c.bytes.size(), 3, false, &why), nullptr);
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    }
}

TEST(CellRecord, NestingIsCapped) {
    // A million composites each holding the next: rejected quickly, no deep recursion.
    Bytes b;
    // Each level is 14 bytes (code, 'X', empty template, count 1, leaf marker 0), so the input is
    // about 14 MB. The reader must give up with the depth reason.
    for (int i = 0; i < 1000000; ++i) b.u8(0).u8('X').str("").u32(1).u32(0);
    std::string why;
    EXPECT_EQ(vx::readCellRecord(b.str().data(), b.size(), 3, false, &why), nullptr);
    EXPECT_NE(why.find("nested deeper than 1000"), std::string::npos) << why;

    // A million nested repeat lists likewise.
    Bytes l;
    // After a template with count 1, every following u32(1) opens another repeat list of one item,
    // so the lists nest a million deep with no leaf.
    l.u8(0).u8('X').str("^1").u32(1);
    for (int i = 0; i < 1000000; ++i) l.u32(1);
    EXPECT_EQ(vx::readCellRecord(l.str().data(), l.size(), 3, false, &why), nullptr);
    EXPECT_NE(why.find("nested deeper than 1000"), std::string::npos) << why;
}

}  // namespace
