// Writing the table stream, and the preparation every writer of a table
// (the stream and the Java table bridge) runs first.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>

#include "KovaAdapter.h"
#include "OmPivotTable.h"
#include "TableStream.h"
#include "stream/CellCodec.h"

namespace vx {

using stream::kAbsent;
using stream::kPresent;

// ---------------------------------------------------------------------------
// Preparation

namespace {

// Step 1: the look of the first row dimension's top-level category labels
// goes onto the data cells of that category. Walking the cells that exist
// (rather than every index combination) gives the same result in time
// linear in the cells.
void styleRowCategories(OmPivotTable& t) {
    // Only the first row dimension is styled, so a table with no row dimensions is left untouched.
    if (t.Rows().empty()) return;
    // The dimension number d also picks the matching position in each cell's index vector.
    const int d = t.Rows()[0];
    const OmDimension* dim = t.Dimension(d);
    if (!dim) return;
    // A multimap keeps every labelled child, even when keys repeat. Equal keys keep their
    // insertion order, so when two categories share a key, the later one's colours overwrite the
    // earlier one's on the same cell.
    std::multimap<int32_t, const OmCellText*> styled;  // node key -> label, in category order
    const OmDimensionNode& root = dim->Root();
    for (int i = 0; i < root.NChildren(); ++i) {
        const OmDimensionNode& c = *root.Child(i);
        const OmCellText& label = c.Label();
        // A label counts as styled only if it sets a background colour, a text colour or bold.
        // Unstyled labels would apply nothing, so they are not recorded.
        if (!label.getBackgroundColor().empty() || !label.getTextColor().empty() || label.getTextBold())
            styled.emplace(c.Key(), &label);
    }
    // With no styled category, the walk over every cell is skipped.
    if (styled.empty()) return;
    for (OmPivotTable::Iterator it = t.FirstCell(); OmCellText* cell = it.Cell(); ++it) {
        // The cell's index on dimension d is looked up as a node key. For example, a cell whose
        // index at d is 3 takes the look of each top-level category whose Key() is 3.
        auto range = styled.equal_range(it.Index()[static_cast<std::size_t>(d)]);
        for (auto s = range.first; s != range.second; ++s) {
            const OmCellText& label = *s->second;
            // Empty colours leave the cell's own value in place. Bold is only ever turned on here,
            // never cleared.
            if (!label.getBackgroundColor().empty()) cell->setBackgroundColor(label.getBackgroundColor());
            if (!label.getTextColor().empty()) cell->setTextColor(label.getTextColor());
            if (label.getTextBold()) cell->setTextBold(true);
        }
    }
}

// Step 2: with a flagged layer dimension, the layer location is the last
// combination of layer categories.
void locateLayers(OmPivotTable& t) {
    // The running product counts the combinations of layer categories. Layer dimensions that
    // cannot be found are skipped. For example, layers of 3 and 4 categories give 12, and the
    // location is 11.
    int64_t product = 1;
    bool flagged = false;
    for (int16_t n : t.Layers()) {
        const OmDimension* dim = t.Dimension(n);
        if (!dim) continue;
        product *= dim->NCategories();
        // Clamping at one past the int32 maximum keeps product - 1 within int32. It also keeps
        // later multiplications from overflowing int64.
        if (product > std::numeric_limits<int32_t>::max())
            product = int64_t(std::numeric_limits<int32_t>::max()) + 1;
        // One flagged layer dimension is enough. Without one, and with no layer dimensions at all,
        // the layer location is left as it was. A flagged set with a zero-category dimension gives
        // a product of 0, so the location is set to -1.
        if (dim->Flag()) flagged = true;
    }
    if (flagged) t.setLayerLoc(static_cast<int32_t>(product - 1));
}

// Step 3: per-cell styles the back end keeps for the table. Entries end in
// "{"; an unterminated tail is not an entry.
void applyAdapterStyles(OmPivotTable& t) {
    // With no adapter, or an empty style string, the cells keep their current look.
    KovaAdapter* adapter = GetAdapter();
    if (!adapter) return;
    const std::string text = adapter->getCellStyles(t.TableId());
    if (text.empty()) return;
    // The position in the text moves forward one entry per cell, so entries are matched to cells
    // in iteration order.
    std::size_t at = 0;
    for (OmPivotTable::Iterator it = t.FirstCell(); OmCellText* cell = it.Cell(); ++it) {
        const std::size_t end = text.find('{', at);
        // Once no '{' is left, the remaining cells get nothing and any unterminated tail is
        // ignored.
        if (end == std::string::npos) break;
        // For example, "red,blue,1{,,0{" gives the first cell a red background, blue text and
        // bold. The second cell gets nothing.
        const std::string entry = text.substr(at, end - at);
        at = end + 1;
        std::string fields[3];
        std::size_t from = 0;
        for (int f = 0; f < 3; ++f) {
            // Only the first two commas split the entry, so the third field takes the rest, commas
            // included. An entry with fewer commas leaves the later fields empty.
            const std::size_t comma = f < 2 ? entry.find(',', from) : std::string::npos;
            if (from <= entry.size())
                fields[f] = entry.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        if (!fields[0].empty()) cell->setBackgroundColor(fields[0]);
        if (!fields[1].empty()) cell->setTextColor(fields[1]);
        // strtol reads an empty or non-numeric field as 0. Only a leading value of 1 turns bold
        // on, so "1x" counts as well.
        if (std::strtol(fields[2].c_str(), nullptr, 10) == 1) cell->setTextBold(true);
    }
}

}  // namespace

// Adapter styles run after the category looks, so on the same cell they win. The table is changed
// in place, and every caller that writes a stream from it runs this first.
void prepareTable(OmPivotTable& table) {
    styleRowCategories(table);
    locateLayers(table);
    applyAdapterStyles(table);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Writes one table by appending to out through w_, and through the cell visitor cells_, which
// passes each cell to codec_. The field order set by write() and its helpers is the stream layout,
// so a reader must follow the same order.
class TableWriter {
  public:
    // cells_ only keeps codec_'s address, so it may come first.
    TableWriter(std::string& out, const OmPivotTable& t)
        : out_(out), w_(out), cells_(&codec_), codec_(out), t_(t) {}

    void write() {
        reserve();
        const OmPivotTable& t = t_;
        w_.u16(1);
        w_.u32(kTableStreamVersion);
        w_.u8(t.Show());
        w_.u8(t.hasMarkers());
        w_.u8(t.RotateRowLabels());
        w_.u8(t.RotateColumnLabels());
        w_.u8(t.HasSplits());
        w_.u32(t.OptionNumber());
        w_.u32(static_cast<uint32_t>(t.MinColumnWidth()));
        w_.u32(static_cast<uint32_t>(t.MaxColumnWidth()));
        w_.u32(static_cast<uint32_t>(t.MinRowWidth()));
        w_.u32(static_cast<uint32_t>(t.MaxRowWidth()));
        w_.u64(static_cast<uint64_t>(t.TableId()));
        // A missing template name is written as an empty string cell, so a cell is always found
        // there. An optional cell would instead carry a presence byte.
        cell(t.Label());
        cell(t.TemplateName() ? *t.TemplateName() : empty_);
        // The title always carries a present marker, even though it is never absent.
        w_.u8(kPresent);
        cell(t.TableTitle());
        optionalCell(t.CornerText());
        optionalCell(t.Caption());
        w_.u32(static_cast<uint32_t>(t.Footnotes().size()));
        for (const OmFootnote& f : t.Footnotes()) {
            cell(f.Text() ? *f.Text() : empty_);
            optionalCell(f.Marker());
            w_.u32(static_cast<uint32_t>(f.Value()));
        }
        // Areas 1 to 8 are each written with their number and a presence byte, whether or not a
        // format exists.
        for (int area = 1; area <= 8; ++area) areaFormat(area, t.getAreaFormat(area));
        w_.string32(t.getBorderInfo());
        w_.string32(t.getTableLookInfo());
        w_.string32(t.getTablePropertiesInfo());
        u32List(t.getTableCustomWidths());
        w_.string32(t.TableLocale());
        // This is the location set by locateLayers when the table was prepared.
        w_.u32(static_cast<uint32_t>(t.getLayerLoc()));
        const BackendSettings& bs = t.getBackendSettings();
        w_.u8(bs.getDigitGrouping());
        w_.u8(bs.getLeadingZero());
        w_.u8(bs.getUnicode());
        w_.u32(static_cast<uint32_t>(bs.getEpochBeginYear()));
        w_.u8(static_cast<uint8_t>(bs.getDecimalPoint()));
        w_.u8(static_cast<uint8_t>(bs.getSeparator()));
        w_.u32(static_cast<uint32_t>(bs.getCustomCurrencies().size()));
        for (const std::string& c : bs.getCustomCurrencies()) w_.string32(c);
        extensions(bs);
        dimensions();
        axisLists();
        cellsBlock();
    }

  private:
    // One reservation up front, from the table's sizes.
    void reserve() {
        // The estimate is 80 bytes per unit of the size sum plus 24 per index combination, capped
        // at 1,000,000. For example, sizes {10, 20} give a sum of 30 and a product of 200, so 2400
        // + 4800 = 7200 bytes.
        uint64_t sum = 0, product = 1;
        bool big = false;
        for (int s : t_.SizeVector()) {
            sum += static_cast<uint64_t>(s);
            // big marks a product that would overflow. The multiplication still runs, but big
            // forces the cap afterwards.
            if (s > 0 && product > std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(s))
                big = true;
            product *= static_cast<uint64_t>(s);
        }
        // Testing the product against 1000000 / 24 before multiplying also keeps 24 * product from
        // overflowing.
        uint64_t want = big || product > 1000000 / 24 ? 1000000 : 80 * sum + 24 * product;
        if (want > 1000000) want = 1000000;
        const std::size_t need = out_.size() + static_cast<std::size_t>(want);
        try {
            // Several tables in one string: grow geometrically, not by each table's share.
            if (need > out_.capacity()) out_.reserve(std::max(need, out_.capacity() + out_.capacity() / 2));
        } catch (const std::bad_alloc&) {
            // Only a hint: appending grows the string as needed.
        }
    }

    void cell(const OmCellText& c) { c.Accept(cells_); }
    // A presence byte comes before the cell, so a reader knows whether a cell follows.
    void optionalCell(const OmCellText* c) {
        if (!c) {
            w_.u8(kAbsent);
            return;
        }
        w_.u8(kPresent);
        cell(*c);
    }
    void u32List(const std::vector<uint32_t>& v) {
        w_.u32(static_cast<uint32_t>(v.size()));
        for (uint32_t x : v) w_.u32(x);
    }

    // The area number is written even when the format is absent.
    void areaFormat(int area, const FormatArea* f) {
        w_.u8(static_cast<uint8_t>(area));
        if (!f) {
            w_.u8(kAbsent);
            return;
        }
        w_.u8(kPresent);
        w_.string32(f->getFontName());
        w_.f32(f->getFontSize());
        w_.u32(f->getFontStyle());
        w_.u8(f->getUnderline());
        w_.u32(f->getHorizontalAlignment());
        w_.u32(f->getVerticalAlignment());
        w_.string32(f->getTextColor());
        w_.string32(f->getBackgroundColor());
        w_.u8(f->getUseAlternateRowColors());
        w_.string32(f->getAlternateTextColor());
        w_.string32(f->getAlternateBackgroundColor());
        w_.u32(f->getLeftMargin());
        w_.u32(f->getRightMargin());
        w_.u32(f->getTopMargin());
        w_.u32(f->getBottomMargin());
    }

    // The presence byte leads; the style fields follow only when the style is present.
    void style(const std::optional<OmCellStyle>& s) {
        if (!s) {
            w_.u8(kAbsent);
            return;
        }
        w_.u8(kPresent);
        w_.u8(s->bold);
        w_.u8(s->italic);
        w_.u8(s->underline);
        w_.u8(s->visible);
        w_.string32(s->textColor);
        w_.string32(s->backgroundColor);
        w_.string32(s->fontFamily);
        w_.u8(s->size);
    }

    void alignment(const std::optional<OmCellAlignment>& a) {
        if (!a) {
            w_.u8(kAbsent);
            return;
        }
        w_.u8(kPresent);
        w_.u32(a->horizontal);
        w_.u32(a->vertical);
        w_.f64(a->decimalOffset);
        w_.u16(a->topMargin);
        w_.u16(a->bottomMargin);
        w_.u16(a->leftMargin);
        w_.u16(a->rightMargin);
    }

    // The placeholders are closed innermost first, in the reverse of their opening order. block5
    // is opened and closed with nothing between. The settings string lies inside block1 but after
    // block2 is closed.
    void extensions(const BackendSettings& bs) {
        const OmPivotTable& t = t_;
        const std::size_t block1 = w_.placeholder32();
        const std::size_t block2 = w_.placeholder32();
        w_.u8(t.getLabelsOnly());
        w_.u8(t.auxiliaryFlag() ? 1 : 10);
        w_.u8(t.HasRemovedFootnotes());
        w_.u8(static_cast<uint8_t>(t.getLang()));
        w_.u8(static_cast<uint8_t>(t.getVariableMode()));
        w_.u8(static_cast<uint8_t>(t.getValueMode()));
        w_.u32(t.getStartColor());
        w_.u32(t.getEndColor());
        // Eighteen zero bytes occupy a fixed span between the colours and the caption flag.
        w_.fill(18, '\0');
        w_.u8(t.showCaption());
        const std::size_t block3 = w_.placeholder32();
        u32List(t.getTableCustomHeights());
        w_.u32(static_cast<uint32_t>(t.emptyCellStyles().size()));
        for (const auto& kv : t.emptyCellStyles()) {  // the map keeps keys ascending
            w_.u64(kv.first);
            w_.u16(kv.second);
        }
        w_.u32(static_cast<uint32_t>(t.cellStyles().size()));
        // Each entry writes its style and its alignment, each behind its own presence byte.
        for (const OmCellProperties& p : t.cellStyles()) {
            style(p.style);
            alignment(p.alignment);
        }
        const std::size_t block4 = w_.placeholder32();
        w_.string32(t.getMiscProperties());
        const std::size_t block5 = w_.placeholder32();
        w_.closeBlock(block5);
        w_.closeBlock(block4);
        w_.closeBlock(block3);
        w_.closeBlock(block2);
        w_.string32(bs.getSettings());
        w_.closeBlock(block1);
    }

    // Walks the tree depth-first, writing each node before its children. Here the two bytes and
    // the flag come before Number, which is the reverse of the root fields written in
    // dimensions().
    void category(const OmDimensionNode& n) {
        cell(n.Label());
        w_.u8(n.ByteA());
        w_.u8(n.ByteB());
        w_.u8(n.Flag());
        w_.u32(n.Number());
        w_.u32(static_cast<uint32_t>(n.Key()));
        w_.u32(static_cast<uint32_t>(n.NChildren()));
        for (int i = 0; i < n.NChildren(); ++i) category(*n.Child(i));
    }

    void dimensions() {
        const OmPivotTable& t = t_;
        const std::size_t layers = t.Layers().size(), rows = t.Rows().size();
        w_.u32(static_cast<uint32_t>(t.NDimensions()));
        for (int i = 0; i < t.NDimensions(); ++i) {
            const OmDimension& d = *t.Dimension(i);
            const OmDimensionNode& r = d.Root();
            cell(d.Label());
            w_.u8(d.Flag());
            const std::size_t pos = static_cast<std::size_t>(i);
            // The axis code comes from the dimension's position alone. For example, with one layer
            // and two rows, dimension 0 gets 2, dimensions 1 and 2 get 0, and the rest get 1.
            w_.u8(pos < layers ? 2 : pos < layers + rows ? 0 : 1);
            w_.u32(r.Number());
            w_.u8(r.ByteA());
            w_.u8(r.ByteB());
            w_.u8(r.Flag());
            w_.u32(static_cast<uint32_t>(r.Key()));
            w_.u32(static_cast<uint32_t>(r.NChildren()));
            for (int c = 0; c < r.NChildren(); ++c) category(*r.Child(c));
        }
    }

    void axisLists() {
        const OmPivotTable& t = t_;
        w_.u32(static_cast<uint32_t>(t.Layers().size()));
        w_.u32(static_cast<uint32_t>(t.Rows().size()));
        w_.u32(static_cast<uint32_t>(t.Columns().size()));
        // The three counts come first, then the entries of all three lists back to back. The int16
        // values are sign-extended, so -1 is written as 0xFFFFFFFF.
        for (const OmDimensionList* l : {&t.Layers(), &t.Rows(), &t.Columns()})
            for (int16_t n : *l) w_.u32(static_cast<uint32_t>(static_cast<int32_t>(n)));
    }

    void cellsBlock() {
        const std::vector<int> sizes = t_.SizeVector();
        const std::size_t n = sizes.size();
        // The count is only known after cells are skipped, so a slot is reserved here and filled
        // in at the end.
        const std::size_t countAt = w_.placeholder32();
        uint32_t written = 0;
        for (OmPivotTable::Iterator it = t_.FirstCell(); const OmCellText* c = it.Cell(); ++it) {
            const uint32_t* idx = it.Key();
            // Row-major, first dimension most significant; a cell outside the
            // sizes (or whose index does not fit 64 bits) is left out.
            uint64_t linear = 0;
            bool inside = true;
            for (std::size_t d = 0; d < n && inside; ++d) {
                const uint64_t s = static_cast<uint64_t>(sizes[d]);
                const uint64_t i = idx[d];
                // For example, sizes {3, 4} and key {2, 1} give 0*3+2 = 2, then 2*4+1 = 9.
                if (i >= s || __builtin_mul_overflow(linear, s, &linear) ||
                    __builtin_add_overflow(linear, i, &linear))
                    inside = false;
            }
            if (!inside) continue;
            // The linear index is handed to the codec before the cell goes through it.
            codec_.setPrefix(linear);
            cell(*c);
            ++written;
        }
        w_.patch32(countAt, written);
    }

    // The target string is kept only so reserve() can see its size and capacity.
    std::string& out_;
    ByteWriter w_;
    stream::SerializeCellText cells_;
    stream::CellCodec codec_;
    const OmPivotTable& t_;
    // Stands in for a missing template name or footnote text.
    const OmStringCell empty_{std::string()};
};

}  // namespace

// Appends to out without clearing it and without preparing the table. Callers run prepareTable
// first.
void writeTableStream(std::string& out, const OmPivotTable& table) {
    TableWriter(out, table).write();
}

// Replaces the contents of out with one prepared table.
void serializeTable(std::string& out, OmPivotTable& table) {
    prepareTable(table);
    out.clear();
    writeTableStream(out, table);
}

// Writes a 4-byte length before the stream; the length excludes those 4 bytes. For example, a
// 100-byte stream appended when out holds 50 bytes puts the slot at 50, leaves out at 154 bytes,
// and gives a length of 154 - 50 - 4 = 100.
void appendTableWithLength(std::string& out, OmPivotTable& table) {
    prepareTable(table);
    const std::size_t start = out.size();
    ByteWriter w(out);
    const std::size_t at = w.placeholder32();
    try {
        writeTableStream(out, table);
    } catch (...) {
        out.resize(start);
        throw;
    }
    const std::size_t length = out.size() - at - 4;
    if (length > std::numeric_limits<uint32_t>::max()) {
        out.resize(start);
        throw std::length_error("table stream of 4 GiB or more");
    }
    w.patch32(at, static_cast<uint32_t>(length));
}

}  // namespace vx
