// Styles and formats of the lightweight table: column widths, formats from
// format keys, the cell formats, category label formats and cell-property sets.
#include <gtest/gtest.h>

#include <functional>

#include "Described.h"
#include "TableFixtures.h"
#include "generator/StyleFormats.h"

using namespace gentest;

namespace {

// Each case builds a fresh one-cell table, so width and flag settings never carry over between
// cases. When a width is expected, minWidth and maxWidth are checked along with a 100% width.
// Otherwise the style must have no width attribute at all. Reading the rows, a negative minimum
// and maximum with no flags gives no width, while {-1, 500} gives a 36pt minimum under a 500pt
// maximum.
TEST(Styles, ColumnWidths) {
    struct Case {
        int min, max;
        bool warnings, notes, message;
        const char* minWidth;  // nullptr: no width at all
        const char* maxWidth;
        bool minSet, maxSet;
    };
    const Case cases[] = {
        {50, 200, false, false, false, "50pt", "200pt", true, true},
        {-1, -1, true, false, false, "360pt", "360pt", true, true},
        {-1, -1, false, true, false, "162pt", "162pt", true, true},
        {-1, -1, false, false, false, nullptr, nullptr, false, false},
        {-1, 0, false, false, false, "0pt", "72pt", false, false},
        {-5, -1, false, false, false, nullptr, nullptr, false, false},
        {-1, 500, false, false, false, "36pt", "500pt", false, true},
        {100, -1, false, false, false, "100pt", "100pt", true, true},
        {90, 0, false, false, false, "90pt", "90pt", true, true},
        // Widths of its own win over the warnings default; a message wins over both.
        {20, 30, true, false, false, "20pt", "30pt", true, true},
        {20, 30, false, false, true, "360pt", "360pt", true, true},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's min/max pair, since the cases have no names.
        SCOPED_TRACE(std::to_string(c.min) + "/" + std::to_string(c.max));
        auto t = grid({2}, {0}, {});
        t->Cell({0}, num(1));
        t->MinColumnWidth(c.min);
        t->MaxColumnWidth(c.max);
        t->setWarnings(c.warnings);
        t->setNotes(c.notes);
        std::string message = "Too many cells";
        // The message string outlives the Described built from it within this iteration; passing
        // nullptr means no message, and the second argument is false in every case.
        Described d(*t, false, c.message ? &message : nullptr);
        const ViZElement* style = d.byId(u"cellStyle");
        ASSERT_NE(style, nullptr);
        // Top and right borders of 1 are expected in every case, whatever the widths turn out to
        // be.
        EXPECT_EQ(Described::attr(style, "borderTop"), "1");
        EXPECT_EQ(Described::attr(style, "borderRight"), "1");
        if (c.minWidth) {
            EXPECT_EQ(Described::attr(style, "width"), "100%");
            EXPECT_EQ(Described::attr(style, "minWidth"), c.minWidth);
            EXPECT_EQ(Described::attr(style, "maxWidth"), c.maxWidth);
        } else {
            // Checked through get() being nullptr rather than attr, so the attribute must be
            // missing, not just empty.
            EXPECT_EQ(style->get("width"), nullptr);
        }
        // minWidthSet and maxWidthSet live on the document's extension, not on the style, so a
        // width can be present while neither flag is set, as in the {-1, 0} row.
        const ViZExtension* ext = d.viz().getExtension();
        EXPECT_EQ(Described::attr(ext, "minWidthSet"), c.minSet ? "true" : "<none>");
        EXPECT_EQ(Described::attr(ext, "maxWidthSet"), c.maxSet ? "true" : "<none>");
        // The graph must name cellStyle as its cell style in every case, including those with no
        // width.
        EXPECT_EQ(Described::attr(&d.graph(), "cellStyle"), "cellStyle");
    }
}

// Packs a format key: decimals in bits 0-7, the width's low byte in bits 8-15, type in bits 16-23
// and the width's high byte from bit 24. For example, key(5, 60, 2) = 2 | 60<<8 | 5<<16 = 0x53C02,
// and a width of 300 puts 44 in bits 8-15 and 1 in bits 24-31.
uint32_t key(uint32_t type, uint32_t width, uint32_t decimals) {
    return decimals | (width & 0xFF) << 8 | type << 16 | (width >> 8) << 24;
}

// Fills a ViZFormat from each raw key and compares the resulting attributes. "<set>" accepts any
// kind except an absent one, and "<any>" skips the decimals check. The raw 0x12801 row is type 1,
// width 40, decimals 1 under key()'s packing.
TEST(Styles, FormatsFromKeys) {
    struct Case {
        uint32_t key;
        const char* errorCharacter;
        const char* kind;
        const char* width;
        const char* decimals;
        const char* tryStrings;
    };
    const Case cases[] = {
        // Numbers wider than 40 are clamped to 40.
        {key(5, 60, 2), "*", "number", "40", "2", "<none>"},
        {key(3, 10, 1), "*", "number", "10", "1", "<none>"},
        {key(20, 11, 0), "*", "<set>", "11", "<any>", "<none>"},
        {key(25, 12, 0), "*", "<set>", "12", "<any>", "<none>"},
        {key(33, 9, 2), "*", "currency", "9", "2", "<none>"},
        // Strings (any width), string-like and unknown types only stop reading strings as numbers.
        {0x10000, "<none>", "<none>", "<none>", "<none>", "false"},
        {0x12801, "<none>", "<none>", "<none>", "<none>", "false"},
        {key(2, 8, 0), "<none>", "<none>", "<none>", "<none>", "false"},
        {key(99, 8, 2), "<none>", "<none>", "<none>", "<none>", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ViZFormat f;
        // Every check below reads attributes off f, so fillFormat alone decides which of them are
        // present.
        vx::fillFormat(f, c.key);
        EXPECT_EQ(Described::attr(&f, "errorCharacter"), c.errorCharacter);
        std::string kind = Described::attr(&f, "kind");
        // "<set>" means only that some kind was written, so the comparison flips from equality to
        // "not absent".
        if (std::string(c.kind) == "<set>")
            EXPECT_NE(kind, "<none>");
        else
            EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(Described::attr(&f, "width"), c.width);
        // Decimals are left unchecked for the two "<set>" types, whose keys carry 0 decimals.
        if (std::string(c.decimals) != "<any>") {
            EXPECT_EQ(Described::attr(&f, "decimals"), c.decimals);
        }
        EXPECT_EQ(Described::attr(&f, "tryStringsAsNumbers"), c.tryStrings);
    }
}

// Footnote indexes are zero-based, while definesReference is one-based: index 0 becomes reference
// 1 with value "a", and index 2 becomes reference 3 with value "c". Only the second affix is
// checked for suffix and position; position is 1 with superscript and 2 without.
TEST(Styles, FootnoteAffixesFollowTheSuperscriptSetting) {
    vx::FootnoteList notes = {{ChartString(u"a"), 0}, {ChartString(u"c"), 2}};
    for (bool superscript : {false, true}) {
        ViZFormat f;
        vx::addFootnoteAffixes(f, notes, superscript);
        auto affixes = f.all<ViZAffix>();
        ASSERT_EQ(affixes.size(), 2u);
        EXPECT_EQ(Described::attr(affixes[0], "value"), "a");
        EXPECT_EQ(Described::attr(affixes[0], "definesReference"), "1");
        EXPECT_EQ(Described::attr(affixes[1], "value"), "c");
        EXPECT_EQ(Described::attr(affixes[1], "definesReference"), "3");
        EXPECT_EQ(Described::attr(affixes[1], "suffix"), "true");
        EXPECT_EQ(Described::attr(affixes[1], "position"), superscript ? "1" : "2");
    }
}

// Three of the five cells share the (5, 8, 2) format, so the labeling's single format has width 8
// and decimals 2. The (3, 10, 1) number and the string cell each become a format mapping on the
// cellFormat variable.
TEST(Styles, MostUsedCellFormatIsTheLabelingsAndTheOthersAreMapped) {
    auto t = grid({5}, {0}, {});
    t->Cell({0}, num(1, 5, 8, 2));
    t->Cell({1}, num(2, 3, 10, 1));
    t->Cell({2}, num(3, 5, 8, 2));
    t->Cell({3}, s("text"));
    t->Cell({4}, num(4, 5, 8, 2));
    Described d(*t);
    // The byId result is checked before the cast, so a missing labeling reaches the ASSERT below
    // as nullptr.
    const ViZLabeling* labeling =
        d.byId(u"labeling") ? dynamic_cast<const ViZLabeling*>(d.byId(u"labeling")) : nullptr;
    ASSERT_NE(labeling, nullptr);
    auto formats = labeling->all<ViZFormat>();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(Described::attr(formats[0], "decimals"), "2");
    EXPECT_EQ(Described::attr(formats[0], "width"), "8");
    const ViZFormatting* formatting = labeling->first<ViZFormatting>();
    ASSERT_NE(formatting, nullptr);
    EXPECT_EQ(Described::attr(formatting, "variable"), "cellFormat");
    auto mappings = formatting->all<ViZFormatMapping>();
    ASSERT_EQ(mappings.size(), 2u);
    // Ascending keys: the string key 0x10000 before the comma key 0x30A01.
    EXPECT_EQ(Described::attr(mappings[0], "from"), std::to_string(0x10000));
    EXPECT_EQ(Described::attr(mappings[0]->first<ViZFormat>(), "tryStringsAsNumbers"), "false");
    // Under key()'s packing, 0x30A01 is type 3, width 10, decimals 1, matching num(2, 3, 10, 1).
    EXPECT_EQ(Described::attr(mappings[1], "from"), std::to_string(0x30A01));
    // Grouping is checked only on the comma mapping; the string mapping is checked only for not
    // reading strings as numbers.
    EXPECT_EQ(Described::attr(mappings[1]->first<ViZFormat>(), "useGrouping"), "true");
}

// With no cells there is nothing to count, so the labeling keeps the default format and no mapping
// is made.
TEST(Styles, EmptyTableUsesTheDefaultCellFormat) {
    auto t = grid({2}, {0}, {});
    Described d(*t);
    const ViZElement* labeling = d.byId(u"labeling");
    ASSERT_NE(labeling, nullptr);
    // 0x10800: a string format, so the labeling does not read strings as numbers.
    EXPECT_EQ(Described::attr(labeling->first<ViZFormat>(), "tryStringsAsNumbers"), "false");
    // first<ViZFormatting>() is dereferenced without a null check, so a missing formatting element
    // would crash the test instead of failing it.
    EXPECT_TRUE(labeling->first<ViZFormatting>()->all<ViZFormatMapping>().empty());
}

// The dimension is built from num(7, 5, 6, 1), and its title element dimension0 carries exactly
// one format with width 6 and decimals 1.
TEST(Styles, DimensionTitleVariableGetsTheLabelFormat) {
    auto t = std::make_unique<OmPivotTable>(s("Table"), nullptr);
    OmDimension& dim = t->AddDimension(num(7, 5, 6, 1));
    dim.AddNewChild(nullptr, s("c0"), 0, 0);
    t->Rows() = {0};
    t->Cell({0}, num(1));
    Described d(*t);
    const ViZElement* title = d.byId(u"dimension0");
    ASSERT_NE(title, nullptr);
    auto formats = title->all<ViZFormat>();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(Described::attr(formats[0], "decimals"), "1");
    EXPECT_EQ(Described::attr(formats[0], "width"), "6");
}

// Category label looks by position of a one-dimension table.
std::unique_ptr<OmPivotTable> looks(const std::vector<std::function<void(OmCellText&)>>& styleOf) {
    auto t = std::make_unique<OmPivotTable>(s("Table"), nullptr);
    t->SetTableTitle(s("Title"));
    OmDimension& dim = t->AddDimension(s("D"));
    // Category i gets label "c<i>", data index i and cell value i, so a where clause's include
    // list names positions directly.
    for (std::size_t i = 0; i < styleOf.size(); ++i) {
        OmStringCell label("c" + std::to_string(i));
        // An empty std::function leaves that category's label plain, which is how the tests mix
        // styled and unstyled looks.
        if (styleOf[i]) styleOf[i](label);
        dim.AddNewChild(nullptr, label, static_cast<int>(i), 0);
        t->Cell({static_cast<int>(i)}, num(static_cast<double>(i)));
    }
    t->Rows() = {0};
    return t;
}

// Copies the facet layout's cell-property sets into const pointers, in the order all() returns
// them; the tests rely on that order for the setCellProperties_N ids.
std::vector<const ViZSetCellProperties*> sets(const Described& d) {
    std::vector<const ViZSetCellProperties*> r;
    for (ViZSetCellProperties* p : d.graph().getFacetLayout()->all<ViZSetCellProperties>()) r.push_back(p);
    return r;
}

// Shared label stylers that change only the text color.
auto red = [](OmCellText& c) { c.setTextColor("#FF0000"); };
auto blue = [](OmCellText& c) { c.setTextColor("#0000FF"); };

// With all three labels unstyled there is one look, so no set is made and no backend style exists.
// The category format still turns off reading strings as numbers.
TEST(Styles, PlainCategoriesGetNoCellProperties) {
    auto t = looks({nullptr, nullptr, nullptr});
    Described d(*t);
    EXPECT_TRUE(sets(d).empty());
    const ViZElement* categories = d.byId(u"dimension0categories");
    ASSERT_EQ(categories->all<ViZFormat>().size(), 1u);
    EXPECT_EQ(Described::attr(categories->first<ViZFormat>(), "tryStringsAsNumbers"), "false");
    EXPECT_FALSE(d.hasStyle("backendStyle0"));
}

// The red label at position 1 gets one set. It carries two text styles, one on the category ticks
// and one on the labeling, each with its own red backend style and no bold. There is no frame
// style, and a resetting format on the ticks.
TEST(Styles, OneRedCategoryGetsOneSetOfCellProperties) {
    auto t = looks({nullptr, red, nullptr});
    Described d(*t);
    auto all = sets(d);
    ASSERT_EQ(all.size(), 1u);
    const ViZSetCellProperties& set = *all[0];
    EXPECT_EQ(set.getId().toUTF8(), "setCellProperties_0");
    const ViZSetMetaData* meta = set.first<ViZSetMetaData>();
    EXPECT_EQ(Described::attr(meta, "key"), "cellPropId");
    EXPECT_EQ(Described::attr(meta, "value"), "setCellProperties_0");
    EXPECT_EQ(Described::attr(meta, "target"), d.graph().getId().toUTF8());
    auto styles = set.all<ViZSetStyle>();
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(Described::attr(styles[0], "target"), "dimension0categories_facetLevelmajorTicks");
    EXPECT_EQ(Described::attr(styles[0], "style"), "backendStyle0");
    EXPECT_EQ(Described::attr(styles[1], "target"), "labeling");
    EXPECT_EQ(Described::attr(styles[1], "style"), "backendStyle1");
    EXPECT_EQ(Described::attr(d.byId(u"backendStyle0"), "color"), "#FF0000");
    EXPECT_EQ(Described::attr(d.byId(u"backendStyle1"), "color"), "#FF0000");
    EXPECT_EQ(Described::attr(d.byId(u"backendStyle0"), "fontWeight"), "<none>");
    EXPECT_EQ(set.first<ViZSetFrameStyle>(), nullptr);
    const ViZSetFormat* format = set.first<ViZSetFormat>();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(Described::attr(format, "reset"), "true");
    EXPECT_EQ(Described::attr(format, "target"), "dimension0categories_facetLevelmajorTicks");
    // The where clause selects position 1 of the dimension0categories variable, which is the red
    // label's index.
    const ViZWhere* where = set.first<ViZUnion>()->first<ViZIntersect>()->first<ViZWhere>();
    EXPECT_EQ(Described::attr(where, "variable"), "dimension0categories");
    EXPECT_EQ(Described::attr(where, "include"), "1");
}

// D0 colours c2 red and D1 colours c1 blue (i == 2 - dnum). Each set uses two backend styles, so
// numbering runs backendStyle0 to 3 across both dimensions and stops before 4.
TEST(Styles, SetsAndBackendStylesAreNumberedAcrossDimensions) {
    auto t = std::make_unique<OmPivotTable>(s("Table"), nullptr);
    for (int dnum = 0; dnum < 2; ++dnum) {
        OmDimension& dim = t->AddDimension(s("D" + std::to_string(dnum)));
        for (int i = 0; i < 3; ++i) {
            OmStringCell label("c" + std::to_string(i));
            if (i == 2 - dnum) (dnum ? blue : red)(label);
            dim.AddNewChild(nullptr, label, i, 0);
        }
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t->Cell({r, c}, num(r * 3 + c));
    t->Rows() = {0};
    t->Columns() = {1};
    Described d(*t);
    auto all = sets(d);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->getId().toUTF8(), "setCellProperties_0");
    EXPECT_EQ(all[1]->getId().toUTF8(), "setCellProperties_1");
    // Order position 0 is the row dimension D0 (red c2), then the column D1 (blue c1).
    EXPECT_EQ(Described::attr(all[0]->first<ViZUnion>()->first<ViZIntersect>()->first<ViZWhere>(), "include"),
              "2");
    EXPECT_EQ(Described::attr(all[1]->first<ViZUnion>()->first<ViZIntersect>()->first<ViZWhere>(), "include"),
              "1");
    EXPECT_EQ(Described::attr(d.byId(u"backendStyle1"), "color"), "#FF0000");
    EXPECT_EQ(Described::attr(d.byId(u"backendStyle2"), "color"), "#0000FF");
    EXPECT_EQ(Described::attr(d.byId(u"backendStyle3"), "color"), "#0000FF");
    EXPECT_FALSE(d.hasStyle("backendStyle4"));
}

// Both positions 0 and 1 carry bold text and a #EEEEEE background, while position 2 stays plain.
TEST(Styles, StyledDominantLookGetsItsOwnSetAndBoldAndBackgroundStyles) {
    auto both = [](OmCellText& c) {
        c.setTextBold(true);
        c.setBackgroundColor("#EEEEEE");
    };
    auto t = looks({both, both, nullptr});
    Described d(*t);
    auto all = sets(d);
    // The bold look covers most positions; being styled it still gets its set,
    // after the plain one (unstyled looks order first).
    ASSERT_EQ(all.size(), 2u);
    // all() order puts the plain set first, as the earlier comment notes, so index 0 is plain and
    // index 1 is bold.
    const ViZSetCellProperties& plain = *all[0];
    const ViZSetCellProperties& bold = *all[1];
    EXPECT_TRUE(plain.all<ViZSetStyle>().empty());
    EXPECT_EQ(Described::attr(plain.first<ViZUnion>()->first<ViZIntersect>()->first<ViZWhere>(), "include"),
              "2");
    EXPECT_EQ(Described::attr(bold.first<ViZUnion>()->first<ViZIntersect>()->first<ViZWhere>(), "include"),
              "0;1");
    auto styles = bold.all<ViZSetStyle>();
    // backendStyle0 carries the bold weight (fontWeight 2); backendStyle1 is checked only for
    // fontStyle 1.
    ASSERT_EQ(styles.size(), 3u);  // text on ticks and labeling, background on the interval
    EXPECT_EQ(Described::attr(d.byId(u"backendStyle0"), "fontWeight"), "2");
    EXPECT_EQ(Described::attr(d.byId(u"backendStyle1"), "fontStyle"), "1");
    const ViZSetFrameStyle* frame = bold.first<ViZSetFrameStyle>();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Described::attr(frame, "style"), "backendStyle2");
    // The third style targets the graph's first interval; it and the frame style use separate
    // backend styles with the same background color and a transparent color2.
    EXPECT_EQ(Described::attr(styles[2], "target"), d.graph().first<ViZInterval>()->getId().toUTF8());
    EXPECT_EQ(Described::attr(styles[2], "style"), "backendStyle3");
    for (const char16_t* id : {u"backendStyle2", u"backendStyle3"}) {
        EXPECT_EQ(Described::attr(d.byId(id), "color"), "#EEEEEE");
        EXPECT_EQ(Described::attr(d.byId(id), "color2"), "transparent");
    }
}

// Only position 1 carries footnote index 1, which the two registered notes turn into affix "b"
// with reference 2. Position 2 matches the non-superscript default of Described(*t), as in the
// affix test. The set has a format but no text styles.
TEST(Styles, FootnotedCategoryLabelCarriesItsReferenceInItsSetFormat) {
    auto t = looks({nullptr, [](OmCellText& c) { c.Footnote(1); }, nullptr});
    t->Footnote(OmFootnote(std::make_unique<OmStringCell>("First")), true);
    t->Footnote(OmFootnote(std::make_unique<OmStringCell>("Second")), true);
    Described d(*t);
    auto all = sets(d);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0]->all<ViZSetStyle>().empty());
    const ViZFormat* format = all[0]->first<ViZSetFormat>()->first<ViZFormat>();
    auto affixes = format->all<ViZAffix>();
    ASSERT_EQ(affixes.size(), 1u);
    EXPECT_EQ(Described::attr(affixes[0], "value"), "b");
    EXPECT_EQ(Described::attr(affixes[0], "definesReference"), "2");
    EXPECT_EQ(Described::attr(affixes[0], "position"), "2");
    // The dominant plain look has no footnotes: the category format has no affix.
    EXPECT_TRUE(d.byId(u"dimension0categories")->first<ViZFormat>()->all<ViZAffix>().empty());
}

TEST(Styles, DominantLookIsTheMostUsedAndTheFirstOnATie) {
    // Returns a styler that adds one footnote index, so each look differs only by its reference.
    auto note = [](int index) { return [index](OmCellText& c) { c.Footnote(index); }; };
    struct Case {
        std::vector<std::function<void(OmCellText&)>> looks;
        const char* categoryAffix;  // the dominant look's reference on the categories' format
        const char* setInclude;     // the positions of the other look
        const char* setAffix;
    };
    const Case cases[] = {
        {{note(0), note(1), note(1)}, "b", "0", "a"},
        // A tie goes to the first look in style order: footnote 0 before footnote 1.
        {{note(1), note(0)}, "a", "0", "b"},
    };
    // Each case re-registers two notes so indexes 0 and 1 map to "a" and "b".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.categoryAffix);
        auto t = looks(c.looks);
        t->Footnote(OmFootnote(std::make_unique<OmStringCell>("First")), true);
        t->Footnote(OmFootnote(std::make_unique<OmStringCell>("Second")), true);
        Described d(*t);
        const ViZFormat* format = d.byId(u"dimension0categories")->first<ViZFormat>();
        ASSERT_EQ(format->all<ViZAffix>().size(), 1u);
        EXPECT_EQ(Described::attr(format->first<ViZAffix>(), "value"), c.categoryAffix);
        auto all = sets(d);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(
            Described::attr(all[0]->first<ViZUnion>()->first<ViZIntersect>()->first<ViZWhere>(), "include"),
            c.setInclude);
        EXPECT_EQ(
            Described::attr(all[0]->first<ViZSetFormat>()->first<ViZFormat>()->first<ViZAffix>(), "value"),
            c.setAffix);
    }
}

// The group nodes use index -1, while the leaves a, b and c use indexes 0 to 2. Only the North
// group is coloured, so one set exists, and it targets the group variable dimension0group0 and its
// ticks.
TEST(Styles, GroupLabelLooksBecomeSetsOnTheGroupVariable) {
    auto t = std::make_unique<OmPivotTable>(s("Table"), nullptr);
    OmDimension& dim = t->AddDimension(s("Region"));
    OmStringCell north("North");
    north.setTextColor("#00AA00");
    OmDimensionNode* g1 = dim.AddNewChild(nullptr, north, -1, 0);
    dim.AddNewChild(g1, s("a"), 0, 0);
    dim.AddNewChild(g1, s("b"), 1, 0);
    OmDimensionNode* g2 = dim.AddNewChild(nullptr, s("South"), -1, 0);
    dim.AddNewChild(g2, s("c"), 2, 0);
    for (int i = 0; i < 3; ++i) t->Cell({i}, num(i));
    t->Rows() = {0};
    Described d(*t);
    const ViZElement* group = d.byId(u"dimension0group0");
    ASSERT_NE(group, nullptr);
    auto formats = group->all<ViZFormat>();
    ASSERT_FALSE(formats.empty());
    // The group's first format is checked only for the "*" error character that numeric key
    // formats also carry.
    EXPECT_EQ(Described::attr(formats[0], "errorCharacter"), "*");
    auto all = sets(d);
    ASSERT_EQ(all.size(), 1u);
    const ViZWhere* where = all[0]->first<ViZUnion>()->first<ViZIntersect>()->first<ViZWhere>();
    EXPECT_EQ(Described::attr(where, "variable"), "dimension0group0");
    EXPECT_EQ(Described::attr(all[0]->first<ViZSetStyle>(), "target"),
              "dimension0group0_facetLevelmajorTicks");
    EXPECT_EQ(Described::attr(d.byId(u"backendStyle0"), "color"), "#00AA00");
}

}  // namespace
