// The exporter's layout step (see ExportLayout.h): the recorded output walked in
// outline order, tables laid out through the renderer's grid.
#include "ExportLayout.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../../render/RenderInternal.h"
#include "OmPivotTable.h"
#include "XmlDataHandler.h"

namespace vxlayout {
namespace {
using namespace xercesc;
using kovarender::attr;
using kovarender::childElements;
using kovarender::firstChild;
using kovarender::Grid;
using kovarender::GridCell;
using kovarender::localName;
using kovarender::textOf;
using kovarender::utf8;

// Parses a whole decimal string. A leading minus is read as signed and its bits are kept, so "-1"
// becomes the largest uint64_t. Empty text, trailing characters or a value out of range give false
// and leave id untouched.
bool parseId(const std::string& s, uint64_t& id) {
    if (s.empty()) return false;
    char* end = nullptr;
    // Cleared so that only this call's range error is seen.
    errno = 0;
    if (s[0] == '-') {
        long long v = std::strtoll(s.c_str(), &end, 10);
        if (errno || *end) return false;
        id = static_cast<uint64_t>(v);
    } else {
        unsigned long long v = std::strtoull(s.c_str(), &end, 10);
        if (errno || *end) return false;
        id = v;
    }
    return true;
}

// Text blocks carry their spaces as the entity text "&nbsp;".
std::string decodeEntities(const std::string& s) {
    static const std::pair<const char*, const char*> kEntities[] = {{"&nbsp;", "\xC2\xA0"}, {"&lt;", "<"},
                                                                    {"&gt;", ">"},          {"&quot;", "\""},
                                                                    {"&#39;", "'"},         {"&amp;", "&"}};
    std::string out;
    // Decodes in a single pass: "&amp;lt;" becomes "&lt;" and not "<", because output is never
    // scanned again. Entities not in the table, and a lone '&', are copied as they are.
    for (std::size_t i = 0; i < s.size();) {
        bool hit = false;
        if (s[i] == '&') {
            for (const auto& e : kEntities) {
                std::size_t n = std::char_traits<char>::length(e.first);
                if (s.compare(i, n, e.first) == 0) {
                    out += e.second;
                    i += n;
                    hit = true;
                    break;
                }
            }
        }
        if (!hit) out += s[i++];
    }
    return out;
}

// Accepts "#rrggbb", "#rgb" with each digit doubled (so "#1a3" gives 0x11AA33) and the lower-case
// names listed. Anything else returns false and leaves out unchanged.
bool hexColor(const std::string& v, uint32_t& out) {
    static const std::pair<const char*, uint32_t> kNames[] = {
        {"black", 0x000000}, {"white", 0xFFFFFF},  {"red", 0xFF0000},  {"green", 0x008000},
        {"blue", 0x0000FF},  {"yellow", 0xFFFF00}, {"gray", 0x808080}, {"grey", 0x808080},
        {"navy", 0x000080},  {"maroon", 0x800000}};
    if (v.size() == 7 && v[0] == '#') {
        char* end = nullptr;
        unsigned long x = std::strtoul(v.c_str() + 1, &end, 16);
        // All six characters after '#' must be taken by strtoul.
        if (*end) return false;
        out = static_cast<uint32_t>(x);
        return true;
    }
    if (v.size() == 4 && v[0] == '#') {
        uint32_t x = 0;
        for (int i = 1; i < 4; ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(v[i]))) return false;
            const uint32_t d = static_cast<uint32_t>(std::strtoul(std::string(1, v[i]).c_str(), nullptr, 16));
            // d * 17 puts the hex digit in both halves of its byte, e.g. 0xA * 17 = 0xAA; each
            // step shifts the earlier digits up one byte.
            x = (x << 8) | (d * 17);
        }
        out = x;
        return true;
    }
    for (const auto& n : kNames)
        if (v == n.first) return out = n.second, true;
    return false;
}

// The text and line structure of a text block's XHTML: '\n' for line breaks
// and paragraphs, '\f' for a forced page break.
void inlineText(const DOMNode* n, std::string& out) {
    // Text and CDATA are appended with entities decoded. Elements add their own text recursively,
    // except style, head and script, which are dropped.
    for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() == DOMNode::TEXT_NODE || c->getNodeType() == DOMNode::CDATA_SECTION_NODE) {
            out += decodeEntities(utf8(c->getNodeValue()));
        } else if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
            const std::string name = localName(c);
            if (name == "br") {
                // A br carrying page-break-before="always" becomes a page break instead of a line
                // break.
                out += attr(static_cast<const DOMElement*>(c), "page-break-before") == "always" ? '\f' : '\n';
            } else if (name == "style" || name == "head" || name == "script") {
            } else if (name == "p" || name == "div") {
                // A paragraph or div starts on a fresh line unless the text is empty or already
                // ends at a break. Nothing is added after it, so the next block supplies the
                // break.
                if (!out.empty() && out.back() != '\n' && out.back() != '\f') out += '\n';
                inlineText(c, out);
            } else {
                inlineText(c, out);
            }
        }
    }
}

// Copies label and split and each line child in order. Node children past depth 200 are left out,
// which bounds the recursion on deeply nested models.
void treeNode(const DOMElement* e, TreeNode& out, int depth) {
    out.label = attr(e, "label");
    out.split = attr(e, "split");
    for (const DOMElement* c : childElements(e)) {
        const std::string n = localName(c);
        if (n == "line") {
            out.lines.push_back(textOf(c));
        } else if (n == "node" && depth < 200) {
            out.children.emplace_back();
            treeNode(c, out.children.back(), depth + 1);
        }
    }
}

// What a data payload shows as text: its XML form when it is a data stream.
std::string payloadText(const ExOutputDocument::Item& p) {
    // A payload starting with "VDP1" is turned to XML by XmlDataHandler. If that fails, the
    // payload goes through the checks below like any other bytes.
    if (p.data.compare(0, 4, "VDP1") == 0) {
        std::string xml;
        XmlDataHandler h(p.data.data(), p.data.size());
        if (h.GetXmlData(xml, false)) return xml;
    }
    // Any control character other than newline, carriage return or tab marks the payload as
    // binary, shown only by its size, e.g. "2048 bytes of binary data".
    for (unsigned char c : p.data)
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t')
            return std::to_string(p.data.size()) + " bytes of binary data";
    return p.data;
}

// The bytes decide first: a PNG, JPEG or BMP signature, or "<svg" anywhere, wins over the declared
// type. Otherwise the declared type is used in lower case, with "jpeg" given as "jpg". Unknown
// bytes with no declared type give an empty type.
std::string imageTypeOf(const std::string& bytes, const std::string& declared) {
    std::string t = declared;
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "png";
    if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) return "jpg";
    if (bytes.compare(0, 2, "BM") == 0) return "bmp";
    if (bytes.find("<svg") != std::string::npos) return "svg";
    return t == "jpeg" ? "jpg" : t;
}

}  // namespace

// --- looks and numbers --------------------------------------------------------

Look lookFromCss(const std::string& css) {
    // Splits on ';' and reads each declaration as name:value, skipping any without a colon. The
    // property name is compared as written; values are compared in lower case, except font-family.
    // A later declaration of a property overrides an earlier one.
    Look l;
    std::size_t i = 0;
    while (i < css.size()) {
        std::size_t end = css.find(';', i);
        if (end == std::string::npos) end = css.size();
        const std::string decl = css.substr(i, end - i);
        i = end + 1;
        const std::size_t colon = decl.find(':');
        if (colon == std::string::npos) continue;
        std::string prop = decl.substr(0, colon), v = decl.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        while (!v.empty() && v.back() == ' ') v.pop_back();
        std::string lv = v;
        for (char& c : lv) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (prop == "font-weight") {
            // Bold for "bold", "bolder" or a numeric weight of 600 or more. atoi gives 0 for other
            // words, so "normal" is not bold.
            l.bold = lv == "bold" || lv == "bolder" || std::atoi(lv.c_str()) >= 600;
        } else if (prop == "font-style") {
            l.italic = lv == "italic" || lv == "oblique";
        } else if (prop == "text-decoration") {
            l.underline = lv.find("underline") != std::string::npos;
        } else if (prop == "color") {
            // hasColor follows whether this value parsed, so an unknown colour name clears an
            // earlier colour.
            l.hasColor = hexColor(lv, l.color);
        } else if (prop == "background-color") {
            l.hasBackground = hexColor(lv, l.background);
        } else if (prop == "font-size") {
            const double x = std::strtod(lv.c_str(), nullptr);
            // Sizes outside (0, 200) are ignored. A "px" size is taken at 0.75 points a pixel, so
            // "16px" gives 12pt; any other unit is read as points.
            if (x > 0 && x < 200) l.sizePt = lv.find("px") != std::string::npos ? x * 0.75 : x;
        } else if (prop == "font-family") {
            // Keeps only the first family of a list, with quotes removed and its case as written.
            std::string f = v.substr(0, v.find(','));
            f.erase(std::remove(f.begin(), f.end(), '"'), f.end());
            f.erase(std::remove(f.begin(), f.end(), '\''), f.end());
            l.family = f;
        } else if (prop == "text-align") {
            // Any other alignment, such as "justify", gives 0.
            l.align = lv == "left" ? 'l' : lv == "center" ? 'c' : lv == "right" ? 'r' : 0;
        }
    }
    return l;
}

// Recognizes a number as a cell shows it: an optional sign, digits with commas, one optional
// point, an optional exponent and an optional trailing percent sign, and nothing else. decimalAt
// is the position of the point, or just past the last mantissa digit when there is none.
bool numberText(const std::string& t, std::size_t& decimalAt) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    std::size_t digits = 0, lastDigitEnd = 0;
    bool point = false;
    decimalAt = t.size();
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            ++digits;
            lastDigitEnd = i + 1;
        } else if (c == ',' && !point && digits > 0) {
        } else if (c == '.' && !point) {
            point = true;
            decimalAt = i;
        } else {
            break;
        }
    }
    // Text with no mantissa digit, such as "." or "-", is not a number.
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
        std::size_t j = i + 1;
        if (j < t.size() && (t[j] == '-' || t[j] == '+')) ++j;
        const std::size_t start = j;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
        // An 'e' must be followed by digits, so "1e" fails.
        if (j == start) return false;
        i = j;
    }
    if (i < t.size() && t[i] == '%') ++i;
    if (i != t.size()) return false;
    // Examples: "1,234.5%" gives decimalAt 5; "12e3" gives 2 because exponent digits do not count;
    // "-.5" gives 1.
    if (!point) decimalAt = lastDigitEnd;
    return true;
}

// --- tables -------------------------------------------------------------------

TableLayout::TableLayout() = default;
TableLayout::~TableLayout() = default;

namespace {
// d indexes Grid::dims, not a position within rowDims or colDims.
std::size_t catCount(const Grid& g, int d) {
    return g.dims[static_cast<std::size_t>(d)].cats.size();
}
// How many category tuples the dimensions make (saturating).
std::size_t tupleTotal(const Grid& g, const std::vector<int>& dims) {
    // The product saturates at SIZE_MAX instead of wrapping, and any dimension without categories
    // makes it 0. Dimensions of 3 and 4 categories give 12; no dimensions give 1.
    std::size_t total = 1;
    for (int d : dims) {
        const std::size_t n = catCount(g, d);
        total = n == 0 ? 0 : (total > SIZE_MAX / n ? SIZE_MAX : total * n);
    }
    return total;
}
// Decodes index in mixed radix, with the last dimension varying fastest. With categories (3, 4),
// index 7 gives (1, 3). Levels outward of a dimension with no categories stay 0.
std::vector<int> tupleAt(const Grid& g, const std::vector<int>& dims, std::size_t index) {
    std::vector<int> t(dims.size(), 0);
    for (std::size_t l = dims.size(); l-- > 0;) {
        const std::size_t n = catCount(g, dims[l]);
        if (n == 0) break;
        t[l] = static_cast<int>(index % n);
        index /= n;
    }
    return t;
}
void markNumber(Cell& c) {
    // Text that is not a number gets its decimal position at its end, so decimal alignment treats
    // it as having no fraction.
    c.numeric = numberText(c.text, c.decimalAt);
    if (!c.numeric) c.decimalAt = c.text.size();
}
}  // namespace

// Decodes display row r into one category per row dimension; colTuple does the same for columns.
std::vector<int> TableLayout::rowTuple(std::size_t r) const {
    return tupleAt(*g_, g_->rowDims, r);
}
std::vector<int> TableLayout::colTuple(std::size_t c) const {
    return tupleAt(*g_, g_->colDims, c);
}

// A host table's cells read at display positions, one at a time.
struct PivotCells {
    // The footnoter is made once per table, so every cell's footnote marks come from the same one.
    explicit PivotCells(const OmPivotTable& t, const kovarender::TableCells* from = nullptr)
        : table(t), source(from), footnoter(kovarender::gridFootnoter(t)) {}
    const OmPivotTable& table;             // with its cells, or (with source) its shape
    const kovarender::TableCells* source;  // where the cells are read from; null: the table
    OmFootnoter footnoter;
    // Per dimension: the table's category key at each display position.
    std::vector<std::vector<int32_t>> keys;
    mutable std::vector<int> index;  // scratch: the table's keys of one cell
    mutable GridCell cell;           // scratch: one cell as the grid shows it

    // The cell at display position `at` (one per dimension) into out, which
    // is blank; an empty position leaves it so.
    void read(const std::vector<int>& at, Cell& out, bool numberText) const {
        // The scratch key is sized to the dimension count and reused on every call.
        index.resize(keys.size());
        for (std::size_t d = 0; d < keys.size(); ++d) {
            const std::size_t p = static_cast<std::size_t>(at[d]);
            // A dimension without categories holds no cells, nor does a
            // category listed again (its cells stand at its first place).
            if (p >= keys[d].size() || keys[d][p] < 0) return;
            index[d] = keys[d][p];
        }
        // With a source, the cell is looked up there by the table's own keys; otherwise it comes
        // from the table. When no cell exists, out stays blank.
        const OmCellText* c = source ? source->cell(index) : table.Cell(index);
        if (!c) return;
        // The numberText argument here is the caller's choice of number texts; inside this method
        // it hides the free function of the same name.
        kovarender::gridCellOf(*c, footnoter, cell, numberText);
        // Swapped, not copied: the scratch and the row's cells keep their room.
        out.text.swap(cell.text);
        out.refs.swap(cell.refs);
        out.markers.swap(cell.markers);
        // A cell without a style keeps the blank look out already has.
        if (!cell.style.empty()) out.look = lookFromCss(cell.style);
        out.hasValue = cell.hasValue;
        out.value = cell.value;
        out.format = cell.format;
        out.valueText = cell.valueText;
    }
};

// A light table's cells, read once from its data stream and kept as a few
// numbers each: its position, and its value and format when the grid shows
// it as a number in its format; a text only where the value is not a number,
// footnote and significance markers only where a cell has them. Texts are
// made as each body row is read (the same texts kovarender::gridFromDescription
// gives its GridCells).
struct LightCells : kovarender::DescribedCells {
    explicit LightCells(const kovarender::RenderOptions& ro) : options(ro) {}

    // 24 bytes a cell.
    struct Record {
        // Example: with rows 10 and columns 5, layer 2, row 3, column 4 sits at (2*10+3)*5+4 =
        // 119. Sorting by at therefore orders cells by layer, then row, then column.
        uint64_t at = 0;      // (layer * rows + row) * columns + column
        // A text index kept in a double is exact, since texts stay below 2^32.
        double value = 0;     // kFormatted, kNumber: the number; kText: the index of its text in texts
        uint32_t format = 0;  // kFormatted: OmFormatSpec::packed()
        // The low two bits hold one of the kinds below. A value of 0 in kind >> 2 means the cell
        // has no Extra.
        uint32_t kind = 0;  // the text's kind (low 2 bits) and, above, 1 + the index of its markers in notes
    };
    static_assert(sizeof(Record) == 24, "a record is three words");
    enum : uint32_t {
        kEmpty = 0,      // no text
        kFormatted = 1,  // the value in its format (a number a workbook can store)
        kNumber = 2,     // the value as the data stream's text of it (shortest round trip)
        kText = 3,       // a text of its own
    };

    const kovarender::RenderOptions options;
    bool fits = true;  // false: the positions do not fit one number; the caller reads the grid whole
    uint64_t rows = 0, columns = 0;       // positions taken in per layer
    std::vector<std::size_t> layerSizes;  // per layer dimension (in Grid::layerDims order) its categories
    std::vector<int> layerDims;
    std::vector<Record> records;  // sorted by position once read
    std::vector<std::string_view> texts;
    // What a cell shows besides its text: footnote and significance markers and its own look.
    struct Extra {
        std::string refs, markers;
        Look look;
    };
    std::vector<Extra> notes;

    // Called once with the grid shape, before any cell, and sets the strides that cell() and row()
    // use. Rows are capped at the render row limit and columns at kMaxColumns, so positions past
    // them are never read back.
    void expect(const Grid& g, std::size_t cells) override {
        // How many tuples the dimensions make, at most `most`.
        auto tuples = [&](const std::vector<int>& dims, uint64_t most) {
            uint64_t n = 1;
            for (int d : dims) {
                const uint64_t k = catCount(g, d);
                // Each step saturates at most instead of overflowing; a dimension with no
                // categories makes the count 0.
                n = k == 0 ? 0 : n > most / k ? most : std::min<uint64_t>(most, n * k);
            }
            return std::min<uint64_t>(n, most);
        };
        rows = tuples(g.rowDims, kovarender::rowLimit(g, options));
        columns = tuples(g.colDims, kovarender::kMaxColumns);
        layerDims = g.layerDims;
        // Multiplies the layer sizes into the total and checks each step against UINT64_MAX. If a
        // position could pass it, positions would collide, so fits turns false and later cells are
        // not recorded.
        uint64_t total = std::max<uint64_t>(1, rows) * std::max<uint64_t>(1, columns);
        for (int d : g.layerDims) {
            const std::size_t n = std::max<std::size_t>(1, catCount(g, d));
            layerSizes.push_back(n);
            if (total > UINT64_MAX / n) fits = false;
            total *= n;
        }
        // Reserves room for the expected cells only while they can be recorded.
        if (fits) records.reserve(cells);
    }

    void cell(const kovarender::DescribedCell& c) override {
        if (!fits) return;
        Record r;
        r.at = (layerOf(c.key) * rows + c.row) * columns + c.column;
        // An absent or empty value stays kEmpty. describedNumber is tried first, then a plain
        // number that round-trips, and only if both fail is the text interned.
        if (c.value && !c.value->empty()) {
            if (kovarender::describedNumber(*c.value, c.format, r.value, r.format)) {
                r.kind = kFormatted;
            } else if (plainNumber(*c.value, r.value)) {
                r.kind = kNumber;
            } else {
                r.kind = kText;
                r.value = static_cast<double>(textOf(*c.value));
            }
        }
        // A cell with refs, markers or a style points at a shared Extra. The stored value is 1 +
        // its index, so 0 means none.
        if (!c.refs.empty() || !c.markers.empty() || c.style)
            r.kind |= (1 + noteOf(c.refs, c.markers, c.style ? *c.style : std::string())) << 2;
        // Past 2^29 distinct markers or 2^32 texts: the caller reads the grid whole.
        if (notes.size() >= (1u << 29) || texts.size() >= UINT32_MAX - 1) fits = false;
        records.push_back(r);
    }

    // Sorts by position, the later of cells at one position standing.
    void finish() {
        if (std::adjacent_find(records.begin(), records.end(), [](const Record& a, const Record& b) {
                return a.at >= b.at;
            }) != records.end()) {
            // (Data in display order, as the generator writes it, needs none of this.)
            std::stable_sort(records.begin(), records.end(),
                             [](const Record& a, const Record& b) { return a.at < b.at; });
            // After the stable sort, equal positions keep their reading order, and keeping the
            // last of each run lets the later cell stand. At positions (5, 5, 7), the second 5 and
            // the 7 remain.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < records.size(); ++i)
                if (i + 1 == records.size() || records[i + 1].at != records[i].at)
                    records[kept++] = records[i];
            records.resize(kept);
        }
        // Releases the interning indexes by swapping them with empty ones. texts and notes keep
        // their contents, but a text added after this would no longer be shared with an equal
        // earlier one.
        std::unordered_map<std::string_view, uint32_t>().swap(textIndex_);
        std::map<std::tuple<std::string, std::string, std::string>, uint32_t>().swap(noteIndex_);
    }

    // The number of a layer: `at` gives the category of each layer dimension.
    uint64_t layerOf(const std::vector<int>& at) const {
        // Combines the layer dimensions in mixed radix, in layerDims order. A category below 1, or
        // a dimension past the end of at, counts as 0. With layer sizes (2, 3) and categories (1,
        // 2), the layer number is 1*3+2 = 5.
        uint64_t n = 0;
        for (std::size_t l = 0; l < layerDims.size(); ++l) {
            const std::size_t d = static_cast<std::size_t>(layerDims[l]);
            n = n * layerSizes[l] + static_cast<uint64_t>(d < at.size() && at[d] > 0 ? at[d] : 0);
        }
        return n;
    }

    // The cells of row r of a layer in columns [from, to) into out (blank cells, one per column).
    void row(uint64_t layer, std::size_t r, Cell* out, std::size_t from, std::size_t to,
             bool numberText) const {
        // Returns nothing when the row is past those taken in, the range is empty, or it starts
        // past the last column.
        if (r >= rows || from >= to || from >= columns) return;
        const uint64_t start = (layer * rows + r) * columns;
        // to is clamped to the columns taken in. out is indexed by absolute column from the row's
        // first data column, not from `from`.
        const uint64_t end = start + std::min<uint64_t>(columns, to);
        // The records are sorted, so the row's cells lie together from the first position at or
        // after the first column asked.
        auto it = std::lower_bound(records.begin(), records.end(), start + from,
                                   [](const Record& a, uint64_t at) { return a.at < at; });
        for (; it != records.end() && it->at < end; ++it) read(*it, out[it->at - start], numberText);
    }

  private:
    std::unordered_map<std::string_view, uint32_t> textIndex_;
    std::map<std::tuple<std::string, std::string, std::string>, uint32_t> noteIndex_;
    std::vector<std::unique_ptr<char[]>> blocks_;  // where texts keep their bytes
    char* free_ = nullptr;
    std::size_t left_ = 0;

    // A value the data stream wrote from a number, with no format to show it in.
    static bool plainNumber(const std::string& v, double& x) {
        // The whole text must parse, and print back identically in to_chars' shortest form. "1.5"
        // qualifies; "1.50" and "1e3" do not and are kept as text, so reading a kNumber back
        // always gives the original text.
        char* end = nullptr;
        x = std::strtod(v.c_str(), &end);
        if (end == v.c_str() || *end) return false;
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, x);
        return res.ec == std::errc() &&
               v.compare(0, std::string::npos, buf, static_cast<std::size_t>(res.ptr - buf)) == 0;
    }

    // Equal texts share one index. Bytes are copied into blocks of at least 64 KiB that are never
    // moved or freed while the cells live, so the string_views in texts and in the map stay valid.
    // A longer text gets a block of its own size, and the rest of the previous block goes unused.
    uint32_t textOf(const std::string& v) {
        auto it = textIndex_.find(std::string_view(v));
        if (it != textIndex_.end()) return it->second;
        if (v.size() > left_) {
            left_ = std::max<std::size_t>(v.size(), 64 * 1024);
            blocks_.emplace_back(new char[left_]);
            free_ = blocks_.back().get();
        }
        std::memcpy(free_, v.data(), v.size());
        const std::string_view kept(free_, v.size());
        free_ += v.size();
        left_ -= v.size();
        const uint32_t id = static_cast<uint32_t>(texts.size());
        texts.push_back(kept);
        // Keyed by the kept copy, not by v, which belongs to the caller.
        textIndex_.emplace(kept, id);
        return id;
    }

    // Deduplicates on refs, markers and style together, so each distinct triple parses its style
    // once.
    uint32_t noteOf(const std::string& refs, const std::string& markers, const std::string& style) {
        auto it = noteIndex_.emplace(std::make_tuple(refs, markers, style), static_cast<uint32_t>(notes.size()));
        if (it.second) notes.push_back({refs, markers, style.empty() ? Look() : lookFromCss(style)});
        return it.first->second;
    }

    // A kFormatted cell either gets its formatted text now or is marked valueText. A kNumber cell
    // gets back exactly its original text. A kEmpty cell stays blank apart from its notes.
    void read(const Record& r, Cell& out, bool numberText) const {
        const uint32_t kind = r.kind & 3, note = r.kind >> 2;
        if (kind == kFormatted) {
            out.hasValue = true;
            out.value = r.value;
            out.format = r.format;
            // A caller that stores numbers makes the text only where it needs it.
            if (numberText)
                out.text = OmFormatNumber(r.value, OmFormatSpec::fromPacked(r.format));
            else
                out.valueText = true;
        } else if (kind == kNumber) {
            char buf[64];
            const auto res = std::to_chars(buf, buf + sizeof buf, r.value);
            out.text.assign(buf, res.ptr);
        } else if (kind == kText) {
            const std::string_view t = texts[static_cast<std::size_t>(r.value)];
            out.text.assign(t.data(), t.size());
        }
        if (note) {
            const Extra& x = notes[note - 1];
            out.refs = x.refs;
            out.markers = x.markers;
            out.look = x.look;
        }
    }
};

namespace {
// A cell made blank again, keeping the room its strings have.
void blank(Cell& c) {
    // The look is reset only when some part of it is set, so an already default look is not
    // assigned over again.
    c.role = Cell::Role::Data;
    c.text.clear();
    c.refs.clear();
    c.markers.clear();
    if (!c.look.family.empty() || c.look.bold || c.look.italic || c.look.underline || c.look.hasColor ||
        c.look.hasBackground || c.look.align || c.look.sizePt != 0)
        c.look = Look();
    c.colSpan = c.rowSpan = 1;
    c.covered = c.below = c.repeated = c.numeric = false;
    c.spanStart = c.decimalAt = 0;
    c.hasValue = c.valueText = false;
    c.value = 0;
    c.format = 0;
}
}  // namespace

// Fills out with the row-label cells and the data columns in [from, to), where from and to count
// label and data columns together; other data cells stay blank. List tables give one cell per row
// instead.
void TableLayout::bodyRow(std::size_t r, std::vector<Cell>& out, std::size_t from, std::size_t to) const {
    const Grid& g = *g_;
    if (list_) {
        out.resize(1);
        Cell& c = out[0];
        blank(c);
        if (r < listCells_.size()) {
            const GridCell& gc = *listCells_[r];
            c.text = gc.text, c.refs = gc.refs, c.markers = gc.markers, c.look = lookFromCss(gc.style);
        }
        c.decimalAt = c.text.size();
        return;
    }
    const std::size_t labels = rowLabelColumns_;
    // The data columns asked for.
    const std::size_t first = std::min(cols_, from > labels ? from - labels : 0);
    // Example: with 2 label columns and 10 data columns, from 0 and to 5 ask for data columns 0 to
    // 2.
    const std::size_t end = std::max(first, std::min(cols_, to > labels ? to - labels : 0));
    // again holds only when the caller passes back the vector of the last call at its full size.
    // Then only the labels, the last window and the new window's cells need blanking, instead of
    // the whole row.
    const bool again = !out.empty() && out.data() == lastOut_ && out.size() == labels + cols_;
    out.resize(labels + cols_);
    if (again) {
        // Cells outside what this vector was filled with last time are blank still.
        for (std::size_t c = 0; c < labels; ++c) blank(out[c]);
        for (std::size_t c = lastFirst_; c < lastEnd_; ++c) blank(out[labels + c]);
        for (std::size_t c = first; c < end; ++c)
            if (c < lastFirst_ || c >= lastEnd_) blank(out[labels + c]);
    } else {
        for (Cell& c : out) blank(c);
    }
    // Remembered so that the next call can make the again test.
    lastOut_ = out.data();
    lastFirst_ = first;
    lastEnd_ = end;
    const std::vector<int> rt = rowTuple(r);
    std::size_t block = 1;  // rows per category at the current level, from the innermost outwards
    std::vector<std::size_t> blocks(g.rowDims.size());
    // Example: row dimensions with 2 and 3 categories give blocks (3, 1), so each outer category
    // heads 3 rows.
    for (std::size_t l = g.rowDims.size(); l-- > 0;) {
        blocks[l] = block;
        block =
            std::min<std::size_t>(SIZE_MAX / 2, block * std::max<std::size_t>(1, catCount(g, g.rowDims[l])));
    }
    // One label column per group level and one for the categories of each row
    // dimension; a label heads the rows of every category it holds.
    std::size_t column = 0;
    for (std::size_t l = 0; l < g.rowDims.size(); ++l) {
        const kovarender::Dim& dim = g.dims[static_cast<std::size_t>(g.rowDims[l])];
        const std::size_t cat = static_cast<std::size_t>(rt[l]);
        const std::size_t levels = dim.groups.size();
        for (std::size_t lv = 0; lv <= levels; ++lv, ++column) {
            Cell& c = out[column];
            c.role = Cell::Role::RowHeader;
            std::size_t firstCat = cat, lastCat = cat;
            if (lv < levels) {
                const kovarender::GroupLevel& gl = dim.groups[lv];
                c.text = gl.labels[cat];
                if (!gl.styles[cat].empty()) c.look = lookFromCss(gl.styles[cat]);
                // A grouped category takes its group's run of categories, so the group label spans
                // all of their rows.
                if (gl.ids[cat] >= 0) firstCat = groupRuns_[column][cat].first, lastCat = groupRuns_[column][cat].second;
            } else {
                c.text = dim.cats[cat];
                c.refs = dim.refs[cat];
                if (cat < dim.styles.size() && !dim.styles[cat].empty()) c.look = lookFromCss(dim.styles[cat]);
            }
            const bool inner = l + 1 == g.rowDims.size() && lv == levels;
            // Example: with blocks (3, 1) and r = 4, the categories are (1, 1). For the outer
            // column within = 1 and total = 3, so the cell is a repeat spanning 2 rows. If a group
            // held categories 0 and 1, within = 4 and total = 6.
            const std::size_t within = r % blocks[l] + (cat - firstCat) * blocks[l];
            const std::size_t total = (lastCat - firstCat + 1) * blocks[l];
            // The innermost column is never marked as a repeat, and row 0 never is either, so the
            // first row shown carries every label.
            c.repeated = !inner && within != 0 && r > 0;
            // The span is cut at the rows taken in, so a truncated table never spans past its last
            // row.
            c.rowSpan = static_cast<int>(std::min<std::size_t>(total - within, rows_ - r));
            c.decimalAt = c.text.size();
        }
    }
    // With no row dimensions, the first cell still heads the row.
    if (g.rowDims.empty()) out[0].role = Cell::Role::RowHeader;
    if (light_) {
        // Light cells fill the data window straight from the sorted records. Cells whose format
        // will make their text later are not checked for numbers.
        light_->row(lightLayer_, r, out.data() + labels, first, end, numberTexts_);
        for (std::size_t c = first; c < end; ++c)
            if (!out[labels + c].valueText) markNumber(out[labels + c]);
        return;
    }
    // key_ is scratch reused between rows: layer dimensions take their chosen category where one
    // is set, and every other dimension starts at 0.
    std::vector<int>& key = key_;
    key.assign(g.dims.size(), 0);
    for (std::size_t d = 0; d < g.dims.size() && d < layer_.size(); ++d)
        if (layer_[d] >= 0) key[d] = layer_[d];
    for (std::size_t l = 0; l < g.rowDims.size(); ++l) key[static_cast<std::size_t>(g.rowDims[l])] = rt[l];
    const std::size_t nc = g.colDims.size();
    for (std::size_t c = first; c < end; ++c) {
        for (std::size_t l = 0; l < nc; ++l)
            key[static_cast<std::size_t>(g.colDims[l])] = colKeys_[c * nc + l];
        Cell& cell = out[labels + c];
        if (pivot_) {
            pivot_->read(key, cell, numberTexts_);
        } else {
            // Grids read whole are looked up by the full key; a missing key leaves the cell blank.
            auto it = g.cells.find(key);
            if (it != g.cells.end()) {
                cell.text = it->second.text;
                cell.refs = it->second.refs;
                cell.markers = it->second.markers;
                if (!it->second.style.empty()) cell.look = lookFromCss(it->second.style);
                cell.hasValue = it->second.hasValue;
                cell.value = it->second.value;
                cell.format = it->second.format;
            }
        }
        // Only cells with a text are checked for numbers; a cell that has only valueText gets its
        // text, and its decimal place, from its format.
        if (!cell.valueText) markNumber(cell);  // else the format that asked makes the text, and places it
    }
}

// Builds one TableLayout per layer. The layout keeps pointers to the grid and the cell readers, so
// all of them must outlive it.
class TableMaker {
  public:
    // One layer of the grid laid out; layer gives the category of each layer dimension.
    static std::unique_ptr<TableLayout> make(const Grid& g, const PivotCells* pivot, const LightCells* light,
                                             const std::vector<int>& layer, const Options& opt) {
        std::unique_ptr<TableLayout> t(new TableLayout);
        t->g_ = &g;
        t->pivot_ = pivot;
        t->light_ = light;
        // The light cells' layer number is worked out once per layout instead of once per row.
        if (light) t->lightLayer_ = light->layerOf(layer);
        t->numberTexts_ = opt.numberTexts;
        t->layer_ = layer;
        t->kind_ = g.kind;
        t->title_ = g.title;
        t->titleRefs_ = g.titleRefs;
        // Caption and footnotes are copied only when the options ask for them.
        if (opt.notesAndCaptions) {
            t->caption_ = g.caption;
            t->footnotes_ = g.footnotes;
        }
        for (int d : g.layerDims) {
            const kovarender::Dim& dim = g.dims[static_cast<std::size_t>(d)];
            const int cat = layer[static_cast<std::size_t>(d)];
            if (cat < 0 || static_cast<std::size_t>(cat) >= dim.cats.size()) continue;
            // Joins "label: category" for each layer dimension with ", ". Layer dimensions with no
            // valid chosen category are left out.
            t->layerLabel_ += (t->layerLabel_.empty() ? "" : ", ") + dim.label + ": " +
                              dim.cats[static_cast<std::size_t>(cat)];
        }
        // Warnings and notes without layers become a one-column list, one row per grid cell, in
        // the cells' map order.
        if (g.kind != "table" && g.layerDims.empty()) {
            t->list_ = true;
            t->rowLabelColumns_ = 0;
            t->cols_ = t->totalCols_ = 1;
            for (const auto& c : g.cells) t->listCells_.push_back(&c.second);
            t->rows_ = t->totalRows_ = t->listCells_.size();
            return t;
        }
        t->rowLabelColumns_ = kovarender::rowLabelColumns(g);
        // Per group level of the row labels, the categories each group holds (a run in display order).
        t->groupRuns_.assign(t->rowLabelColumns_, {});
        std::size_t column = 0;
        for (int d : g.rowDims) {
            const kovarender::Dim& dim = g.dims[static_cast<std::size_t>(d)];
            for (const kovarender::GroupLevel& gl : dim.groups) {
                auto& runs = t->groupRuns_[column++];
                runs.resize(dim.cats.size());
                // Example: group ids (5, 5, -1, 7) give runs (0,1), (0,1), (2,2) and (3,3). A
                // category with an id below 0 never joins a neighbour.
                for (std::size_t a = 0; a < dim.cats.size();) {
                    std::size_t b = a + 1;
                    while (b < dim.cats.size() && gl.ids[a] >= 0 && gl.ids[b] == gl.ids[a]) ++b;
                    for (std::size_t k = a; k < b; ++k) runs[k] = {a, b - 1};
                    a = b;
                }
            }
            // Skips this dimension's category column, which needs no runs.
            ++column;
        }
        t->totalCols_ = tupleTotal(g, g.colDims);
        t->cols_ = std::min(t->totalCols_, opt.maxColumns);
        t->totalRows_ = tupleTotal(g, g.rowDims);
        const std::size_t width = std::max<std::size_t>(1, t->cols_);
        // Example: maxTableCells 1,000,000 with 400 columns and maxTableRows 5000 allows 2500
        // rows. width is at least 1 to avoid division by zero, and at least one row is always
        // kept.
        const std::size_t rowLimit =
            std::max<std::size_t>(1, std::min(opt.maxTableRows, opt.maxTableCells / width));
        t->rows_ = std::min(t->totalRows_, rowLimit);
        t->colKeys_.reserve(t->cols_ * g.colDims.size());
        for (std::size_t c = 0; c < t->cols_; ++c) {
            const std::vector<int> ct = t->colTuple(c);
            t->colKeys_.insert(t->colKeys_.end(), ct.begin(), ct.end());
        }
        // Records the cut, e.g. "Showing 2500 of 9000 rows." with columns added when they were cut
        // too.
        if (t->rows_ < t->totalRows_ || t->cols_ < t->totalCols_) {
            t->cutNote_ =
                "Showing " + std::to_string(t->rows_) + " of " + std::to_string(t->totalRows_) + " rows";
            if (t->cols_ < t->totalCols_)
                t->cutNote_ +=
                    " and " + std::to_string(t->cols_) + " of " + std::to_string(t->totalCols_) + " columns";
            t->cutNote_ += ".";
        }
        header(g, *t);
        return t;
    }

  private:
    // Column header rows: per column dimension its label (when shown), its
    // groups (when it has any) and its categories; equal neighbours within the
    // same outer category merge into one spanning header, and a category
    // outside any group reaches down over the group row.
    static void header(const Grid& g, TableLayout& t) {
        // keys decide which neighbouring cells merge; down marks a cell that takes the row below
        // into its own.
        struct Row {
            std::vector<std::string> keys;
            std::vector<Cell> cells;
            std::vector<bool> down;
        };
        std::vector<Row> rows;
        const std::size_t nc = g.colDims.size();
        for (std::size_t level = 0; level < nc; ++level) {
            const kovarender::Dim& dim = g.dims[static_cast<std::size_t>(g.colDims[level])];
            const std::size_t levels = dim.groups.size();
            // Per dimension: its label, a row per group level, its categories.
            for (std::size_t kind = 0; kind < levels + 2; ++kind) {
                // The label row appears only when the dimension's label is shown.
                if (kind == 0 && !dim.labelShown) continue;
                Row r;
                for (std::size_t col = 0; col < t.cols_; ++col) {
                    const int* ct = t.colKeys_.data() + col * nc;
                    std::string outer;
                    // The outer categories prefix every key, e.g. "0.2.", so a merged run never
                    // crosses a change in an outer category.
                    for (std::size_t l = 0; l < level; ++l) outer += std::to_string(ct[l]) + ".";
                    const std::size_t cat = static_cast<std::size_t>(ct[level]);
                    Cell cell;
                    cell.role = Cell::Role::ColumnHeader;
                    bool down = false;
                    if (kind == 0) {
                        r.keys.push_back(outer);
                        cell.text = dim.label;
                    } else if (kind <= levels) {
                        const kovarender::GroupLevel& gl = dim.groups[kind - 1];
                        const long long id = gl.ids[cat];
                        // Grouped cells key on "g" plus the group id, so members of one group
                        // merge. An ungrouped category keys on its own number, so it never merges
                        // and reaches down instead.
                        r.keys.push_back(outer + (id < 0 ? std::to_string(cat) : "g" + std::to_string(id)));
                        cell.text = gl.labels[cat];
                        if (!gl.styles[cat].empty()) cell.look = lookFromCss(gl.styles[cat]);
                        down = id < 0;
                    } else {
                        r.keys.push_back(outer + std::to_string(cat));
                        cell.text = dim.cats[cat];
                        cell.refs = dim.refs[cat];
                        // The look is parsed even when the style is empty, which yields a default
                        // look.
                        if (cat < dim.styles.size()) cell.look = lookFromCss(dim.styles[cat]);
                    }
                    cell.decimalAt = cell.text.size();
                    r.cells.push_back(std::move(cell));
                    r.down.push_back(down);
                }
                rows.push_back(std::move(r));
            }
        }
        const std::size_t width = t.rowLabelColumns_ + t.cols_;
        if (rows.empty()) {
            // No column headers: the corner text, when there is one, still heads the row labels.
            if (g.corner.empty()) return;
            std::vector<Cell> row(width);
            for (std::size_t i = 0; i < width; ++i) {
                row[i].role = i < t.rowLabelColumns_ ? Cell::Role::Corner : Cell::Role::ColumnHeader;
                // Only the first corner cell is shown, spanning every row-label column; the empty
                // cells above the data columns head nothing.
                row[i].covered = i > 0 && i < t.rowLabelColumns_;
                row[i].spanStart = i < t.rowLabelColumns_ ? 0 : i;
                row[i].text = i < t.rowLabelColumns_ ? g.corner : std::string();
            }
            row[0].colSpan = static_cast<int>(t.rowLabelColumns_);
            t.head_.push_back(std::move(row));
            return;
        }
        t.head_.assign(rows.size(), std::vector<Cell>(width));
        for (std::size_t h = 0; h < rows.size(); ++h)
            for (std::size_t i = 0; i < t.rowLabelColumns_; ++i) {
                Cell& c = t.head_[h][i];
                c.role = Cell::Role::Corner;
                c.text = g.corner;
                // The corner spans all the label columns and every header row; every other corner
                // cell is covered, and those below the first row are also marked below.
                c.covered = h > 0 || i > 0;
                c.below = h > 0;
            }
        t.head_[0][0].colSpan = static_cast<int>(t.rowLabelColumns_);
        t.head_[0][0].rowSpan = static_cast<int>(rows.size());
        // covered marks the data columns that the row above reaches down over. It is swapped in
        // from coveredNext at the start of each row.
        std::vector<bool> covered(t.cols_, false), coveredNext(t.cols_, false);
        for (std::size_t h = 0; h < rows.size(); ++h) {
            covered.swap(coveredNext);
            coveredNext.assign(t.cols_, false);
            for (std::size_t c = 0; c < t.cols_;) {
                Cell& at = t.head_[h][t.rowLabelColumns_ + c];
                // A covered cell copies the header above it, so it carries that text but spans
                // nothing itself.
                if (covered[c]) {  // the header above reaches down over this row
                    at = t.head_[h - 1][t.rowLabelColumns_ + c];
                    at.covered = at.below = true;
                    at.spanStart = t.rowLabelColumns_ + c;
                    at.rowSpan = at.colSpan = 1;
                    ++c;
                    continue;
                }
                std::size_t e = c + 1;
                while (e < t.cols_ && !covered[e] && rows[h].keys[e] == rows[h].keys[c]) ++e;
                // A lone ungrouped cell in a row that has a row below shows that lower row's
                // header and spans two rows. The column is then marked covered for the next row.
                const bool down = e - c == 1 && rows[h].down[c] && h + 1 < rows.size();
                const Cell& shown = down ? rows[h + 1].cells[c] : rows[h].cells[c];
                for (std::size_t k = c; k < e; ++k) {
                    Cell& cell = t.head_[h][t.rowLabelColumns_ + k];
                    cell = shown;
                    cell.covered = k > c;
                    cell.spanStart = t.rowLabelColumns_ + c;
                }
                at.colSpan = static_cast<int>(e - c);
                at.rowSpan = down ? 2 : 1;
                if (down) coveredNext[c] = true;
                c = e;
            }
        }
    }
};

// --- the walk -----------------------------------------------------------------

namespace {

using DocItem = ExOutputDocument::Item;

class Walk {
  public:
    // Indexes document items by type into three maps, keyed by id1 or id2. A later item with the
    // same id replaces the earlier one.
    Walk(const kovarender::RenderInput& in, const Options& opt, Sink& sink)
        : in_(in), opt_(opt), sink_(sink) {
        if (!in.document) return;
        for (const DocItem& p : in.document->items) {
            if (p.type == 69)
                data_[p.id1] = &p;
            else if (p.type == 70)
                items_[p.id1] = &p;
            else if (p.type == 75 || p.type == 76)
                byId2_[p.id2] = &p;
        }
    }

    // Checks every output document before the sink begins, so an invalid one fails the run before
    // anything is written. Charts are drawn first, so the walk itself makes one pass.
    bool run(std::string& error) {
        if (!in_.document) return true;
        if (opt_.drawCharts) drawCharts();
        const auto& docs = in_.document->documents;
        const kovarender::OutlinePlan plan = kovarender::planOutline(*in_.document);
        for (std::size_t i = 0; i < docs.size(); ++i)
            if (docs[i].kind == 0 && !plan.docs[i].shown) {
                error = "recorded document " + std::to_string(i + 1) + " is not valid XML";
                return false;
            }
        ok_ = sink_.begin(plan.title);
        for (std::size_t i = 0; i < docs.size() && ok_; ++i) {
            // Log texts placed at or before document i come out ahead of it; documents that are
            // not output still release their logs.
            logsBefore(i);
            if (docs[i].kind != 0) continue;  // page setup and table looks are not output
            kovarender::Parsed x = kovarender::parseXml(docs[i].xml);
            if (!x.doc) {
                error = "recorded document " + std::to_string(i + 1) + " is not valid XML";
                return false;
            }
            // The root's label is the output's (its title), never a heading of its own.
            const DOMElement* root = x.doc->getDocumentElement();
            // A wrapped document opens one heading for the whole root; otherwise the root's
            // children stand at depth 0 under the root's command name.
            if (plan.docs[i].wrap)
                heading(plan.docs[i].heading, root, 0, "");
            else
                for (const DOMElement* e : childElements(root)) node(e, 0, attr(root, "commandName"));
        }
        // Logs placed after the last document, or with no position, come out at the end.
        if (ok_) logsBefore(SIZE_MAX);
        if (!ok_) {
            error = sink_.error();
            return false;
        }
        return true;
    }

  private:
    // Every chart of the output drawn by one engine run (or taken from the
    // request's drawings), so that the walk itself stays one pass.
    void drawCharts() {
        // Each chart key maps to its index in the batch; a cache, when the options give one, may
        // answer instead of a fresh engine run.
        charts_ = kovarender::chartsOf(in_.document);
        for (std::size_t i = 0; i < charts_.keys.size(); ++i) chartIndex_[charts_.keys[i]] = i;
        if (charts_.charts.empty()) return;
        batch_ = opt_.chartCache ? opt_.chartCache->draw(charts_.charts) : kovacharts::drawCharts(charts_.charts);
    }

    // A chart with a template, drawn or with the reason it is not.
    void chart(const DOMElement* e, const Item& base) {
        auto it = chartIndex_.find(attr(e, "templateId"));
        // A template with no drawing in the batch becomes a Missing item, so the picture count
        // still advances.
        if (it == chartIndex_.end() || it->second >= batch_.drawings.size())
            return missing(base, "the chart is missing from the output");
        const kovacharts::Drawing& d = batch_.drawings[it->second];
        Item item = base;
        item.kind = Item::Kind::Chart;
        // Points into charts_, which lives as long as the Walk.
        item.chartData = &charts_.charts[it->second].sources;
        if (d.ok) {
            item.imageBytes = &d.svg;
            item.imageType = "svg";
            item.text = d.description;
        } else {
            // A failed drawing still emits a Chart item, carrying the engine's error instead of
            // SVG.
            item.text = d.error;
        }
        emit(item);
    }

    void emit(const Item& item) {
        // After the sink refuses one item, nothing more is sent to it.
        if (ok_) ok_ = sink_.item(item);
    }

    void logsBefore(std::size_t position) {
        const ExOutputDocument& d = *in_.document;
        std::string lines;
        bool any = false;
        for (; nextLog_ < d.logTexts.size(); ++nextLog_) {
            // A log without a position counts as after the last document, so only the final call
            // emits it.
            const std::size_t at =
                nextLog_ < d.logPositions.size() ? d.logPositions[nextLog_] : d.documents.size();
            if (at > position) break;
            if (any) lines += '\n';
            lines += d.logTexts[nextLog_];
            any = true;
        }
        // Logs are consumed even when excluded, so they never come out later.
        if (!any || opt_.excludeLogs) return;
        Item item;
        item.kind = Item::Kind::Log;
        item.label = "Log";
        item.text = lines;
        item.look.family = "monospace";
        emit(item);
    }

    void node(const DOMElement* e, int depth, const std::string& command) {
        if (!ok_) return;
        const std::string name = localName(e);
        if (name == "heading") {
            // Hidden headings are dropped with everything under them only when just visible output
            // is asked for.
            if (opt_.visibleOnly && attr(e, "visibility") == "hidden") return;
            heading(textOf(firstChild(e, "label")), e, depth, command);
        } else if (name == "container") {
            // A container is dropped whole when any child is of an excluded kind.
            if (excluded(e)) return;
            const bool hidden = attr(e, "visibility") == "hidden";
            if (hidden && opt_.visibleOnly) return;
            Item base;
            base.depth = depth;
            base.label = textOf(firstChild(e, "label"));
            base.command = command;
            // A hidden container that is still output is marked as not outlined.
            base.outlined = !hidden;
            for (const DOMElement* c : childElements(e))
                if (localName(c) != "label") object(c, base);
        }
    }

    // A heading and what stands under it (the children of `e` other than its
    // label). A heading without a label opens no heading: what it holds
    // stands at its place.
    void heading(const std::string& label, const DOMElement* e, int depth, const std::string& command) {
        const std::string own = attr(e, "commandName");
        // A heading's own command name passes to everything under it; without one, it inherits the
        // enclosing one.
        const std::string cmd = own.empty() ? command : own;
        // A heading without a label emits no heading items, and its children stay at the same
        // depth.
        if (label.empty()) {
            for (const DOMElement* c : childElements(e)) node(c, depth, cmd);
            return;
        }
        Item start;
        start.kind = Item::Kind::HeadingStart;
        start.depth = depth;
        start.label = label;
        start.command = cmd;
        emit(start);
        for (const DOMElement* c : childElements(e)) node(c, depth + 1, cmd);
        // The end item copies the start item, so the sink sees a matching label, depth and
        // command.
        Item end = start;
        end.kind = Item::Kind::HeadingEnd;
        emit(end);
    }

    bool excluded(const DOMElement* container) const {
        for (const DOMElement* c : childElements(container)) {
            const std::string name = localName(c), type = attr(c, "type");
            if (name == "text" &&
                ((opt_.excludeTexts && type == "text") || (opt_.excludeLogs && type == "log")))
                return true;
            if (name == "table" &&
                ((opt_.excludeNotes && (type == "note" || type == "lightweightNote")) ||
                 (opt_.excludeWarnings && (type == "warning" || type == "lightweightWarning"))))
                return true;
        }
        return false;
    }

    const DocItem* dataFor(const DOMElement* e, const char* attrName) {
        uint64_t id;
        // An id that does not parse, or that names no payload, gives null.
        if (!parseId(attr(e, attrName), id)) return nullptr;
        auto it = data_.find(id);
        return it == data_.end() ? nullptr : it->second;
    }

    void missing(const Item& base, const std::string& why) {
        Item item = base;
        item.kind = Item::Kind::Missing;
        item.text = why;
        emit(item);
    }

    void object(const DOMElement* e, const Item& base) {
        const std::string name = localName(e);
        if (name == "text") {
            Item item = base;
            const std::string type = attr(e, "type");
            item.kind = type == "page-title" ? Item::Kind::PageTitle
                        : type == "title"    ? Item::Kind::Title
                        : type == "log"      ? Item::Kind::Log
                                             : Item::Kind::Text;
            const DOMElement* html = firstChild(e, "html");
            const DOMElement* head = html ? firstChild(html, "head") : nullptr;
            std::string look;
            if (const DOMElement* style = head ? firstChild(head, "style") : nullptr) {
                const std::string css = textOf(style);
                // Joins the declarations of every "{...}" block, filtered by safeDeclarations.
                // Selectors are ignored, so every rule applies to the whole text.
                for (std::size_t a = css.find('{'); a != std::string::npos; a = css.find('{', a + 1)) {
                    const std::size_t b = css.find('}', a);
                    if (b == std::string::npos) break;
                    look += kovarender::safeDeclarations(css.substr(a + 1, b - a - 1));
                    a = b;
                }
            }
            item.look = lookFromCss(look);
            // Logs default to a monospace family unless their own style names one.
            if (item.kind == Item::Kind::Log && item.look.family.empty()) item.look.family = "monospace";
            const DOMElement* b = html ? firstChild(html, "body") : nullptr;
            // With no body element, the text comes from the text element itself.
            inlineText(b ? b : e, item.text);
            emit(item);
        } else if (name == "table") {
            table(e, base);
        } else if (name == "image" || name == "object") {
            // An image names its payload by VDPId and declares a type; an object names it by uri
            // and declares none, so its bytes alone decide.
            const DocItem* p = dataFor(e, name == "image" ? "VDPId" : "uri");
            if (!p) return missing(base, "the image data is missing from the output");
            Item item = base;
            item.kind = Item::Kind::Image;
            item.imageBytes = &p->data;
            item.imageType = imageTypeOf(p->data, name == "image" ? attr(e, "type") : std::string());
            emit(item);
        } else if (opt_.drawCharts && name == "vizJSONTemplate") {
            chart(e, base);
        } else if (opt_.drawCharts && name == "vizJSON" && e->getParentNode() &&
                   firstChild(e->getParentNode(), "vizJSONTemplate")) {
            // Shown with its chart.
        } else if (name == "tree") {
            TreeNode root;
            root.label = base.label;
            if (const DOMElement* m = firstChild(e, "treeModel"))
                for (const DOMElement* n : childElements(m))
                    if (localName(n) == "node") {
                        root.children.emplace_back();
                        // Nodes under the model start at depth 1 of the treeNode depth limit.
                        treeNode(n, root.children.back(), 1);
                    }
            // A model holding one root node is that node.
            const TreeNode* shown = &root;
            if (root.children.size() == 1) shown = &root.children[0];
            Item item = base;
            item.kind = Item::Kind::Tree;
            // item.tree points at the local root, which is valid only while the sink handles this
            // item.
            item.tree = shown;
            emit(item);
        } else {
            // Models, charts without an image and interactive outputs: the data they carry.
            std::string text;
            auto add = [&](const std::string& what, const std::string& body) {
                text += (text.empty() ? "" : "\n") + what + ":\n" + body;
            };
            if (name == "model") {
                // A model shows its PMML and statistics payloads, found by id2.
                for (const char* a : {"PMMLContainerId", "StatXMLContainerId"}) {
                    uint64_t id;
                    if (!parseId(attr(e, a), id)) continue;
                    auto it = byId2_.find(id);
                    if (it != byId2_.end())
                        add(a[0] == 'P' ? "PMML" : "Statistics", payloadText(*it->second));
                }
            }
            static const std::pair<const char*, const char*> kRefs[] = {{"VDPId", "Data"},
                                                                        {"JSONId", "JSON data"},
                                                                        {"templateId", "Template"},
                                                                        {"interactiveId", "JSON"}};
            for (const auto& r : kRefs)
                if (const DocItem* p = dataFor(e, r.first)) add(r.second, payloadText(*p));
            for (const DOMElement* c : childElements(e))
                if (localName(c) == "chartOptions") add("Options", textOf(c));
            Item item = base;
            item.kind = Item::Kind::Other;
            // For Other items, imageType carries the element's name.
            item.imageType = name;
            item.text = text.empty() ? name + " output" : text;
            emit(item);
        }
    }

    // A table comes from one of three sources: the host's cell store, a host table, or a
    // description and data stream. Layouts are then made for the chosen layers, which read cells
    // row by row instead of holding them.
    void table(const DOMElement* e, const Item& base) {
        Grid g;
        std::unique_ptr<PivotCells> pivot;
        std::unique_ptr<LightCells> light;
        const std::string type = attr(e, "type");
        const bool notes =
            type == "warning" || type == "lightweightWarning" || type == "note" || type == "lightweightNote";
        std::string why;
        bool ok = false;
        uint64_t id;
        kovarender::RenderOptions ro;
        ro.maxTableRows = opt_.maxTableRows;
        ro.maxTableCells = opt_.maxTableCells;
        // Cells held in tableCells take precedence over the table itself.
        if (parseId(attr(e, "tableId"), id)) {
            auto it = in_.tables.find(id);
            auto note = in_.tableNotes.find(id);
            auto cells = in_.tableCells.find(id);
            const OmPivotTable* shape = nullptr;
            if (cells != in_.tableCells.end() && cells->second) {
                // Cells read where they are kept, once checked whole so that
                // a bad one is found before any row is written.
                if (cells->second->prepareLookup(why)) {
                    // prepareLookup runs over every cell first, so a bad cell is reported before
                    // any row is written.
                    shape = &cells->second->shape();
                    pivot.reset(new PivotCells(*shape, cells->second));
                }
            } else if (it != in_.tables.end() && it->second) {
                shape = it->second;
                pivot.reset(new PivotCells(*shape));
            }
            if (pivot) {
                // The shape only: the cells are read from the table row by row.
                ok = kovarender::gridShapeFromPivotTable(*shape, g, &pivot->keys, why);
                // When a dimension lists a category key more than once, later repeats become -1,
                // so their cells stand only at the first place. The sorted copy skips this work
                // when there are no repeats.
                for (auto& keys : pivot->keys) {
                    std::vector<int32_t> seen(keys);
                    std::sort(seen.begin(), seen.end());
                    if (std::adjacent_find(seen.begin(), seen.end()) == seen.end()) continue;
                    std::set<int32_t> first;
                    for (int32_t& k : keys)
                        if (!first.insert(k).second) k = -1;
                }
            } else if (why.empty()) {  // else the cells could not be read, and why says so
                // With no table, the recorded note for this id explains why, or else the input's
                // general text for a missing table does.
                why = note != in_.tableNotes.end() ? note->second : in_.missingTable;
            }
        } else if (parseId(attr(e, "VDPId"), id)) {
            auto d = data_.find(id);
            auto i = items_.find(id);
            if (d == data_.end() || i == items_.end()) {
                why = "the table description or data is missing from the output";
            } else if (notes) {
                // Warnings and notes (a few texts, often shown as a list): read in whole.
                ok = kovarender::gridFromDescription(i->second->data, d->second->data, ro, g, why);
            } else {
                light.reset(new LightCells(ro));
                ok = kovarender::gridShapeFromDescription(i->second->data, d->second->data, ro, g, *light,
                                                          why);
                // Positions that do not fit one number make the grid be read again whole, dropping
                // the light cells.
                if (ok && !light->fits) {
                    // Positions past what one number holds: the grid's own cells.
                    light.reset();
                    g = Grid();
                    ok = kovarender::gridFromDescription(i->second->data, d->second->data, ro, g, why);
                } else if (ok) {
                    light->finish();
                }
            }
        } else {
            why = "the table names no data";
        }
        // Any failure becomes a Missing item carrying the reason.
        if (!ok) return missing(base, why);
        if (type == "warning" || type == "lightweightWarning")
            g.kind = "warning";
        else if (type == "note" || type == "lightweightNote")
            g.kind = "note";
        else if (g.kind.empty())
            g.kind = "table";
        if (g.title.empty()) g.title = base.label;
        // A pivot-backed warning or note shown as a list needs its cells in the grid, so they are
        // read whole and the row-by-row reader is dropped.
        if (pivot && g.kind != "table" && g.layerDims.empty()) {
            // A warning or note shown as a list of its texts (a few): read in whole.
            Grid whole;
            if (!(pivot->source ? kovarender::gridFromTableCells(*pivot->source, ro, whole, why)
                                : kovarender::gridFromPivotTable(pivot->table, ro, whole, why)))
                return missing(base, why);
            g.cells = std::move(whole.cells);
            pivot.reset();
        }

        // sel is the layer the table shows, padded with -1 for dimensions that are not layers.
        std::vector<int> sel = g.layerSel;
        sel.resize(g.dims.size(), -1);
        std::vector<std::vector<int>> combos = {sel};
        bool empty = false;
        // If any layer dimension has no categories, only the shown layer is laid out.
        for (int d : g.layerDims) empty = empty || g.dims[static_cast<std::size_t>(d)].cats.empty();
        if (opt_.allLayers && !g.layerDims.empty() && !empty) {
            // The layer the table shows first, then the others in order.
            std::vector<int> cur = sel;
            // Steps through the layers in mixed radix, the last layer dimension fastest, starting
            // from all zeros and skipping the shown layer, which already comes first.
            for (int d : g.layerDims) cur[static_cast<std::size_t>(d)] = 0;
            std::size_t total = 1;
            for (int d : g.layerDims)
                total =
                    std::min<std::size_t>(total * g.dims[static_cast<std::size_t>(d)].cats.size(), 1u << 20);
            // Example: with layer sizes (2, 3) and (1, 0) shown, the order is (1,0), (0,0), (0,1),
            // (0,2), (1,1), (1,2). The step count is capped at 2^20, and the list, including the
            // shown layer, at maxLayers.
            for (std::size_t i = 0; i < total && combos.size() < opt_.maxLayers; ++i) {
                if (cur != sel) combos.push_back(cur);
                for (std::size_t l = g.layerDims.size(); l-- > 0;) {
                    const std::size_t d = static_cast<std::size_t>(g.layerDims[l]);
                    if (++cur[d] < static_cast<int>(g.dims[d].cats.size())) break;
                    cur[d] = 0;
                }
            }
        }
        for (const auto& layer : combos) {
            // Each layout is destroyed right after the sink has handled it, so the sink must not
            // keep item.table.
            std::unique_ptr<TableLayout> t = TableMaker::make(g, pivot.get(), light.get(), layer, opt_);
            Item item = base;
            item.kind = Item::Kind::Table;
            item.table = t.get();
            emit(item);
            if (!ok_) return;
        }
    }

    const kovarender::RenderInput& in_;
    const Options& opt_;
    Sink& sink_;
    std::map<uint64_t, const DocItem*> data_, items_, byId2_;
    std::size_t nextLog_ = 0;
    bool ok_ = true;
    kovarender::OutputCharts charts_;
    std::map<std::string, std::size_t> chartIndex_;
    kovacharts::Batch batch_;
};

}  // namespace

bool layOut(const kovarender::RenderInput& input, const Options& options, Sink& sink, std::string& error) {
    try {
        // Running out of memory becomes an error text; other exceptions reach the caller.
        return Walk(input, options, sink).run(error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to lay out the output";
        return false;
    }
}

// Renders each data source as its name followed by at most maxRows rows. Rows are cut to 500
// characters, and a closing line counts the rows left out.
std::string chartDataText(const std::vector<kovacharts::Source>& sources, std::size_t maxRows) {
    using json = nlohmann::json;
    constexpr std::size_t kMaxLine = 500;          // characters shown of one row
    constexpr std::size_t kMaxParsed = 32u << 20;  // JSON read as rows; larger items are shown as text
    if (sources.empty()) return "The chart has no data items.";
    std::string out;
    for (const kovacharts::Source& s : sources) {
        std::vector<std::string> rows;
        std::size_t total = 0;
        // Every row is counted, even past maxRows, so the count of rows left out is exact.
        auto add = [&](std::string line) {
            ++total;
            if (rows.size() >= maxRows) return;
            if (line.size() > kMaxLine) line = line.substr(0, kMaxLine) + "...";
            rows.push_back(std::move(line));
        };
        // Invalid UTF-8 in strings is replaced instead of throwing.
        auto dump = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
        // Nesting is asked before the parse: every copy and dump of the value recurses once per level.
        const bool tooDeep = s.kind != "csv" && !kovacharts::jsonNestingWithin(s.content);
        // Parsed without exceptions, so bad JSON gives a discarded value. That value is neither
        // array nor object, so the source is shown as lines. Content over 32 MiB is shown as lines
        // too.
        json v = s.kind != "csv" && !tooDeep && s.content.size() <= kMaxParsed
                     ? json::parse(s.content, nullptr, false)
                     : json();
        if (tooDeep) {
            out += (out.empty() ? "" : "\n") + s.name + ": not shown, its JSON is nested more than " +
                   std::to_string(kovacharts::kMaxJsonDepth) + " levels deep.\n";
            continue;
        } else if (s.kind == "geojson" && v.is_object() && v.contains("features") && v["features"].is_array()) {
            // A feature as its properties and the kind of its shape; coordinates are no reading matter.
            for (const json& f : v["features"]) {
                // A feature without an object of properties shows as an empty object, plus its
                // geometry type when it has a geometry.
                json r = f.is_object() && f.contains("properties") && f["properties"].is_object()
                             ? f["properties"]
                             : json::object();
                if (f.is_object() && f.contains("geometry") && f["geometry"].is_object())
                    r["geometry"] = f["geometry"].value("type", std::string());
                add(dump(r));
            }
        } else if (v.is_array() || (v.is_object() && v.contains("values") && v["values"].is_array())) {
            // Rows come from a top-level array or from the array under "values".
            for (const json& r : v.is_array() ? v : v["values"]) add(dump(r));
        } else {
            // CSV, and anything that is not rows of JSON: its lines as they are.
            for (std::size_t a = 0; a < s.content.size();) {
                std::size_t b = s.content.find('\n', a);
                if (b == std::string::npos) b = s.content.size();
                // Takes at most 501 characters, so add can tell the line is long and cut it to 500
                // followed by "...".
                std::string line = s.content.substr(a, std::min(b - a, kMaxLine + 1));
                // Drops a trailing carriage return, so CRLF text shows the same as LF.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                add(line);
                a = b + 1;
            }
        }
        out += (out.empty() ? "" : "\n") + s.name + ":\n";
        for (const std::string& r : rows) out += r + "\n";
        // E.g. 120 rows with maxRows 50 adds "(70 more rows of <name> are not shown)".
        if (total > rows.size())
            out +=
                "(" + std::to_string(total - rows.size()) + " more rows of " + s.name + " are not shown)\n";
    }
    return out;
}

}  // namespace vxlayout
