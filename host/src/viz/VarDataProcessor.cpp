// The data processor: typed columns per variable, written as one compressed
// stream (layout in VarDataProcessor.h).
#include "VarDataProcessor.h"

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "VarDataStream.h"

struct VarDataProcessor::Impl {
    struct Column {
        std::string name;
        std::vector<uint8_t> tags;     // per row: kNone, kNumber, kString
        std::vector<double> numbers;   // per row, once any number was set
        std::vector<uint32_t> strings; // per row, once any string was set
        std::vector<std::string> dict;
        std::unordered_map<std::string, uint32_t> dictIndex;
        uint32_t lastString = UINT32_MAX;  // repeated labels skip the hash lookup

        bool grow(uint32_t row) {
            if (row < tags.size()) return true;
            if (row >= kMaxRows) return false;
            if (row == tags.size()) {
                // Rows mostly arrive in order: one more at the end.
                tags.push_back(kNone);
                if (!numbers.empty()) numbers.push_back(0.0);
                if (!strings.empty()) strings.push_back(0);
                return true;
            }
            std::size_t n = static_cast<std::size_t>(row) + 1;
            tags.resize(n, kNone);
            if (!numbers.empty()) numbers.resize(n, 0.0);
            if (!strings.empty()) strings.resize(n, 0);
            return true;
        }
        void reserve(std::size_t n) {
            tags.reserve(n);
            if (!numbers.empty()) numbers.reserve(n);
            if (!strings.empty()) strings.reserve(n);
        }
        bool setNumber(uint32_t row, double v) {
            if (!grow(row)) return false;
            if (numbers.empty()) {
                numbers.reserve(tags.capacity());
                numbers.resize(tags.size(), 0.0);
            }
            tags[row] = kNumber;
            numbers[row] = v;
            return true;
        }
        uint32_t intern(const std::string& s) {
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
        bool setStringIndex(uint32_t row, uint32_t idx) {
            if (idx >= dict.size() || !grow(row)) return false;
            if (strings.empty()) {
                strings.reserve(tags.capacity());
                strings.resize(tags.size(), 0);
            }
            tags[row] = kString;
            strings[row] = idx;
            return true;
        }
        bool setString(uint32_t row, const std::string& s) {
            if (row >= kMaxRows) return false;
            return setStringIndex(row, intern(s));
        }
    };
    struct Source {
        std::string name;
        std::size_t reserve = 0;
        std::vector<Column> columns;
        std::unordered_map<std::string, int32_t> byName;
    };
    std::vector<Source> sources;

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
    Column* column(const VarDataProcessor::_varinfo& info) {
        if (info.sourceIndex < 0 || static_cast<std::size_t>(info.sourceIndex) >= sources.size()) return nullptr;
        Source& s = sources[static_cast<std::size_t>(info.sourceIndex)];
        if (info.variableIndex < 0 || static_cast<std::size_t>(info.variableIndex) >= s.columns.size())
            return nullptr;
        return &s.columns[static_cast<std::size_t>(info.variableIndex)];
    }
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
    info.sourceIndex = static_cast<int32_t>(s - d_->sources.data());
    auto it = s->byName.find(name);
    if (it != s->byName.end()) {
        info.variableIndex = it->second;
        return true;
    }
    Impl::Column c;
    c.name = name;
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
    if (first >= kMaxRows || count > kMaxRows - first) return false;
    Impl::Column& c = s->columns[static_cast<std::size_t>(it->second)];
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

bool VarDataProcessor::ReserveRows(const std::string& source, uint32_t rows) {
    Impl::Source* s = d_->source(source);
    if (!s) return false;
    s->reserve = rows < kMaxRows ? rows : kMaxRows;
    for (Impl::Column& c : s->columns) c.reserve(s->reserve);
    return true;
}

bool VarDataProcessor::SetVariableValue(const std::string& name, uint32_t row, double value) {
    Impl::Column* c = d_->columnByName(name);
    return c && c->setNumber(row, value);
}

bool VarDataProcessor::SetStringVariableValue(const std::string& name, uint32_t row, const std::string& utf8) {
    Impl::Column* c = d_->columnByName(name);
    return c && c->setString(row, utf8);
}

namespace {
bool isInteger53(double v) {
    // Negative zero keeps its sign only as a double.
    return std::isfinite(v) && v == std::trunc(v) && std::fabs(v) <= 9007199254740992.0 &&
           !(v == 0.0 && std::signbit(v));
}
}  // namespace

char* VarDataProcessor::GetDataStream(unsigned int& size) const {
    size = 0;
    if (d_->sources.empty()) return nullptr;
    std::string body;
    vardata::Writer w(body);
    w.u32(static_cast<uint32_t>(d_->sources.size()));
    for (const Impl::Source& s : d_->sources) {
        std::size_t rows = 0;
        for (const Impl::Column& c : s.columns) rows = c.tags.size() > rows ? c.tags.size() : rows;
        w.str(s.name);
        w.u32(static_cast<uint32_t>(rows));
        w.u32(static_cast<uint32_t>(s.columns.size()));
        for (const Impl::Column& c : s.columns) {
            bool holes = c.tags.size() < rows, anyNumber = false, anyString = false, integers = true;
            for (std::size_t r = 0; r < c.tags.size(); ++r) {
                uint8_t t = c.tags[r];
                if (t == kNone) holes = true;
                if (t == kNumber) {
                    anyNumber = true;
                    if (integers && !isInteger53(c.numbers[r])) integers = false;
                }
                if (t == kString) anyString = true;
            }
            bool tags = holes || (anyNumber && anyString);
            uint8_t flags = static_cast<uint8_t>((tags ? 1 : 0) | (anyNumber && integers ? 2 : 0) | (anyString ? 4 : 0));
            w.str(c.name);
            w.u8(flags);
            if (tags) {
                body.append(reinterpret_cast<const char*>(c.tags.data()), c.tags.size());
                body.append(rows - c.tags.size(), static_cast<char>(kNone));
            }
            if (anyString) {
                w.varint(c.dict.size());
                for (const std::string& str : c.dict) w.str(str);
            }
            for (std::size_t r = 0; r < c.tags.size(); ++r) {
                if (c.tags[r] == kNumber) {
                    if (flags & 2)
                        w.zigzag(static_cast<int64_t>(c.numbers[r]));
                    else
                        w.f64(c.numbers[r]);
                } else if (c.tags[r] == kString) {
                    w.varint(c.strings[r]);
                }
            }
        }
    }
    if (body.size() > 0xFFFFFFFFu) return nullptr;
    uLongf bound = compressBound(static_cast<uLong>(body.size()));
    std::size_t total = 8 + static_cast<std::size_t>(bound);
    char* out = static_cast<char*>(std::malloc(total));
    if (!out) return nullptr;
    std::memcpy(out, "VDP1", 4);
    uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    uLongf outLen = bound;
    // Level 1: the stream is mostly small varints that compress well at any
    // level, and it is made for every table at procedure end.
    if (compress2(reinterpret_cast<Bytef*>(out + 8), &outLen, reinterpret_cast<const Bytef*>(body.data()),
                  static_cast<uLong>(body.size()), 1) != Z_OK) {
        std::free(out);
        return nullptr;
    }
    size = static_cast<unsigned int>(8 + outLen);
    return out;
}

std::size_t VarDataProcessor::SourceCount() const { return d_->sources.size(); }

uint32_t VarDataProcessor::RowCount(const std::string& source) const {
    const Impl::Source* s = d_->source(source);
    if (!s) return 0;
    std::size_t rows = 0;
    for (const Impl::Column& c : s->columns) rows = c.tags.size() > rows ? c.tags.size() : rows;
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
    if (!c || row >= c->tags.size()) return kNone;
    return static_cast<ValueKind>(c->tags[row]);
}

double VarDataProcessor::Number(const std::string& source, const std::string& name, uint32_t row) const {
    const Impl::Column* c = d_->column(source, name);
    if (!c || row >= c->tags.size() || c->tags[row] != kNumber) return std::nan("");
    return c->numbers[row];
}

std::string VarDataProcessor::String(const std::string& source, const std::string& name, uint32_t row) const {
    const Impl::Column* c = d_->column(source, name);
    if (!c || row >= c->tags.size() || c->tags[row] != kString) return std::string();
    return c->dict[c->strings[row]];
}

std::size_t VarDataProcessor::MemoryUsage() const {
    std::size_t n = 0;
    for (const Impl::Source& s : d_->sources)
        for (const Impl::Column& c : s.columns) {
            n += c.tags.capacity() + c.numbers.capacity() * sizeof(double) + c.strings.capacity() * 4;
            for (const std::string& str : c.dict) n += str.capacity() + 64;  // node and index overhead
        }
    return n;
}
