// Reading the table stream back into a host table. Every count is checked
// against the bytes left before anything is read or reserved for it, and
// nesting is capped, so a hostile stream costs time and memory in proportion
// to its length.
#include "OmPivotTable.h"
#include "TableStream.h"
#include "stream/CellCodec.h"

namespace vx {

using stream::Input;
using stream::kPresent;

namespace {

// The fewest bytes the smallest item of each kind takes, for count checks.
constexpr std::size_t kMinCellRecord = 10;  // composite: code, marker, text count, argument count
// Besides its label record, a category takes its two bytes and flag (3), its number and key (8)
// and its child count (4), which makes 15 bytes.
constexpr std::size_t kMinCategory = kMinCellRecord + 15;
// Besides its label record, a dimension takes its flag and axis code (2), node number (4), two
// node bytes and a node flag (3), node key (4) and category count (4), which makes 17 bytes.
constexpr std::size_t kMinDimension = kMinCellRecord + 17;
// Besides its text record, a footnote takes at least a marker byte for an absent marker cell and
// its 4-byte value.
constexpr std::size_t kMinFootnote = kMinCellRecord + 5;

// shape() must run first, because it sets the byte order, version, dimension sizes and cell count
// that next() and each per-record codec depend on. After that, next() yields cells in stream order
// until left_ reaches zero.
class TableReader {
  public:
    // Bytes are read unswapped until shape() inspects the byte-order word.
    TableReader(const void* data, std::size_t size) : in_(data, size, false) {}

    // Any StreamError thrown along the way leaves this call unfinished and reaches the caller;
    // here that caller is guarded().
    std::unique_ptr<OmPivotTable> read() {
        std::unique_ptr<OmPivotTable> t = shape();
        if (left_ > 0) t->ReserveCells(left_);  // the count was checked against the bytes left
        std::vector<int> idx;
        // c is moved into the table on each pass and refilled by the next call to next().
        std::unique_ptr<OmCellText> c;
        while (next(idx, c)) t->Cell(idx, std::move(c));
        return t;
    }

    // Everything before the cells: the table without them. The cells follow
    // through next().
    std::unique_ptr<OmPivotTable> shape() {
        // A word that reads as 1 keeps the native order. Any other value, and not only a
        // byte-swapped 1, makes every later read swap.
        if (in_.u16("byte-order word") != 1) in_.setSwap(true);
        version_ = in_.u32("version");
        // A later version may lay out what follows differently: reading it as
        // a known one would give a wrong table, not a refusal.
        if (version_ < 1 || version_ > kTableStreamVersion)
            in_.fail("table stream version " + std::to_string(version_) +
                     " is not one this reader knows (1 to " + std::to_string(kTableStreamVersion) + ")");
        // These header fields come before the label and template records that the table is built
        // from, so they are held in locals and applied after the footnotes.
        const bool show = in_.u8("show") != 0;
        const bool markers = in_.u8("has markers") != 0;
        const bool rotateRows = in_.u8("rotate row labels") != 0;
        const bool rotateColumns = in_.u8("rotate column labels") != 0;
        const bool splits = in_.u8("has splits") != 0;
        const uint32_t option = in_.u32("option number");
        const uint32_t minCol = in_.u32("minimum column width");
        const uint32_t maxCol = in_.u32("maximum column width");
        const uint32_t minRow = in_.u32("minimum row width");
        const uint32_t maxRow = in_.u32("maximum row width");
        const uint64_t tableId = in_.u64("table id");
        std::unique_ptr<OmCellText> label = cell();
        std::unique_ptr<OmCellText> templ = cell();
        // templ keeps ownership of the template record and is destroyed when shape() returns.
        auto t = std::make_unique<OmPivotTable>(*label, templ.get(), splits);

        // Any marker byte other than kPresent means there is no title, not only kAbsent;
        // optionalCell() treats markers the same way.
        if (in_.u8("title marker") == kPresent) t->SetTableTitle(*cell());
        if (std::unique_ptr<OmCellText> c = optionalCell()) t->CornerText(c.get());
        if (std::unique_ptr<OmCellText> c = optionalCell()) t->Caption(c.get());
        // At least kMinFootnote bytes per footnote must remain, so a count the stream cannot hold
        // fails before the loop starts.
        const uint32_t nf = in_.count("footnote count", kMinFootnote);
        for (uint32_t i = 0; i < nf; ++i) {
            std::unique_ptr<OmCellText> text = cell();
            std::unique_ptr<OmCellText> marker = optionalCell();
            const int32_t value = static_cast<int32_t>(in_.u32("footnote value"));
            // The table receives clones; text and marker are released at the end of each pass.
            t->Footnote(OmFootnote(text->Clone(), marker ? marker->Clone() : nullptr, value), true);
        }

        t->Show(show);
        if (markers) t->setHasMarkers();
        t->setBackendOwns(false);
        t->setFastTable(true);
        t->RotateRowLabels(rotateRows);
        t->RotateColumnLabels(rotateColumns);
        t->OptionNumber(option);
        t->MinColumnWidth(static_cast<int32_t>(minCol));
        t->MaxColumnWidth(static_cast<int32_t>(maxCol));
        t->MinRowWidth(static_cast<int32_t>(minRow));
        t->MaxRowWidth(static_cast<int32_t>(maxRow));
        t->TableId(static_cast<int64_t>(tableId));

        // Eight area entries follow, each carrying its own area code, so the stream decides which
        // area each entry sets, not the loop index.
        for (int i = 0; i < 8; ++i) areaFormat(*t);
        std::string s;
        // The comma operator reads the string and then tests it; an empty string leaves the
        // table's setting untouched.
        if (in_.str("border info", s), !s.empty()) t->setBorderInfo(s);
        if (in_.str("table look info", s), !s.empty()) t->setTableLookInfo(s);
        if (in_.str("table properties info", s), !s.empty()) t->setTablePropertiesInfo(s);
        t->setTableCustomWidths(u32List("custom widths"));
        const std::string locale = in_.str("table locale");
        if (!locale.empty()) t->setTableLocale(locale);
        t->setLayerLoc(static_cast<int32_t>(in_.u32("layer location")));

        // The locale is passed in because streams without extension blocks keep it only in the
        // field read above.
        backendSettings(*t, locale);

        // Helpers are registered only once the corner text, caption and footnotes are in the
        // table, and they point at what the table holds rather than at the locals freed above.
        if (OmCellText* c = t->CornerText()) t->setHelper(c);
        if (OmCellText* c = t->Caption()) t->setHelper(c);
        for (OmFootnote& f : t->Footnotes())
            if (f.Text()) t->setHelper(f.Text());

        // Dimensions must come before the axis lists, which overwrite the entries that
        // dimensions() inserted. Both must come before the cell count, whose checks need sizes_.
        dimensions(*t);
        axisLists(*t);
        // Each cell needs its 8-byte index plus a minimal record, 18 bytes in all. For example, a
        // count of 3 passes with 54 bytes left, since 54 / 18 = 3, but fails with 53.
        left_ = in_.count("cell count", 8 + kMinCellRecord);
        // If a dimension has size zero and there are cells to read, next() would take a remainder
        // by zero. With no cells, such a table is still accepted.
        if (left_ > 0)
            for (int s : sizes_)
                if (s == 0) in_.fail("cells in a table with an empty dimension");
        return t;
    }

    // The next cell record: its index (category per dimension) and the cell;
    // false after the last. `record` (when given) gets where the cell record
    // itself begins, after its index.
    bool next(std::vector<int>& idx, std::unique_ptr<OmCellText>& c, std::size_t* record = nullptr) {
        // left_ is decremented before reading, so a record that throws still counts as consumed.
        if (left_ == 0) return false;
        --left_;
        idx.resize(sizes_.size());
        const std::size_t at = in_.pos();
        // The linear index is split mixed-radix, with the last dimension varying fastest. With
        // sizes {2, 3}, 4 gives idx[1] = 4 % 3 = 1 and leaves 1, then idx[0] = 1 % 2 = 1 and
        // leaves 0, so the index is (1, 1). A value of 6 leaves 1 after both steps and is refused.
        uint64_t linear = in_.u64("cell index");
        for (std::size_t d = sizes_.size(); d-- > 0;) {
            const uint32_t s = static_cast<uint32_t>(sizes_[d]);
            if (linear <= UINT32_MAX) {  // 32-bit division is much the cheaper
                const uint32_t l = static_cast<uint32_t>(linear);
                idx[d] = static_cast<int>(l % s);
                linear = l / s;
            } else {
                idx[d] = static_cast<int>(linear % s);
                linear /= s;
            }
        }
        if (linear != 0) in_.fail("cell index at byte " + std::to_string(at) + " lies outside the table");
        // The offset after the index is where cellAt() can later start a standalone read of the
        // same record.
        if (record) *record = in_.pos();
        c = cell();
        return true;
    }

    uint32_t cellsLeft() const { return left_; }
    uint32_t version() const { return version_; }
    bool swapped() const { return in_.swapped(); }
    const std::vector<int>& sizes() const { return sizes_; }

  private:
    std::unique_ptr<OmCellText> cell() {
        // A fresh codec per record: no header field carries over.
        stream::CellCodec codec(in_, version_);
        return codec.readCell();
    }
    // Consumes exactly one marker byte when the cell is absent.
    std::unique_ptr<OmCellText> optionalCell() {
        if (in_.u8("cell marker") != kPresent) return nullptr;
        return cell();
    }
    // Each entry takes 4 bytes, so the count is checked against that before anything is reserved.
    std::vector<uint32_t> u32List(const char* what) {
        const uint32_t n = in_.count(what, 4);
        std::vector<uint32_t> v;
        v.reserve(n);
        for (uint32_t i = 0; i < n; ++i) v.push_back(in_.u32(what));
        return v;
    }

    // The area code and marker are always read. A marker other than kPresent still sets that
    // area's slot, to null.
    void areaFormat(OmPivotTable& t) {
        const int area = in_.u8("format area code");
        if (in_.u8("format area marker") != kPresent) {
            t.setAreaFormat(area, nullptr);
            return;
        }
        auto f = std::make_unique<FormatArea>(area);
        std::string s;
        // The lambda reuses s for every text field; an empty text leaves the FormatArea's own
        // value.
        auto text = [&](const char* what, void (FormatArea::*set)(const std::string&)) {
            in_.str(what, s);
            if (!s.empty()) (f.get()->*set)(s);
        };
        text("area font name", &FormatArea::setFontName);
        f->setFontSize(in_.f32("area font size"));
        f->setFontStyle(in_.u32("area font style"));
        f->setUnderline(in_.u8("area underline"));
        f->setHorizontalAlignment(in_.u32("area horizontal alignment"));
        f->setVerticalAlignment(in_.u32("area vertical alignment"));
        text("area text colour", &FormatArea::setTextColor);
        text("area background colour", &FormatArea::setBackgroundColor);
        f->setUseAlternateRowColors(in_.u8("area alternate row colours"));
        text("area alternate text colour", &FormatArea::setAlternateTextColor);
        text("area alternate background colour", &FormatArea::setAlternateBackgroundColor);
        // The four margins share one label, so a truncation message does not say which one was
        // cut; they are read left, right, top, bottom.
        f->setLeftMargin(in_.u32("area margin"));
        f->setRightMargin(in_.u32("area margin"));
        f->setTopMargin(in_.u32("area margin"));
        f->setBottomMargin(in_.u32("area margin"));
        t.setAreaFormat(area, std::move(f));
    }

    // out stays empty unless the marker is kPresent. Otherwise four flag bytes, three strings and
    // a one-byte size follow, in that order.
    void style(std::optional<OmCellStyle>& out) {
        if (in_.u8("cell properties style marker") != kPresent) return;
        OmCellStyle& s = out.emplace();
        s.bold = in_.u8("cell properties style") != 0;
        s.italic = in_.u8("cell properties style") != 0;
        s.underline = in_.u8("cell properties style") != 0;
        s.visible = in_.u8("cell properties style") != 0;
        in_.str("cell properties text colour", s.textColor);
        in_.str("cell properties background colour", s.backgroundColor);
        in_.str("cell properties font family", s.fontFamily);
        s.size = in_.u8("cell properties font size");
    }

    // After a present marker come two u32 alignments, a double offset, and four u16 margins in
    // top, bottom, left, right order.
    void alignment(std::optional<OmCellAlignment>& out) {
        if (in_.u8("cell properties alignment marker") != kPresent) return;
        OmCellAlignment& a = out.emplace();
        a.horizontal = static_cast<CellAlignment>(in_.u32("cell properties alignment"));
        a.vertical = static_cast<CellAlignment>(in_.u32("cell properties alignment"));
        a.decimalOffset = in_.f64("cell properties decimal offset");
        a.topMargin = in_.u16("cell properties margin");
        a.bottomMargin = in_.u16("cell properties margin");
        a.leftMargin = in_.u16("cell properties margin");
        a.rightMargin = in_.u16("cell properties margin");
    }

    // The leading fields are read in every case so that later reads stay aligned. They reach the
    // settings only when extension block 1 has length zero; otherwise bs takes the settings text
    // at the end.
    void backendSettings(OmPivotTable& t, const std::string& locale) {
        BackendSettings bs;
        const bool grouping = in_.u8("digit grouping") != 0;
        const bool leadingZero = in_.u8("leading zero") != 0;
        const bool unicode = in_.u8("unicode") != 0;
        const int32_t epoch = static_cast<int32_t>(in_.u32("epoch begin year"));
        const char point = static_cast<char>(in_.u8("decimal point"));
        const char separator = static_cast<char>(in_.u8("separator"));
        const uint32_t nc = in_.count("custom currency count", 4);
        std::vector<std::string> currencies;
        currencies.reserve(nc);
        for (uint32_t i = 0; i < nc; ++i) currencies.push_back(in_.str("custom currency"));

        // Block lengths 1 to 4 are tested only for zero. Block 5 alone is skipped by its stated
        // length.
        if (in_.u32("extension block 1 length") == 0) {
            // Streams without extensions carry the settings as fields.
            bs.setLocale(locale);
            bs.setCustomCurrencies(currencies);
            bs.setDigitGrouping(grouping);
            bs.setLeadingZero(leadingZero);
            bs.setUnicode(unicode);
            bs.setEpochBeginYear(epoch);
            bs.setDecimalPoint(point);
            bs.setSeparator(separator);
            t.setBackendSettings(bs);
            // On this path no settings text follows in the stream.
            return;
        }
        // A zero block 2 length goes straight to the settings text, so blocks 3 to 5 are not read.
        if (in_.u32("extension block 2 length") != 0) {
            t.setLabelsOnly(in_.u8("labels only") != 0);
            t.setAuxiliaryFlag(in_.u8("auxiliary flag") != 10);
            t.RemovedFootnotes(in_.u8("removed footnotes") == 1);
            t.setLang(static_cast<int8_t>(in_.u8("language")));
            t.setVariableMode(static_cast<int8_t>(in_.u8("variable mode")));
            t.setValueMode(static_cast<int8_t>(in_.u8("value mode")));
            const uint32_t start = in_.u32("start colour");
            const uint32_t end = in_.u32("end colour");
            // Both colours must be nonzero to be set; if either is zero, neither is set.
            if (start != 0 && end != 0) {
                t.setStartColor(start);
                t.setEndColor(end);
            }
            in_.skip(18, "reserved bytes");
            t.showCaption(in_.u8("show caption") != 0);
            // Block 4 lies inside block 3: an empty block 3 has none.
            if (in_.u32("extension block 3 length") != 0) {
                t.setTableCustomHeights(u32List("custom heights"));
                // Each entry is an 8-byte key and a 2-byte style, hence the 10.
                const uint32_t ne = in_.count("empty cell style count", 10);
                for (uint32_t i = 0; i < ne; ++i) {
                    const uint64_t key = in_.u64("empty cell style key");
                    t.emptyCellStyles()[key] = in_.u16("empty cell style");
                }
                // An entry takes at least its two marker bytes, when both style and alignment are
                // absent.
                const uint32_t np = in_.count("cell properties count", 2);
                for (uint32_t i = 0; i < np; ++i) {
                    OmCellProperties p;
                    style(p.style);
                    alignment(p.alignment);
                    t.cellStyles().push_back(std::move(p));
                }
                // Version 2 streams have no block 4 length word. The && keeps that word unread for
                // them, so the version test must stay first.
                if (version_ != 2 && in_.u32("extension block 4 length") != 0) {
                    t.addMiscProperty(in_.str("misc properties"));
                    in_.skip(in_.u32("extension block 5 length"), "extension block 5");
                }
            }
        }
        // This text is read whenever block 1 is not empty, whatever blocks 2 to 5 held.
        const std::string text = in_.str("backend settings text");
        // A text this host cannot parse leaves the defaults, as an empty one does.
        if (!text.empty()) bs.setSettings(text);
        t.setBackendSettings(bs);
    }

    // Categories are read depth-first: each category's children follow it directly. Depth starts
    // at 1 from dimensions() and grows by one per level, so recursion stops at kMaxStreamNesting
    // levels.
    void categories(OmDimension& dim, OmDimensionNode* parent, uint32_t count, int depth) {
        if (depth > kMaxStreamNesting)
            in_.fail("categories nested deeper than " + std::to_string(kMaxStreamNesting) +
                     " levels at byte " + std::to_string(in_.pos()));
        for (uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<OmCellText> label = cell();
            const uint8_t byteA = in_.u8("category byte A");
            const uint8_t byteB = in_.u8("category byte B");
            const uint8_t flag = in_.u8("category flag");
            const uint32_t number = in_.u32("category number");
            const int32_t key = static_cast<int32_t>(in_.u32("category key"));
            OmDimensionNode* node = dim.AddNewChild(parent, std::move(label), key, flag);
            node->SetNumber(number);
            node->SetByteA(byteA);
            node->SetByteB(byteB);
            categories(dim, node, in_.count("category child count", kMinCategory), depth + 1);
        }
    }

    void dimensions(OmPivotTable& t) {
        // The count is checked against the bytes left first, then against kMaxStreamDimensions.
        const uint32_t n = in_.count("dimension count", kMinDimension);
        if (n > kMaxStreamDimensions)
            in_.fail("a table of " + std::to_string(n) + " dimensions (at most " +
                     std::to_string(kMaxStreamDimensions) + " are read)");
        for (uint32_t i = 0; i < n; ++i) {
            std::unique_ptr<OmCellText> label = cell();
            OmDimension& dim = t.AddDimension(*label);
            dim.SetFlag(in_.u8("dimension flag"));
            const uint8_t axis = in_.u8("axis code");
            // Axis code 1 means columns, 2 means layers, and any other value means rows.
            OmDimensionList& list = axis == 1 ? t.Columns() : axis == 2 ? t.Layers() : t.Rows();
            // Inserting at the front leaves each list in reverse stream order. For example,
            // dimensions 0 and 1 both on rows give {1, 0} until axisLists() overwrites it.
            list.insert(list.begin(), static_cast<int16_t>(i));
            OmDimensionNode& root = dim.Root();
            root.SetNumber(in_.u32("dimension node number"));
            root.SetByteA(in_.u8("dimension byte A"));
            root.SetByteB(in_.u8("dimension byte B"));
            root.SetFlag(in_.u8("dimension node flag"));
            root.SetKey(static_cast<int32_t>(in_.u32("dimension node key")));
            categories(dim, nullptr, in_.count("category count", kMinCategory), 1);
        }
        // sizes_ is taken only after every dimension and category exists, and next() decodes
        // indices with it.
        sizes_ = t.SizeVector();
    }

    void axisLists(OmPivotTable& t) {
        // A minBytes of 0 skips the per-count check. The three counts are checked together below,
        // summed in 64 bits so the sum cannot wrap.
        const uint32_t nl = in_.count("layer count", 0);
        const uint32_t nr = in_.count("row count", 0);
        const uint32_t nc = in_.count("column count", 0);
        if (uint64_t(nl) + nr + nc > in_.remaining() / 4)
            in_.fail("axis lists of " + std::to_string(uint64_t(nl) + nr + nc) +
                     " entries exceed the bytes left");
        for (auto [list, count] :
             {std::pair<OmDimensionList*, uint32_t>{&t.Layers(), nl}, {&t.Rows(), nr}, {&t.Columns(), nc}}) {
            for (uint32_t i = 0; i < count; ++i) {
                // Entries take 4 bytes each in the stream but are kept as int16_t. They overwrite
                // the list from the front and are appended past its end; any entries beyond count
                // stay as they were.
                const int16_t v = static_cast<int16_t>(in_.u32("axis list entry"));
                if (i < list->size())
                    (*list)[i] = v;
                else
                    list->push_back(v);
            }
        }
    }

    Input in_;
    // This default holds until shape() reads the version, and cellAt() relies on shape() having
    // set it.
    uint32_t version_ = kTableStreamVersion;
    std::vector<int> sizes_;
    uint32_t left_ = 0;  // cell records not yet read
};

// A stream too short to hold a table, with the reason.
bool tooShort(const void* data, std::size_t size, std::string* error) {
    // Null data counts as too short whatever size says, and the message gives size as passed in.
    if (data && size >= kMinTableStreamSize) return false;
    if (error) *error = "stream of " + std::to_string(size) + " bytes is shorter than a table stream";
    return true;
}

// Runs one step of reading: false with the reason when the stream is bad or
// memory runs out, else true with *error cleared.
template <class Step>
bool guarded(std::string* error, Step&& step) {
    // Only StreamError and bad_alloc are turned into a reason; any other exception passes through
    // guarded().
    try {
        step();
        // Success clears *error, so callers can test it for emptiness, as fuzzTableStream() does.
        if (error) error->clear();
        return true;
    } catch (const stream::StreamError& e) {
        if (error) *error = e.reason;
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory reading the table stream";
    }
    return false;
}

}  // namespace

std::unique_ptr<OmPivotTable> readTableStream(const void* data, std::size_t size, std::string* error) {
    std::unique_ptr<OmPivotTable> t;
    // tooShort runs first so that no reader is built over null or undersized data. *error holds
    // the reason from whichever step failed.
    if (tooShort(data, size, error) || !guarded(error, [&] { t = TableReader(data, size).read(); }))
        return nullptr;
    return t;
}

struct TableStreamCells::Impl {
    Impl(const void* data, std::size_t size) : reader(data, size) {}
    // The reader persists between calls, so shape(), next() and cellAt() share its position,
    // version and byte order.
    TableReader reader;
};

// data_ and size_ are kept beside the reader so that cellAt() can start reads at any record
// offset.
TableStreamCells::TableStreamCells(const void* data, std::size_t size)
    : impl_(new Impl(data, size)), data_(static_cast<const unsigned char*>(data)), size_(size) {}

TableStreamCells::~TableStreamCells() = default;

std::unique_ptr<OmPivotTable> TableStreamCells::shape(std::string* error) {
    std::unique_ptr<OmPivotTable> t;
    if (tooShort(data_, size_, error) || !guarded(error, [&] { t = impl_->reader.shape(); })) {
        // failed_ makes every later next() return false without reading.
        failed_ = true;
        return nullptr;
    }
    // count_ holds the cell count before any next() consumes it.
    count_ = impl_->reader.cellsLeft();
    return t;
}

bool TableStreamCells::next(std::vector<int>& index, std::unique_ptr<OmCellText>& cell, std::string* error,
                            std::size_t* record) {
    // Once shape() or next() has failed, the reader's position is unknown, so no further reads are
    // tried.
    if (failed_) {
        if (error) *error = "the table stream could not be read before";
        return false;
    }
    bool more = false;
    // At the normal end, more stays false and guarded clears *error. So false with an empty error
    // marks the end, and false with a reason marks a failure.
    if (!guarded(error, [&] { more = impl_->reader.next(index, cell, record); })) failed_ = true;
    return more;
}

// Reads one record on its own, at the given offset, using the version and byte order that shape()
// found. It neither uses nor moves the reader's position.
std::unique_ptr<OmCellText> TableStreamCells::cellAt(std::size_t record, std::string* error) const {
    // An offset at or past the end yields null with a reason.
    if (record >= size_) {
        if (error) *error = "no cell record at byte " + std::to_string(record);
        return nullptr;
    }
    return readCellRecord(data_ + record, size_ - record, impl_->reader.version(), impl_->reader.swapped(),
                          error);
}

const std::vector<int>& TableStreamCells::sizes() const {
    return impl_->reader.sizes();
}

// Always returns 0; any mismatch between the two ways of reading stops the process through
// __builtin_trap.
int fuzzTableStream(const uint8_t* data, std::size_t size) {
    std::unique_ptr<OmPivotTable> t = readTableStream(data, size);
    if (t) {
        // A table that was read must write again.
        std::string out;
        writeTableStream(out, *t);
    }
    // The same bytes a cell at a time: each record read again from where it
    // begins gives the same cell, and the stream reads whole exactly when the
    // table did.
    TableStreamCells cells(data, size);
    // Each guarded step either sets or clears error, so it ends empty only when shape() and every
    // next() succeeded.
    std::string error;
    if (cells.shape(&error)) {
        std::vector<int> index;
        std::unique_ptr<OmCellText> c;
        std::size_t record = 0;
        while (cells.next(index, c, &error, &record)) {
            std::unique_ptr<OmCellText> again = cells.cellAt(record);
            // Cells are compared through AsString(), so two cells that print the same pass.
            if (!again || again->AsString() != c->AsString()) __builtin_trap();
        }
    }
    // A table from readTableStream() and a fully successful cell-by-cell pass must either both
    // succeed or both fail.
    if (error.empty() != (t != nullptr)) __builtin_trap();
    return 0;
}

}  // namespace vx
