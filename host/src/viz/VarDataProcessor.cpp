// The data processor: typed columns per variable, written as one compressed
// stream (layout in VarDataProcessor.h).
#include "VarDataProcessor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "KovaZlib.h"

namespace {
// Whole numbers that an int32 holds exactly (negative zero is not one).
bool fitsInt32(double v) {
    // The range test runs first, so NaN and out-of-range values fail before the cast, which would
    // be undefined for them. The round trip then rejects fractions: 3.5 casts to 3, and 3 != 3.5.
    // Negative zero is excluded because an int32 would lose its sign.
    return v >= -2147483648.0 && v <= 2147483647.0 && v == static_cast<double>(static_cast<int32_t>(v)) &&
           !(v == 0.0 && std::signbit(v));
}
}  // namespace

// Holds every source in the order it was added. Sources and columns are only ever appended, so the
// indexes kept in a _varinfo stay valid after later additions.
struct VarDataProcessor::Impl {
    // One variable's rows 0 .. size-1. Kept small because a table may have
    // millions of rows: while every row holds a value of one kind there are
    // no per-row tags, and numbers stay 32-bit integers until one is not.
    struct Column {
        std::string name;
        uint32_t size = 0;
        uint8_t uniform = kNone;        // the kind of every row while `tags` is empty
        std::vector<uint8_t> tags;      // per row: kNone, kNumber, kString (once mixed)
        std::vector<int32_t> ints;      // per row, while every number is a small integer
        std::vector<double> numbers;    // per row, after the first other number
        std::vector<uint32_t> strings;  // per row, once any string was set
        // Distinct strings in first-seen order. strings[] holds indexes into it, and dictIndex
        // maps each string back to its index.
        std::vector<std::string> dict;
        std::unordered_map<std::string, uint32_t> dictIndex;
        uint32_t lastString = UINT32_MAX;  // repeated labels skip the hash lookup
        // Row count hinted by ReserveRows. Arrays already in use take it at once; arrays created
        // later take it through fit, materializeTags or the widening in setNumber.
        std::size_t reserved = 0;

        // Rows at or past size read as kNone, so readers and layOut may ask about any row.
        uint8_t kindAt(uint32_t r) const {
            if (r >= size) return kNone;
            return tags.empty() ? uniform : tags[r];
        }
        // Precondition: row r holds a number. Whichever of ints or numbers is in use has size
        // entries.
        double numberAt(uint32_t r) const {
            return numbers.empty() ? static_cast<double>(ints[r]) : numbers[r];
        }
        bool hasNumbers() const { return !ints.empty() || !numbers.empty(); }
        // Copies the uniform kind into one tag per existing row. No code here clears tags
        // afterwards, so the column stays tagged for good.
        void materializeTags() {
            tags.reserve(reserved > size ? reserved : size);
            tags.assign(size, uniform);
        }
        // Only arrays already in use are reserved now. An empty array takes the hint when it is
        // first sized, which keeps unused kinds at zero capacity.
        void reserve(std::size_t n) {
            reserved = n;
            if (!tags.empty()) tags.reserve(n);
            if (!ints.empty()) ints.reserve(n);
            if (!numbers.empty()) numbers.reserve(n);
            if (!strings.empty()) strings.reserve(n);
        }
        template <class V>
        void fit(std::vector<V>& v) {
            // The first use reserves for the hint, then sizes the array to size. New entries are
            // zero, and entries for rows of another kind stay as unused placeholders.
            if (v.empty()) v.reserve(reserved > size ? reserved : size);
            v.resize(size);
        }
        // Makes row r exist (rows skipped on the way hold no value) and
        // records its kind.
        bool place(uint32_t r, uint8_t kind) {
            // Rows at or past kMaxRows are refused, which keeps size + 1 from wrapping.
            if (r >= kMaxRows) return false;
            // Overwriting a row needs per-row tags only when the new kind differs from the uniform
            // kind.
            if (r < size) {
                if (tags.empty()) {
                    if (kind == uniform) return true;
                    materializeTags();
                }
                tags[r] = kind;
                return true;
            }
            // Appending the very next row keeps the column untagged when it has the same kind. The
            // first row of an empty column sets that kind.
            if (r == size && (size == 0 || (tags.empty() && uniform == kind))) {
                if (size == 0) uniform = kind;
            } else {
                // A gap or a change of kind needs tags. For example, 3 number rows then row 5
                // gives tags Number, Number, Number, None, None, Number and size 6.
                if (tags.empty()) materializeTags();
                tags.resize(r, kNone);
                tags.push_back(kind);
            }
            size = r + 1;
            // Every value array in use keeps exactly size entries, so any row can be indexed in
            // it.
            if (!ints.empty()) ints.resize(size);
            if (!numbers.empty()) numbers.resize(size);
            if (!strings.empty()) strings.resize(size);
            return true;
        }
        bool setNumber(uint32_t r, double v) {
            // The common case first: the next row of a column of numbers.
            if (r == size && tags.empty() && uniform == kNumber && r != 0 && r < kMaxRows) {
                if (!numbers.empty()) {
                    numbers.push_back(v);
                    ++size;
                    return true;
                }
                // A value that does not fit int32 falls through to the widening below.
                if (!ints.empty() && fitsInt32(v)) {
                    ints.push_back(static_cast<int32_t>(v));
                    ++size;
                    return true;
                }
            }
            // Taken before place, so a column that had no numbers gets its ints sized afterwards.
            bool wasEmpty = !hasNumbers();
            if (!place(r, kNumber)) return false;
            if (numbers.empty() && fitsInt32(v)) {
                if (wasEmpty) fit(ints);
                ints[r] = static_cast<int32_t>(v);
                return true;
            }
            if (numbers.empty()) {
                // The first number that is not a small integer: widen them all.
                numbers.reserve(reserved > size ? reserved : size);
                // Widening keeps every old value. For example, ints {1, 2} with size 3 and v = 0.5
                // at row 2 becomes numbers {1.0, 2.0, 0.5}.
                numbers.assign(ints.begin(), ints.end());
                numbers.resize(size);
                // Swapping with an empty vector releases the int storage, not only its contents.
                std::vector<int32_t>().swap(ints);
            }
            numbers[r] = v;
            return true;
        }
        // Rows r .. r + n - 1, as n calls of setNumber: the rows that extend
        // a column of numbers are appended in one go.
        bool setNumbers(uint32_t r, const double* v, std::size_t n) {
            bool ok = true;
            std::size_t i = 0;
            while (i < n) {
                const std::size_t left = n - i;
                // The run extends the column only from its end, and only while every remaining row
                // stays below kMaxRows.
                if (r + i == size && tags.empty() && uniform == kNumber && size != 0 &&
                    left <= kMaxRows - size) {
                    if (!numbers.empty()) {
                        // Once widened, every remaining value is appended in one insert, with no
                        // check needed.
                        numbers.insert(numbers.end(), v + i, v + n);
                        size += static_cast<uint32_t>(left);
                        return ok;
                    }
                    if (!ints.empty()) {
                        std::size_t j = i;
                        while (j < n && fitsInt32(v[j])) ++j;
                        for (std::size_t k = i; k < j; ++k) ints.push_back(static_cast<int32_t>(v[k]));
                        size += static_cast<uint32_t>(j - i);
                        i = j;
                        if (i == n) return ok;
                    }
                }
                // One row on its own; a row refused leaves the next ones to go on, as separate calls would.
                const uint64_t row = uint64_t{r} + i;
                // The row is computed in 64 bits so r + i cannot wrap. A refused row clears ok but
                // does not stop the loop.
                ok = row < kMaxRows && setNumber(static_cast<uint32_t>(row), v[i]) && ok;
                ++i;
            }
            return ok;
        }
        uint32_t intern(const std::string& s) {
            // A string equal to the previous one returns its index without hashing. Entries in
            // dict are never removed, so lastString always indexes a valid entry.
            if (lastString != UINT32_MAX && dict[lastString] == s) return lastString;
            uint32_t idx;
            auto it = dictIndex.find(s);
            if (it == dictIndex.end()) {
                idx = static_cast<uint32_t>(dict.size());
                dict.push_back(s);
                dictIndex.emplace(s, idx);
            } else {
                idx = it->second;
            }
            lastString = idx;
            return idx;
        }
        bool setStringIndex(uint32_t r, uint32_t idx) {
            // An index outside the dictionary is refused before any row changes.
            if (idx >= dict.size()) return false;
            // The common case first: the next row of a column of strings.
            if (r == size && tags.empty() && uniform == kString && !strings.empty() && r < kMaxRows) {
                strings.push_back(idx);
                ++size;
                return true;
            }
            bool wasEmpty = strings.empty();
            if (!place(r, kString)) return false;
            // The first string row sizes strings to size; place already resized the array when it
            // was in use.
            if (wasEmpty) fit(strings);
            strings[r] = idx;
            return true;
        }
        bool setStringIndexes(uint32_t r, const uint32_t* idx, std::size_t n) {
            bool ok = true;
            std::size_t i = 0;
            while (i < n) {
                const std::size_t left = n - i;
                if (r + i == size && tags.empty() && uniform == kString && !strings.empty() &&
                    left <= kMaxRows - size) {
                    std::size_t j = i;
                    while (j < n && idx[j] < dict.size()) ++j;
                    strings.insert(strings.end(), idx + i, idx + j);
                    size += static_cast<uint32_t>(j - i);
                    i = j;
                    if (i == n) return ok;
                }
                const uint64_t row = uint64_t{r} + i;
                ok = row < kMaxRows && setStringIndex(static_cast<uint32_t>(row), idx[i]) && ok;
                ++i;
            }
            return ok;
        }
        bool setString(uint32_t r, const std::string& s) {
            if (r >= kMaxRows) return false;
            return setStringIndex(r, intern(s));
        }
    };
    struct Source {
        std::string name;
        std::size_t reserve = 0;
        std::vector<Column> columns;
        std::unordered_map<std::string, int32_t> byName;
    };
    std::vector<Source> sources;

    // Linear search in add order; the first source with the name wins.
    Source* source(const std::string& name) {
        for (Source& s : sources)
            if (s.name == name) return &s;
        return nullptr;
    }
    const Source* source(const std::string& name) const {
        for (const Source& s : sources)
            if (s.name == name) return &s;
        return nullptr;
    }
    const Column* column(const std::string& src, const std::string& name) const {
        const Source* s = source(src);
        if (!s) return nullptr;
        auto it = s->byName.find(name);
        return it == s->byName.end() ? nullptr : &s->columns[static_cast<std::size_t>(it->second)];
    }
    // A default or out-of-range _varinfo gives null, so the setters built on it return false
    // instead of indexing out of bounds.
    Column* column(const VarDataProcessor::_varinfo& info) {
        if (info.sourceIndex < 0 || static_cast<std::size_t>(info.sourceIndex) >= sources.size())
            return nullptr;
        Source& s = sources[static_cast<std::size_t>(info.sourceIndex)];
        if (info.variableIndex < 0 || static_cast<std::size_t>(info.variableIndex) >= s.columns.size())
            return nullptr;
        return &s.columns[static_cast<std::size_t>(info.variableIndex)];
    }
    // Searches the sources in add order, so a name present in several sources resolves to the
    // earliest.
    Column* columnByName(const std::string& name) {
        for (Source& s : sources) {
            auto it = s.byName.find(name);
            if (it != s.byName.end()) return &s.columns[static_cast<std::size_t>(it->second)];
        }
        return nullptr;
    }
};

VarDataProcessor::VarDataProcessor() : d_(new Impl) {}
VarDataProcessor::~VarDataProcessor() = default;

bool VarDataProcessor::AddDataSource(const std::string& name, uint64_t rows) {
    // Adding an existing name again is a no-op that reports success, and the first source is kept.
    if (d_->source(name)) return true;
    Impl::Source s;
    s.name = name;
    // The hint may be the product of a table's sizes: nothing is reserved for it.
    (void)rows;
    d_->sources.push_back(std::move(s));
    return true;
}

bool VarDataProcessor::AddVariable(const std::string& source, const std::string& name, _varinfo& info) {
    Impl::Source* s = d_->source(source);
    if (!s) return false;
    info.source = source;
    info.name = name;
    // The index is the position in sources, taken from the pointer difference.
    info.sourceIndex = static_cast<int32_t>(s - d_->sources.data());
    auto it = s->byName.find(name);
    // An existing variable just fills info with its index; its column is left untouched.
    if (it != s->byName.end()) {
        info.variableIndex = it->second;
        return true;
    }
    Impl::Column c;
    c.name = name;
    // The new column takes the hint from any earlier ReserveRows on its source.
    c.reserve(s->reserve);
    info.variableIndex = static_cast<int32_t>(s->columns.size());
    s->columns.push_back(std::move(c));
    s->byName.emplace(name, info.variableIndex);
    return true;
}

bool VarDataProcessor::AddVariable(const std::string& source, const std::string& name) {
    _varinfo info;
    return AddVariable(source, name, info);
}

bool VarDataProcessor::InitializeVariableValueRange(const std::string& source, const std::string& name,
                                                    double value, uint32_t first, uint32_t count) {
    Impl::Source* s = d_->source(source);
    if (!s) return false;
    auto it = s->byName.find(name);
    if (it == s->byName.end()) return false;
    if (count == 0) return true;
    // Written to avoid overflow. For example, first = kMaxRows - 2 and count = 3 is refused,
    // because 3 > 2.
    if (first >= kMaxRows || count > kMaxRows - first) return false;
    Impl::Column& c = s->columns[static_cast<std::size_t>(it->second)];
    // Stops at the first refused row; rows written before it keep their new value.
    for (uint32_t r = first; r < first + count; ++r)
        if (!c.setNumber(r, value)) return false;
    return true;
}

bool VarDataProcessor::SetVariableValue(const _varinfo& info, uint32_t row, double value) {
    Impl::Column* c = d_->column(info);
    return c && c->setNumber(row, value);
}

bool VarDataProcessor::SetStringVariableValue(const _varinfo& info, uint32_t row, const std::string& utf8) {
    Impl::Column* c = d_->column(info);
    return c && c->setString(row, utf8);
}

int64_t VarDataProcessor::InternString(const _varinfo& info, const std::string& utf8) {
    Impl::Column* c = d_->column(info);
    return c ? static_cast<int64_t>(c->intern(utf8)) : -1;
}

bool VarDataProcessor::SetStringIndex(const _varinfo& info, uint32_t row, uint32_t index) {
    Impl::Column* c = d_->column(info);
    return c && c->setStringIndex(row, index);
}

bool VarDataProcessor::SetVariableValues(const _varinfo& info, uint32_t first, const double* values,
                                         std::size_t count) {
    Impl::Column* c = d_->column(info);
    return c && c->setNumbers(first, values, count);
}

bool VarDataProcessor::SetStringIndexes(const _varinfo& info, uint32_t first, const uint32_t* indexes,
                                        std::size_t count) {
    Impl::Column* c = d_->column(info);
    return c && c->setStringIndexes(first, indexes, count);
}

bool VarDataProcessor::ReserveRows(const std::string& source, uint32_t rows) {
    Impl::Source* s = d_->source(source);
    if (!s) return false;
    // Clamped so the column arrays never reserve beyond the row limit.
    s->reserve = rows < kMaxRows ? rows : kMaxRows;
    for (Impl::Column& c : s->columns) c.reserve(s->reserve);
    return true;
}

bool VarDataProcessor::SetVariableValue(const std::string& name, uint32_t row, double value) {
    Impl::Column* c = d_->columnByName(name);
    return c && c->setNumber(row, value);
}

bool VarDataProcessor::SetStringVariableValue(const std::string& name, uint32_t row,
                                              const std::string& utf8) {
    Impl::Column* c = d_->columnByName(name);
    return c && c->setString(row, utf8);
}

namespace {
constexpr uint8_t kNone = VarDataProcessor::kNone, kNumber = VarDataProcessor::kNumber,
                  kString = VarDataProcessor::kString;

// Up to 2^53 every whole double is exact, so the cast to int64_t in layOut loses nothing.
bool isInteger53(double v) {
    // Negative zero keeps its sign only as a double.
    return std::isfinite(v) && v == std::trunc(v) && std::fabs(v) <= 9007199254740992.0 &&
           !(v == 0.0 && std::signbit(v));
}

// The body is laid out twice by the same code: once into a counter, for its
// exact length, then into a block of that length. A table's body runs to
// megabytes; growing it a byte at a time cost more than laying it out.
class ByteCounter {
  public:
    void u8(uint8_t) { ++n_; }
    void u32(uint32_t) { n_ += 4; }
    void f64(double) { n_ += 8; }
    // Counts 7 bits per byte, rounded up. v | 1 keeps clz defined for zero. For example, 0 gives 1
    // byte, 127 gives (70 - 57) / 7 = 1, and 128 gives (70 - 56) / 7 = 2.
    void varint(uint64_t v) { n_ += (70u - static_cast<unsigned>(__builtin_clzll(v | 1))) / 7; }
    // Maps signed values to small unsigned ones: 0, -1, 1, -2 become 0, 1, 2, 3.
    void zigzag(int64_t v) { varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
    void str(const std::string& s) {
        varint(s.size());
        n_ += s.size();
    }
    void fill(std::size_t count, uint8_t) { n_ += count; }
    std::size_t size() const { return n_; }

  private:
    std::size_t n_ = 0;
};

// Has no bounds of its own. It writes into the block that GetDataStream sized by running the same
// layOut through ByteCounter.
class ByteWriter {
  public:
    explicit ByteWriter(char* p) : p_(reinterpret_cast<unsigned char*>(p)) {}
    void u8(uint8_t v) { *p_++ = v; }
    // Little-endian, low byte first.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) *p_++ = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) *p_++ = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
    }
    // Seven bits per byte, low group first, with the high bit marking that more bytes follow. For
    // example, 300 becomes 0xAC 0x02.
    void varint(uint64_t v) {
        while (v >= 0x80) {
            *p_++ = static_cast<unsigned char>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        *p_++ = static_cast<unsigned char>(v);
    }
    void zigzag(int64_t v) { varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
    void str(const std::string& s) {
        varint(s.size());
        std::memcpy(p_, s.data(), s.size());
        p_ += s.size();
    }
    void fill(std::size_t count, uint8_t v) {
        std::memset(p_, v, count);
        p_ += count;
    }
    const char* end() const { return reinterpret_cast<const char*>(p_); }

  private:
    unsigned char* p_;
};

// What a column writes: its flags (see VarDataProcessor.h).
struct ColumnShape {
    bool tags = false;
    uint8_t flags = 0;
};

template <class Column>
ColumnShape shapeOf(const Column& c, std::size_t rows) {
    // A column shorter than the longest column of its source has holes at its end.
    bool holes = c.size < rows, anyNumber = false, anyString = false, integers = true;
    if (c.tags.empty()) {
        // Every row holds a value of one kind.
        if (c.size > 0 && c.uniform == kNumber) {
            anyNumber = true;
            // An int-only column skips the loop and stays integral, since every int32 is an
            // integer.
            for (uint32_t r = 0; r < c.size && integers && !c.numbers.empty(); ++r)
                if (!isInteger53(c.numbers[r])) integers = false;
        } else if (c.size > 0 && c.uniform == kString) {
            anyString = true;
        } else if (c.size > 0) {
            holes = true;
        }
    } else {
        for (uint32_t r = 0; r < c.size; ++r) {
            uint8_t t = c.tags[r];
            if (t == kNone) holes = true;
            if (t == kNumber) {
                anyNumber = true;
                if (integers && !c.numbers.empty() && !isInteger53(c.numbers[r])) integers = false;
            }
            if (t == kString) anyString = true;
        }
    }
    ColumnShape shape;
    // Tags are written only when rows must be told apart: gaps, or numbers and strings in one
    // column.
    shape.tags = holes || (anyNumber && anyString);
    shape.flags =
        static_cast<uint8_t>((shape.tags ? 1 : 0) | (anyNumber && integers ? 2 : 0) | (anyString ? 4 : 0));
    return shape;
}

template <class Sink, class Impl>
void layOut(Sink& w, const Impl& d, const std::vector<std::vector<ColumnShape>>& shapes) {
    // The layout is the source count, then per source its name, row count and column count, then
    // per column its name, flags, tags, dictionary and values.
    w.u32(static_cast<uint32_t>(d.sources.size()));
    for (std::size_t si = 0; si < d.sources.size(); ++si) {
        const auto& s = d.sources[si];
        std::size_t rows = 0;
        // The source's row count is its longest column.
        for (const auto& c : s.columns) rows = c.size > rows ? c.size : rows;
        w.str(s.name);
        w.u32(static_cast<uint32_t>(rows));
        w.u32(static_cast<uint32_t>(s.columns.size()));
        for (std::size_t ci = 0; ci < s.columns.size(); ++ci) {
            const auto& c = s.columns[ci];
            const ColumnShape shape = shapes[si][ci];
            const uint8_t flags = shape.flags;
            w.str(c.name);
            w.u8(flags);
            if (shape.tags) {
                for (uint32_t r = 0; r < c.size; ++r) w.u8(c.kindAt(r));
                // Padding with None tags gives every tagged column exactly the source's row count.
                w.fill(rows - c.size, kNone);
            }
            if (flags & 4) {
                w.varint(c.dict.size());
                for (const std::string& str : c.dict) w.str(str);
            }
            // Values are written only for rows that hold one. Untagged columns read them straight
            // from their single array.
            if (c.tags.empty()) {
                // One kind throughout: the values straight from their array.
                if (c.size == 0) continue;
                if (c.uniform == kString) {
                    for (uint32_t r = 0; r < c.size; ++r) w.varint(c.strings[r]);
                } else if (c.uniform == kNumber) {
                    if (!c.numbers.empty()) {
                        // Whole doubles are written as zigzag varints, usually far shorter than 8
                        // bytes each.
                        if (flags & 2)
                            for (uint32_t r = 0; r < c.size; ++r)
                                w.zigzag(static_cast<int64_t>(c.numbers[r]));
                        else
                            for (uint32_t r = 0; r < c.size; ++r) w.f64(c.numbers[r]);
                    } else {
                        for (uint32_t r = 0; r < c.size; ++r) w.zigzag(c.ints[r]);
                    }
                }
                continue;
            }
            // In a tagged column a None row writes nothing; the reader knows it from its tag.
            for (uint32_t r = 0; r < c.size; ++r) {
                uint8_t t = c.tags[r];
                if (t == kNumber) {
                    if (flags & 2)
                        w.zigzag(static_cast<int64_t>(c.numberAt(r)));
                    else
                        w.f64(c.numberAt(r));
                } else if (t == kString) {
                    w.varint(c.strings[r]);
                }
            }
        }
    }
}
}  // namespace

// Builds the stream: the shapes are computed once, the body is measured and then written with the
// same layOut, and it is compressed behind an 8-byte header. The result is allocated with malloc,
// so the caller releases it with free. It returns null with size 0 when there are no sources or
// any step fails.
char* VarDataProcessor::GetDataStream(unsigned int& size) const {
    size = 0;
    if (d_->sources.empty()) return nullptr;
    // Computed once so the counting pass and the writing pass lay out identical flags.
    std::vector<std::vector<ColumnShape>> shapes;
    for (const Impl::Source& s : d_->sources) {
        std::size_t rows = 0;
        for (const Impl::Column& c : s.columns) rows = c.size > rows ? c.size : rows;
        shapes.emplace_back();
        for (const Impl::Column& c : s.columns) shapes.back().push_back(shapeOf(c, rows));
    }
    ByteCounter counter;
    layOut(counter, *d_, shapes);
    const std::size_t length = counter.size();
    // The length must fit the header's 32-bit field.
    if (length > 0xFFFFFFFFu) return nullptr;
    // At least one byte is allocated, so an empty body still gets a non-null block.
    std::unique_ptr<char, void (*)(void*)> body(static_cast<char*>(std::malloc(length ? length : 1)),
                                                std::free);
    if (!body) return nullptr;
    ByteWriter writer(body.get());
    layOut(writer, *d_, shapes);
    // Both passes must agree byte for byte; a mismatch means the count and the layout diverged.
    if (writer.end() != body.get() + length)
        return nullptr;  // a fault here: send nothing rather than a wrong body

    std::size_t bound = zlib1211kova1::compressedBound(length);
    std::size_t total = 8 + bound;
    char* out = static_cast<char*>(std::malloc(total));
    if (!out) return nullptr;
    // The header is the four magic bytes, then the uncompressed body length as little-endian u32.
    std::memcpy(out, "VDP1", 4);
    uint32_t n = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    // Level 1: the stream is mostly small varints that compress well at any
    // level, and it is made for every table at procedure end.
    std::size_t outLen = zlib1211kova1::compressInto(body.get(), length, out + 8, bound, 1);
    // A zero result is taken as failure. The total size must also fit the unsigned int
    // out-parameter.
    if (outLen == 0 || outLen > 0xFFFFFFFFu - 8) {
        std::free(out);
        return nullptr;
    }
    size = static_cast<unsigned int>(8 + outLen);
    return out;
}

std::size_t VarDataProcessor::SourceCount() const {
    return d_->sources.size();
}

// Same rule as layOut: the longest column. An unknown source gives 0.
uint32_t VarDataProcessor::RowCount(const std::string& source) const {
    const Impl::Source* s = d_->source(source);
    if (!s) return 0;
    std::size_t rows = 0;
    for (const Impl::Column& c : s->columns) rows = c.size > rows ? c.size : rows;
    return static_cast<uint32_t>(rows);
}

std::vector<std::string> VarDataProcessor::VariableNames(const std::string& source) const {
    std::vector<std::string> r;
    if (const Impl::Source* s = d_->source(source))
        for (const Impl::Column& c : s->columns) r.push_back(c.name);
    return r;
}

VarDataProcessor::ValueKind VarDataProcessor::Kind(const std::string& source, const std::string& name,
                                                   uint32_t row) const {
    const Impl::Column* c = d_->column(source, name);
    // An unknown source, variable or row reads as kNone.
    return c ? static_cast<ValueKind>(c->kindAt(row)) : kNone;
}

double VarDataProcessor::Number(const std::string& source, const std::string& name, uint32_t row) const {
    const Impl::Column* c = d_->column(source, name);
    // Any row that does not hold a number, including an unknown one, gives NaN.
    if (!c || c->kindAt(row) != kNumber) return std::nan("");
    return c->numberAt(row);
}

std::string VarDataProcessor::String(const std::string& source, const std::string& name, uint32_t row) const {
    const Impl::Column* c = d_->column(source, name);
    // strings[row] is valid here because a String row implies the strings array covers it.
    if (!c || c->kindAt(row) != kString) return std::string();
    return c->dict[c->strings[row]];
}

// An estimate based on capacities, not sizes. Each dictionary entry adds a flat 64 bytes for its
// hash node and index.
std::size_t VarDataProcessor::MemoryUsage() const {
    std::size_t n = 0;
    for (const Impl::Source& s : d_->sources)
        for (const Impl::Column& c : s.columns) {
            n += c.tags.capacity() + c.ints.capacity() * 4 + c.numbers.capacity() * sizeof(double) +
                 c.strings.capacity() * 4;
            for (const std::string& str : c.dict) n += str.capacity() + 64;  // node and index overhead
        }
    return n;
}
