/*
 * Tests the output model. OmPivotTable stores cells sparsely, addressed by one index per dimension
 * and walked in row-major order. OmDimension holds category trees and OmFootnoter produces note
 * markers. BackendSettings has a text form, and OMSObjectSelector has matching rules. The helpers
 * build tables whose dimensions hold flat lists of leaves, and they visit every stored cell
 * through the table iterator.
 */
#include <gtest/gtest.h>

#include "OMSObjectSelector.h"
#include "OmPivotTable.h"

namespace {

OmStringCell s(const char* t) {
    return OmStringCell(t);
}

// A table with dimensions of the given leaf counts.
std::unique_ptr<OmPivotTable> makeTable(const std::vector<int>& sizes) {
    auto t = std::make_unique<OmPivotTable>(s("T"), nullptr);
    for (std::size_t d = 0; d < sizes.size(); ++d) {
        OmDimension& dim = t->AddDimension(s("dim"));
        // Each leaf is top-level with key i and flag 0, so dimension d has sizes[d] categories.
        for (int i = 0; i < sizes[d]; ++i) dim.AddNewChild(nullptr, s("c"), i, 0);
    }
    return t;
}

std::vector<std::vector<int>> walk(const OmPivotTable& t, std::vector<std::string>* texts = nullptr) {
    std::vector<std::vector<int>> out;
    // The iterator from FirstCell yields stored cells until Cell() is null, so empty indexes are
    // never visited.
    for (OmPivotTable::Iterator it = t.FirstCell(); it.Cell(); ++it) {
        out.push_back(it.Index());
        if (texts) texts->push_back(it.Cell()->AsString());
    }
    return out;
}

TEST(OmPivotTable, SparseCellsIterateInIndexOrder) {
    auto t = makeTable({3, 1000, 4});
    // Stored out of order, one replaced: the walk is row-major, last write wins.
    EXPECT_TRUE(t->Cell({2, 0, 1}, s("d")));
    EXPECT_TRUE(t->Cell({0, 999, 3}, s("b")));
    EXPECT_TRUE(t->Cell({0, 5, 0}, s("a")));
    EXPECT_TRUE(t->Cell({2, 0, 1}, s("e")));
    EXPECT_TRUE(t->Cell({1, 0, 0}, s("c")));
    std::vector<std::string> texts;
    // Row-major order compares the first index first, so {0, 5, 0} and {0, 999, 3} come before {1,
    // 0, 0} even though 999 is much larger.
    EXPECT_EQ(walk(*t, &texts),
              (std::vector<std::vector<int>>{{0, 5, 0}, {0, 999, 3}, {1, 0, 0}, {2, 0, 1}}));
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "e"}));
    // Five writes, one of which replaced {2, 0, 1}, leave four cells.
    EXPECT_EQ(t->NCells(), 4u);

    ASSERT_NE(t->Cell({0, 999, 3}), nullptr);
    EXPECT_EQ(t->Cell({0, 999, 3})->AsString(), "b");
    // A neighbour of a stored index finds nothing.
    EXPECT_EQ(t->Cell({0, 999, 2}), nullptr);
    // A replacement after sorting goes in place.
    EXPECT_TRUE(t->Cell({0, 5, 0}, s("A")));
    EXPECT_EQ(t->Cell({0, 5, 0})->AsString(), "A");
    EXPECT_EQ(t->NCells(), 4u);

    // Wrong arity or negative indexes store nothing and find nothing.
    EXPECT_FALSE(t->Cell({0, 0}, s("x")));
    EXPECT_FALSE(t->Cell({-1, 0, 0}, s("x")));
    EXPECT_EQ(t->Cell({0, 5}), nullptr);
    EXPECT_EQ(t->Cell({-1, 5, 0}), nullptr);
    EXPECT_EQ(t->NCells(), 4u);
    EXPECT_EQ(t->SizeVector(), (std::vector<int>{3, 1000, 4}));
}

TEST(OmPivotTable, AddingADimensionGivesExistingCellsIndexZero) {
    auto t = makeTable({2});
    t->Cell({1}, s("x"));
    t->AddDimension(s("new")).AddNewChild(nullptr, s("only"), 0, 0);
    // The new dimension's only category has index 0, so the cell stored at {1} is now at {1, 0}.
    EXPECT_EQ(walk(*t), (std::vector<std::vector<int>>{{1, 0}}));
    ASSERT_NE(t->Cell({1, 0}), nullptr);
}

TEST(OmPivotTable, ZeroDimensionsHoldOneCell) {
    OmPivotTable t(s("T"), nullptr);
    // With no dimensions, the empty index names the single cell, and the second write replaces the
    // first.
    EXPECT_TRUE(t.Cell({}, s("a")));
    EXPECT_TRUE(t.Cell({}, s("b")));
    std::vector<std::string> texts;
    walk(t, &texts);
    EXPECT_EQ(texts, std::vector<std::string>{"b"});
}

TEST(OmDimension, CategoryCountIsTheLeafCount) {
    OmPivotTable t(s("T"), nullptr);
    OmDimension& d = t.AddDimension(s("Statistics"));
    OmDimensionNode* g = d.AddNewChild(nullptr, s("Central"), 0, 0);
    EXPECT_EQ(d.NCategories(), 1);  // a childless node counts as a category
    OmDimensionNode* mean = d.AddNewChild(g, s("Mean"), 0, 3);
    d.AddNewChild(g, s("Median"), 1, 0);
    d.AddNewChild(nullptr, s("N"), 2, 0);
    // Once Central has children it is a group and stops counting, which leaves Mean, Median and N.
    EXPECT_EQ(d.NCategories(), 3);
    EXPECT_TRUE(g->IsGroup());
    EXPECT_EQ(mean->Parent(), g);
    EXPECT_EQ(mean->Flag(), 3);
    // Top-level nodes are at depth 1 and their children at depth 2.
    EXPECT_EQ(mean->Depth(), 2);
    // Only one dimension exists, so index 1 is out of range.
    EXPECT_EQ(t.Dimension(1), nullptr);
}

TEST(OmFootnoter, MarkersAreGeneratedUnlessCustom) {
    std::vector<OmFootnote> notes;
    notes.emplace_back(std::make_unique<OmStringCell>("Total"));
    notes.emplace_back(std::make_unique<OmStringCell>("Other"), std::make_unique<OmStringCell>("*"));
    for (int i = 2; i < 28; ++i) notes.emplace_back(std::make_unique<OmStringCell>("n"));
    // The second constructor argument picks letter markers when true and numbers when false.
    OmFootnoter alpha(notes, true), num(notes, false);
    EXPECT_EQ(alpha.Size(), 28);
    EXPECT_EQ(alpha.NoteMarker(0), "a");
    EXPECT_EQ(alpha.NoteMarker(1), "*");
    // Letters run a to z for notes 0 to 25, so note 26 gets "aa". A custom marker such as "*"
    // replaces the generated one. Numbers count from 1, so note 27 gets "28".
    EXPECT_EQ(alpha.NoteMarker(26), "aa");
    EXPECT_EQ(num.NoteMarker(27), "28");
    EXPECT_EQ(alpha.Note(0), "Total");
    int pos = 0;
    EXPECT_EQ(alpha.CellMarker(25, pos), "z");
    EXPECT_EQ(pos, 25);
    // 40 is past the 28 notes. A marker is still generated, "a" followed by the letter at offset
    // 14, and pos becomes -1 instead of a note index.
    EXPECT_EQ(alpha.CellMarker(40, pos), "ao");
    EXPECT_EQ(pos, -1);
}

TEST(BackendSettings, SettingsTextRoundTrips) {
    BackendSettings a;
    a.setDigitGrouping(true);
    a.setUnicode(false);
    a.setEpochBeginYear(1969);
    a.setDecimalPoint(',');
    a.setSeparator('.');
    a.setLocale("de_DE");
    // The currencies include a backslash, a newline, an equals sign and an empty string, and each
    // of these must survive the text form.
    a.setCustomCurrencies({"-,EUR ,,", "a\\b\nc=d", ""});
    BackendSettings b;
    ASSERT_TRUE(b.setSettings(a.getSettings()));
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.getCustomCurrencies()[1], "a\\b\nc=d");

    // A malformed text changes nothing.
    BackendSettings c = a;
    // Each text is rejected as a whole. A boolean of 2, a line without "=", an unknown escape and
    // a non-numeric year each leave every setting as it was.
    for (const char* bad : {"digitGrouping=2\n", "noequals\n", "locale=a\\x\n", "epochBeginYear=x\n"}) {
        EXPECT_FALSE(c.setSettings(bad)) << bad;
        EXPECT_EQ(c, a) << bad;
    }
    // Unknown names are skipped; unnamed settings keep their values.
    EXPECT_TRUE(c.setSettings("future=1\nleadingZero=1\n"));
    EXPECT_TRUE(c.getLeadingZero());
    EXPECT_EQ(c.getLocale(), "de_DE");
}

struct SelectorCase {
    int kind;
    const char* command;
    const char* subtype;
    const char* label;
    bool selected;
};

TEST(OMSObjectSelector, MatchesEveryFieldCaseInsensitively) {
    OMSObjectSelector sel;
    // Each list restricts one field, and an object is selected only when every listed field
    // matches.
    sel.SetKinds({16, 8});
    sel.SetCommands({"FREQUENCIES", "Means"});
    sel.SetSubtypes({"Statistics"});
    // Case is ignored, but a trailing space is not.
    const SelectorCase cases[] = {
        {16, "frequencies", "STATISTICS", "anything", true}, {8, "MEANS", "statistics", "", true},
        {1, "FREQUENCIES", "Statistics", "x", false},    // kind not listed
        {16, "CROSSTABS", "Statistics", "x", false},     // command not listed
        {16, "FREQUENCIES", "Frequencies", "x", false},  // subtype not listed
        {16, "FREQUENCIES ", "Statistics", "x", false},  // no trimming
    };
    for (const SelectorCase& c : cases)
        EXPECT_EQ(sel.IsObjectSelected(c.kind, c.command, c.subtype, c.label), c.selected)
            << c.kind << " " << c.command << " " << c.subtype;

    OMSObjectSelector all;  // empty lists select everything
    EXPECT_TRUE(all.IsObjectSelected(-3, "", "", ""));
    EXPECT_TRUE(all.IsInstanceSelected(7));
    EXPECT_FALSE(all.IsLastInstanceSelected());
    // A list limits the selected instances to the ones it names.
    all.SelectInstances({1, 3});
    EXPECT_TRUE(all.IsInstanceSelected(3));
    EXPECT_FALSE(all.IsInstanceSelected(2));
    all.SelectLastInstance();
    EXPECT_TRUE(all.IsLastInstanceSelected());
    // After SelectLastInstance, instance 1 from the earlier list no longer matches, so choosing
    // the last instance replaces the list.
    EXPECT_FALSE(all.IsInstanceSelected(1));
}

}  // namespace
