/*
 * Holds pivot tables: footnotes, a tree of categories per dimension, and a sparse store of cells
 * keyed by one index per dimension. Cells are raw pointers owned by the table, kept parallel to
 * keys_, which stores n uint32 indexes per cell for n dimensions. Writes append and may leave the
 * store unsorted; lookups and FirstCell sort it lazily, dropping all but the last cell stored at
 * each index, and then binary-search. Adding a dimension after cells exist widens every key in
 * place. OmFootnoter turns a footnote list into marker and note strings, generating markers where
 * a footnote has none.
 */
#include <algorithm>
#include <numeric>

#include "OmPivotTable.h"

// ---------------------------------------------------------------------------
// Footnotes

OmFootnote::OmFootnote(const OmFootnote& o)
    : text_(o.text_ ? o.text_->Clone() : nullptr),
      marker_(o.marker_ ? o.marker_->Clone() : nullptr),
      value_(o.value_) {}

// Deep-copies text and marker through Clone; the self-check keeps the source from being cloned
// after its own members were replaced.
OmFootnote& OmFootnote::operator=(const OmFootnote& o) {
    if (this != &o) {
        text_ = o.text_ ? o.text_->Clone() : nullptr;
        marker_ = o.marker_ ? o.marker_->Clone() : nullptr;
        value_ = o.value_;
    }
    return *this;
}

// Precomputes one marker and one note per footnote position; a missing marker is generated from
// the position, a missing text gives an empty note.
OmFootnoter::OmFootnoter(const std::vector<OmFootnote>& footnotes, bool alphabetic)
    : alphabetic_(alphabetic) {
    markers_.reserve(footnotes.size());
    notes_.reserve(footnotes.size());
    for (std::size_t i = 0; i < footnotes.size(); ++i) {
        const OmFootnote& f = footnotes[i];
        markers_.push_back(f.Marker() ? f.Marker()->AsString()
                                      : GeneratedMarker(static_cast<int>(i), alphabetic));
        notes_.push_back(f.Text() ? f.Text()->AsString() : std::string());
    }
}

// Numbers count from 1; letters count a, b, ..., z, aa: index 26 gives n 27, then 26 % 26 puts
// 'a', n becomes 1, then 0 puts another 'a', giving "aa"; index 701 gives "zz". A negative index
// gives an empty text.
std::string OmFootnoter::GeneratedMarker(int index, bool alphabetic) {
    if (index < 0) return std::string();
    if (!alphabetic) return std::to_string(index + 1);
    // Bijective base 26: a..z, aa..az, ba, ...
    std::string s;
    long long n = static_cast<long long>(index) + 1;
    while (n > 0) {
        --n;
        s.insert(s.begin(), static_cast<char>('a' + n % 26));
        n /= 26;
    }
    return s;
}

// Inside the list the stored marker and its position come back; outside it position is -1 and a
// marker is still generated from the index, empty when the index is negative.
std::string OmFootnoter::CellMarker(int index, int& position) const {
    if (index >= 0 && index < Size()) {
        position = index;
        return markers_[static_cast<std::size_t>(index)];
    }
    position = -1;
    return GeneratedMarker(index, alphabetic_);
}

std::string OmFootnoter::NoteMarker(int i) const {
    return i >= 0 && i < Size() ? markers_[static_cast<std::size_t>(i)] : std::string();
}

std::string OmFootnoter::Note(int i) const {
    return i >= 0 && i < Size() ? notes_[static_cast<std::size_t>(i)] : std::string();
}

// ---------------------------------------------------------------------------
// Dimensions

OmDimensionNode::~OmDimensionNode() {
    // Unlink children iteratively so that a deep tree does not recurse once
    // per level in the destructors.
    std::vector<std::unique_ptr<OmDimensionNode>> pending;
    for (auto& c : children_) pending.push_back(std::move(c));
    children_.clear();
    // Each popped node has its children moved out before it is destroyed, so its own destructor
    // finds an empty list and does no further work.
    while (!pending.empty()) {
        std::unique_ptr<OmDimensionNode> n = std::move(pending.back());
        pending.pop_back();
        for (auto& c : n->children_) pending.push_back(std::move(c));
        n->children_.clear();
    }
}

// Counts links up to the root, so the root has depth 0 and its direct children 1.
int OmDimensionNode::Depth() const {
    int d = 0;
    for (const OmDimensionNode* p = parent_; p; p = p->parent_) ++d;
    return d;
}

OmDimension::OmDimension(const OmCellText& label)
    : root_(std::make_unique<OmDimensionNode>(label.Clone(), 0, 0, nullptr)) {}

OmDimensionNode* OmDimension::AddNewChild(OmDimensionNode* parent, const OmCellText& label, int32_t key,
                                          uint8_t flag) {
    return AddNewChild(parent, label.Clone(), key, flag);
}

// A null parent means the root and a null label becomes an empty text. categories_ counts leaves
// below the root: two children of the root give 2, a child under the first gives 2 - 1 + 1 = 2,
// and a second child under that one gives 3.
OmDimensionNode* OmDimension::AddNewChild(OmDimensionNode* parent, std::unique_ptr<OmCellText> label,
                                          int32_t key, uint8_t flag) {
    if (!parent) parent = root_.get();
    if (!label) label = std::make_unique<OmStringCell>(std::string());
    // A category that gets a child becomes a group and stops counting.
    if (parent != root_.get() && parent->children_.empty()) --categories_;
    parent->children_.push_back(std::make_unique<OmDimensionNode>(std::move(label), key, flag, parent));
    ++categories_;
    return parent->children_.back().get();
}

// ---------------------------------------------------------------------------
// The table

OmOutputObject::OmOutputObject() : label_(std::make_unique<OmStringCell>(std::string())) {}
OmOutputObject::~OmOutputObject() = default;

// Only the label is copied, as a deep clone; this relies on label_ never being null.
OmOutputObject& OmOutputObject::operator=(const OmOutputObject& o) {
    if (this != &o) label_ = o.label_->Clone();
    return *this;
}

void OmOutputObject::SetLabel(std::unique_ptr<OmCellText> label) {
    // A null label is replaced by an empty text, keeping label_ non-null for operator= and Clone.
    label_ = label ? std::move(label) : std::make_unique<OmStringCell>(std::string());
}

OmPivotTable::OmPivotTable(const OmCellText& label, const OmCellText* templateName, bool hasSplits)
    : OmOutputObject(label),
      templateName_(templateName ? templateName->Clone() : nullptr),
      title_(std::make_unique<OmStringCell>(std::string())),
      hasSplits_(hasSplits) {}

OmPivotTable::OmPivotTable() : title_(std::make_unique<OmStringCell>(std::string())) {}

OmPivotTable::~OmPivotTable() {
    // cells_ owns each pointer it holds, so every replacement elsewhere deletes the old cell
    // before storing the new one.
    for (OmCellText* c : cells_) delete c;
}

// Unless always is set, a footnote whose text equals an existing one returns that footnote's index
// instead of adding a copy; footnotes without text are always appended. The returned value is the
// footnote's index.
int OmPivotTable::Footnote(OmFootnote footnote, bool always) {
    if (!always && footnote.Text()) {
        const std::string t = footnote.Text()->AsString();
        for (std::size_t i = 0; i < footnotes_.size(); ++i)
            if (footnotes_[i].Text() && footnotes_[i].Text()->AsString() == t) return static_cast<int>(i);
    }
    footnotes_.push_back(std::move(footnote));
    return static_cast<int>(footnotes_.size() - 1);
}

const FormatArea* OmPivotTable::getAreaFormat(int area) const {
    // Areas are numbered 1 to 8 and stored at 0 to 7; any other number reads as null and is
    // ignored by setAreaFormat.
    return area >= 1 && area <= 8 ? areas_[area - 1].get() : nullptr;
}

void OmPivotTable::setAreaFormat(int area, std::unique_ptr<FormatArea> format) {
    if (area >= 1 && area <= 8) areas_[area - 1] = std::move(format);
}

void OmPivotTable::addMiscProperty(const std::string& p) {
    // Properties are joined by line feeds, with none before the first.
    if (!miscProperties_.empty()) miscProperties_ += '\n';
    miscProperties_ += p;
}

namespace {
void substituteAll(OmCellText* cell) {
    // Only composite cells are substituted; any other cell, or null, is left untouched.
    OmComposite* c = dynamic_cast<OmComposite*>(cell);
    if (c) c->Substitute(nullptr, false);
}
}  // namespace

void OmPivotTable::setHelper(OmCellText* cell) {
    substituteAll(cell);
}

OmDimension& OmPivotTable::AddDimension(const OmCellText& label) {
    const std::size_t n = dimensions_.size();
    if (!cells_.empty()) {
        // Widen every key by one trailing 0 index; order is unchanged.
        std::vector<uint32_t> wider;
        wider.reserve(cells_.size() * (n + 1));
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            wider.insert(wider.end(), keys_.begin() + static_cast<std::ptrdiff_t>(i * n),
                         keys_.begin() + static_cast<std::ptrdiff_t>((i + 1) * n));
            wider.push_back(0);
        }
        keys_.swap(wider);
    }
    dimensions_.push_back(std::make_unique<OmDimension>(label));
    return *dimensions_.back();
}

OmDimension* OmPivotTable::Dimension(int i) {
    return i >= 0 && i < NDimensions() ? dimensions_[static_cast<std::size_t>(i)].get() : nullptr;
}

const OmDimension* OmPivotTable::Dimension(int i) const {
    return i >= 0 && i < NDimensions() ? dimensions_[static_cast<std::size_t>(i)].get() : nullptr;
}

// Gives the leaf count of each dimension, in dimension order.
std::vector<int> OmPivotTable::SizeVector() const {
    std::vector<int> s;
    s.reserve(dimensions_.size());
    for (const auto& d : dimensions_) s.push_back(d->NCategories());
    return s;
}

namespace {
// Orders keys lexicographically, first dimension most significant.
int compareKeys(const uint32_t* a, const uint32_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Exactly one index per dimension is required and none may be negative; there is no check against
// the number of categories.
bool toKey(const std::vector<int>& indexes, std::size_t n, uint32_t* key) {
    if (indexes.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (indexes[i] < 0) return false;
        key[i] = static_cast<uint32_t>(indexes[i]);
    }
    return true;
}

// Index vectors of up to this many dimensions are converted on the stack.
constexpr std::size_t kStackDims = 16;
}  // namespace

// Runs from const lookups yet rewrites keys_, cells_ and sorted_. Cells added at (0,1) as A, (0,0)
// as B, then (0,1) as C sort to B, A, C; A is deleted and the result is (0,0) B, (0,1) C.
void OmPivotTable::sortCells() const {
    if (sorted_) return;
    const std::size_t n = dimensions_.size();
    const std::size_t count = cells_.size();
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Stable, so that of two cells stored at one index the later one wins below.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return compareKeys(keys_.data() + (a * n), keys_.data() + (b * n), n) < 0;
    });
    std::vector<uint32_t> keys;
    std::vector<OmCellText*> cells;
    keys.reserve(keys_.size());
    cells.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = order[i];
        // Compared with the last kept key, so equal keys are always next to each other after the
        // sort.
        if (!cells.empty() && compareKeys(keys.data() + (keys.size() - n), keys_.data() + (k * n), n) == 0) {
            delete cells.back();
            cells.back() = cells_[k];
            continue;
        }
        keys.insert(keys.end(), keys_.begin() + static_cast<std::ptrdiff_t>(k * n),
                    keys_.begin() + static_cast<std::ptrdiff_t>((k + 1) * n));
        cells.push_back(cells_[k]);
    }
    keys_.swap(keys);
    cells_.swap(cells);
    sorted_ = true;
}

// Expects sorted keys; returns the first position whose key is not less than the given one, or the
// cell count when all are less.
std::size_t OmPivotTable::lowerBound(const uint32_t* key) const {
    const std::size_t n = dimensions_.size();
    std::size_t lo = 0, hi = cells_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (compareKeys(keys_.data() + (mid * n), key, n) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Null comes back for a wrong number of indexes, a negative index, an empty table or no cell at
// that index. The first lookup after out-of-order writes pays for a sort.
const OmCellText* OmPivotTable::Cell(const std::vector<int>& indexes) const {
    const std::size_t n = dimensions_.size();
    // Up to kStackDims dimensions the key is built without a heap allocation.
    uint32_t stackKey[kStackDims];
    std::vector<uint32_t> heapKey;
    uint32_t* key = stackKey;
    if (n > kStackDims) {
        heapKey.resize(n);
        key = heapKey.data();
    }
    if (!toKey(indexes, n, key) || cells_.empty()) return nullptr;
    sortCells();
    const std::size_t at = lowerBound(key);
    if (at < cells_.size() && compareKeys(keys_.data() + (at * n), key, n) == 0) return cells_[at];
    return nullptr;
}

OmCellText* OmPivotTable::Cell(const std::vector<int>& indexes) {
    // Shares the const lookup, including its lazy sort.
    return const_cast<OmCellText*>(static_cast<const OmPivotTable*>(this)->Cell(indexes));
}

bool OmPivotTable::Cell(const std::vector<int>& indexes, const OmCellText& cell) {
    return adopt(indexes, cell.Clone());
}

bool OmPivotTable::Cell(const std::vector<int>& indexes, std::unique_ptr<OmCellText> cell) {
    // A null cell is refused and nothing is stored.
    return cell && adopt(indexes, std::move(cell));
}

// Takes ownership of the cell. While sorted, an index equal to the last key replaces the last
// cell, a greater one appends and stays sorted, and a smaller one replaces an existing cell or
// appends and clears sorted_.
bool OmPivotTable::adopt(const std::vector<int>& indexes, std::unique_ptr<OmCellText> cell) {
    const std::size_t n = dimensions_.size();
    uint32_t stackKey[kStackDims];
    std::vector<uint32_t> heapKey;
    uint32_t* key = stackKey;
    if (n > kStackDims) {
        heapKey.resize(n);
        key = heapKey.data();
    }
    if (!toKey(indexes, n, key)) return false;
    if (sorted_ && !cells_.empty()) {
        const int c = compareKeys(keys_.data() + ((cells_.size() - 1) * n), key, n);
        if (c == 0) {
            delete cells_.back();
            cells_.back() = cell.release();
            return true;
        }
        if (c > 0) {
            // Out of order: replace in place when the index is taken, else
            // append and sort at the next lookup.
            const std::size_t at = lowerBound(key);
            // Here the last key is greater than the new one, so lowerBound returns a position
            // before the end and the read stays inside keys_.
            if (compareKeys(keys_.data() + (at * n), key, n) == 0) {
                delete cells_[at];
                cells_[at] = cell.release();
                return true;
            }
            sorted_ = false;
        }
    }
    // The null slot comes first and the cell is released last, so a throwing key insert removes
    // the slot while the unique_ptr still owns and frees the cell.
    cells_.push_back(nullptr);
    try {
        keys_.insert(keys_.end(), key, key + n);
    } catch (...) {
        cells_.pop_back();
        throw;
    }
    cells_.back() = cell.release();
    return true;
}

OmPivotTable::Iterator OmPivotTable::FirstCell() const {
    // Sorting first makes iteration run in key order with one cell per index.
    sortCells();
    return Iterator(this);
}

OmCellText* OmPivotTable::Iterator::Cell() const {
    return pos_ < table_->cells_.size() ? table_->cells_[pos_] : nullptr;
}

// Fills the iterator's own index_ and returns it, so the reference stays valid only until the next
// call; past the end the vector keeps its earlier values, resized to the dimension count.
const std::vector<int>& OmPivotTable::Iterator::Index() const {
    const std::size_t n = table_->dimensions_.size();
    index_.resize(n);
    if (pos_ < table_->cells_.size()) {
        const uint32_t* k = table_->keys_.data() + pos_ * n;
        for (std::size_t i = 0; i < n; ++i) index_[i] = static_cast<int>(k[i]);
    }
    return index_;
}

const uint32_t* OmPivotTable::Iterator::Key() const {
    return table_->keys_.data() + pos_ * table_->dimensions_.size();
}

void OmPivotTable::ReserveCells(std::size_t n) {
    // Reserves room for n more cells and their keys at the current dimension count.
    cells_.reserve(cells_.size() + n);
    keys_.reserve(keys_.size() + n * dimensions_.size());
}
