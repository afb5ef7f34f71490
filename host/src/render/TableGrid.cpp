// Output renderer: pivot tables laid out as grids (from the lightweight
// description and its data stream, or from the host's table object) and
// written as accessible HTML tables.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../viz/VarDataStream.h"
#include "OmPivotTable.h"
#include "RenderInternal.h"
#include "XmlDataHandler.h"

namespace kovarender {
namespace {
using namespace xercesc;

// Well-formed UTF-8 holding only characters XML allows (the text's writer
// already replaced control characters).
bool xmlCharacters(const char* s, std::size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + n;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF)
            n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3, cp = c & 0x07;
        else
            return false;
        if (end - p <= n) return false;
        for (int k = 1; k <= n; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        p += n + 1;
    }
    return true;
}

// A text as the data stream's XML form gives it back to a reader: control
// characters the writer replaced show as U+FFFD, and line ends are line feeds.
void readerText(const char* a, std::size_t n, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = a[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < n && a[i + 1] == '\n') ++i;
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
}

// The data stream as named columns, read straight from its binary body: the
// rows the host's XML form of the stream would list (the values as that
// form's reader would see them), with `names` those of the first source, and
// each row handed to `row` in turn on every call of forEach. Only the
// inflated body is held, never a text of it or a row past its turn; a stream
// whose XML form would not be well-formed is refused as that form would be.
class DataRows {
  public:
    bool open(const std::string& stream) {
        XmlDataHandler h(stream.data(), stream.size());
        if (!h.GetBody(body_)) return false;
        vardata::Reader r(body_.data(), body_.size());
        uint32_t sources;
        if (!r.u32(sources)) return false;
        for (uint32_t s = 0; s < sources; ++s)
            if (!readSource(r)) return false;
        if (r.remaining() != 0 || sources_.empty()) return false;
        std::string t;
        for (const Source::Column& c : sources_[0].cols) {
            readerText(body_.data() + c.name, c.nameLength, t);
            names.push_back(t);
        }
        return true;
    }
    template <class F>
    void forEach(F&& row) const {
        std::vector<std::string> fields;
        std::vector<Cursor> at;
        for (const Source& s : sources_) {
            if (s.cols.empty()) continue;
            fields.assign(s.cols.size(), std::string());
            at.clear();
            for (const Source::Column& c : s.cols)
                at.push_back({&c, vardata::Reader(body_.data() + c.values, body_.size() - c.values)});
            for (uint32_t r = 0; r < s.rows; ++r) {
                for (std::size_t i = 0; i < at.size(); ++i) next(at[i], r, fields[i]);
                row(static_cast<const std::vector<std::string>&>(fields));
            }
        }
    }
    std::vector<std::string> names;
    // The rows forEach hands over.
    std::size_t rows() const {
        std::size_t n = 0;
        for (const Source& s : sources_)
            if (!s.cols.empty()) n += s.rows;
        return n;
    }

  private:
    struct Source {
        struct Column {
            std::size_t name = 0, nameLength = 0;  // in the body
            uint8_t flags = 0;
            const unsigned char* tags = nullptr;
            std::vector<std::pair<std::size_t, std::size_t>> dict;  // (offset, length) in the body
            std::size_t values = 0;                                 // offset of the first value
        };
        uint32_t rows = 0;
        std::vector<Column> cols;
    };
    struct Cursor {
        const Source::Column* c;
        vardata::Reader r;
    };

    std::size_t offset(const vardata::Reader& r) const { return body_.size() - r.remaining(); }

    // A string of the body (a length and its bytes) that the XML form would
    // hold; false when that form would not be well-formed with it.
    bool text(vardata::Reader& r, std::size_t& at, std::size_t& length) {
        uint64_t n;
        const unsigned char* p;
        if (!r.varint(n) || n > r.remaining() || !r.bytes(p, static_cast<std::size_t>(n))) return false;
        at = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(body_.data()));
        length = static_cast<std::size_t>(n);
        return true;
    }
    bool wellFormed(std::size_t at, std::size_t length) const {
        return xmlCharacters(body_.data() + at, length);
    }

    // Checks one source as the XML form's writer reads it and notes where its columns lie.
    bool readSource(vardata::Reader& r) {
        Source src;
        std::size_t nameAt, nameLength;
        uint32_t vars = 0;
        if (!text(r, nameAt, nameLength) || !r.u32(src.rows) || !r.u32(vars)) return false;
        if (!wellFormed(nameAt, nameLength)) return false;
        if (vars > r.remaining() / 2) return false;
        src.cols.resize(vars);
        for (Source::Column& c : src.cols) {
            if (!text(r, c.name, c.nameLength) || !r.u8(c.flags)) return false;
            if (!wellFormed(c.name, c.nameLength)) return false;
            if (src.rows > r.remaining()) return false;
            if ((c.flags & 1) && !r.bytes(c.tags, src.rows)) return false;
            if (c.flags & 4) {
                uint64_t n;
                if (!r.varint(n) || n > r.remaining()) return false;
                c.dict.resize(static_cast<std::size_t>(n));
                for (auto& d : c.dict)
                    if (!text(r, d.first, d.second)) return false;
            }
            c.values = offset(r);
            // The values are checked now; forEach reads them again without checks.
            std::vector<bool> used(c.dict.size(), false);
            for (uint32_t row = 0; row < src.rows; ++row) {
                const uint8_t kind = c.tags ? c.tags[row] : ((c.flags & 4) ? 2 : 1);
                if (kind == 0) continue;
                if (kind == 1) {
                    int64_t i;
                    double v;
                    if ((c.flags & 2) ? !r.zigzag(i) : !r.f64(v)) return false;
                } else if (kind == 2) {
                    uint64_t idx;
                    if (!r.varint(idx) || idx >= c.dict.size()) return false;
                    used[static_cast<std::size_t>(idx)] = true;
                } else {
                    return false;
                }
            }
            // Only the strings that stand in some row are in the XML form.
            for (std::size_t i = 0; i < c.dict.size(); ++i)
                if (used[i] && !wellFormed(c.dict[i].first, c.dict[i].second)) return false;
        }
        sources_.push_back(std::move(src));
        return true;
    }

    void next(Cursor& k, uint32_t row, std::string& out) const {
        const Source::Column& c = *k.c;
        const uint8_t kind = c.tags ? c.tags[row] : ((c.flags & 4) ? 2 : 1);
        if (kind == 1) {
            double v = 0;
            if (c.flags & 2) {
                int64_t i = 0;
                k.r.zigzag(i);
                v = static_cast<double>(i);
            } else {
                k.r.f64(v);
            }
            char buf[64];
            auto res = std::to_chars(buf, buf + sizeof buf, v);
            out.assign(buf, res.ptr);
        } else if (kind == 2) {
            uint64_t idx = 0;
            k.r.varint(idx);
            const auto& d = c.dict[static_cast<std::size_t>(idx)];
            readerText(body_.data() + d.first, d.second, out);
        } else {
            out.clear();
        }
    }

    std::string body_;
    std::vector<Source> sources_;
};

// "dimension<N><suffix>" -> N, else -1.
int dimIndexOf(const std::string& var, const char* suffix) {
    const std::string pre = "dimension";
    if (var.compare(0, pre.size(), pre) != 0) return -1;
    std::size_t i = pre.size(), j = i;
    while (j < var.size() && var[j] >= '0' && var[j] <= '9') ++j;
    if (j == i || j - i > 6 || var.substr(j) != suffix) return -1;
    return std::atoi(var.substr(i, j - i).c_str());
}

}  // namespace

std::size_t rowLabelColumns(const Grid& g) {
    std::size_t n = 0;
    for (int d : g.rowDims) n += g.dims[static_cast<std::size_t>(d)].groups.size() + 1;
    return std::max<std::size_t>(n, 1);
}

namespace {

// "dimension<d>group<g>" gives d and g; false for any other name.
bool groupVariable(const std::string& var, int& d, int& level) {
    const std::string pre = "dimension";
    if (var.compare(0, pre.size(), pre) != 0) return false;
    std::size_t i = pre.size(), j = i;
    while (j < var.size() && var[j] >= '0' && var[j] <= '9') ++j;
    if (j == i || j - i > 6 || var.compare(j, 5, "group") != 0) return false;
    std::size_t k = j + 5, e = k;
    while (e < var.size() && var[e] >= '0' && var[e] <= '9') ++e;
    if (e == k || e - k > 6 || e != var.size()) return false;
    d = std::atoi(var.substr(i, j - i).c_str());
    level = std::atoi(var.substr(k, e - k).c_str());
    return true;
}

bool safeColor(const std::string& c) {
    if (c.empty() || c.size() > 32) return false;
    if (c[0] == '#') {
        if (c.size() != 4 && c.size() != 7 && c.size() != 9) return false;
        return std::all_of(c.begin() + 1, c.end(),
                           [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
    }
    return std::all_of(c.begin(), c.end(),
                       [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); });
}

// The look a cell's own style gives it, as inline CSS of checked values.
std::string cellCss(const OmCellText& c) {
    const OmCellStyle* s = c.getCellStyle();
    if (!s) return std::string();
    std::string css;
    if (s->bold) css += "font-weight:bold;";
    if (s->italic) css += "font-style:italic;";
    if (s->underline) css += "text-decoration:underline;";
    if (safeColor(s->textColor)) css += "color:" + s->textColor + ";";
    if (safeColor(s->backgroundColor)) css += "background-color:" + s->backgroundColor + ";";
    return css;
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v)
        if (!s.empty()) out += (out.empty() ? "" : ",") + s;
    return out;
}

// The footnote markers a cell refers to.
std::string refsOf(const OmCellText* c, const OmFootnoter& f) {
    if (!c) return std::string();
    std::vector<std::string> m;
    for (uint16_t i : c->Footnotes()) m.push_back(f.CellMarker(i));
    return join(m);
}

std::string u8(const OmCellText* c) {
    return c ? c->AsU8String() : std::string();
}

// The categories of a dimension in display order, each with the groups that
// hold it (those whose label is shown, outermost first).
void leaves(const OmDimensionNode& n, std::vector<const OmDimensionNode*>& path,
            std::vector<const OmDimensionNode*>& out, std::vector<std::vector<const OmDimensionNode*>>& groups) {
    for (int i = 0; i < n.NChildren(); ++i) {
        const OmDimensionNode* c = n.Child(i);
        if (c->IsGroup()) {
            // Deep trees are cut where a reader could not follow them anyway.
            if (path.size() >= 64) continue;
            const bool shown = c->IsShown();
            if (shown) path.push_back(c);
            leaves(*c, path, out, groups);
            if (shown) path.pop_back();
        } else {
            out.push_back(c);
            groups.push_back(path);
        }
    }
}

// Footnote texts end in a line feed and markers in ". ".
std::string trimNote(std::string s, bool marker) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || (marker && s.back() == '.'))) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

// Days from 1582-10-14 (the host's day 0) to the civil date.
long long daysFromHostEpoch(long long y, unsigned m, unsigned d) {
    auto civil = [](long long y, unsigned m, unsigned d) {
        y -= m <= 2;
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<long long>(doe);
    };
    return civil(y, m, d) - civil(1582, 10, 14);
}

}  // namespace

// A data value in the cell format the generator recorded beside it (type in
// bits 16-23, width in bits 8-15, decimals in bits 0-7) is shown through the
// host's own formatter; dates arrive as "yyyy-mm-dd hh:mm:ss" texts.
bool describedNumber(const std::string& v, const std::string* format, double& value, uint32_t& packedFormat) {
    if (!format || format->empty() || v.empty()) return false;
    char* end = nullptr;
    const unsigned long packed = std::strtoul(format->c_str(), &end, 10);
    if (*end || packed > 0xFFFFFFul) return false;
    const OmFormatSpec cellFormat(static_cast<int>((packed >> 16) & 0xFF),
                                  static_cast<int>((packed >> 8) & 0xFF), static_cast<int>(packed & 0xFF));
    if (cellFormat.type() == 1 || cellFormat.type() == 2) return false;  // strings
    packedFormat = cellFormat.packed();
    int y, mo, d, h = 0, mi = 0;
    double sec = 0;
    char tail = 0;
    // (The cheap tests first: most values are plain numbers.)
    if (v.size() >= 10 && v[4] == '-' &&
        std::sscanf(v.c_str(), "%d-%d-%d %d:%d:%lf%c", &y, &mo, &d, &h, &mi, &sec, &tail) >= 3 && tail == 0) {
        if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1582 || y > 9999) return false;
        value =
            static_cast<double>(daysFromHostEpoch(y, static_cast<unsigned>(mo), static_cast<unsigned>(d))) *
                86400.0 +
            h * 3600.0 + mi * 60.0 + sec;
        return true;
    }
    value = std::strtod(v.c_str(), &end);
    return end != v.c_str() && !*end;
}

namespace {
// A data value as the grid shows it: in its format when it is a number
// (describedNumber), else as it stands.
std::string formatted(const std::string& v, const std::string* format, GridCell* number = nullptr) {
    double x;
    uint32_t packed;
    if (!describedNumber(v, format, x, packed)) return v;
    if (number) number->hasValue = true, number->value = x, number->format = packed;
    return OmFormatNumber(x, OmFormatSpec::fromPacked(packed));
}

}  // namespace

// Position of a cell's row (or column) among the category tuples, last dimension fastest;
// SIZE_MAX past what a size_t holds.
static std::size_t tupleIndex(const Grid& g, const std::vector<int>& dims, const std::vector<int>& key) {
    std::size_t index = 0;
    for (int d : dims) {
        const std::size_t n = g.dims[static_cast<std::size_t>(d)].cats.size();
        if (index > SIZE_MAX / (n + 1)) return SIZE_MAX;
        index = index * n + static_cast<std::size_t>(key[static_cast<std::size_t>(d)]);
    }
    return index;
}

// With options, cells beyond what a page can show are counted, not taken in.
// With `each`, the cells go there rather than into the grid.
static bool gridFromDescription(const std::string& description, const std::string& dataStream,
                                const RenderOptions* opt, Grid& g, DescribedCells* each, std::string& why) {
    Parsed p = parseXml(description);
    if (!p.doc) return why = "the table description is not well-formed", false;
    const DOMElement* viz = p.doc->getDocumentElement();
    std::vector<std::vector<int>> nests;
    std::map<int, int> layerValue;  // dimension -> category value shown
    std::map<int, std::string> dimLabels;
    std::map<std::string, std::map<std::string, std::string>> refMaps;
    // Group levels of one group are not in the data: the description relabels their constant.
    std::map<std::pair<int, int>, std::string> singleGroups;
    // The looks of category and group labels: style properties by style id,
    // and per variable the label CSS given to each of its values.
    std::map<std::string, const DOMElement*> styles;
    struct LabelLook {
        std::string variable;
        std::vector<std::string> values;
        std::string textStyle, frameStyle;
        // The same look on the cells of those categories (their texts and their background).
        std::string cellTextStyle, cellFrameStyle;
    };
    std::vector<LabelLook> labelLooks;
    // Looks of data cells: a text style and a background style for cells,
    // each cell the categories (dimension, value) it lies in.
    struct CellLook {
        std::string textStyle, backgroundStyle;
        std::vector<std::vector<std::pair<int, long>>> cells;
    };
    std::vector<CellLook> cellLooks;
    std::vector<const DOMElement*> stack = {viz};
    while (!stack.empty()) {
        const DOMElement* e = stack.back();
        stack.pop_back();
        std::string name = localName(e);
        if (name == "nest") {
            std::vector<int> dims;
            for (const DOMElement* v : childElements(e)) {
                int d = dimIndexOf(attr(v, "variable"), "categories");
                if (d >= 0) dims.push_back(d);
            }
            nests.push_back(dims);
            continue;
        }
        if (name == "layer") {
            int d = dimIndexOf(attr(e, "variable"), "categories");
            if (d >= 0) layerValue[d] = std::atoi(attr(e, "value").c_str());
        } else if (name == "sourceVariable") {
            int d = dimIndexOf(attr(e, "id"), "categories");
            if (d >= 0) dimLabels[d] = attr(e, "label");
        } else if (name == "derivedVariable") {
            int d, level;
            if (groupVariable(attr(e, "id"), d, level) && attr(e, "value") == "constant(0)")
                if (const DOMElement* f = firstChild(e, "format"))
                    for (const DOMElement* r : childElements(f))
                        if (localName(r) == "relabel" && attr(r, "from") == "0")
                            singleGroups[{d, level}] = attr(r, "to");
        } else if (name == "style") {
            styles[attr(e, "id")] = e;
        } else if (name == "setCellProperties") {
            // Which labels (a variable's values) get which text and frame style.
            LabelLook look;
            for (const DOMElement* c : childElements(e)) {
                const std::string what = localName(c);
                const std::string target = attr(c, "target");
                const bool onLabels = target.size() > 10 && target.compare(target.size() - 10, 10, "majorTicks") == 0;
                if (what == "setStyle" && onLabels)
                    look.textStyle = attr(c, "style");
                else if (what == "setFrameStyle" && onLabels)
                    look.frameStyle = attr(c, "style");
                else if (what == "setStyle" && target == "labeling")
                    look.cellTextStyle = attr(c, "style");
                else if (what == "setStyle" && target == "interval")
                    look.cellFrameStyle = attr(c, "style");
                else if (what == "union")
                    for (const DOMElement* i : childElements(c))
                        for (const DOMElement* w : childElements(i))
                            if (localName(w) == "where" && look.variable.empty()) {
                                look.variable = attr(w, "variable");
                                const std::string inc = attr(w, "include");
                                for (std::size_t a = 0; a <= inc.size();) {
                                    std::size_t b = inc.find(';', a);
                                    if (b == std::string::npos) b = inc.size();
                                    if (b > a) look.values.push_back(inc.substr(a, b - a));
                                    a = b + 1;
                                }
                            }
            }
            if (!look.variable.empty() && (!look.textStyle.empty() || !look.frameStyle.empty())) {
                labelLooks.push_back(std::move(look));
                continue;
            }
            // A set on no labels styles the cells where every dimension has the category named.
            CellLook cells;
            for (const DOMElement* c : childElements(e)) {
                const std::string what = localName(c), target = attr(c, "target");
                if (what == "setStyle" && target == "labeling")
                    cells.textStyle = attr(c, "style");
                else if (what == "setStyle" && target == "interval")
                    cells.backgroundStyle = attr(c, "style");
                else if (what == "union")
                    for (const DOMElement* i : childElements(c)) {
                        std::vector<std::pair<int, long>> at;
                        for (const DOMElement* w : childElements(i)) {
                            const int d = dimIndexOf(attr(w, "variable"), "categories");
                            const std::string inc = attr(w, "include");
                            if (d < 0 || inc.empty() || inc.find(';') != std::string::npos) {
                                at.clear();
                                break;
                            }
                            at.emplace_back(d, std::atol(inc.c_str()));
                        }
                        if (!at.empty()) cells.cells.push_back(std::move(at));
                    }
            }
            if (!cells.cells.empty() && (!cells.textStyle.empty() || !cells.backgroundStyle.empty()))
                cellLooks.push_back(std::move(cells));
            continue;
        } else if (name == "footnotes") {
            // Data values of the footnotes and markers columns mapped to the markers shown.
            auto& map = refMaps[attr(e, "variable")];
            for (const DOMElement* m : childElements(e))
                if (localName(m) == "footnoteMapping") map[attr(m, "from")] = attr(m, "to");
        } else if (name == "tableLayout") {
            if (const DOMElement* l = firstChild(e, "label")) g.corner = textOf(firstChild(l, "text"));
        } else if (name == "labelFrame") {
            std::string id = attr(e, "id");
            for (const DOMElement* l : childElements(e)) {
                if (localName(l) != "label") continue;
                std::string text, refs, marker;
                for (const DOMElement* t : childElements(l)) {
                    if (localName(t) != "text") continue;
                    std::string tid = attr(t, "id"), v = textOf(t);
                    if (id == "footnote" && tid.size() > 6 && tid.compare(tid.size() - 6, 6, "marker") == 0) {
                        marker = trimNote(v, true);
                    } else if (id == "footnote" && tid.size() > 4 &&
                               tid.compare(tid.size() - 4, 4, "text") == 0) {
                        g.footnotes.emplace_back(marker, trimNote(v, false));
                        marker.clear();
                    } else if (!attr(t, "definesReference").empty() && !text.empty()) {
                        refs += (refs.empty() ? "" : ",") + v;
                    } else {
                        text += v;
                    }
                }
                if (id == "title")
                    g.title = text, g.titleRefs = refs;
                else if (id == "caption")
                    g.caption = text;
            }
        }
        auto kids = childElements(e);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    DataRows data;
    if (!data.open(dataStream)) return why = "the table data stream is not readable", false;
    const std::vector<std::string>& names = data.names;
    std::map<std::string, std::size_t> col;
    for (std::size_t i = 0; i < names.size(); ++i) col[names[i]] = i;
    // Column positions looked up once; npos for a column the data lacks.
    const std::size_t none = std::string::npos;
    auto column = [&](const std::string& name) {
        auto it = col.find(name);
        return it == col.end() ? none : it->second;
    };
    auto value = [&](const std::vector<std::string>& row, std::size_t at) -> const std::string* {
        return at != none && at < row.size() ? &row[at] : nullptr;
    };
    int ndims = 0;
    for (const auto& n : names) ndims = std::max(ndims, dimIndexOf(n, "categories") + 1);
    if (ndims == 0 || ndims > 64) return why = "the table data has no dimensions", false;
    std::vector<std::size_t> catCol(ndims), labelCol(ndims);
    // Per dimension its group levels in order: the data's value and label
    // columns, or the one group's label when the level has one group only.
    struct LevelSource {
        int number;
        std::size_t valueCol, labelCol;
        const std::string* single;
    };
    std::vector<std::vector<LevelSource>> levelSources(ndims);
    for (int d = 0; d < ndims; ++d) {
        const std::string ds = "dimension" + std::to_string(d);
        catCol[d] = column(ds + "categories");
        labelCol[d] = column(ds + "labels");
        for (int l = 0; l < 64; ++l) {
            const std::string gs = ds + "group" + std::to_string(l);
            LevelSource src{l, column(gs), column(gs + "Label"), nullptr};
            auto single = singleGroups.find({d, l});
            if (single != singleGroups.end()) src.single = &single->second;
            if (src.valueCol != none || src.labelCol != none || src.single) levelSources[d].push_back(src);
        }
    }
    const std::size_t cellCol = column("cell"), formatCol = column("cellFormat");
    // Category values per dimension, in value order, with their labels and,
    // per group level, the group holding them (its value and label).
    struct Seen {
        std::string label;
        std::vector<std::pair<std::string, std::string>> groups;
    };
    std::vector<std::map<long, Seen>> cats(ndims);
    data.forEach([&](const std::vector<std::string>& row) {
        for (int d = 0; d < ndims; ++d) {
            const std::string* v = value(row, catCol[d]);
            if (!v) continue;
            const long k = std::atol(v->c_str());
            if (cats[d].count(k)) continue;
            const std::string* l = value(row, labelCol[d]);
            Seen seen;
            seen.label = l ? *l : *v;
            for (const LevelSource& src : levelSources[d]) {
                if (src.single) {
                    seen.groups.emplace_back("0", *src.single);
                    continue;
                }
                const std::string* gv = value(row, src.valueCol);
                const std::string* gl = value(row, src.labelCol);
                seen.groups.emplace_back(gv ? *gv : std::string(), gl ? *gl : std::string());
            }
            cats[d].emplace(k, std::move(seen));
        }
    });
    // The CSS each label look gives, per variable and value.
    // The CSS of a text style (bold, colour) and a frame style (background), checked values only.
    auto lookCss = [&](const std::string& textStyle, const std::string& frameStyle) {
        std::string css;
        if (auto it = styles.find(textStyle); it != styles.end()) {
            if (attr(it->second, "fontWeight") == "2") css += "font-weight:bold;";
            const std::string c = attr(it->second, "color");
            if (safeColor(c) && c != "transparent") css += "color:" + c + ";";
        }
        if (auto it = styles.find(frameStyle); it != styles.end()) {
            const std::string c = attr(it->second, "color");
            if (safeColor(c) && c != "transparent") css += "background-color:" + c + ";";
        }
        return css;
    };
    // Values are written as numbers ("2", "2.000001" for a lifted group): kept and compared as numbers.
    std::map<std::string, std::map<double, std::string>> labelCss;
    // Per dimension, the look a category's cells take from it (by category value).
    std::vector<std::map<long, std::string>> categoryCellCss(static_cast<std::size_t>(ndims));
    bool anyCategoryCellCss = false;
    for (const LabelLook& look : labelLooks) {
        const std::string css = lookCss(look.textStyle, look.frameStyle);
        const std::string cells = lookCss(look.cellTextStyle, look.cellFrameStyle);
        const int d = dimIndexOf(look.variable, "categories");
        auto& byValue = labelCss[look.variable];
        for (const std::string& v : look.values) {
            char* end = nullptr;
            const double x = std::strtod(v.c_str(), &end);
            if (end == v.c_str()) continue;
            if (!css.empty()) byValue[x] += css;
            if (!cells.empty() && d >= 0 && d < ndims) {
                categoryCellCss[static_cast<std::size_t>(d)][static_cast<long>(x)] += cells;
                anyCategoryCellCss = true;
            }
        }
    }
    // Per cell (its category value in every dimension) the CSS its look gives.
    std::map<std::vector<long>, std::string> cellCss;
    for (const CellLook& look : cellLooks) {
        const std::string css = lookCss(look.textStyle, look.backgroundStyle);
        if (css.empty()) continue;
        for (const auto& at : look.cells) {
            std::vector<long> k(static_cast<std::size_t>(ndims), 0);
            bool whole = static_cast<int>(at.size()) == ndims;
            for (const auto& dv : at) {
                if (dv.first >= ndims) whole = false;
                else k[static_cast<std::size_t>(dv.first)] = dv.second;
            }
            if (whole) cellCss[k] += css;
        }
    }
    auto cssOf = [&](const std::string& variable, const std::string& v) -> std::string {
        auto it = labelCss.find(variable);
        if (it == labelCss.end() || v.empty()) return std::string();
        auto found = it->second.find(std::strtod(v.c_str(), nullptr));
        return found == it->second.end() ? std::string() : found->second;
    };
    g.dims.resize(ndims);
    std::vector<std::map<long, int>> pos(ndims);
    for (int d = 0; d < ndims; ++d) {
        Dim& dim = g.dims[d];
        const std::string ds = "dimension" + std::to_string(d);
        dim.label = dimLabels[d];
        dim.groups.resize(levelSources[d].size());
        std::vector<std::map<std::string, long long>> groupIds(levelSources[d].size());
        for (const auto& c : cats[d]) {
            pos[d][c.first] = static_cast<int>(dim.cats.size());
            dim.cats.push_back(c.second.label);
            dim.refs.emplace_back();
            dim.styles.push_back(cssOf(ds + "categories", std::to_string(c.first)));
            for (std::size_t l = 0; l < dim.groups.size(); ++l) {
                GroupLevel& level = dim.groups[l];
                const auto& seen = c.second.groups[l];
                const bool any = !seen.second.empty();
                level.labels.push_back(seen.second);
                level.ids.push_back(any ? groupIds[l].emplace(seen.first, static_cast<long long>(groupIds[l].size()))
                                              .first->second
                                        : -1);
                level.styles.push_back(
                    any ? cssOf(ds + "group" + std::to_string(levelSources[d][l].number), seen.first) : std::string());
            }
        }
        // A level no category shows a label in is not shown.
        for (std::size_t l = dim.groups.size(); l-- > 0;)
            if (std::all_of(dim.groups[l].ids.begin(), dim.groups[l].ids.end(), [](long long i) { return i < 0; }))
                dim.groups.erase(dim.groups.begin() + static_cast<long>(l));
    }
    cats.clear();
    // The first nest lays out the columns, the second the rows; dimensions in neither are layers.
    std::vector<bool> placed(ndims, false);
    for (std::size_t i = 0; i < nests.size() && i < 2; ++i)
        for (int d : nests[i])
            if (d < ndims && !placed[d]) {
                (i == 0 ? g.colDims : g.rowDims).push_back(d);
                placed[d] = true;
            }
    g.layerSel.assign(ndims, -1);
    for (int d = 0; d < ndims; ++d) {
        if (placed[d]) continue;
        g.layerDims.push_back(d);
        auto it = layerValue.find(d);
        auto p2 = it == layerValue.end() ? pos[d].end() : pos[d].find(it->second);
        g.layerSel[d] = p2 == pos[d].end() ? 0 : p2->second;
    }
    const std::size_t maxRow = opt ? rowLimit(g, *opt) : SIZE_MAX;
    const std::size_t maxCol = opt ? kMaxColumns : SIZE_MAX;
    // Room for the cells that can be taken in, so that the grid does not regrow.
    auto tuples = [&](const std::vector<int>& dims, std::size_t most) {
        std::size_t n = 1;
        for (int d : dims)
            n = std::min(most, n * std::min(most, g.dims[static_cast<std::size_t>(d)].cats.size()));
        return n;
    };
    const std::size_t rowsIn = tuples(g.rowDims, std::min<std::size_t>(maxRow, 1u << 30));
    const std::size_t colsIn = tuples(g.colDims, std::min<std::size_t>(maxCol, 1u << 30));
    if (each)
        each->expect(g, std::min(rowsIn * colsIn, data.rows()));
    else
        g.cells.reserve(std::min(rowsIn * colsIn, data.rows()), static_cast<std::size_t>(ndims));
    std::vector<int> key(ndims, 0);
    const std::size_t footnotesCol = column("footnotes"), markersCol = column("markers");
    auto refMap = [&](const char* name) -> const std::map<std::string, std::string>* {
        auto m = refMaps.find(name);
        return m == refMaps.end() ? nullptr : &m->second;
    };
    const std::map<std::string, std::string>*footnotesMap = refMap("footnotes"),
                                *markersMap = refMap("markers");
    std::vector<long> values(static_cast<std::size_t>(ndims), 0);
    std::string composed;
    data.forEach([&](const std::vector<std::string>& row) {
        for (int d = 0; d < ndims; ++d) {
            const std::string* v = value(row, catCol[d]);
            if (!v) return;
            values[static_cast<std::size_t>(d)] = std::atol(v->c_str());
            key[d] = pos[d][values[static_cast<std::size_t>(d)]];
        }
        // A cell takes the looks of its categories, then its own (the later declaration wins).
        const std::string* style = nullptr;
        if (anyCategoryCellCss || !cellCss.empty()) {
            composed.clear();
            if (anyCategoryCellCss)
                for (int d = 0; d < ndims; ++d) {
                    const auto& byValue = categoryCellCss[static_cast<std::size_t>(d)];
                    auto found = byValue.find(values[static_cast<std::size_t>(d)]);
                    if (found != byValue.end()) composed += found->second;
                }
            auto found = cellCss.find(values);
            if (found != cellCss.end()) composed += found->second;
            if (!composed.empty()) style = &composed;
        }
        const std::size_t rowAt = tupleIndex(g, g.rowDims, key), colAt = tupleIndex(g, g.colDims, key);
        if (rowAt >= maxRow || colAt >= maxCol) {
            ++g.cellsLeftOut;
            return;
        }
        auto mapped = [&](std::size_t at, const std::map<std::string, std::string>* map) {
            const std::string* v = value(row, at);
            if (!v || v->empty() || *v == "0") return std::string();
            if (!map) return *v;
            auto to = map->find(*v);
            return to == map->end() ? *v : to->second;
        };
        if (each) {
            DescribedCell c{key,
                            rowAt,
                            colAt,
                            value(row, cellCol),
                            value(row, formatCol),
                            mapped(footnotesCol, footnotesMap),
                            mapped(markersCol, markersMap),
                            style};
            each->cell(c);
            return;
        }
        GridCell& cell = g.cells.add(key);
        if (const std::string* c = value(row, cellCol))
            cell.text = formatted(*c, value(row, formatCol), &cell);
        cell.refs = mapped(footnotesCol, footnotesMap);
        cell.markers = mapped(markersCol, markersMap);
        if (style) cell.style = *style;
    });
    if (!each) g.cells.finish();
    return true;
}

bool gridFromDescription(const std::string& description, const std::string& data, Grid& g, std::string& why) {
    return gridFromDescription(description, data, nullptr, g, nullptr, why);
}

bool gridFromDescription(const std::string& description, const std::string& data, const RenderOptions& opt,
                         Grid& g, std::string& why) {
    return gridFromDescription(description, data, &opt, g, nullptr, why);
}

bool gridShapeFromDescription(const std::string& description, const std::string& data,
                              const RenderOptions& opt, Grid& g, DescribedCells& cells, std::string& why) {
    return gridFromDescription(description, data, &opt, g, &cells, why);
}

OmFootnoter gridFootnoter(const OmPivotTable& t) {
    // Markers are letters, as the viewer numbers them by default.
    return OmFootnoter(t.Footnotes(), true);
}

void gridCellOf(const OmCellText& c, const OmFootnoter& footnoter, GridCell& cell, bool numberText) {
    cell.text.clear();
    cell.hasValue = cell.valueText = false;
    cell.value = 0;
    cell.format = 0;
    if (c.getVisible()) {
        if (const auto* n = dynamic_cast<const OmNumber*>(&c)) {
            cell.hasValue = true, cell.value = n->getValue(), cell.format = n->getFormat().packed();
            // A number shown as its value in its format: a caller that stores
            // numbers makes that text only when it needs it.
            if (!numberText && !n->hasText())
                cell.valueText = true;
            else
                cell.text = c.AsU8String();
        } else {
            cell.text = c.AsU8String();
            if (const auto* d = dynamic_cast<const OmNumDataValue*>(&c))
                cell.hasValue = true, cell.value = d->getValue(), cell.format = d->getFormat().packed();
        }
    }
    cell.refs = refsOf(&c, footnoter);
    cell.markers = join(c.getMarkers());
    cell.style = cellCss(c);
}

bool gridShapeFromPivotTable(const OmPivotTable& t, Grid& g, std::vector<std::vector<int32_t>>* keys,
                             std::string& why) {
    const int n = t.NDimensions();
    if (n > 128) return why = "the table has too many dimensions", false;
    g.kind = t.IsWarnings() ? "warning" : t.IsNotes() ? "note" : "table";
    const OmFootnoter footnoter = gridFootnoter(t);
    if (t.TitleVisible()) {
        g.title = t.TableTitle().AsU8String();
        g.titleRefs = refsOf(&t.TableTitle(), footnoter);
    }
    g.corner = u8(t.CornerText());
    if (t.showCaption()) g.caption = u8(t.Caption());
    for (std::size_t i = 0; i < t.Footnotes().size(); ++i)
        g.footnotes.emplace_back(footnoter.NoteMarker(static_cast<int>(i)), u8(t.Footnotes()[i].Text()));
    // Cells are indexed by category key; the display order is the tree's.
    if (keys) keys->assign(static_cast<std::size_t>(n), {});
    g.dims.resize(static_cast<std::size_t>(n));
    g.layerSel.assign(static_cast<std::size_t>(n), -1);
    for (int d = 0; d < n; ++d) {
        const OmDimension* dim = t.Dimension(d);
        Dim& out = g.dims[static_cast<std::size_t>(d)];
        out.label = dim->Label().AsU8String();
        out.labelShown = !dim->IsLabelHidden();
        std::vector<const OmDimensionNode*> cats, path;
        std::vector<std::vector<const OmDimensionNode*>> groups;
        leaves(dim->Root(), path, cats, groups);
        std::size_t levels = 0;
        for (const auto& gp : groups) levels = std::max(levels, gp.size());
        out.groups.resize(levels);
        std::map<const OmDimensionNode*, long long> ids;
        for (std::size_t i = 0; i < cats.size(); ++i) {
            if (keys) (*keys)[static_cast<std::size_t>(d)].push_back(cats[i]->Key());
            out.cats.push_back(cats[i]->Label().AsU8String());
            for (std::size_t l = 0; l < levels; ++l) {
                GroupLevel& level = out.groups[l];
                const OmDimensionNode* gn = l < groups[i].size() ? groups[i][l] : nullptr;
                level.labels.push_back(gn ? gn->Label().AsU8String() : std::string());
                level.ids.push_back(gn ? ids.emplace(gn, static_cast<long long>(ids.size())).first->second : -1);
                level.styles.push_back(gn ? cellCss(gn->Label()) : std::string());
            }
            out.refs.push_back(refsOf(&cats[i]->Label(), footnoter));
            out.styles.push_back(cellCss(cats[i]->Label()));
        }
    }
    std::vector<bool> placed(static_cast<std::size_t>(n), false);
    auto place = [&](const OmDimensionList& list, std::vector<int>& into) {
        for (int16_t d : list) {
            if (d < 0 || d >= n) return false;
            if (placed[static_cast<std::size_t>(d)]) continue;
            placed[static_cast<std::size_t>(d)] = true;
            into.push_back(d);
        }
        return true;
    };
    if (!place(t.Rows(), g.rowDims) || !place(t.Columns(), g.colDims) || !place(t.Layers(), g.layerDims))
        return why = "the table places a dimension it does not have", false;
    // A dimension in no list still has cells at some category: show it as a layer.
    for (int d = 0; d < n; ++d)
        if (!placed[static_cast<std::size_t>(d)]) g.layerDims.push_back(d);
    for (int d : g.layerDims) {
        const Dim& dim = g.dims[static_cast<std::size_t>(d)];
        g.layerSel[static_cast<std::size_t>(d)] = t.Dimension(d)->IsLastCategoryShown() && !dim.cats.empty()
                                                      ? static_cast<int>(dim.cats.size()) - 1
                                                      : 0;
    }
    return true;
}

namespace {
// Lays the cells `forEach` hands over into the grid made from the table's
// shape: each cell goes to its display position, those past what the
// options let a page show are counted instead.
template <class ForEach>
bool gridWithCells(const OmPivotTable& t, const RenderOptions& opt, Grid& g, std::string& why, ForEach&& forEach) {
    std::vector<std::vector<int32_t>> keys;
    if (!gridShapeFromPivotTable(t, g, &keys, why)) return false;
    const std::size_t n = static_cast<std::size_t>(t.NDimensions());
    // Category key -> display position per dimension: a plain array when the
    // keys are small numbers (they usually count from 0), else a map.
    struct Positions {
        std::vector<int> direct;
        std::map<int32_t, int> sparse;
        bool useDirect = false;
        int at(int32_t k) const {
            if (useDirect) return k >= 0 && static_cast<std::size_t>(k) < direct.size() ? direct[k] : -1;
            auto p = sparse.find(k);
            return p == sparse.end() ? -1 : p->second;
        }
    };
    std::vector<Positions> pos(n);
    for (std::size_t d = 0; d < n; ++d) {
        const std::vector<int32_t>& k = keys[d];
        int32_t lo = 0, hi = -1;
        for (int32_t v : k) lo = std::min(lo, v), hi = std::max(hi, v);
        Positions& p = pos[d];
        p.useDirect = lo >= 0 && static_cast<std::size_t>(hi) < 4 * k.size() + 64;
        if (p.useDirect) p.direct.assign(static_cast<std::size_t>(hi) + 1, -1);
        for (std::size_t i = 0; i < k.size(); ++i) {
            // A category key listed twice keeps its first place.
            if (p.useDirect) {
                if (p.direct[static_cast<std::size_t>(k[i])] < 0) p.direct[static_cast<std::size_t>(k[i])] = static_cast<int>(i);
            } else {
                p.sparse.emplace(k[i], static_cast<int>(i));
            }
        }
    }
    const OmFootnoter footnoter = gridFootnoter(t);
    const std::size_t maxRow = rowLimit(g, opt);
    std::vector<int> key(n);
    return forEach([&](const std::vector<int>& index, const OmCellText& c) {
        if (index.size() != n) return;
        for (std::size_t d = 0; d < n; ++d)
            if ((key[d] = pos[d].at(index[d])) < 0) return;  // a category the table does not list: not shown
        if (tupleIndex(g, g.rowDims, key) >= maxRow || tupleIndex(g, g.colDims, key) >= kMaxColumns) {
            ++g.cellsLeftOut;
            return;
        }
        gridCellOf(c, footnoter, g.cells.add(key));
    });
}
}  // namespace

bool gridFromPivotTable(const OmPivotTable& t, const RenderOptions& opt, Grid& g, std::string& why) {
    return gridWithCells(t, opt, g, why, [&](const auto& place) {
        for (OmPivotTable::Iterator it = t.FirstCell(); const OmCellText* c = it.Cell(); ++it) place(it.Index(), *c);
        g.cells.finish();
        return true;
    });
}

bool gridFromTableCells(const TableCells& t, const RenderOptions& opt, Grid& g, std::string& why) {
    return gridWithCells(t.shape(), opt, g, why, [&](const auto& place) {
        if (!t.forEachCell(place, why)) return false;
        g.cells.finish();
        return true;
    });
}

// --- grid cells and counts ---------------------------------------------------

GridCell& GridCells::add(const std::vector<int>& key) {
    if (cells_.empty()) width_ = key.size();
    keys_.insert(keys_.end(), key.begin(), key.end());
    keys_.resize(keys_.size() - key.size() + width_);  // a key of another length is cut or padded
    cells_.emplace_back();
    return cells_.back();
}

void GridCells::reserve(std::size_t n, std::size_t width) {
    cells_.reserve(n);
    keys_.reserve(n * width);
}

void GridCells::finish() {
    const std::size_t n = cells_.size(), w = width_;
    auto less = [&](std::size_t a, std::size_t b) {
        return std::lexicographical_compare(keys_.begin() + a * w, keys_.begin() + (a + 1) * w,
                                            keys_.begin() + b * w, keys_.begin() + (b + 1) * w);
    };
    bool sorted = true;
    for (std::size_t i = 1; i < n && sorted; ++i) sorted = less(i - 1, i);
    if (sorted) return;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), less);
    // Of cells with equal keys the last stored stands.
    std::vector<int> keys;
    std::vector<GridCell> cells;
    keys.reserve(keys_.size());
    cells.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = order[i];
        if (i + 1 < n && !less(k, order[i + 1])) continue;
        keys.insert(keys.end(), keys_.begin() + k * w, keys_.begin() + (k + 1) * w);
        cells.push_back(std::move(cells_[k]));
    }
    keys_.swap(keys);
    cells_.swap(cells);
}

GridCells::const_iterator GridCells::find(const int* key, std::size_t n, std::size_t& hint) const {
    if (n == width_ && hint < cells_.size() && std::equal(key, key + n, keys_.data() + hint * width_))
        return const_iterator(this, hint++);
    const_iterator it = find(key, n);
    if (it != end()) hint = it.i_ + 1;
    return it;
}

GridCells::const_iterator GridCells::find(const int* key, std::size_t n) const {
    if (n != width_ || cells_.empty()) return end();
    std::size_t lo = 0, hi = cells_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const int* k = keys_.data() + mid * width_;
        if (std::lexicographical_compare(k, k + width_, key, key + n))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < cells_.size() && std::equal(key, key + n, keys_.data() + lo * width_))
        return const_iterator(this, lo);
    return end();
}

void Count::times(uint64_t k) {
    if (k == 0) {
        n = 0, over = false;
        return;
    }
    if (over) return;
    if (n > kExact / k)
        over = true;
    else
        n *= k;
    over = over || n > kExact;
}

std::string Count::text() const {
    return over ? "more than " + std::to_string(kExact) : std::to_string(n);
}

namespace {

Count tupleCount(const Grid& g, const std::vector<int>& dims) {
    Count c;
    for (int d : dims) c.times(g.dims[static_cast<std::size_t>(d)].cats.size());
    return c;
}

std::size_t shownCount(const Count& c, std::size_t limit) {
    return c.over || c.n > limit ? limit : static_cast<std::size_t>(c.n);
}

// The category tuple at `index` among the tuples of dims (last dimension fastest).
void tupleAt(const Grid& g, const std::vector<int>& dims, std::size_t index, int* out) {
    for (std::size_t l = dims.size(); l-- > 0;) {
        const std::size_t n = g.dims[static_cast<std::size_t>(dims[l])].cats.size();
        out[l] = n ? static_cast<int>(index % n) : 0;
        index = n ? index / n : 0;
    }
}

std::string sup(const std::string& refs, const char* cls) {
    return refs.empty() ? std::string()
                        : "<sup class=\"" + std::string(cls) + "\">" + escape(refs) + "</sup>";
}

// The style attribute of a category label, "" when it has no look of its own.
std::string styleAttr(const Dim& dim, std::size_t cat) {
    return cat < dim.styles.size() && !dim.styles[cat].empty() ? " style=\"" + escape(dim.styles[cat]) + "\""
                                                               : std::string();
}

// A cell text that reads as a number as formatted: an optional comparison
// and sign, digits with grouping commas, an optional fraction, and a percent
// sign or exponent after it. Returns where its decimal point stands (its
// length when it has none), or npos when the text is not such a number.
std::size_t numberPoint(const std::string& s) {
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '<' || s[i] == '>')) ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    if (i < n && s[i] == '$') ++i;
    bool digits = false;
    while (i < n && (std::isdigit(static_cast<unsigned char>(s[i])) || (s[i] == ',' && digits)))
        digits = true, ++i;
    const std::size_t point = i;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) digits = true, ++i;
    }
    if (!digits) return std::string::npos;
    if (i < n && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
        if (i == n || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::string::npos;
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    if (i < n && s[i] == '%') ++i;
    return i == n ? point : std::string::npos;
}

// How wide, in `ch`, a number cell's part from its decimal point on is drawn:
// digits are one `ch` under tabular figures; a percent sign and markers take
// about two, so they are counted generously rather than let spill over.
std::size_t fractionWidth(const GridCell& c, std::size_t point) {
    auto chars = [](const std::string& s) {  // code points, not bytes: markers may be any sign
        return static_cast<std::size_t>(std::count_if(
            s.begin(), s.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }));
    };
    std::size_t w = c.text.size() - point;
    if (c.text.find('%', point) != std::string::npos) ++w;
    if (!c.refs.empty()) w += chars(c.refs);
    if (!c.markers.empty()) w += chars(c.markers) + 2;
    return w;
}

// Beyond this many header ids a cell carries no `headers` list: with many
// nested dimensions the lists would outweigh the table many times over, and
// every header already states what it heads by its scope and span.
constexpr std::size_t kMaxCellHeaders = 16;

// Row labels longer than this many bytes may wrap (at spaces, within a set
// width); shorter ones stay on one line however narrow the page.
constexpr std::size_t kLongLabel = 40;

// A table of more columns than this is printed across the page in smaller type.
constexpr std::size_t kWideColumns = 10;

// The column headers of a grid, worked out once for all its layers and pages:
// per header row the cells it shows (with their spans), and per column the
// header cells above it.
struct ColumnHeads {
    struct Th {
        std::size_t row, col, span;
        bool down;  // reaches over the next header row too
        std::string text, refs, style;
    };
    std::vector<std::vector<Th>> rows;
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> above;  // per column: (row, col) of each th

    ColumnHeads(const Grid& g, const std::vector<std::vector<int>>& cols) : above(cols.size()) {
        // Per column dimension its label, its groups, its categories; equal
        // neighbours within one block merge into a spanning header.
        struct HeadRow {
            std::vector<std::string> keys, texts, refs, styles;
            std::vector<bool> down;  // a category outside any group: one header over both rows
        };
        std::vector<HeadRow> head;
        for (std::size_t level = 0; level < g.colDims.size(); ++level) {
            const Dim& dim = g.dims[static_cast<std::size_t>(g.colDims[level])];
            const std::size_t levels = dim.groups.size();
            // Per dimension: its label, a row per group level, its categories.
            for (std::size_t kind = 0; kind < levels + 2; ++kind) {
                if (kind == 0 && !dim.labelShown) continue;
                HeadRow r;
                for (const auto& c : cols) {
                    std::string outer;
                    for (std::size_t l = 0; l < level; ++l) outer += std::to_string(c[l]) + ".";
                    std::size_t cat = static_cast<std::size_t>(c[level]);
                    if (kind == 0) {
                        r.keys.push_back(outer), r.texts.push_back(dim.label), r.refs.emplace_back();
                        r.styles.emplace_back();
                    } else if (kind <= levels) {
                        const GroupLevel& gl = dim.groups[kind - 1];
                        const long long id = gl.ids[cat];
                        r.keys.push_back(outer + (id < 0 ? std::to_string(cat) : "g" + std::to_string(id)));
                        r.texts.push_back(gl.labels[cat]);
                        r.refs.emplace_back();
                        r.styles.push_back(gl.styles[cat].empty() ? std::string()
                                                                  : " style=\"" + escape(gl.styles[cat]) + "\"");
                        r.down.resize(r.keys.size() - 1);
                        r.down.push_back(id < 0);
                    } else {
                        r.keys.push_back(outer + std::to_string(cat)), r.texts.push_back(dim.cats[cat]);
                        r.refs.push_back(dim.refs[cat]);
                        r.styles.push_back(styleAttr(dim, cat));
                    }
                }
                head.push_back(std::move(r));
            }
        }
        std::vector<bool> covered(cols.size(), false), coveredNext(cols.size(), false);
        for (std::size_t h = 0; h < head.size(); ++h) {
            rows.emplace_back();
            covered.swap(coveredNext);
            coveredNext.assign(cols.size(), false);
            for (std::size_t c = 0; c < cols.size();) {
                if (covered[c]) {  // the header above reaches down over this row
                    ++c;
                    continue;
                }
                std::size_t e = c + 1;
                while (e < cols.size() && !covered[e] && head[h].keys[e] == head[h].keys[c]) ++e;
                const bool down =
                    e - c == 1 && c < head[h].down.size() && head[h].down[c] && h + 1 < head.size();
                const HeadRow& shown = down ? head[h + 1] : head[h];
                rows.back().push_back({h, c, e - c, down, shown.texts[c], shown.refs[c], shown.styles[c]});
                for (std::size_t k = c; k < e; ++k) above[k].emplace_back(h, c);
                if (down) coveredNext[c] = true;
                c = e;
            }
        }
        for (const auto& a : above) widest = std::max(widest, a.size());
    }
    std::size_t widest = 0;
};

struct Layout {
    const Grid& g;
    const RenderOptions& opt;
    unsigned long& ids;
    std::string& out;
    PageBudget* budget;
    const std::function<void()>& flush;
    Count colTotal;  // before cols: columnTuples fills it in
    std::vector<std::vector<int>> cols;
    ColumnHeads heads;
    bool cellHeaders;

    Layout(const Grid& g_, const RenderOptions& o, unsigned long& i, std::string& out_, PageBudget* b,
           const std::function<void()>& f)
        : g(g_),
          opt(o),
          ids(i),
          out(out_),
          budget(b),
          flush(f),
          cols(columnTuples(g_, colTotal)),
          heads(g_, cols),
          cellHeaders(rowLabelColumns(g_) + heads.widest <= kMaxCellHeaders),
          fraction(cols.size(), 0),
          widths(cols.size(), 0) {
        // Per column the widest part from the decimal point on, over every
        // layer, so that the points of a column stand one under the other.
        for (const auto& c : g.cells) {
            std::size_t index = 0;
            bool in = true;
            for (int d : g.colDims) {
                const std::size_t n = g.dims[static_cast<std::size_t>(d)].cats.size();
                const std::size_t k = static_cast<std::size_t>(c.first[d]);
                index = index * n + k;
                if (k >= n || index >= cols.size()) {
                    in = false;
                    break;
                }
            }
            if (!in || index >= cols.size()) continue;
            const std::size_t point = numberPoint(c.second.text);
            if (point != std::string::npos)
                fraction[index] = std::max(fraction[index], fractionWidth(c.second, point));
            widths[index] = std::max(widths[index], std::min<std::size_t>(c.second.text.size(), 24));
        }
    }
    std::vector<std::size_t> fraction;  // per column, in ch; 0: no number there has a fraction
    std::vector<std::size_t> widths;    // per column, about how many ch its widest cell takes

    // How much a wide table is scaled down on paper so that every column fits across a
    // sideways page: its width guessed in ch from its texts (each column a little more for
    // its padding) against the about 185 ch of small type a sideways page holds.
    std::string printZoom() const {
        if (cols.size() <= kWideColumns) return std::string();
        double ch = 0;
        for (int d : g.rowDims) {
            std::size_t widest = 0;
            for (const std::string& c : g.dims[static_cast<std::size_t>(d)].cats)
                widest = std::max(widest, c.size());
            ch += static_cast<double>(std::min<std::size_t>(widest, kLongLabel)) + 2;
        }
        for (std::size_t w : widths) ch += static_cast<double>(w) + 2;
        const double zoom = std::max(0.4, std::min(1.0, 185.0 / std::max(ch, 1.0)));
        if (zoom >= 1.0) return std::string();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", zoom);
        return std::string(" style=\"--print-zoom:") + buf + "\"";
    }

    static std::vector<std::vector<int>> columnTuples(const Grid& g, Count& total) {
        total = tupleCount(g, g.colDims);
        std::vector<std::vector<int>> out(shownCount(total, kMaxColumns), std::vector<int>(g.colDims.size()));
        for (std::size_t i = 0; i < out.size(); ++i) tupleAt(g, g.colDims, i, out[i].data());
        return out;
    }

    // One HTML table: the column headers and the rows [0, nrows) of the row
    // tuples, a body per page of rows, in a container that scrolls under its
    // headers; returns how many rows it wrote before the page's byte limit.
    std::size_t table(const std::vector<int>& layer, std::size_t nrows, std::size_t pageRows,
                      const std::string& caption) {
        const std::string t = "t" + std::to_string(++ids);
        out += std::string("<div class=\"table-scroll") + (nrows > pageRows ? " long" : "") +
               (cols.size() > kWideColumns ? " wide" : "") + "\"" + printZoom() + ">\n";
        out += "<table class=\"pivot " + escape(g.kind) + "\" id=\"" + t + "\">\n<caption>" + caption +
               "</caption>\n";
        const std::size_t rowHeads = rowLabelColumns(g);
        if (!heads.rows.empty()) {
            out += "<thead>\n";
            for (std::size_t h = 0; h < heads.rows.size(); ++h) {
                out += "<tr>";
                if (h == 0)
                    out += "<td class=\"corner\" colspan=\"" + std::to_string(rowHeads) + "\" rowspan=\"" +
                           std::to_string(heads.rows.size()) + "\">" + escape(g.corner) + "</td>";
                for (const ColumnHeads::Th& th : heads.rows[h]) {
                    out += "<th id=\"" + t + "-c" + std::to_string(th.row) + "-" + std::to_string(th.col) +
                           "\" scope=\"" + (th.span > 1 ? "colgroup" : "col") + "\"" +
                           (th.span > 1 ? " colspan=\"" + std::to_string(th.span) + "\"" : "") +
                           (th.down ? " rowspan=\"2\"" : "") + th.style + ">" + escape(th.text) +
                           sup(th.refs, "ref") + "</th>";
                }
                out += "</tr>\n";
            }
            out += "</thead>\n";
        } else if (!g.corner.empty()) {
            // No column headers: the corner text still heads the row labels.
            out += "<thead>\n<tr><td class=\"corner\" colspan=\"" + std::to_string(rowHeads) + "\">" +
                   escape(g.corner) + "</td><td></td></tr>\n</thead>\n";
        }
        // The header ids above each column, joined once for this table.
        std::vector<std::string> colIds(cols.size());
        if (cellHeaders)
            for (std::size_t c = 0; c < cols.size(); ++c)
                for (const auto& a : heads.above[c])
                    colIds[c] += " " + t + "-c" + std::to_string(a.first) + "-" + std::to_string(a.second);
        std::size_t wrote = 0;
        for (std::size_t first = 0; first < nrows || (nrows == 0 && first == 0); first += pageRows) {
            const std::size_t last = std::min(nrows, first + pageRows);
            if (first > 0 && budget && !budget->bytesLeft(out.size())) {
                budget->bytesCut = true;
                break;
            }
            out += "<tbody>\n";
            const std::size_t n = rowsHtml(layer, t, colIds, first, last);
            out += "</tbody>\n";
            wrote += n;
            if (n < last - first || nrows == 0) break;
        }
        out += "</table>\n</div>\n";
        return wrote;
    }

    // The rows [first, last) of one page; outer labels span rows only within it.
    std::size_t rowsHtml(const std::vector<int>& layer, const std::string& t,
                         const std::vector<std::string>& colIds, std::size_t first, std::size_t last) {
        // The row tuples of this page, and the cell key filled in per row and column.
        const std::size_t nr = g.rowDims.size();
        std::vector<int> rows((last - first) * nr);
        for (std::size_t r = first; r < last; ++r) tupleAt(g, g.rowDims, r, rows.data() + (r - first) * nr);
        auto tuple = [&](std::size_t r) { return rows.data() + (r - first) * nr; };
        std::vector<int> key(g.dims.size(), 0);
        for (std::size_t d = 0; d < g.dims.size(); ++d)
            if (layer[d] >= 0) key[d] = layer[d];
        std::vector<std::string> outerIds(rowLabelColumns(g));
        std::size_t hint = 0;  // where the last cell was found: the next is often the one after it
        std::size_t r = first;
        for (; r < last; ++r) {
            if (budget && !budget->bytesLeft(out.size())) {
                budget->bytesCut = true;
                break;
            }
            out += "<tr>";
            std::string rowIds;
            std::size_t column = 0;  // label column: a group level or the categories of a row dimension
            for (std::size_t l = 0; l < nr; ++l) {
                const Dim& dim = g.dims[static_cast<std::size_t>(g.rowDims[l])];
                const std::size_t levels = dim.groups.size();
                for (std::size_t lv = 0; lv <= levels; ++lv, ++column) {
                    const bool inner = l + 1 == nr && lv == levels;
                    // Rows share this label when they agree on every outer dimension and here on
                    // the category, or on the group of this level and those outside it.
                    auto same = [&](std::size_t a, std::size_t b) {
                        if (!std::equal(tuple(a), tuple(a) + l, tuple(b))) return false;
                        const std::size_t ca = static_cast<std::size_t>(tuple(a)[l]);
                        const std::size_t cb = static_cast<std::size_t>(tuple(b)[l]);
                        if (lv == levels) return ca == cb;
                        for (std::size_t k = 0; k <= lv; ++k)
                            if (dim.groups[k].ids[ca] < 0 || dim.groups[k].ids[ca] != dim.groups[k].ids[cb])
                                return false;
                        return true;
                    };
                    // Outer labels span the rows they head within this page.
                    if (!inner && r > first && same(r, r - 1)) {
                        rowIds += (rowIds.empty() ? "" : " ") + outerIds[column];
                        continue;
                    }
                    std::size_t span = 1;
                    if (!inner)
                        while (r + span < last && same(r, r + span)) ++span;
                    const std::size_t cat = static_cast<std::size_t>(tuple(r)[l]);
                    const std::string id = t + "-r" + std::to_string(r) + "-" + std::to_string(column);
                    out += "<th id=\"" + id + "\" scope=\"" + (span > 1 ? "rowgroup" : "row") + "\"" +
                           (span > 1 ? " rowspan=\"" + std::to_string(span) + "\"" : "");
                    // Labels stay on one line; a long one wraps at its spaces within a set width.
                    const std::string& text = lv < levels ? dim.groups[lv].labels[cat] : dim.cats[cat];
                    if (text.size() > kLongLabel) out += " class=\"long\"";
                    if (lv < levels) {
                        const GroupLevel& gl = dim.groups[lv];
                        if (!gl.styles[cat].empty()) out += " style=\"" + escape(gl.styles[cat]) + "\"";
                        out += ">" + escape(gl.labels[cat]) + "</th>";
                    } else {
                        out += styleAttr(dim, cat) + ">" + escape(dim.cats[cat]) + sup(dim.refs[cat], "ref") + "</th>";
                    }
                    outerIds[column] = id;
                    rowIds += (rowIds.empty() ? "" : " ") + id;
                }
            }
            if (nr == 0) {
                std::string id = t + "-r" + std::to_string(r);
                out += "<th id=\"" + id + "\" scope=\"row\"></th>";
                rowIds = id;
            }
            for (std::size_t l = 0; l < nr; ++l) key[static_cast<std::size_t>(g.rowDims[l])] = tuple(r)[l];
            for (std::size_t c = 0; c < cols.size(); ++c) {
                for (std::size_t l = 0; l < g.colDims.size(); ++l)
                    key[static_cast<std::size_t>(g.colDims[l])] = cols[c][l];
                auto it = g.cells.find(key.data(), key.size(), hint);
                if (cellHeaders) {
                    out += "<td headers=\"";
                    if (rowIds.empty() && !colIds[c].empty()) {
                        out.append(colIds[c], 1, std::string::npos);
                    } else {
                        out += rowIds;
                        out += colIds[c];
                    }
                    out += '"';
                } else {
                    out += "<td";
                }
                if (it == g.cells.end()) {
                    out += "></td>";
                    continue;
                }
                const GridCell& cell = it->second;
                // Numbers stand right, their decimal points one under the other: the part
                // from the point on is drawn in a box as wide as the column's widest such part.
                const std::size_t point = numberPoint(cell.text);
                const bool number = point != std::string::npos || cell.hasValue;
                if (number) out += " class=\"num\"";
                if (!cell.style.empty()) {
                    out += " style=\"";
                    escapeAppend(out, cell.style);
                    out += '"';
                }
                out += '>';
                const bool split = point != std::string::npos && fraction[c] > 0;
                escapeAppend(out, split ? cell.text.substr(0, point) : cell.text);
                if (split) {
                    out += "<span class=\"fr\" style=\"width:" + std::to_string(fraction[c]) + "ch\">";
                    escapeAppend(out, cell.text.substr(point));
                }
                if (!cell.refs.empty()) out += sup(cell.refs, "ref");
                if (!cell.markers.empty()) out += sup(cell.markers, "marker");
                if (split) out += "</span>";
                out += "</td>";
            }
            out += "</tr>\n";
            if (flush) flush();
        }
        return r - first;
    }
    // One layer: every row it may show, in one table that scrolls under its headers.
    void layerTables(const std::vector<int>& layer) {
        const Count rowTotal = tupleCount(g, g.rowDims);
        const std::size_t width = std::max<std::size_t>(1, cols.size());
        std::size_t limit = rowLimit(g, opt);
        if (budget) {
            const std::size_t left = std::max<std::size_t>(1, budget->cellsLeft / width);
            if (left < limit && shownCount(rowTotal, limit) > left) {
                limit = left;
                budget->cellsCut = true;
            }
        }
        const std::size_t nrows = shownCount(rowTotal, limit);
        const std::size_t pageRows = std::max<std::size_t>(1, opt.pageRows);
        const std::string title = escape(g.title.empty() ? std::string() : g.title) + sup(g.titleRefs, "ref");
        const std::size_t shown = table(layer, nrows, pageRows, title);
        const bool cut = shown < nrows;
        if (budget) budget->cellsLeft -= std::min(budget->cellsLeft, shown * width);
        const bool fewer = rowTotal.over || shown < rowTotal.n;
        if (fewer || colTotal.over || colTotal.n > cols.size()) {
            std::string note = "Showing " + std::to_string(shown) + " of " + rowTotal.text() + " rows";
            if (colTotal.over || colTotal.n > cols.size())
                note += " and the first " + std::to_string(cols.size()) + " columns";
            if (budget && (cut || (fewer && limit < rowLimit(g, opt))))
                note += "; the page has reached its size budget";
            out += "<p class=\"note\">" + note + ".</p>\n";
        }
    }
};

}  // namespace

std::size_t rowLimit(const Grid& g, const RenderOptions& opt) {
    std::size_t width = 1;
    for (int d : g.colDims) {
        const std::size_t n = g.dims[static_cast<std::size_t>(d)].cats.size();
        width = n == 0 ? 0 : std::min(kMaxColumns, width * n);
    }
    width = std::max<std::size_t>(1, width);
    return std::max<std::size_t>(1, std::min(opt.maxTableRows, opt.maxTableCells / width));
}

void gridHtml(const Grid& g, const RenderOptions& opt, unsigned long& ids, std::string& out,
              PageBudget* budget, const std::function<void()>& flush) {
    Layout lay(g, opt, ids, out, budget, flush);
    out += "<div class=\"pivot-table " + escape(g.kind) + "\">\n";
    std::vector<int> sel = g.layerSel;
    sel.resize(g.dims.size(), -1);
    bool empty = false;
    for (int d : g.layerDims) empty = empty || g.dims[static_cast<std::size_t>(d)].cats.empty();
    if (g.kind != "table" && g.layerDims.empty()) {
        // Warnings and notes: their texts one under the other, without category headers.
        out += "<table class=\"pivot " + escape(g.kind) + "\" id=\"t" + std::to_string(++ids) +
               "\">\n<caption>" + escape(g.title) + sup(g.titleRefs, "ref") + "</caption>\n<tbody>\n";
        std::size_t shown = 0;
        bool cut = false;
        for (const auto& c : g.cells) {
            if (budget && (budget->cellsLeft == 0 || !budget->bytesLeft(out.size()))) {
                (budget->cellsLeft == 0 ? budget->cellsCut : budget->bytesCut) = true;
                cut = true;
                break;
            }
            out += "<tr><td" +
                   (c.second.style.empty() ? std::string() : " style=\"" + escape(c.second.style) + "\"") +
                   ">" + escape(c.second.text) + sup(c.second.refs, "ref") + sup(c.second.markers, "marker") +
                   "</td></tr>\n";
            ++shown;
            if (budget) --budget->cellsLeft;
            if (flush) flush();
        }
        out += "</tbody>\n</table>\n";
        const std::size_t total = g.cells.size() + g.cellsLeftOut;
        if (shown < total)
            out += "<p class=\"note\">Showing " + std::to_string(shown) + " of " + std::to_string(total) +
                   " rows" + (cut ? "; the page has reached its size budget" : "") + ".</p>\n";
    } else if (g.layerDims.empty() || empty) {
        lay.layerTables(sel);
    } else {
        // Each layer is a table of its own behind a disclosure; the one the table names comes first, open.
        const std::size_t maxLayers = 100;
        std::vector<std::vector<int>> combos = {sel};
        std::vector<int> cur = sel;
        for (int d : g.layerDims) cur[static_cast<std::size_t>(d)] = 0;
        const Count total = tupleCount(g, g.layerDims);
        const uint64_t walk = total.over ? UINT64_MAX : total.n;
        for (uint64_t i = 0; i < walk && combos.size() < maxLayers; ++i) {
            if (cur != sel) combos.push_back(cur);
            for (std::size_t l = g.layerDims.size(); l-- > 0;) {
                std::size_t d = static_cast<std::size_t>(g.layerDims[l]);
                if (++cur[d] < static_cast<int>(g.dims[d].cats.size())) break;
                cur[d] = 0;
            }
        }
        std::size_t shown = 0;
        for (std::size_t i = 0; i < combos.size(); ++i) {
            if (i > 0 && budget && (budget->cellsLeft == 0 || !budget->bytesLeft(out.size()))) break;
            std::string summary;
            for (int d : g.layerDims) {
                const Dim& dim = g.dims[static_cast<std::size_t>(d)];
                summary += (summary.empty() ? "" : ", ") + dim.label + ": " +
                           dim.cats[static_cast<std::size_t>(combos[i][static_cast<std::size_t>(d)])];
            }
            out += std::string("<details class=\"layer\"") + (i == 0 ? " open" : "") + "><summary>" +
                   escape(summary) + "</summary>\n";
            lay.layerTables(combos[i]);
            out += "</details>\n";
            ++shown;
        }
        if (total.over || shown < total.n)
            out += "<p class=\"note\">Showing " + std::to_string(shown) + " of " + total.text() + " layers" +
                   (shown < combos.size() ? "; the page has reached its size budget" : "") + ".</p>\n";
    }
    std::string foot;
    if (opt.notesAndCaptions) {
        if (!g.caption.empty()) foot += "<p class=\"caption\">" + escape(g.caption) + "</p>\n";
        for (const auto& f : g.footnotes)
            foot += "<p class=\"footnote\">" + (f.first.empty() ? "" : sup(f.first, "ref") + " ") +
                    escape(f.second) + "</p>\n";
    }
    if (!foot.empty()) out += "<div class=\"table-foot\">\n" + foot + "</div>\n";
    out += "</div>\n";
}

}  // namespace kovarender
