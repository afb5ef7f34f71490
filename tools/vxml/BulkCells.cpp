#include "BulkCells.h"

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <string_view>

#include "JsonObjects.h"

namespace vxml {

namespace {

using json = nlohmann::json;

// One entry's text within the piece.
struct Segment {
    std::size_t begin, end;
    bool minusZero;  // holds the integer -0 (see below)
};

// A whole number the streaming reader takes as unsigned: simdjson gives a
// non-negative integer as int64 or, past its range, as uint64. Its one
// integer the streaming reader takes as signed, -0, is kept out by the
// segment's minusZero mark.
bool unsignedOf(simdjson::dom::element e, std::uint64_t& out) {
    switch (e.type()) {
        case simdjson::dom::element_type::INT64: {
            const std::int64_t v = e.get_int64().value_unsafe();
            if (v < 0) return false;
            out = static_cast<std::uint64_t>(v);
            return true;
        }
        case simdjson::dom::element_type::UINT64:
            out = e.get_uint64().value_unsafe();
            return true;
        default:
            return false;
    }
}

// A number's value as the streaming reader gives it: integers converted,
// other numbers as parsed (both parsers round correctly).
bool numberOf(simdjson::dom::element e, double& out) {
    switch (e.type()) {
        case simdjson::dom::element_type::INT64:
            out = static_cast<double>(e.get_int64().value_unsafe());
            return true;
        case simdjson::dom::element_type::UINT64:
            out = static_cast<double>(e.get_uint64().value_unsafe());
            return true;
        case simdjson::dom::element_type::DOUBLE:
            out = e.get_double().value_unsafe();
            return true;
        default:
            return false;
    }
}

// The entry as a plain number cell: {"at": [unsigned...], "cell": {"kind":
// "number", "value": number, "format": {"type", "width", "decimals":
// unsigned}}}, members in any order, each once; the same test the streaming
// reader makes on its tokens.
bool plainEntry(simdjson::dom::element e, std::vector<std::uint64_t>& at, double& value,
                std::uint64_t (&format)[3]) {
    simdjson::dom::object entry;
    if (e.get(entry)) return false;
    bool haveAt = false, haveCell = false;
    for (simdjson::dom::key_value_pair m : entry) {
        if (m.key == "at" && !haveAt) {
            haveAt = true;
            simdjson::dom::array a;
            if (m.value.get(a)) return false;
            for (simdjson::dom::element i : a) {
                std::uint64_t u;
                if (!unsignedOf(i, u)) return false;
                at.push_back(u);
            }
        } else if (m.key == "cell" && !haveCell) {
            haveCell = true;
            simdjson::dom::object cell;
            if (m.value.get(cell)) return false;
            bool kind = false, haveValue = false, haveFormat = false;
            for (simdjson::dom::key_value_pair c : cell) {
                if (c.key == "kind" && !kind) {
                    std::string_view s;
                    if (c.value.get(s) || s != "number") return false;
                    kind = true;
                } else if (c.key == "value" && !haveValue) {
                    if (!numberOf(c.value, value)) return false;
                    haveValue = true;
                } else if (c.key == "format" && !haveFormat) {
                    simdjson::dom::object f;
                    if (c.value.get(f)) return false;
                    bool seen[3] = {false, false, false};
                    static const char* const kNames[3] = {"type", "width", "decimals"};
                    for (simdjson::dom::key_value_pair x : f) {
                        int which = -1;
                        for (int w = 0; w < 3; ++w)
                            if (x.key == kNames[w]) which = w;
                        if (which < 0 || seen[which] || !unsignedOf(x.value, format[which])) return false;
                        seen[which] = true;
                    }
                    if (!seen[0] || !seen[1] || !seen[2]) return false;
                    haveFormat = true;
                } else {
                    return false;
                }
            }
            if (!kind || !haveValue || !haveFormat) return false;
        } else {
            return false;
        }
    }
    return haveAt && haveCell;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The characters the splitting below stops at, outside strings and in them.
struct CharTable {
    bool at[256] = {};
    explicit CharTable(const char* chars) {
        for (const char* c = chars; *c; ++c) at[static_cast<unsigned char>(*c)] = true;
    }
    bool operator[](unsigned char c) const { return at[c]; }
};
const CharTable kOutside("\"[]{},-");
const CharTable kInString("\"\\");

// The value as nlohmann-json builds it from the same text: a whole number
// without a sign unsigned, with one signed (-0 is kept out, as above), other
// numbers as parsed; of a member given twice the last.
json jsonOf(simdjson::dom::element e) {
    switch (e.type()) {
        case simdjson::dom::element_type::ARRAY: {
            json out = json::array();
            const simdjson::dom::array a = e.get_array().value_unsafe();
            for (simdjson::dom::element x : a) out.push_back(jsonOf(x));
            return out;
        }
        case simdjson::dom::element_type::OBJECT: {
            json out = json::object();
            const simdjson::dom::object o = e.get_object().value_unsafe();
            for (simdjson::dom::key_value_pair m : o) out[std::string(m.key)] = jsonOf(m.value);
            return out;
        }
        case simdjson::dom::element_type::INT64: {
            const std::int64_t v = e.get_int64().value_unsafe();
            if (v >= 0) return json(static_cast<std::uint64_t>(v));
            return json(v);
        }
        case simdjson::dom::element_type::UINT64:
            return json(e.get_uint64().value_unsafe());
        case simdjson::dom::element_type::DOUBLE:
            return json(e.get_double().value_unsafe());
        case simdjson::dom::element_type::STRING:
            return json(std::string(e.get_string().value_unsafe()));
        case simdjson::dom::element_type::BOOL:
            return json(e.get_bool().value_unsafe());
        case simdjson::dom::element_type::NULL_VALUE:
            break;
    }
    return json(nullptr);
}

// Where a stretch of entries ends: the last comma in text[0, most) that
// looks as if it stood between two entries, "}" and "{" on either side
// (simdjson says whether it does); 0 for none in the second half.
std::size_t lastEntryComma(const char* text, std::size_t most, std::size_t size) {
    std::size_t end = most;
    while (end > most / 2) {
        const void* found = memrchr(text, ',', end);
        if (!found) return 0;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        std::size_t before = at, after = at + 1;
        while (before > 0 && isSpace(text[before - 1])) --before;
        while (after < size && isSpace(text[after])) ++after;
        if (before > 0 && text[before - 1] == '}' && after < size && text[after] == '{') return at;
        end = at;
    }
    return 0;
}

}  // namespace

struct BulkCellReader::Impl {
    std::size_t pieceBytes;
    simdjson::dom::parser parser;
    // "[" then the piece's entries as they stand in the input, then "]" and
    // simdjson's padding.
    std::string piece;
    std::size_t pieceLength = 0;  // without the padding
    std::vector<Segment> segments;
    std::vector<std::size_t> minuses;  // where '-' stands outside strings
    std::vector<std::uint64_t> at;
    std::string scratch;  // part of the piece, parsed again on its own

    // The shortest stretch offered to simdjson whole (4 KiB for pieces of 256 KiB).
    std::size_t stretchBytes;

    explicit Impl(std::size_t bytes) : pieceBytes(bytes ? bytes : 1), stretchBytes(pieceBytes / 64 + 1) {}

    // The entry read by nlohmann-json alone, as the streaming reader would
    // have built it; any fault goes back to that reader.
    void reread(const Segment& s, std::vector<std::uint8_t>& packed) {
        json entry;
        try {
            entry = json::parse(piece.data() + s.begin, piece.data() + s.end);
        } catch (const json::exception&) {
            throw Retry();
        }
        packCellEntry(entry, packed);
    }

    // Packs the entries of segments [lo, hi): parsed together by simdjson,
    // or, where it refuses them (a number past its range, nesting past its
    // depth), in halves, down to single entries read by nlohmann-json.
    void packRange(std::size_t lo, std::size_t hi, std::vector<std::uint8_t>& packed, Counts& counts) {
        // simdjson reads up to SIMDJSON_PADDING bytes past the text: spaces here.
        const char* text = piece.data();
        std::size_t length = pieceLength;
        if (lo != 0 || hi != segments.size()) {
            scratch.assign(1, '[');
            scratch.append(piece, segments[lo].begin, segments[hi - 1].end - segments[lo].begin);
            scratch.push_back(']');
            length = scratch.size();
            scratch.append(simdjson::SIMDJSON_PADDING, ' ');
            text = scratch.data();
        }
        ++counts.pieces;
        simdjson::dom::array entries;
        if (parser.parse(text, length, false).get(entries)) {
            if (hi - lo == 1) {
                reread(segments[lo], packed);
                ++counts.rereadEntries;
                return;
            }
            const std::size_t mid = lo + (hi - lo) / 2;
            packRange(lo, mid, packed, counts);
            packRange(mid, hi, packed, counts);
            return;
        }
        if (entries.size() != hi - lo) throw Retry();
        std::size_t i = lo;
        for (simdjson::dom::element e : entries) {
            const Segment& s = segments[i++];
            if (s.minusZero) {
                reread(s, packed);
                ++counts.rereadEntries;
                continue;
            }
            pack(e, packed, counts);
        }
    }

    // An entry simdjson has read (not holding the integer -0).
    void pack(simdjson::dom::element e, std::vector<std::uint8_t>& packed, Counts& counts) {
        at.clear();
        double value = 0;
        std::uint64_t format[3] = {0, 0, 0};
        if (plainEntry(e, at, value, format) &&
            packPlainNumber(at, value, format[0], format[1], format[2], packed)) {
            ++counts.plainEntries;
            return;
        }
        packCellEntry(jsonOf(e), packed);
    }

    // The text from an entry's start to a comma, taken as whole entries
    // without splitting it first: if simdjson reads "[" text "]" as an
    // array, the comma stands between entries (within a string or deeper
    // in an entry, or past the cells array's end, the text would not close
    // as one array), and its elements are the entries. False, with nothing
    // packed, when it does not read so or an entry holds the integer -0.
    bool packStretch(const char* text, std::size_t length, std::vector<std::uint8_t>& packed,
                     Counts& counts) {
        for (const char* p = text;
             (p = static_cast<const char*>(std::memchr(p, '-', length - (p - text))));) {
            ++p;
            const std::size_t rest = length - (p - text);
            if (rest >= 1 && p[0] == '0' && (rest == 1 || (p[1] != '.' && p[1] != 'e' && p[1] != 'E')))
                return false;
        }
        piece.assign(1, '[');
        piece.append(text, length);
        piece.push_back(']');
        pieceLength = piece.size();
        piece.append(simdjson::SIMDJSON_PADDING, ' ');
        ++counts.pieces;
        simdjson::dom::array entries;
        const bool ok = !parser.parse(piece.data(), pieceLength, false).get(entries) && entries.size() > 0;
        if (ok) {
            for (simdjson::dom::element e : entries) pack(e, packed, counts);
            counts.entries += entries.size();
            ++counts.stretches;
        }
        piece.assign(1, '[');
        return ok;
    }

    void flush(std::vector<std::uint8_t>& packed, Counts& counts) {
        if (segments.empty()) return;
        // The integer -0 is signed to the streaming reader but a plain zero
        // to simdjson: an entry holding one is read by nlohmann-json.
        std::size_t k = 0;
        for (std::size_t m : minuses) {
            if (piece[m + 1] != '0' || piece[m + 2] == '.' || piece[m + 2] == 'e' || piece[m + 2] == 'E')
                continue;
            while (k < segments.size() && segments[k].end <= m) ++k;
            if (k < segments.size()) segments[k].minusZero = true;
        }
        minuses.clear();
        pieceLength = piece.size();
        piece.append(simdjson::SIMDJSON_PADDING, ' ');
        packRange(0, segments.size(), packed, counts);
        counts.entries += segments.size();
        segments.clear();
    }
};

BulkCellReader::BulkCellReader(std::size_t pieceBytes) : impl_(new Impl(pieceBytes)) {}
BulkCellReader::~BulkCellReader() = default;

void BulkCellReader::take(CharWindow& in, std::vector<std::uint8_t>& packed, std::size_t& entries,
                          std::size_t maxNesting) {
    Impl& m = *impl_;
    const std::size_t before = counts_.entries;
    m.piece.assign(1, '[');
    m.segments.clear();
    m.minuses.clear();
    std::size_t depth = 0, begin = 1;
    bool inString = false, escaped = false, anyComma = false, done = false;
    // The array's text, split into entries at its top-level commas: only
    // brackets, strings and commas matter here; simdjson or nlohmann-json
    // checks everything else.
    // Whole stretches of entries are first offered to simdjson as they
    // stand (see packStretch); where it refuses one, the text is split
    // here until the next piece.
    bool stretches = true;
    while (!done) {
        auto w = in.window();
        if (w.second == 0) throw Retry();  // no closing bracket
        if (stretches && m.piece.size() == 1 && depth == 0 && !inString) {
            const std::size_t most = std::min(w.second, m.pieceBytes);
            if (most >= m.stretchBytes) {
                const std::size_t length = lastEntryComma(w.first, most, w.second);
                if (length && m.packStretch(w.first, length, packed, counts_)) {
                    in.consume(length + 1);
                    anyComma = true;
                    continue;
                }
                stretches = false;
            }
        }
        const unsigned char* p = reinterpret_cast<const unsigned char*>(w.first);
        const std::size_t n = w.second;
        const std::size_t base = m.piece.size();
        std::size_t i = 0;
        bool split = false;
        while (i < n) {
            if (inString) {
                // The character after a backslash (which may stand in the next window).
                if (escaped) {
                    escaped = false;
                    ++i;
                    continue;
                }
                while (i < n && !kInString[p[i]]) ++i;
                if (i == n) break;
                if (p[i] == '\\')
                    escaped = true;
                else
                    inString = false;
                ++i;
                continue;
            }
            while (i < n && !kOutside[p[i]]) ++i;
            if (i == n) break;
            const unsigned char c = p[i];
            if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                if (++depth > maxNesting) throw Retry();
            } else if (c == ']' || c == '}') {
                if (depth == 0) {
                    if (c != ']') throw Retry();
                    done = true;
                    break;
                }
                --depth;
            } else if (c == ',') {
                if (depth == 0) {
                    split = true;
                    break;
                }
            } else {  // '-'
                m.minuses.push_back(base + i);
            }
            ++i;
        }
        m.piece.append(reinterpret_cast<const char*>(p), i);
        in.consume(i);
        if (!done && !split) continue;
        // An entry ends here (at a top-level comma or the closing bracket).
        const std::size_t end = m.piece.size();
        bool blank = true;
        for (std::size_t k = begin; k < end && blank; ++k) blank = isSpace(m.piece[k]);
        // A blank entry is a fault (the streaming reader names it), unless it is all the array holds.
        if (blank && (anyComma || split)) throw Retry();
        if (!blank) m.segments.push_back({begin, end, false});
        if (split) {
            in.consume(1);  // the comma, kept out of the piece
            anyComma = true;
            // A full piece goes, as does a short one at the start of a window
            // long enough for a stretch.
            const bool full = end - 1 >= m.pieceBytes;
            if (full || (stretches && n - i - 1 >= m.stretchBytes)) {
                m.piece.append("]");
                m.flush(packed, counts_);
                m.piece.assign(1, '[');
                stretches = true;
            } else {
                m.piece.push_back(',');
            }
            begin = m.piece.size();
        }
    }
    m.piece.append("]");
    m.flush(packed, counts_);
    m.piece.clear();
    if (m.piece.capacity() > 4 * m.pieceBytes + simdjson::SIMDJSON_PADDING) m.piece.shrink_to_fit();
    entries += counts_.entries - before;
}

}  // namespace vxml
