// The generator core: construction, the walk over the cells that exist, the
// message table, and the exported accessors.
#include <algorithm>
#include <ctime>
#include <new>
#include <sstream>

#include "ChartBase.h"
#include "KovaPlatform.h"
#include "KovaServices.h"
#include "generator/GeneratorState.h"

using vx::DimensionRecord;
using GeneratorState = viewerTableGenerator::GeneratorState;

namespace {

const ChartString kBackslashN(u"\\n");
const ChartString kLineFeed(u"\n");

ChartString fromBackend(const std::string& mb) {
    ChartString s;
    s.assignKOVAMBGeneric(mb);
    return s;
}

ChartString withLineFeeds(const std::string& mb) {
    ChartString s = fromBackend(mb);
    s.replaceSubstring(kBackslashN, kLineFeed);
    return s;
}

// Product of the sizes, saturating instead of wrapping.
uint64_t productOf(const std::vector<int>& sizes) {
    uint64_t p = 1;
    for (int s : sizes) {
        uint64_t v = s < 0 ? 0 : static_cast<uint64_t>(s);
        if (v != 0 && p > UINT64_MAX / v) return UINT64_MAX;
        p *= v;
    }
    return p;
}

unsigned bitWidth(uint64_t v) {
    unsigned b = 0;
    while (v) {
        ++b;
        v >>= 1;
    }
    return b;
}

// The cells that exist, keyed by their categories' display positions in
// order-position order, so that sorting the keys gives the walk's order (tree
// order of each dimension, the first order position most significant).
// Positions are packed into one 64-bit key when they fit, else kept flat.
// When the table's own order is already the walk's (cells appended in index
// order under categories in index order: the usual case) nothing is kept:
// the walk reads the table again and packs each key as it goes.
struct CellKeys {
    // A plain number (see PlainNumbers) is read while the table is read in
    // its own order, and the walk, in another order, need not reach it: its
    // value and format stand in for the cell. Its format rides in the low
    // half of `word` when the key fits the high half (formatShift 32).
    struct Entry {
        uint64_t word;  // the key (shifted by formatShift) with the format; or the slot in `flat`
        union {
            const OmCellText* cell;  // when not plain
            double value;            // when plain
        };
    };
    std::vector<Entry> entries;
    std::vector<int32_t> flat;
    std::vector<unsigned> shift;
    std::vector<uint64_t> mask;
    std::size_t n = 0;
    std::size_t count = 0;     // cells shown
    unsigned formatShift = 0;  // 32: formats of plain numbers in the low half of each word
    bool packed = true;
    bool direct = false;  // walk the table itself; `entries` stays empty

    uint64_t key(const Entry& e) const { return e.word >> formatShift; }
    // 0 for a cell that is not a plain number (a plain number's format type is never 0).
    uint32_t format(const Entry& e) const { return formatShift ? static_cast<uint32_t>(e.word) : 0; }
    int32_t at(const Entry& e, std::size_t p) const {
        if (packed) return static_cast<int32_t>((key(e) >> shift[p]) & mask[p]);
        return flat[static_cast<std::size_t>(e.word) * n + p];
    }
};

// Sorts by the packed key, `bits` wide from bit `from` of each word: least
// significant digit first, 11 bits a pass, so a million cells take three
// linear passes instead of a comparison sort's twenty.
void radixSort(std::vector<CellKeys::Entry>& e, unsigned from, unsigned bits) {
    constexpr unsigned kDigit = 11;
    constexpr std::size_t kBuckets = std::size_t(1) << kDigit;
    std::vector<CellKeys::Entry> tmp(e.size());
    std::vector<std::size_t> count(kBuckets);
    for (unsigned shift = from; shift < from + bits; shift += kDigit) {
        std::fill(count.begin(), count.end(), 0);
        for (const CellKeys::Entry& x : e) ++count[(x.word >> shift) & (kBuckets - 1)];
        std::size_t sum = 0;
        for (std::size_t& c : count) {
            std::size_t n = c;
            c = sum;
            sum += n;
        }
        for (const CellKeys::Entry& x : e) tmp[count[(x.word >> shift) & (kBuckets - 1)]++] = x;
        e.swap(tmp);
    }
}

// Recognises a plain number: one that the cell visitor turns into its value
// and format alone (no text while numbers are kept as values, no look, no
// markers, no footnotes, not missing), so that its record is known without
// visiting it again. Any other cell is not plain.
class PlainNumbers : public OmCellText::Visitor {
  public:
    bool plain = false;
    double value = 0;
    uint32_t format = 0;

    void Visit(const OmNumber& cell) override {
        format = cell.getFormat().packed();
        value = cell.getValue();
        plain = isPlainNumericType((format >> 16) & 0xFF) && value != kMissing && !cell.hasCellStyles() &&
                cell.getMarkers().empty() && cell.Footnotes().empty();
    }
    void Visit(const OmComposite&) override { plain = false; }
    void Visit(const OmStringDataValue&) override { plain = false; }
    void Visit(const OmNumDataValue&) override { plain = false; }
    void Visit(const OmVariable&) override { plain = false; }
    void Visit(const OmStringCellUTF8&) override { plain = false; }
    void Visit(const OmStringCell&) override { plain = false; }

  private:
    static constexpr double kMissing = -1.7976931348623157e308;
};

// A stored cell's display positions, by order position.
class KeyMaker {
  public:
    KeyMaker(const GeneratorState& s, const CellKeys& keys) : s_(s), keys_(keys) {
        const int nd = s.table->NDimensions();
        sizes_ = s.table->SizeVector();
        orderOf_.assign(static_cast<std::size_t>(nd), -1);
        for (std::size_t p = 0; p < keys.n; ++p)
            orderOf_[static_cast<std::size_t>(s.dimensionOrder[p])] = static_cast<int>(p);
        arrays_.resize(keys.n);
        counts_.resize(keys.n);
        for (std::size_t p = 0; p < keys.n; ++p) arrays_[p] = s.layout.positionArray(p, counts_[p]);
    }
    // False for a cell that is not shown.
    bool positions(const uint32_t* idx, int32_t* pos) const {
        for (std::size_t d = 0; d < orderOf_.size(); ++d) {
            int p = orderOf_[d];
            if (p < 0) {
                // A dimension in no list keeps the probe index it starts with (its size).
                if (idx[d] != static_cast<uint32_t>(sizes_[d])) return false;
                continue;
            }
            const std::size_t q = static_cast<std::size_t>(p);
            int32_t c = arrays_[q] ? (idx[d] < counts_[q] ? arrays_[q][idx[d]] : -1)
                                   : s_.layout.position(q, static_cast<int32_t>(idx[d]));
            if (c < 0) return false;  // a cell outside the categories is not shown
            pos[q] = c;
        }
        return true;
    }
    bool packedKey(const uint32_t* idx, int32_t* pos, uint64_t& k) const {
        if (!positions(idx, pos)) return false;
        k = 0;
        for (std::size_t p = 0; p < keys_.n; ++p) k |= static_cast<uint64_t>(pos[p]) << keys_.shift[p];
        return true;
    }

  private:
    const GeneratorState& s_;
    const CellKeys& keys_;
    std::vector<int> sizes_;
    std::vector<int> orderOf_;
    std::vector<const int32_t*> arrays_;  // by order position: positions by data index, or null
    std::vector<std::size_t> counts_;
};

void collectCells(GeneratorState& s, CellKeys& keys) {
    const std::size_t n = s.dimensionOrder.size();
    keys.n = n;
    if (n == 0) return;
    const OmPivotTable& table = *s.table;

    keys.shift.assign(n, 0);
    keys.mask.assign(n, 0);
    unsigned total = 0;
    for (std::size_t p = n; p-- > 0;) {
        unsigned b = std::max(1u, bitWidth(s.layout.leafCount(p)));
        keys.shift[p] = total;
        keys.mask[p] = b >= 64 ? ~0ull : ((1ull << b) - 1);
        total += b;
    }
    keys.packed = total <= 64;

    KeyMaker maker(s, keys);
    std::vector<int32_t> pos(n);
    if (keys.packed) {
        // The table keeps its cells in index order, the first dimension most
        // significant: with every dimension in the lists in table order and
        // categories in index order, that is the walk's order already.
        bool indexOrder = n == static_cast<std::size_t>(table.NDimensions());
        for (std::size_t p = 0; p < n && indexOrder; ++p)
            indexOrder = s.dimensionOrder[p] == static_cast<int16_t>(p) && s.layout.inIndexOrder(p);
        if (indexOrder) {
            keys.direct = true;
            keys.count = table.NCells();  // at most; cells without a category are left out
            return;
        }
        // Else first only see whether the table's order is the walk's,
        // counting the cells shown on the way.
        bool sorted = true;
        uint64_t last = 0, k = 0;
        for (OmPivotTable::Iterator it = table.FirstCell(); it.Cell(); ++it) {
            if (!maker.packedKey(it.Key(), pos.data(), k)) continue;
            if (keys.count > 0 && k < last) {
                sorted = false;
                break;
            }
            last = k;
            ++keys.count;
        }
        if (sorted) {
            keys.direct = true;
            return;
        }
        keys.entries.reserve(table.NCells());
        keys.formatShift = total <= 32 ? 32 : 0;
        PlainNumbers probe;
        for (OmPivotTable::Iterator it = table.FirstCell(); it.Cell(); ++it) {
            if (!maker.packedKey(it.Key(), pos.data(), k)) continue;
            const OmCellText* cell = it.Cell();
            CellKeys::Entry e{k << keys.formatShift, {cell}};
            if (keys.formatShift) {
                cell->Accept(probe);
                if (probe.plain) {
                    e.word |= probe.format;
                    e.value = probe.value;
                }
            }
            keys.entries.push_back(e);
        }
        keys.count = keys.entries.size();
        radixSort(keys.entries, keys.formatShift, total);
        return;
    }

    keys.entries.reserve(table.NCells());
    for (OmPivotTable::Iterator it = table.FirstCell(); it.Cell(); ++it) {
        if (!maker.positions(it.Key(), pos.data())) continue;
        keys.entries.push_back({keys.entries.size(), {it.Cell()}});
        keys.flat.insert(keys.flat.end(), pos.begin(), pos.end());
    }
    keys.count = keys.entries.size();
    auto& e = keys.entries;
    const int32_t* f = keys.flat.data();
    auto less = [f, n](const CellKeys::Entry& a, const CellKeys::Entry& b) {
        return std::lexicographical_compare(f + a.word * n, f + a.word * n + n, f + b.word * n,
                                            f + b.word * n + n);
    };
    if (!std::is_sorted(e.begin(), e.end(), less)) std::sort(e.begin(), e.end(), less);
}

// The groups above a leaf, outermost first.
void groupChain(const OmDimensionNode* leaf, int32_t depth, std::vector<const OmDimensionNode*>& chain) {
    chain.resize(static_cast<std::size_t>(depth));
    const OmDimensionNode* n = leaf;
    for (int32_t g = depth; g-- > 0;) {
        n = n->Parent();
        chain[static_cast<std::size_t>(g)] = n;
    }
}

}  // namespace

ViZStyle& GeneratorState::newStyle(const ChartString& id) {
    ViZStyle& s = visualization->addStyle();
    s.setId(id);
    return s;
}

// ------------------------------------------------------------------ the walk

namespace {
struct Walker {
    GeneratorState& s;
    const CellKeys& keys;
    std::vector<int32_t> current;
    std::vector<const OmDimensionNode*> oldChain, newChain;
    std::vector<const OmDimensionNode* const*> leaves;  // per order position, by category position
    std::vector<const int32_t*> depths;
    cellExportRecord plain;  // a plain number's record but for its value and format

    // Labels show their numbers' texts; data cells keep their numbers as
    // values (printing each would cost more than the rest of the cell), so
    // the visitor prints texts only while a label is read.
    struct LabelTexts {
        viewerExportCell& v;
        explicit LabelTexts(viewerExportCell& visitor) : v(visitor) { v.setNumberTexts(true); }
        ~LabelTexts() { v.setNumberTexts(false); }
    };

    void makeRecord(std::size_t p) {
        const OmDimension* dim = s.table->Dimension(s.dimensionOrder[p]);
        {
            LabelTexts texts(*s.cellVisitor);
            dim->Label().Accept(*s.cellVisitor);
        }
        DimensionRecord d;
        d.orderPosition = p;
        d.labelFootnotes = s.cellRecord.footnotes;
        d.kind = p < s.layerCount ? 1 : p < s.layerCount + s.rowCount ? 2 : 3;
        d.lastCategoryShown = dim->IsLastCategoryShown() ? 1 : 0;
        d.labelHidden = dim->IsLabelHidden() ? 1 : 0;
        d.categoriesHidden = dim->IsCategoriesHidden() ? 1 : 0;
        d.titleVariable = s.variables.titleVariable(p);
        d.label = withLineFeeds(dim->Label().AsString());
        s.variables.setDimensionLabel(s.cellRecord, p, d.label);
        s.dimensionLabelFormat(d, s.cellRecord);
        d.labelRecords.resize(s.layout.leafCount(p));
        s.dimensions.push_back(std::move(d));
    }

    const cellExportRecord* labelRecord(DimensionRecord& d, int32_t pos, const OmDimensionNode& leaf) {
        std::unique_ptr<cellExportRecord>& r = d.labelRecords[static_cast<std::size_t>(pos)];
        if (!r) {
            LabelTexts texts(*s.cellVisitor);
            leaf.Label().Accept(*s.cellVisitor);
            r.reset(new cellExportRecord(std::move(s.cellRecord)));
            s.cellRecord.reset();
        }
        return r.get();
    }

    void enter(std::size_t p, int32_t pos, bool sibling) {
        while (s.dimensions.size() <= p) makeRecord(s.dimensions.size());
        DimensionRecord& d = s.dimensions[p];
        const OmDimensionNode* leaf = leaves[p][pos];
        int32_t depth = depths[p][pos];
        s.coordinates[static_cast<std::size_t>(s.dimensionOrder[p])] = leaf->Key();
        if (depth > 0 || d.groupDepth > 0) {
            groupChain(leaf, depth, newChain);
            std::size_t common = 0;
            if (sibling) {
                int32_t old = current[p];
                groupChain(leaves[p][old], depths[p][old], oldChain);
                while (common < oldChain.size() && common < newChain.size() &&
                       oldChain[common] == newChain[common])
                    ++common;
            }
            // Groups the walk passes on its way to this category, outermost first.
            if (common < newChain.size()) {
                LabelTexts texts(*s.cellVisitor);
                for (std::size_t g = common; g < newChain.size(); ++g) s.passGroup(d, p, *newChain[g], g);
            }
        }
        d.groupDepth = static_cast<uint64_t>(depth);
        d.categoryRecord = labelRecord(d, pos, *leaf);
        d.position = static_cast<uint32_t>(pos);
    }

    void writeCell(const OmCellText& cell) {
        cell.Accept(*s.cellVisitor);
        writeRow(s.cellRecord);
    }

    // What the visitor makes of a plain number.
    void writePlain(double value, uint32_t format) {
        plain.value = value;
        plain.format = format;
        writeRow(plain);
    }

    void writeRow(const cellExportRecord& r) {
        ++s.cellCount;
        s.variables.setCellValue(r);
        if (r.bold || !r.textColor.empty() || !r.backgroundColor.empty()) s.recordCellLook(r);
        for (std::size_t p = 0; p < s.dimensions.size(); ++p) {
            DimensionRecord& d = s.dimensions[p];
            s.variables.setCategory(*d.categoryRecord, p, static_cast<int32_t>(d.position));
            if (!d.groupLevels.empty()) s.writeRowGroups(d, p);
        }
        s.variables.nextRow();
    }

    void step(const CellKeys::Entry& e) {
        const std::size_t n = keys.n;
        std::size_t p0 = 0;
        while (p0 < n && keys.at(e, p0) == current[p0]) ++p0;
        if (p0 == n) return;  // the same categories twice: one row
        for (std::size_t p = p0; p < n; ++p) {
            int32_t pos = keys.at(e, p);
            enter(p, pos, p == p0 && current[p] >= 0);
            current[p] = pos;
        }
        if (uint32_t format = keys.format(e))
            writePlain(e.value, format);
        else
            writeCell(*e.cell);
    }

    void run() {
        const std::size_t n = keys.n;
        current.assign(n, -1);
        for (std::size_t p = 0; p < n; ++p) {
            leaves.push_back(s.layout.leafArray(p));
            depths.push_back(s.layout.depthArray(p));
        }
        s.cellVisitor->setNumberTexts(false);
        struct TextsBack {
            viewerExportCell& v;
            ~TextsBack() { v.setNumberTexts(true); }
        } textsBack{*s.cellVisitor};
        if (keys.direct) {
            KeyMaker maker(s, keys);
            std::vector<int32_t> pos(n);
            CellKeys::Entry e{0, {nullptr}};
            for (OmPivotTable::Iterator it = s.table->FirstCell(); (e.cell = it.Cell()) != nullptr; ++it)
                if (maker.packedKey(it.Key(), pos.data(), e.word)) step(e);
            return;
        }
        const std::size_t count = keys.entries.size();
        for (std::size_t i = 0; i < count; ++i) {
            // Walk order is not storage order: fetch a cell that is still to
            // be read a little ahead.
            if (i + 16 < count && !keys.format(keys.entries[i + 16]))
                __builtin_prefetch(keys.entries[i + 16].cell);
            step(keys.entries[i]);
        }
    }
};
}  // namespace

bool GeneratorState::walk() {
    CellKeys keys;
    collectCells(*this, keys);
    if (keys.count == 0) return false;
    // The row count is known now: room for exactly that many.
    variables.reserveRows(static_cast<uint32_t>(std::min<std::size_t>(keys.count, UINT32_MAX)));
    Walker w{*this, keys, {}, {}, {}, {}, {}, {}};
    try {
        w.run();
    } catch (...) {
        // The rows written so far stay, as they would have without the
        // batching; the error is the caller's.
        try {
            variables.flush();
        } catch (...) {
        }
        throw;
    }
    variables.flush();
    if (cellCount == 0) return false;  // every cell lay outside the categories
    // Nothing below reads the keys again; give their memory back before assembling.
    CellKeys().entries.swap(keys.entries);
    assemble();
    return true;
}

void GeneratorState::messageTable() {
    cellExportRecord r;
    r.text.assignUTF8(*message);
    r.isNumeric = 0;
    r.format = 0x10028;  // string type
    const std::size_t n = dimensionOrder.size();
    for (std::size_t i = 0; i < n; ++i) {
        variables.setDimensionLabel(r, 0, ChartString(u"Error"));
        variables.setCategory(r, i, static_cast<int32_t>(i));
    }
    ++cellCount;
    variables.setCellValue(r);
    variables.flush();
}

// ------------------------------------------------------------ construction

viewerTableGenerator::viewerTableGenerator(OmPivotTable& table, VarDataProcessor& dataProcessor,
                                           bool alphabeticMarkers, bool superscriptMarkers,
                                           bool layerController, std::string* message)
    : d_(new GeneratorState) {
    std::unique_ptr<GeneratorState> guard(d_);  // steps 1 to 20 may throw to the caller
    GeneratorState& s = *d_;

    // Step 1.
    s.table = &table;
    s.dataProcessor = &dataProcessor;
    std::vector<int> sizes = table.SizeVector();
    s.coordinates.assign(sizes.begin(), sizes.end());
    // Step 2.
    s.footnoterFlag = alphabeticMarkers;
    s.superscriptMarkers = superscriptMarkers;
    s.widthsSet = 0;
    s.layerController = layerController;
    s.message = message;
    // Step 3.
    s.document.reset(new ViZDocument);
    s.visualization = &s.document->GetVisualization();
    s.visualization->setVersion(2.8);
    // Steps 4 to 8.
    uint64_t numRows = productOf(sizes);
    {
        ChartString rows;
        rows.assignUTF8(std::to_string(numRows));
        s.visualization->addExtension().setAttribute(ChartString(u"numRows"), rows);
    }
    s.visualization->setCreator(ChartString(u"28000000"));
    {
        std::time_t now = static_cast<std::time_t>(SCLOCK());
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        s.visualization->setDate(ChartString::ascii(buf));
    }
    s.visualization->setName(fromBackend(table.GetTableTitle().AsString()));
    // Step 9.
    s.graph = &s.visualization->addGraph(ViZUni::_graph);
    s.graph->addLocation(5, 1);
    s.widthLocation = &s.graph->addLocation(4, 1);
    s.graph->addLocation(0, 0).setValue(ChartString(u"3px"));
    s.graph->addCoordinates(ViZUni::_coordinates);
    // Steps 10 and 11.
    s.footnoter.reset(new OmFootnoter(table.Footnotes(), alphabeticMarkers));
    s.cellVisitor.reset(new viewerExportCell(s.visualization, &table, &s.cellRecord, s.footnoter.get()));
    // Steps 12 and 13: layers, rows, columns, each list read from its end.
    // Entries naming no dimension, or one named before, are left out.
    {
        std::vector<uint8_t> used(static_cast<std::size_t>(std::max(0, table.NDimensions())), 0);
        const OmDimensionList* lists[3] = {&table.Layers(), &table.Rows(), &table.Columns()};
        uint64_t* counts[3] = {&s.layerCount, &s.rowCount, &s.columnCount};
        for (int k = 0; k < 3; ++k)
            for (auto it = lists[k]->rbegin(); it != lists[k]->rend(); ++it) {
                int16_t dnum = *it;
                if (dnum < 0 || dnum >= table.NDimensions() || used[static_cast<std::size_t>(dnum)]) {
                    ChartBase::printDebugInfo("viewerTableGenerator: dimension list entry " +
                                              std::to_string(dnum) + " is no dimension or a repeated one");
                    continue;
                }
                used[static_cast<std::size_t>(dnum)] = 1;
                s.dimensionOrder.push_back(dnum);
                ++*counts[k];
            }
    }
    // Step 14.
    s.variables.initialise(&dataProcessor, s.visualization, s.dimensionOrder.size(), numRows);
    // Step 15.
    s.interval = &s.graph->addInterval(ViZUni::_interval);
    {
        ChartString id(ViZUni::_interval);
        id.append(ViZUni::_style);
        ViZStyle& st = s.newStyle(id);
        st.setColor2(ViZStyle::_transparent);
        s.interval->setStyle(st);
    }
    s.labeling = &s.interval->addLabeling();
    s.labeling->setId(ViZUni::_labeling);
    s.labeling->setVariable(*s.variables.cellVariable());
    // Step 16: rows are reserved once the walk has counted them.
    // Step 17.
    s.layout.build(table);
    // Steps 18 to 20.
    s.baseStyles();
    s.columnWidths();
    s.widthLocation->setMin(ChartString(u"100pt"));
    s.graph->setCellStyle(*s.cellStyle);

    // Step 21: from here a failure leaves the description as far as it got,
    // except running out of memory, which the caller answers with a smaller table.
    try {
        if (message) {
            s.messageTable();
            s.assemble();
        } else if (!table.FirstCell().Cell()) {
            s.assemble();
        } else {
            double start = SCLOCK();
            if (s.walk()) {
                std::ostringstream elapsed;
                elapsed << (SCLOCK() - start);
                ChartString type;
                type.assignUTF8(elapsed.str());
                s.visualization->setType(type);
            } else {
                s.assemble();
            }
        }
    } catch (const KovaGoToCaller&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        ChartBase::printDebugInfo(std::string("viewerTableGenerator: table left incomplete: ") + e.what());
    } catch (...) {
        ChartBase::printDebugInfo("viewerTableGenerator: table left incomplete");
    }
    s.groupNodes.clear();
    guard.release();
}

viewerTableGenerator::~viewerTableGenerator() {
    delete d_;
}

long long viewerTableGenerator::getXMLAsString(std::string& xml, long long& vdpId) const {
    xml = d_->document->AsUTF8();
    vdpId = d_->vdpId;
    return d_->tableId;
}

void viewerTableGenerator::setLanguage(const wchar_t* language) {
    d_->visualization->setLang(language);
}
void viewerTableGenerator::setTableId(int64_t id) {
    d_->tableId = id;
}
void viewerTableGenerator::setVdpId(int64_t id) {
    d_->vdpId = id;
}
int64_t viewerTableGenerator::getTableId() const {
    return d_->tableId;
}
int64_t viewerTableGenerator::getVdpId() const {
    return d_->vdpId;
}
uint64_t viewerTableGenerator::getNumCells() const {
    return d_->cellCount;
}
const ViZDocument& viewerTableGenerator::document() const {
    return *d_->document;
}
