// Text export: the laid-out output as plain text, tables drawn with the
// request's border characters, in the requested encoding (iconv).
#include <glib.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "../ExporterInternal.h"
#include "../Formats.h"
#include "../layout/Markers.h"

namespace kovaexport {
namespace {

using vxlayout::Cell;
using vxlayout::Item;

// Columns a text takes on a terminal: wide East Asian characters take two,
// combining marks none.
std::size_t displayWidth(const std::string& s) {
    // Counts one column for each decoded character rather than each byte, with none for zero-width
    // marks and two for wide characters.
    std::size_t w = 0;
    const char* p = s.c_str();
    const char* end = p + s.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // A byte that does not start a valid UTF-8 sequence (-1 invalid, -2 truncated) counts as
        // one column and is skipped on its own, so broken input still moves the loop forward.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            ++w;
            ++p;
            continue;
        }
        if (g_unichar_iszerowidth(c))
            ;
        else if (g_unichar_iswide(c))
            w += 2;
        else
            ++w;
        p = g_utf8_next_char(p);
    }
    return w;
}

// Splits text into lines no wider than width columns (at spaces when it can).
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Using <= rather than < makes an empty text give one empty line, and a text ending in a
    // newline give a trailing empty line.
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        // Width 0 turns wrapping off, so the call only splits at newlines; auto fit uses this to
        // measure each line a cell writes.
        if (width == 0 || displayWidth(line) <= width) {
            out.push_back(line);
        } else {
            // Each pass cuts one piece off the front of the line until nothing is left.
            while (!line.empty()) {
                // Take characters while they fit.
                std::size_t used = 0, cut = 0, lastSpace = std::string::npos;
                const char* p = line.c_str();
                while (cut < line.size()) {
                    // With an end bound the call returns null at the last character, so that
                    // character is taken to run to the end of the line.
                    const char* next = g_utf8_find_next_char(p + cut, p + line.size());
                    const std::size_t n =
                        next ? static_cast<std::size_t>(next - (p + cut)) : line.size() - cut;
                    const std::size_t w = displayWidth(line.substr(cut, n));
                    // The cut > 0 test takes at least one character per piece, so a character
                    // wider than the column still goes out on its own line and the loop cannot
                    // stall.
                    if (used + w > width && cut > 0) break;
                    if (line[cut] == ' ') lastSpace = cut;
                    used += w;
                    cut += n;
                }
                // When more of the line follows, the break moves to just after the last space
                // seen, though never to a space at index 0. Example: "ab cd" at width 3 stops at
                // cut 3 with the space at 2, so cut stays 3, the piece trims to "ab", and "cd"
                // follows.
                if (cut < line.size() && lastSpace != std::string::npos && lastSpace > 0) cut = lastSpace + 1;
                std::string piece = line.substr(0, cut);
                while (!piece.empty() && piece.back() == ' ' && cut < line.size()) piece.pop_back();
                out.push_back(piece);
                line.erase(0, cut);
            }
        }
        start = nl + 1;
    }
    return out;
}

// 'r' right-aligns, 'c' centres with the odd space on the right (a gap of 5 gives 2 before and 3
// after), and anything else left-aligns; text as wide as width or wider comes back unchanged,
// never cut.
std::string pad(const std::string& s, std::size_t width, char align) {
    const std::size_t w = displayWidth(s);
    if (w >= width) return s;
    const std::size_t gap = width - w;
    if (align == 'r') return std::string(gap, ' ') + s;
    if (align == 'c') return std::string(gap / 2, ' ') + s + std::string(gap - gap / 2, ' ');
    return s + std::string(gap, ' ');
}

// The text a cell shows is its own text, then its references in brackets, then the text for its
// significance markers.
std::string shown(const Cell& c) {
    std::string t = c.text;
    if (!c.refs.empty()) t += "[" + c.refs + "]";
    t += vxlayout::significanceText(c.markers);
    return t;
}

// Converts UTF-8 text to the file's encoding; a character the encoding cannot
// hold becomes '?', and the count of such replacements is kept.
class Encoder {
  public:
    // The names taken as UTF-8 skip iconv entirely; any other name must be known to iconv_open, or
    // the call fails with a message.
    bool open(const std::string& to, std::string& error) {
        utf8_ = to.empty() || to == "UTF-8" || to == "utf-8" || to == "UTF8";
        if (utf8_) return true;
        cd_ = iconv_open(to.c_str(), "UTF-8");
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            error = "the text encoding " + to + " is not known to this system";
            return false;
        }
        std::size_t ignored = 0;
        // The replacement mark is converted once into the target encoding, so UTF-16 output, for
        // example, gets a two-byte '?'.
        question_ = convert("?", ignored);
        return true;
    }
    // cd_ keeps its -1 sentinel for UTF-8 and after a failed open, so only a descriptor that
    // iconv_open returned is closed.
    ~Encoder() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    std::string convert(const std::string& in, std::size_t& replaced) {
        if (utf8_) {
            const char* end = nullptr;
            // Valid input comes back as it is; otherwise the valid runs are copied and each
            // invalid byte becomes one '?'.
            if (g_utf8_validate(in.data(), static_cast<gssize>(in.size()), &end)) return in;
            std::string out;
            const char* p = in.data();
            const char* stop = p + in.size();
            while (p < stop) {
                if (!g_utf8_validate(p, stop - p, &end)) {
                    out.append(p, end);
                    out += '?';
                    ++replaced;
                    // end points at the first bad byte, and validation resumes right after it, so
                    // a broken three-byte sequence can yield up to three marks.
                    p = end + 1;
                } else {
                    out.append(p, stop);
                    break;
                }
            }
            return out;
        }
        std::string out;
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        char buf[4096];
        while (left > 0) {
            char* dst = buf;
            std::size_t room = sizeof buf;
            // iconv advances src, left, dst and room itself; whatever it produced is appended
            // before the result is checked, so no converted bytes are lost.
            const std::size_t r = iconv(cd_, &src, &left, &dst, &room);
            out.append(buf, static_cast<std::size_t>(dst - buf));
            if (r == static_cast<std::size_t>(-1)) {
                // E2BIG only means the 4096-byte buffer filled up; the loop goes round with an
                // empty buffer and carries on from src.
                if (errno == E2BIG) continue;
                // An unmappable or broken character: one '?' in its place.
                const char* next = g_utf8_find_next_char(src, src + left);
                // Any other failure skips exactly one UTF-8 character; a null from the bounded
                // search means it was the last one, so the rest of the input is skipped.
                const std::size_t skip = next ? static_cast<std::size_t>(next - src) : left;
                src += skip;
                left -= skip;
                out += question_;
                ++replaced;
            }
        }
        char* dst = buf;
        std::size_t room = sizeof buf;
        // A call with null input flushes any shift state the target encoding holds, so stateful
        // encodings end in their initial state.
        iconv(cd_, nullptr, nullptr, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        return out;
    }

  private:
    bool utf8_ = true;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    std::string question_ = "?";
};

class TextSink : public vxlayout::Sink {
  public:
    // All four references are borrowed; the sink owns none of them.
    TextSink(const TextJob& job, Report& report, OutputFile& file, Encoder& enc)
        : job_(job), report_(report), file_(file), enc_(enc) {}

    // The output's title, underlined, heads the file.
    bool begin(const std::string& title) override {
        // An empty title writes nothing and counts as success.
        if (title.empty()) return true;
        // The Item is built only so that a replacement warning from put can name what it concerns.
        Item it;
        it.kind = Item::Kind::Title;
        it.label = title;
        const glong chars = g_utf8_strlen(title.data(), static_cast<gssize>(title.size()));
        // The underline counts code points, not display columns, and has at least one '=';
        // "Résumé" gets six.
        return put(title + "\n" + std::string(static_cast<std::size_t>(std::max<glong>(chars, 1)), '=') + "\n\n", it);
    }

    bool item(const Item& it) override {
        std::string s;
        switch (it.kind) {
            case Item::Kind::HeadingStart:
                s = it.label + "\n\n";
                break;
            case Item::Kind::HeadingEnd:
                // s stays empty, so the put below writes zero bytes.
                break;
            case Item::Kind::PageTitle:
            case Item::Kind::Title:
            case Item::Kind::Text:
            case Item::Kind::Log:
            case Item::Kind::Other: {
                // Outputs other than texts are named by their label, as on the page.
                std::string t =
                    it.kind == Item::Kind::Other && !it.label.empty() ? it.label + "\n" + it.text : it.text;
                // Form feeds become line breaks.
                std::replace(t.begin(), t.end(), '\f', '\n');
                s = t + "\n\n";
                break;
            }
            case Item::Kind::Missing:
                s = it.label + ": " + it.text + "\n\n";
                break;
            case Item::Kind::Image:
                // Image type "png" reads "(png image)"; an empty type gives "(image)".
                s = it.label + " (" +
                    (it.imageType.empty() ? std::string("image") : it.imageType + " image") + ")\n\n";
                break;
            case Item::Kind::Chart:
                s = it.label + " (chart)\n\n";
                break;
            case Item::Kind::Tree:
                if (!it.label.empty()) s = it.label + "\n";
                tree(*it.tree, 0, s);
                s += "\n";
                break;
            case Item::Kind::Table:
                return table(it);
        }
        return put(s, it);
    }
    std::string error() const override { return error_; }

  private:
    // Converts and writes one piece; any number of replacements in it gives a single warning, and
    // a failed write leaves its reason in error_ and returns false.
    bool put(const std::string& utf8, const Item& it) {
        std::size_t replaced = 0;
        const std::string bytes = enc_.convert(utf8, replaced);
        if (replaced > 0) report_.warn(it, "charactersReplaced");
        if (!file_.write(bytes.data(), bytes.size())) {
            error_ = "cannot write " + file_.writeError();
            return false;
        }
        return true;
    }

    // Each level indents two spaces, and a node's own lines two more; a split, when present,
    // prefixes the label in brackets.
    void tree(const vxlayout::TreeNode& n, int depth, std::string& out) {
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') +
               (n.split.empty() ? "" : "[" + n.split + "] ") + n.label + "\n";
        for (const auto& l : n.lines)
            out += std::string(static_cast<std::size_t>(depth) * 2 + 2, ' ') + l + "\n";
        // Children are visited only below depth 200, so nodes deeper than that are left out of the
        // text.
        if (depth < 200)
            for (const auto& c : n.children) tree(c, depth + 1, out);
    }

    bool table(const Item& it) {
        const vxlayout::TableLayout& t = *it.table;
        // Only the laid-out columns are written; the warning reports that the table had more.
        if (t.totalColumns() > t.columns()) report_.warn(it, "maxColLimitExceeded");
        std::string head = t.title();
        if (!t.titleRefs().empty()) head += "[" + t.titleRefs() + "]";
        if (!t.layerLabel().empty()) head += " (" + t.layerLabel() + ")";
        std::string s = head + "\n";
        // n counts every column a row shows, with the row-label columns first.
        const std::size_t n = t.rowLabelColumns() + t.columns();
        std::vector<Cell> cells;
        if (job_.tabs) {
            // Tab separated: one line per row, no padding and no borders.
            for (std::size_t h = 0; h < t.headerRows(); ++h) {
                const auto& row = t.headerRow(h);
                for (std::size_t c = 0; c < n; ++c) {
                    if (c) s += '\t';
                    // Covered header cells stay empty but keep their tab, so each header line has
                    // n fields.
                    if (!row[c].covered) s += shown(row[c]);
                }
                s += '\n';
            }
            if (!put(s, it)) return false;
            for (std::size_t r = 0; r < t.rows(); ++r) {
                t.bodyRow(r, cells);
                std::string line;
                for (std::size_t c = 0; c < cells.size(); ++c) {
                    if (c) line += '\t';
                    if (!cells[c].repeated) {
                        std::string v = shown(cells[c]);
                        // Body values have newlines and tabs turned into spaces so that each row
                        // stays on one line; header text is written as it is.
                        std::replace(v.begin(), v.end(), '\n', ' ');
                        std::replace(v.begin(), v.end(), '\t', ' ');
                        line += v;
                    }
                }
                if (!put(line + "\n", it)) return false;
            }
            return put(foot(t), it);
        }
        // Column widths: auto fit reads every row once before writing; a fixed
        // width wraps what is wider.
        std::vector<std::size_t> w(n, job_.autoFit ? 1 : std::max<std::size_t>(1, job_.columnWidth));
        std::vector<std::size_t> frac(n, 0), whole(n, 0);
        auto widen = [&](std::size_t c, const Cell& cell) {
            if (cell.numeric) {
                // Numeric cells record the widest part from decimalAt on (frac) and the widest
                // part before it (whole), even without auto fit, so decimal alignment still works.
                // Example: "12.50" with decimalAt 2 gives frac 3 and whole 2.
                frac[c] = std::max(frac[c], cell.text.size() - cell.decimalAt);
                whole[c] =
                    std::max(whole[c], displayWidth(shown(cell)) - (cell.text.size() - cell.decimalAt));
            }
            // Covered and spanning cells do not size any single column.
            if (!job_.autoFit || cell.covered || cell.colSpan > 1) return;
            for (const auto& l : wrap(shown(cell), 0)) w[c] = std::max(w[c], displayWidth(l));
        };
        for (std::size_t h = 0; h < t.headerRows(); ++h)
            for (std::size_t c = 0; c < n; ++c) widen(c, t.headerRow(h)[c]);
        for (std::size_t r = 0; r < t.rows(); ++r) {
            t.bodyRow(r, cells);
            for (std::size_t c = 0; c < cells.size(); ++c) widen(c, cells[c]);
        }
        if (job_.autoFit)
            for (std::size_t c = 0; c < n; ++c) w[c] = std::max(w[c], whole[c] + frac[c]);
        std::size_t total = 1;
        // One leading border plus each column and its right border: widths 3 and 5 give 1 + 4 + 6
        // = 11 characters.
        for (std::size_t c = 0; c < n; ++c) total += w[c] + 1;
        const std::string rule = std::string(total, job_.rowBorder) + "\n";
        const std::string bar(1, job_.columnBorder);
        // One table row: each cell's lines side by side.
        auto emit = [&](const std::vector<std::pair<std::string, std::size_t>>& parts,
                        const std::vector<char>& align) {
            std::vector<std::vector<std::string>> lines;
            // Each part is wrapped to its own width, and height becomes the tallest cell; shorter
            // cells get blank lines so the borders stay continuous.
            std::size_t height = 1;
            for (std::size_t k = 0; k < parts.size(); ++k) {
                lines.push_back(wrap(parts[k].first, parts[k].second));
                height = std::max(height, lines.back().size());
            }
            std::string out;
            for (std::size_t l = 0; l < height; ++l) {
                out += bar;
                for (std::size_t k = 0; k < parts.size(); ++k)
                    out += pad(l < lines[k].size() ? lines[k][l] : std::string(), parts[k].second, align[k]) +
                           bar;
                out += "\n";
            }
            return out;
        };
        s += rule;
        for (std::size_t h = 0; h < t.headerRows(); ++h) {
            const auto& row = t.headerRow(h);
            std::vector<std::pair<std::string, std::size_t>> parts;
            std::vector<char> align;
            for (std::size_t c = 0; c < n;) {
                const Cell& cell = row[c];
                // The corner spans every row-label column (and reaches down over every header row).
                std::size_t span = c < t.rowLabelColumns() ? t.rowLabelColumns()
                                   : cell.covered          ? 1
                                                  : static_cast<std::size_t>(std::max(1, cell.colSpan));
                // span is clamped so that a colSpan reaching past the last column cannot read
                // beyond the row.
                span = std::min(span, n - c);
                std::size_t width = 0;
                for (std::size_t k = c; k < c + span; ++k) width += w[k];
                // A merged cell also takes the inner borders it covers: two columns of 4 and 6
                // give 4 + 6 + 1 = 11.
                width += span - 1;
                parts.emplace_back(cell.covered ? std::string() : shown(cell), width);
                // Corner text is left-aligned and all other header text centred.
                align.push_back(cell.role == Cell::Role::Corner ? 'l' : 'c');
                c += span;
            }
            s += emit(parts, align);
        }
        // The heading, top rule, header rows and the rule under them go out in one write; with no
        // header rows only the top rule is drawn.
        if (t.headerRows() > 0) s += rule;
        if (!put(s, it)) return false;
        for (std::size_t r = 0; r < t.rows(); ++r) {
            t.bodyRow(r, cells);
            std::vector<std::pair<std::string, std::size_t>> parts;
            std::vector<char> align;
            for (std::size_t c = 0; c < cells.size(); ++c) {
                const Cell& cell = cells[c];
                // Repeated cells are left blank, so the value shows only where it first appears.
                std::string v = cell.repeated ? std::string() : shown(cell);
                char a = 'l';
                if (cell.numeric) {
                    a = 'r';
                    const std::size_t f = cell.text.size() - cell.decimalAt;
                    // Numbers are right-aligned and padded on the right up to the column's widest
                    // fraction, so the decimal points line up: with frac 3, "7" with decimalAt 1
                    // has no fraction and gets three spaces, which puts it under the "12" of
                    // "12.50".
                    if (frac[c] > f) v += std::string(frac[c] - f, ' ');
                }
                parts.emplace_back(v, w[c]);
                align.push_back(a);
            }
            if (!put(emit(parts, align), it)) return false;
        }
        // The bottom rule closes the body, and the cut note, caption and footnotes follow it.
        return put(rule + foot(t), it);
    }

    std::string foot(const vxlayout::TableLayout& t) {
        std::string s;
        if (!t.cutNote().empty()) s += t.cutNote() + "\n";
        if (!t.caption().empty()) s += t.caption() + "\n";
        // A footnote's marker, when it has one, precedes its text with a space.
        for (const auto& f : t.footnotes()) s += (f.first.empty() ? "" : f.first + " ") + f.second + "\n";
        return s + "\n";
    }

    const TextJob& job_;
    Report& report_;
    OutputFile& file_;
    Encoder& enc_;
    std::string error_;
};

}  // namespace

bool exportText(const kovarender::RenderInput& input, const TextJob& job, Report& report,
                std::string& error) {
    // "utf16" selects UTF-16LE, and "localEncoding" selects the named local encoding when one is
    // given; any other value falls back to UTF-8.
    std::string to = "UTF-8";
    if (job.encoding == "utf16")
        to = "UTF-16LE";
    else if (job.encoding == "localEncoding" && !job.localEncoding.empty())
        to = job.localEncoding;
    Encoder enc;
    // The encoder is opened before the output file, so an unknown encoding fails before any file
    // is opened.
    if (!enc.open(to, error)) return false;
    OutputFile file(job.file);
    if (!openOutput(file, error)) return false;
    // UTF-16 files start with their byte-order mark.
    if (to == "UTF-16LE" && !file.write("\xFF\xFE", 2)) {
        error = "cannot write " + file.writeError();
        return false;
    }
    TextSink sink(job, report, file, enc);
    // commitOutput runs only after layOut reports success; any earlier failure returns with error
    // set.
    if (!vxlayout::layOut(input, job.layout, sink, error)) return false;
    return commitOutput(file, error);
}

}  // namespace kovaexport
