// Word and PowerPoint files: the layout step's items written as an
// OpenDocument flat XML text (for Word) or presentation (for PowerPoint),
// which LibreOffice converts. The flat form keeps the whole document in one
// XML file, so nothing but the converter is needed to read it.
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../../draw/Draw.h"
#include "../../draw/Images.h"
#include "../layout/Markers.h"
#include "OfficeFormats.h"
#include "OfficeRunner.h"
#include "VxFile.h"

namespace kovaexport {
namespace {

// XML text: the five special characters escaped, and the control characters
// XML cannot carry dropped (tab and line feed are kept).
std::string esc(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                if (c >= 0x20 || ch == '\t' || ch == '\n') out += ch;
        }
    }
    return out;
}

// Text for a paragraph: runs of spaces and tabs kept as ODF asks for them.
std::string para(const std::string& s) {
    std::string out;
    const std::string e = esc(s);
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i] == '\t') {
            out += "<text:tab/>";
        } else if (e[i] == ' ' && (i == 0 || e[i - 1] == ' ')) {
            std::size_t n = 1;
            while (i + 1 < e.size() && e[i + 1] == ' ') ++i, ++n;
            out += "<text:s text:c=\"" + std::to_string(n) + "\"/>";
        } else {
            out += e[i];
        }
    }
    return out;
}

std::string pt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fpt", v);
    return buf;
}

std::size_t chars(const std::string& s) {
    std::size_t n = 0;
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

std::string hex(uint32_t c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", c & 0xFFFFFF);
    return buf;
}

const char* const kNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
std::string base64(const std::string& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4 + in.size() / 57 + 1);
    for (std::size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kBase64[v & 63] : '=';
    }
    return out;
}

// One table block: which columns of the layout it shows and their widths.
struct Block {
    std::vector<std::size_t> cols;  // positions in the layout's rows (row labels first)
    std::vector<double> widths;     // points
    std::vector<double> fracs;      // the widest fraction (decimal point on) of each column's numbers
    double size = 8;                // type size, points
};

class OdfSink : public vxlayout::Sink {
  public:
    OdfSink(const DocumentJob& job, OfficeReport& report)
        : job_(job), report_(report), slides_(job.format == "ppt") {
        contentWidth_ = std::max(72.0, job.page.width - job.page.left - job.page.right);
        contentHeight_ = std::max(72.0, job.page.height - job.page.top - job.page.bottom);
    }
    ~OdfSink() override {
        measurer_.reset();
        if (measureCr_) cairo_destroy(measureCr_);
        if (measureSurface_) cairo_surface_destroy(measureSurface_);
    }
    OdfSink(const OdfSink&) = delete;
    OdfSink& operator=(const OdfSink&) = delete;

    // The output's title opens the document; in a slide deck it is a slide of its own.
    bool begin(const std::string& title) override {
        if (title.empty()) return true;
        title_ = title;
        if (slides_ && job_.slideTitles) {
            openSlide(title);
            closeSlide();
            return true;
        }
        vxlayout::Item it;
        textLine(title, "OutputTitle", it);
        if (slides_) flushSlide();
        return true;
    }

    bool item(const vxlayout::Item& item) override {
        current_ = &item;
        const bool ok = put(item);
        current_ = nullptr;
        return ok;
    }

    bool put(const vxlayout::Item& item) {
        using K = vxlayout::Item::Kind;
        // A slide shows one object, titled with its label: headings and
        // titles gather above the next object, which starts a slide of its
        // own after another.
        if (slides_ && item.kind != K::HeadingEnd) {
            if (slideHasObject_) flushSlide();
            if (item.kind != K::HeadingStart && item.kind != K::PageTitle && item.kind != K::Title) {
                slideHasObject_ = true;
                objectTitle_ = item.label;
            }
        }
        switch (item.kind) {
            case K::HeadingStart:
                if (slides_) {
                    textLine(item.label, "Heading", item);
                } else {
                    const bool brk = job_.pageBreaks && item.depth == 0 && !body_.empty();
                    const int level = std::min(item.depth + 1, 9);
                    body_ += "<text:h text:style-name=\"" + std::string(brk ? "HeadingBreak" : "Heading") +
                             "\" text:outline-level=\"" + std::to_string(level) + "\">" + para(item.label) +
                             "</text:h>\n";
                }
                break;
            case K::HeadingEnd:
                break;
            case K::PageTitle:
                textLine(item.text, lookStyle("PageTitle", item.look), item);
                break;
            case K::Title:
                textLine(item.text, lookStyle("Title", item.look), item);
                break;
            case K::Text:
            case K::Log:
            case K::Other:
            case K::Missing: {
                // Models and other outputs carry their label as a heading, as
                // pictures and charts do; what is missing says what it was.
                if (item.kind == K::Other) objectLabel(item);
                if (item.kind == K::Missing && !item.label.empty()) {
                    textLine(item.label + ": " + item.text, "Note", item);
                    break;
                }
                const std::string style = item.kind == K::Log       ? std::string("Log")
                                          : item.kind == K::Missing ? std::string("Note")
                                          : item.kind == K::Text    ? lookStyle("Body", item.look)
                                                                    : std::string("Body");
                std::size_t start = 0;
                const std::string& t = item.text;
                while (start <= t.size()) {
                    std::size_t end = t.find_first_of("\n\f", start);
                    if (end == std::string::npos) end = t.size();
                    textLine(t.substr(start, end - start), style, item);
                    if (end < t.size() && t[end] == '\f') pageBreak();
                    start = end + 1;
                }
                break;
            }
            case K::Table:
                if (item.table) table(item, *item.table);
                break;
            case K::Image:
                objectLabel(item);
                image(item);
                break;
            case K::Chart:
                // Under its label, as Vega drew it (SVG), at its own size; one
                // that could not be drawn says why, then its data.
                objectLabel(item);
                if (item.imageBytes) {
                    image(item);
                } else {
                    textLine("This chart could not be drawn: " + item.text, "Note", item);
                    if (item.chartData) {
                        const std::string data = vxlayout::chartDataText(*item.chartData);
                        for (std::size_t a = 0; a < data.size();) {
                            std::size_t b = data.find('\n', a);
                            if (b == std::string::npos) b = data.size();
                            textLine(data.substr(a, b - a), "Log", item);
                            a = b + 1;
                        }
                    }
                }
                break;
            case K::Tree:
                if (item.tree) {
                    objectLabel(item);
                    tree(*item.tree, 0, item);
                }
                break;
        }
        return true;
    }

    std::string document() {
        flushSlide();
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document";
        out += kNamespaces;
        out += " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.";
        out += slides_ ? "presentation\">\n" : "text\">\n";
        // The output's title names the document, as the PDF's does.
        if (!title_.empty()) out += "<office:meta><dc:title>" + esc(title_) + "</dc:title></office:meta>\n";
        out += styles();
        out += slides_ ? "<office:body><office:presentation>\n" : "<office:body><office:text>\n";
        out += body_;
        out += slides_ ? "</office:presentation></office:body>\n" : "</office:text></office:body>\n";
        out += "</office:document>\n";
        return out;
    }

  private:
    // --- styles ---------------------------------------------------------------

    std::string styles() {
        const OfficePage& p = job_.page;
        std::string s =
            "<office:font-face-decls>"
            "<style:font-face style:name=\"DejaVu Sans\" svg:font-family=\"&apos;DejaVu Sans&apos;\"/>"
            "<style:font-face style:name=\"DejaVu Sans Mono\" "
            "svg:font-family=\"&apos;DejaVu Sans Mono&apos;\"/>";
        for (const std::string& f : fonts_)
            s += "<style:font-face style:name=\"" + esc(f) + "\" svg:font-family=\"&apos;" + esc(f) +
                 "&apos;\"/>";
        s += "</office:font-face-decls>\n";
        if (slides_) {
            // The table design of every slide table: its cells plain (no fill,
            // no border) with the padding, unless a cell's own style says more.
            s += "<office:styles>\n<style:style style:name=\"VxCell\" style:family=\"table-cell\">"
                 "<style:graphic-properties draw:fill=\"none\"" +
                 padding() + "/><style:table-cell-properties fo:border=\"none\"" + padding() +
                 "/><style:text-properties" + fonts("DejaVu Sans") +
                 "/></style:style>\n<table:table-template table:name=\"VxTable\"><table:body "
                 "table:style-name=\"VxCell\"/></table:table-template>\n</office:styles>\n<office:automatic-styles>\n";
        } else {
            s += "<office:styles>\n";
        }
        // What a paragraph without a style of its own takes, in every script.
        if (!slides_)
            s += "<style:default-style style:family=\"paragraph\"><style:text-properties" + fonts("DejaVu Sans") +
                 sized(10) + "/></style:default-style>\n";
        for (const ParaBase& b : kParaBases) s += paraStyle(b.name, b, vxlayout::Look());
        if (!slides_)
            s += "<style:style style:name=\"PageNumber\" style:family=\"paragraph\"><style:paragraph-properties "
                 "fo:text-align=\"center\" fo:margin-top=\"0pt\" fo:margin-bottom=\"0pt\"/><style:text-properties" +
                 fonts("DejaVu Sans") + sized(8) + "/></style:style>\n";
        s +=
            "<style:style style:name=\"Log\" style:family=\"paragraph\"><style:paragraph-properties "
            "fo:margin-top=\"0pt\" fo:margin-bottom=\"0pt\"/><style:text-properties" +
            fonts("DejaVu Sans Mono") +
            sized(9) + "/></style:style>\n";
        s += "<style:style style:name=\"SlideTitle\" style:family=\"paragraph\"><style:text-properties "
             + fonts("DejaVu Sans") +
             sized(20, true) + "/></style:style>\n";
        s += "<style:style style:name=\"Sup\" style:family=\"text\"><style:text-properties "
             "style:text-position=\"super 58%\"/></style:style>\n";
        if (!slides_) s += "</office:styles>\n<office:automatic-styles>\n";
        // Table cells: one style per look used.
        s += cellStyles_;
        if (slides_) {
            s += "<style:page-layout style:name=\"PM1\"><style:page-layout-properties fo:margin-top=\"0pt\" "
                 "fo:margin-bottom=\"0pt\" fo:margin-left=\"0pt\" fo:margin-right=\"0pt\" fo:page-width=\"" +
                 pt(p.width) + "\" fo:page-height=\"" + pt(p.height) + "\" style:print-orientation=\"" +
                 (p.width > p.height ? "landscape" : "portrait") + "\"/></style:page-layout>\n";
            s += "<style:style style:name=\"dp1\" style:family=\"drawing-page\"/>\n";
            s += "<style:style style:name=\"gr1\" style:family=\"graphic\"><style:graphic-properties "
                 "draw:stroke=\"none\" draw:fill=\"none\" draw:auto-grow-height=\"false\" "
                 "fo:min-height=\"0pt\"/></style:style>\n";
            s +=
                "</office:automatic-styles>\n<office:master-styles><style:master-page style:name=\"Default\" "
                "style:page-layout-name=\"PM1\" draw:style-name=\"dp1\"/></office:master-styles>\n";
        } else {
            s += "<style:page-layout style:name=\"PM1\"><style:page-layout-properties fo:page-width=\"" +
                 pt(p.width) + "\" fo:page-height=\"" + pt(p.height) + "\" fo:margin-top=\"" + pt(p.top) +
                 "\" fo:margin-bottom=\"" + pt(p.bottom) + "\" fo:margin-left=\"" + pt(p.left) +
                 "\" fo:margin-right=\"" + pt(p.right) + "\" style:print-orientation=\"" +
                 (p.width > p.height ? "landscape" : "portrait") +
                 "\"/><style:footer-style><style:header-footer-properties fo:min-height=\"0pt\" "
                 "fo:margin-top=\"6pt\"/></style:footer-style></style:page-layout>\n";
            // Each page numbered in its footer (the footer takes its room from the page's body).
            s += "</office:automatic-styles>\n<office:master-styles><style:master-page "
                 "style:name=\"Standard\" style:page-layout-name=\"PM1\"><style:footer><text:p "
                 "text:style-name=\"PageNumber\"><text:page-number text:select-page=\"current\">1</text:page-number>"
                 "</text:p></style:footer></style:master-page></office:master-styles>\n";
        }
        return s;
    }

    // The paragraph styles texts start from; a text's own look (its font,
    // size, weight, slant, colour, alignment) makes a style of its own from one.
    struct ParaBase {
        const char* name;
        double size;
        bool bold, italic;
        double top;
        char align;
        bool breakBefore;
    };
    static constexpr ParaBase kParaBases[] = {
        {"Body", 10, false, false, 0, 0, false},       {"Heading", 13, true, false, 8, 0, false},
        {"HeadingBreak", 13, true, false, 8, 0, true}, {"PageTitle", 10, false, true, 0, 'c', false},
        {"Title", 11, true, false, 6, 0, false},       {"Note", 9, false, true, 0, 0, false},
        {"Footnote", 8, false, false, 0, 0, false},    {"Break", 10, false, false, 0, 0, true},
        {"OutputTitle", 18, true, false, 0, 0, false}};

    // A look's font family as a font name: the generic families as the fonts
    // every installation here has, any other name as the output gives it
    // (declared, so that the reader of the file finds it or its substitute).
    std::string fontName(const std::string& family) {
        std::string f = family;
        for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (f.empty() || f == "sans-serif" || f == "sans") return "DejaVu Sans";
        if (f == "monospace" || f == "mono") return "DejaVu Sans Mono";
        if (f == "serif") return "DejaVu Serif";
        if (f == "dejavu sans" || f == "dejavu sans mono") return family;
        if (std::find(fonts_.begin(), fonts_.end(), family) == fonts_.end()) fonts_.push_back(family);
        return family;
    }

    std::string paraStyle(const std::string& name, const ParaBase& b, const vxlayout::Look& l) {
        const char align = l.align ? l.align : b.align;
        std::string s = "<style:style style:name=\"" + name +
                        "\" style:family=\"paragraph\"><style:paragraph-properties fo:margin-top=\"" +
                        pt(b.top) + "\" fo:margin-bottom=\"3pt\"";
        if (b.breakBefore) s += " fo:break-before=\"page\"";
        if (align)
            s += std::string(" fo:text-align=\"") +
                 (align == 'r'   ? "end"
                  : align == 'c' ? "center"
                                 : "start") +
                 "\"";
        if (l.hasBackground) s += " fo:background-color=\"" + hex(l.background) + "\"";
        s += "/><style:text-properties" + fonts(fontName(l.family)) +
             sized(l.sizePt > 0 ? std::min(72.0, std::max(4.0, l.sizePt)) : b.size, b.bold || l.bold,
                   b.italic || l.italic);
        if (l.underline) s += " style:text-underline-style=\"solid\"";
        if (l.hasColor) s += " fo:color=\"" + hex(l.color) + "\"";
        return s + "/></style:style>\n";
    }

    // A font for every script: Arabic, Hebrew and Chinese text takes the
    // complex and asian fonts, which otherwise are the reader's defaults (in
    // their own sizes); the fonts fill in the glyphs they lack from the
    // installation's fallbacks.
    static std::string fonts(const std::string& name) {
        const std::string n = esc(name);
        return " style:font-name=\"" + n + "\" style:font-name-asian=\"" + n + "\" style:font-name-complex=\"" +
               n + "\"";
    }

    // Size, weight and slant for every script: the complex (Arabic,
    // Hebrew, ...) and Asian attributes are separate in a word processor,
    // and without them text in those scripts keeps the default 12 points.
    static std::string sized(double size, bool bold = false, bool italic = false) {
        std::string s;
        const std::string p = pt(size);
        s += " fo:font-size=\"" + p + "\" style:font-size-asian=\"" + p + "\" style:font-size-complex=\"" +
             p + "\"";
        if (bold)
            s += " fo:font-weight=\"bold\" style:font-weight-asian=\"bold\" "
                 "style:font-weight-complex=\"bold\"";
        if (italic)
            s += " fo:font-style=\"italic\" style:font-style-asian=\"italic\" "
                 "style:font-style-complex=\"italic\"";
        return s;
    }

    // The style of a paragraph of the base style in the look: the base
    // itself when the look adds nothing.
    std::string lookStyle(const char* base, const vxlayout::Look& l) {
        if (!l.bold && !l.italic && !l.underline && !l.hasColor && !l.hasBackground && !l.align &&
            l.sizePt <= 0 && l.family.empty())
            return base;
        const ParaBase* b = nullptr;
        for (const ParaBase& p : kParaBases)
            if (std::string(p.name) == base) b = &p;
        if (!b) return base;
        char key[96];
        std::snprintf(key, sizeof key, "%s|%d%d%d%d%06x%d%06x%c%.1f|", base, l.bold, l.italic, l.underline,
                      l.hasColor, l.color & 0xFFFFFF, l.hasBackground, l.background & 0xFFFFFF,
                      l.align ? l.align : '-', l.sizePt);
        const std::string k = key + l.family;
        for (std::size_t i = 0; i < paraKeys_.size(); ++i)
            if (paraKeys_[i] == k) return "P" + std::to_string(i);
        const std::string name = "P" + std::to_string(paraKeys_.size());
        paraKeys_.push_back(k);
        paraSizes_.push_back({l.sizePt > 0 ? std::min(72.0, std::max(4.0, l.sizePt)) : b->size, b->top});
        cellStyles_ += paraStyle(name, *b, l);
        return name;
    }

    // A cell's text look: font, size, weight, slant, underline and colour.
    std::string cellText(const vxlayout::Look& l, bool header, double size) {
        std::string text = "<style:text-properties" + fonts(fontName(l.family)) +
                           sized(size, l.bold || header, l.italic);
        if (l.underline) text += " style:text-underline-style=\"solid\"";
        if (l.hasColor) text += " fo:color=\"" + hex(l.color) + "\"";
        return text + "/>";
    }

    // The padding of every table cell.
    std::string padding() const {
        return " fo:padding-top=\"" + pt(padY()) + "\" fo:padding-bottom=\"" + pt(padY()) +
               "\" fo:padding-left=\"" + pt(padX()) + "\" fo:padding-right=\"" + pt(padX()) + "\"";
    }

    // The style of a cell: its padding, its fill and the rule under a header
    // cell; its text takes its look from its paragraph's style.
    //
    // A presentation applies a cell's own (automatic) style when it loads the
    // file, property by property and one cell at a time: that was nearly all
    // of the seconds a long table took. So on a slide what the plain cells
    // share (no fill, no border, the padding) comes from the table design all
    // of its cells fall back to (VxTable, in the named styles), and only a
    // cell that differs from it (a header's rule, a background) names a style
    // of its own; the others name none ("").
    std::string cellStyle(const vxlayout::Look& l, bool header) {
        if (slides_ && !header && !l.hasBackground) return std::string();
        char key[32];
        std::snprintf(key, sizeof key, "%d%d%06x", header, l.hasBackground, l.background & 0xFFFFFF);
        for (std::size_t i = 0; i < cellKeys_.size(); ++i)
            if (cellKeys_[i] == key) return "C" + std::to_string(i);
        const std::string name = "C" + std::to_string(cellKeys_.size());
        cellKeys_.push_back(key);
        std::string s = "<style:style style:name=\"" + name + "\" style:family=\"table-cell\"><style:table-cell-properties";
        if (!slides_) s += padding();
        s += header ? " fo:border-bottom=\"0.5pt solid #000000\"" : " fo:border=\"none\"";
        if (l.hasBackground) s += " fo:background-color=\"" + hex(l.background) + "\"";
        s += "/>";
        if (slides_ && l.hasBackground)
            s += "<style:graphic-properties draw:fill=\"solid\" draw:fill-color=\"" + hex(l.background) + "\"/>";
        cellStyles_ += s + "</style:style>\n";
        return name;
    }

    // A slide's texts in table cells also carry their look on a span (a text
    // style): a blank cell holds a space in it, see cellXml.
    std::string spanStyle(const std::string& text) {
        for (std::size_t i = 0; i < spanKeys_.size(); ++i)
            if (spanKeys_[i] == text) return "X" + std::to_string(i);
        const std::string name = "X" + std::to_string(spanKeys_.size());
        spanKeys_.push_back(text);
        cellStyles_ += "<style:style style:name=\"" + name + "\" style:family=\"text\">" + text + "</style:style>\n";
        return name;
    }

    std::string columnStyle(double width) {
        const std::string key = pt(width);
        for (std::size_t i = 0; i < columnKeys_.size(); ++i)
            if (columnKeys_[i] == key) return "W" + std::to_string(i);
        const std::string name = "W" + std::to_string(columnKeys_.size());
        columnKeys_.push_back(key);
        cellStyles_ +=
            "<style:style style:name=\"" + name +
            "\" style:family=\"table-column\"><style:table-column-properties style:column-width=\"" +
            pt(width) + "\"/></style:style>\n";
        return name;
    }

    std::string tableStyle(double width) {
        const std::string key = pt(width);
        for (std::size_t i = 0; i < tableKeys_.size(); ++i)
            if (tableKeys_[i] == key) return "T" + std::to_string(i);
        const std::string name = "T" + std::to_string(tableKeys_.size());
        tableKeys_.push_back(key);
        cellStyles_ +=
            "<style:style style:name=\"" + name +
            "\" style:family=\"table\"><style:table-properties style:width=\"" + pt(width) +
            "\" table:align=\"left\" fo:margin-top=\"3pt\" fo:margin-bottom=\"3pt\"/></style:style>\n";
        return name;
    }

    // --- text ------------------------------------------------------------------

    // A paragraph; on slides, part of the current text slide.
    void textLine(const std::string& text, const std::string& style, const vxlayout::Item& item) {
        const std::string p = "<text:p text:style-name=\"" + style + "\">" + para(text) + "</text:p>\n";
        if (!slides_) {
            body_ += p;
            return;
        }
        const double lineHeight = style == "Heading" ? 17 : 13;
        if (slideUsed_ + lineHeight > slideRoom()) {
            // The object goes on on the next slide, which is still its own.
            const bool object = slideHasObject_;
            flushSlide();
            slideHasObject_ = object;
        }
        if (slideText_.empty()) {
            slideTitle_ = item.label;
            // A slide without an object is titled with its first heading,
            // which then is not said again under the title.
            leadHeading_ = style == "Heading" && item.label == text ? p.size() : 0;
        }
        slideText_ += p;
        slideLead_ += paraHeight(style, text);
        slideUsed_ +=
            lineHeight * std::max<std::size_t>(1, chars(text) * 6 / std::max(1.0, contentWidth_) + 1);
    }

    // About the height a paragraph of a style takes on a slide's width: its
    // lines (at about 0.6 of the type size a character), their height, and
    // the room above and below it.
    double paraHeight(const std::string& style, const std::string& text) const {
        double size = 10, top = 0, below = 3;
        for (const ParaBase& b : kParaBases)
            if (style == b.name) size = b.size, top = b.top;
        if (style == "Log") size = 9, below = 0;
        if (style.size() > 1 && style[0] == 'P' && std::isdigit(static_cast<unsigned char>(style[1]))) {
            const std::size_t i = static_cast<std::size_t>(std::stoul(style.substr(1)));
            if (i < paraSizes_.size()) size = paraSizes_[i].first, top = paraSizes_[i].second;
        }
        const double perLine = std::max(1.0, contentWidth_ / (size * 0.6));
        const double lines = std::ceil(static_cast<double>(std::max<std::size_t>(1, chars(text))) / perLine);
        return top + below + lineHeight(size) * lines;
    }

    // An object's label as the heading over it. A picture stands on a slide
    // of its own, which the slide title names.
    void objectLabel(const vxlayout::Item& item) {
        if (item.label.empty()) return;
        if (slides_ && (item.kind == vxlayout::Item::Kind::Image ||
                        (item.kind == vxlayout::Item::Kind::Chart && item.imageBytes)))
            return;
        // Nor is it repeated under the slide title, which is the label.
        if (slides_ && job_.slideTitles) return;
        textLine(item.label, "Title", item);
    }

    void pageBreak() {
        if (slides_)
            flushSlide();
        else
            body_ += "<text:p text:style-name=\"Break\"/>\n";
    }

    void tree(const vxlayout::TreeNode& n, int depth, const vxlayout::Item& item) {
        std::string t(static_cast<std::size_t>(depth) * 4, ' ');
        t += n.label;
        if (!n.split.empty()) t += " (" + n.split + ")";
        for (const auto& l : n.lines) t += "; " + l;
        textLine(t, "Body", item);
        for (const auto& c : n.children) tree(c, depth + 1, item);
    }

    // --- slides ----------------------------------------------------------------

    double titleHeight() const { return job_.slideTitles ? 40 : 0; }
    double slideRoom() const { return contentHeight_ - titleHeight(); }

    void openSlide(const std::string& title) {
        ++slideCount_;
        body_ += "<draw:page draw:name=\"Slide" + std::to_string(slideCount_) +
                 "\" draw:master-page-name=\"Default\">\n";
        if (job_.slideTitles && !title.empty()) {
            body_ += "<draw:frame draw:style-name=\"gr1\" svg:x=\"" + pt(job_.page.left) + "\" svg:y=\"" +
                     pt(job_.page.top) + "\" svg:width=\"" + pt(contentWidth_) + "\" svg:height=\"" + pt(34) +
                     "\"><draw:text-box><text:p text:style-name=\"SlideTitle\">" + para(title) +
                     "</text:p></draw:text-box></draw:frame>\n";
        }
    }
    void closeSlide() { body_ += "</draw:page>\n"; }

    void flushSlide() {
        const std::string object = slideHasObject_ ? objectTitle_ : std::string();
        slideHasObject_ = false;
        if (!slides_ || slideText_.empty()) return;
        if (job_.slideTitles && object.empty() && leadHeading_ > 0) slideText_.erase(0, leadHeading_);
        openSlide(object.empty() ? slideTitle_ : object);
        if (!slideText_.empty())
            body_ += "<draw:frame draw:style-name=\"gr1\" svg:x=\"" + pt(job_.page.left) + "\" svg:y=\"" +
                     pt(job_.page.top + titleHeight()) + "\" svg:width=\"" + pt(contentWidth_) +
                     "\" svg:height=\"" + pt(slideRoom()) + "\"><draw:text-box>" + slideText_ +
                     "</draw:text-box></draw:frame>\n";
        closeSlide();
        slideText_.clear();
        slideUsed_ = slideLead_ = 0;
        leadHeading_ = 0;
    }

    // The headings and titles gathered above a slide's object (a table or
    // a picture) stand on its slide, over it, unless they would take much of
    // the slide: then they keep a slide of their own. The text and its height.
    void takeLead(std::string& lead, double& height) {
        if (!slideText_.empty() && slideLead_ <= slideRoom() / 3) {
            lead.swap(slideText_);
            height = slideLead_ + 4;
            slideUsed_ = slideLead_ = 0;
            leadHeading_ = 0;
        }
        flushSlide();
    }
    std::string leadFrame(const std::string& lead, double height) const {
        return "<draw:frame draw:style-name=\"gr1\" svg:x=\"" + pt(job_.page.left) + "\" svg:y=\"" +
               pt(job_.page.top + titleHeight()) + "\" svg:width=\"" + pt(contentWidth_) + "\" svg:height=\"" +
               pt(height) + "\"><draw:text-box>" + lead + "</draw:text-box></draw:frame>\n";
    }

    // --- tables ----------------------------------------------------------------

    // Room around a cell's text: a word processor's cells are close; a
    // slide's have the slide format's own default margins, 0.1 inch left and
    // right and 0.05 inch above and below. The file asks for them, and a
    // reader that sets its defaults in place of the file's margins sets the
    // same, so a column measured for its widest number holds it in every
    // reader (with narrower margins asked for, one that does not take them
    // breaks a number: "7551.5" over "6"). LibreOffice keeps the top and
    // bottom margins at the default whatever the file asks.
    double padX() const { return slides_ ? 7.2 : 3.0; }
    double padY() const { return slides_ ? 3.6 : 1.0; }
    // The reader lays the text out itself, in its own rounding: a column is
    // this much wider than the text Pango measured, so a number or a word
    // that fits here fits there.
    static double slack(double text) { return 3 + text * 0.03; }
    static double lineHeight(double size) { return size * 1.17; }

    vxdraw::Font cellFont(const vxlayout::Cell& c, double size, bool header) {
        vxdraw::Font f;
        f.family = fontName(c.look.family);
        f.size = size;
        f.bold = header || c.look.bold;
        f.italic = c.look.italic;
        return f;
    }
    // The width of a text on one line, measured by Pango in the font the
    // document names.
    double measure(const std::string& s, const vxdraw::Font& f) {
        if (s.empty()) return 0;
        if (!measurer_) {
            measureSurface_ = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
            measureCr_ = cairo_create(measureSurface_);
            measurer_.reset(new vxdraw::Painter(measureCr_));
            // LibreOffice draws with the fonts Pango measures with: a text
            // Pango has no glyphs for shows as boxes there too.
            measurer_->onMissingGlyphs(
                [this](const std::string& text) {
                    const vxlayout::Item none;
                    report_.warn(current_ ? *current_ : none, kMissingGlyphs, text);
                },
                true);
        }
        return measurer_->measure(s, f).w;
    }

    // What a cell needs: its whole text on one line, its longest word (a
    // label breaks only at spaces, so its column is at least that wide), and
    // for a number the parts before and after its decimal point (a number
    // never breaks; its column aligns the points).
    struct Need {
        double whole = 0, word = 0, intPart = 0, frac = 0;
        bool number = false;
    };
    Need need(const vxlayout::Cell& c, double size, bool header) {
        Need n;
        vxdraw::Font f = cellFont(c, size, header);
        const std::string marks = vxlayout::markerText(c.refs, c.markers);
        vxdraw::Font small = f;
        small.size = size * 0.6;
        const double m = marks.empty() ? 0 : measure(marks, small);
        n.whole = measure(c.text, f) + m;
        n.number = c.numeric && !header && c.role == vxlayout::Cell::Role::Data && alignOf(c) == 'r';
        if (n.number) {
            const std::size_t at = std::min(c.decimalAt, c.text.size());
            n.intPart = measure(c.text.substr(0, at), f);
            n.frac = measure(c.text.substr(at), f) + m;
            n.word = n.whole;
            return n;
        }
        // Words: the texts between spaces and line feeds; the markers stay with the last.
        std::size_t a = 0;
        const std::string& s = c.text;
        while (a <= s.size()) {
            std::size_t e = s.find_first_of(" \n", a);
            if (e == std::string::npos) e = s.size();
            double w = measure(s.substr(a, e - a), f);
            if (e == s.size()) w += m;
            n.word = std::max(n.word, w);
            a = e + 1;
        }
        return n;
    }

    // How many lines a cell's text takes in a column of the given inner
    // width, breaking only at spaces (and at its own line feeds).
    std::size_t lines(const vxlayout::Cell& c, double size, bool header, double inner) {
        if (c.text.empty()) return 1;
        vxdraw::Font f = cellFont(c, size, header);
        if (c.text.find('\n') == std::string::npos && measure(c.text, f) <= inner) return 1;
        const double space = measure("a a", f) - measure("aa", f);
        std::size_t count = 1;
        double used = -1;  // -1: nothing on the line yet
        std::size_t a = 0;
        const std::string& s = c.text;
        while (a <= s.size()) {
            std::size_t e = s.find_first_of(" \n", a);
            if (e == std::string::npos) e = s.size();
            const double w = measure(s.substr(a, e - a), f);
            if (used >= 0 && used + space + w > inner) {
                ++count;
                used = w;
            } else {
                used = used < 0 ? w : used + space + w;
            }
            if (e < s.size() && s[e] == '\n') ++count, used = -1;
            a = e + 1;
        }
        return count;
    }

    // Every column's width at a type size, and the widest fraction of its
    // numbers (the decimal point of each number stands that far from the
    // column's right edge).
    struct Grid {
        std::vector<double> widths, fracs;
        double size = 8, total = 0;
    };
    Grid grid(const vxlayout::TableLayout& t, double size, std::size_t rows) {
        const std::size_t width = t.rowLabelColumns() + t.columns();
        std::vector<double> word(width, 0), whole(width, 0), ints(width, 0), fracs(width, 0);
        auto see = [&](const std::vector<vxlayout::Cell>& row, bool header) {
            for (std::size_t i = 0; i < row.size() && i < width; ++i) {
                const vxlayout::Cell& c = row[i];
                if (c.covered || c.colSpan > 1) continue;
                const Need n = need(c, size, header);
                word[i] = std::max(word[i], n.word);
                whole[i] = std::max(whole[i], n.whole);
                if (n.number) ints[i] = std::max(ints[i], n.intPart), fracs[i] = std::max(fracs[i], n.frac);
            }
        };
        for (std::size_t h = 0; h < t.headerRows(); ++h) see(t.headerRow(h), true);
        std::vector<vxlayout::Cell> row;
        for (std::size_t r = 0; r < rows; ++r) {
            row.clear();
            t.bodyRow(r, row);
            see(row, false);
        }
        Grid g;
        g.size = size;
        g.fracs = fracs;
        for (std::size_t i = 0; i < width; ++i) {
            // A label longer than this breaks at its spaces; a word wider
            // than most of the page has to break in it.
            const double text =
                std::max({std::min(word[i], contentWidth_ * 0.6), ints[i] + fracs[i], std::min(whole[i], 14.0 * size)});
            g.widths.push_back(std::max(2.5 * size, text + slack(text)) + 2 * padX());
        }
        // A header spanning columns: its longest word fits in them together.
        for (std::size_t h = 0; h < t.headerRows(); ++h) {
            const auto& hr = t.headerRow(h);
            for (std::size_t i = 0; i < hr.size() && i < width; ++i) {
                const vxlayout::Cell& c = hr[i];
                if (c.covered || c.colSpan < 2) continue;
                const std::size_t end = std::min(width, i + static_cast<std::size_t>(c.colSpan));
                const Need n = need(c, size, true);
                double have = 0;
                for (std::size_t k = i; k < end; ++k) have += g.widths[k];
                const double want = n.word + slack(n.word) + 2 * padX();
                if (want > have)
                    for (std::size_t k = i; k < end; ++k) g.widths[k] += (want - have) / (end - i);
            }
        }
        for (double w : g.widths) g.total += w;
        return g;
    }

    // The column blocks of a grid: one block when the table fits the width
    // (or the request keeps it as it is); otherwise blocks of data columns,
    // each after the row labels, as few as fit and balanced so that none is
    // a lone column while its neighbours are full.
    std::vector<Block> split(const vxlayout::TableLayout& t, const Grid& g, bool asis) {
        const std::size_t width = g.widths.size(), labels = t.rowLabelColumns();
        std::vector<Block> out;
        auto block = [&](std::size_t from, std::size_t to) {
            Block b;
            b.size = g.size;
            for (std::size_t i = 0; i < labels; ++i)
                b.cols.push_back(i), b.widths.push_back(g.widths[i]), b.fracs.push_back(g.fracs[i]);
            for (std::size_t i = from; i < to; ++i)
                b.cols.push_back(i), b.widths.push_back(g.widths[i]), b.fracs.push_back(g.fracs[i]);
            out.push_back(b);
        };
        if (asis || g.total <= contentWidth_ || width <= labels + 1) {
            block(labels, width);
            return out;
        }
        double labelWidth = 0, widest = 0;
        for (std::size_t i = 0; i < labels; ++i) labelWidth += g.widths[i];
        for (std::size_t i = labels; i < width; ++i) widest = std::max(widest, g.widths[i]);
        const double room = std::max(contentWidth_ - labelWidth, widest);
        // Blocks packed under a limit of width each.
        auto pack = [&](double limit, std::vector<std::size_t>* starts) {
            std::size_t n = 0;
            double used = 0;
            for (std::size_t i = labels; i < width; ++i) {
                if (i == labels || used + g.widths[i] > limit + 1e-6) {
                    ++n, used = 0;
                    if (starts) starts->push_back(i);
                }
                used += g.widths[i];
            }
            return n;
        };
        const std::size_t n = pack(room, nullptr);
        // The smallest limit that needs no more blocks than the room does.
        double lo = widest, hi = room;
        for (int it = 0; it < 40 && hi - lo > 0.5; ++it) {
            const double mid = (lo + hi) / 2;
            (pack(mid, nullptr) <= n ? hi : lo) = mid;
        }
        std::vector<std::size_t> starts;
        pack(hi, &starts);
        starts.push_back(width);
        for (std::size_t k = 0; k + 1 < starts.size(); ++k) block(starts[k], starts[k + 1]);
        return out;
    }

    // The blocks of a table at the document's type size. A slide's table
    // that fits is set larger, up to as large as the slide holds (so a small
    // table does not sit tiny in a corner). "shrink" sets a wide table in a
    // smaller type, down to 7 points, and makes blocks only of what still
    // does not fit; "wrap" makes blocks; "asis" keeps one block.
    std::vector<Block> blocks(const vxlayout::TableLayout& t, std::size_t rows, double base, double fixedHeight) {
        Grid g = grid(t, base, rows);
        if (job_.wideTables == "shrink" && g.total > contentWidth_) {
            const double size = std::max(7.0, std::floor(base * contentWidth_ / g.total * 4) / 4);
            g = grid(t, size, rows);
            while (g.total > contentWidth_ && g.size > 7) g = grid(t, std::max(7.0, g.size - 0.5), rows);
        } else if (slides_ && g.total < contentWidth_ * 0.9) {
            Block one = split(t, g, true).front();
            if (tableHeight(t, one, 0, rows) + fixedHeight <= slideRoom()) {
                double size = std::min(18.0, std::floor(base * contentWidth_ / g.total));
                while (size > base) {
                    Grid bigger = grid(t, size, rows);
                    one = split(t, bigger, true).front();
                    if (bigger.total <= contentWidth_ &&
                        tableHeight(t, one, 0, rows) + fixedHeight <= slideRoom()) {
                        g = bigger;
                        break;
                    }
                    size -= 1;
                }
            }
        }
        return split(t, g, job_.wideTables == "asis");
    }

    // Slide tables: every row as high as its tallest cell's lines in the
    // block's columns, so that the table's height is known before the slide
    // is filled (the rows are written at these heights, which the reader
    // keeps as long as the text fits them).
    double rowHeight(const std::vector<vxlayout::Cell>& row, const Block& b, bool header) {
        std::size_t most = 1;
        for (std::size_t k = 0; k < b.cols.size(); ++k) {
            const vxlayout::Cell& c = row[b.cols[k]];
            if (c.covered || c.text.empty()) continue;
            double w = 0;
            for (std::size_t s = 0; s < static_cast<std::size_t>(std::max(1, c.colSpan)) && k + s < b.cols.size();
                 ++s)
                w += b.widths[k + s];
            most = std::max(most, lines(c, b.size, header, w - 2 * padX() - slack(w) + 3));
        }
        return std::ceil((lineHeight(b.size) * static_cast<double>(most) + 2 * padY() + 1.5) * 4) / 4;
    }
    double headerHeight(const vxlayout::TableLayout& t, const Block& b) {
        double h = 0;
        for (std::size_t r = 0; r < t.headerRows(); ++r) h += rowHeight(t.headerRow(r), b, true);
        return h;
    }
    double tableHeight(const vxlayout::TableLayout& t, const Block& b, std::size_t from, std::size_t to) {
        double h = headerHeight(t, b);
        std::vector<vxlayout::Cell> row;
        for (std::size_t r = from; r < to; ++r) {
            row.clear();
            t.bodyRow(r, row);
            h += rowHeight(row, b, false);
        }
        return h;
    }

    // The paragraph style of a cell's text: its look (also for Arabic,
    // Hebrew and Chinese text, which take the asian and complex
    // attributes), its alignment, and for a number the room right of it
    // that puts its decimal point under the others of its column.
    std::string cellParaStyle(const std::string& text, char align, double right) {
        char tail[32];
        std::snprintf(tail, sizeof tail, "|%c|%.1f", align ? align : '-', right);
        const std::string key = text + tail;
        for (std::size_t i = 0; i < cellParaKeys_.size(); ++i)
            if (cellParaKeys_[i] == key) return "Q" + std::to_string(i);
        const std::string name = "Q" + std::to_string(cellParaKeys_.size());
        cellParaKeys_.push_back(key);
        cellStyles_ += "<style:style style:name=\"" + name +
                       "\" style:family=\"paragraph\"><style:paragraph-properties fo:text-align=\"" +
                       (align == 'r' ? "end" : align == 'c' ? "center" : "start") +
                       "\" fo:margin-top=\"0pt\" fo:margin-bottom=\"0pt\" fo:margin-left=\"0pt\"" +
                       " fo:margin-right=\"" + pt(right) + "\"/>" + text + "</style:style>\n";
        return name;
    }

    std::string rowStyle(double height) {
        char key[32];
        std::snprintf(key, sizeof key, "%.2f", height);
        for (std::size_t i = 0; i < rowKeys_.size(); ++i)
            if (rowKeys_[i] == key) return "R" + std::to_string(i);
        const std::string name = "R" + std::to_string(rowKeys_.size());
        rowKeys_.push_back(key);
        cellStyles_ += "<style:style style:name=\"" + name +
                       "\" style:family=\"table-row\"><style:table-row-properties style:row-height=\"" +
                       pt(height) + "\"/></style:style>\n";
        return name;
    }

    static char alignOf(const vxlayout::Cell& c) {
        char align = c.look.align;
        if (!align && c.numeric && c.role == vxlayout::Cell::Role::Data) align = 'r';
        if (!align && c.role == vxlayout::Cell::Role::ColumnHeader) align = 'c';
        return align;
    }

    std::string cellXml(const vxlayout::Cell& c, bool header, const Block& b, std::size_t k, bool blank) {
        const char align = alignOf(c);
        const std::string style = cellStyle(c.look, header);
        const std::string text = cellText(c.look, header, b.size);
        std::string s = "<table:table-cell";
        if (!style.empty()) s += " table:style-name=\"" + style + "\"";
        // A span is cut to the block it starts in.
        std::size_t span = 1;
        while (span < static_cast<std::size_t>(c.colSpan) && k + span < b.cols.size() &&
               b.cols[k + span] == b.cols[k] + span)
            ++span;
        if (span > 1) s += " table:number-columns-spanned=\"" + std::to_string(span) + "\"";
        if (c.rowSpan > 1 && header) s += " table:number-rows-spanned=\"" + std::to_string(c.rowSpan) + "\"";
        double right = 0;
        if (!blank && b.fracs[k] > 0) {
            const Need n = need(c, b.size, header);
            if (n.number) right = std::max(0.0, b.fracs[k] - n.frac);
        }
        s += " office:value-type=\"string\"><text:p text:style-name=\"" + cellParaStyle(text, align, right) + "\">";
        // An empty paragraph on a slide takes the presentation's default
        // type (18 points), which would make its row taller than planned: a
        // blank cell holds a space in the table's type.
        if (slides_ && (blank || c.text.empty()))
            s += "<text:span text:style-name=\"" + spanStyle(text) + "\"><text:s/></text:span>";
        if (!blank) {
            s += para(c.text);
            const std::string marks = vxlayout::markerText(c.refs, c.markers);
            if (!marks.empty()) s += "<text:span text:style-name=\"Sup\">" + esc(marks) + "</text:span>";
        }
        s += "</text:p></table:table-cell>";
        return s;
    }

    // A position covered by a span from the left is a covered cell when the
    // position before it in the block lies within the same span: that
    // position either starts the span or, when the span began in an earlier
    // block, shows its text again spanning the rest of this block. Only the
    // first position of a span in a block writes a cell, so that the labels
    // after it keep their columns.
    static bool spanInBlock(const vxlayout::Cell& c, const Block& b, std::size_t k) {
        return k > 0 && b.cols[k - 1] + 1 == b.cols[k] && b.cols[k - 1] >= c.spanStart;
    }

    std::string rowOpen(const std::vector<vxlayout::Cell>& row, const Block& b, bool header) {
        if (!slides_) return "<table:table-row>";
        return "<table:table-row table:style-name=\"" + rowStyle(rowHeight(row, b, header)) + "\">";
    }

    std::string tableBlock(const vxlayout::TableLayout& t, const Block& b, std::size_t firstRow,
                           std::size_t endRow) {
        double width = 0;
        for (double w : b.widths) width += w;
        std::string s = "<table:table table:name=\"Table" + std::to_string(++tables_) +
                        "\" table:style-name=\"" + tableStyle(width) + "\"" +
                        (slides_ ? " table:template-name=\"VxTable\"" : "") + ">\n";
        for (double w : b.widths) s += "<table:table-column table:style-name=\"" + columnStyle(w) + "\"/>";
        s += "\n";
        // Header rows repeat on each page of a text document; slide tables
        // keep them as plain first rows (the presentation import drops the
        // header-row group), written again on each slide.
        if (t.headerRows() > 0) {
            if (!slides_) s += "<table:table-header-rows>\n";
            for (std::size_t h = 0; h < t.headerRows(); ++h) {
                const auto& row = t.headerRow(h);
                s += rowOpen(row, b, true);
                for (std::size_t k = 0; k < b.cols.size(); ++k) {
                    const vxlayout::Cell& c = row[b.cols[k]];
                    if (c.covered && (c.below || spanInBlock(c, b, k))) {
                        s += "<table:covered-table-cell/>";
                    } else if (c.covered) {
                        vxlayout::Cell rest = c;
                        const vxlayout::Cell& start = row[c.spanStart];
                        rest.covered = false;
                        rest.colSpan = static_cast<int>(c.spanStart +
                                                        static_cast<std::size_t>(start.colSpan) - b.cols[k]);
                        s += cellXml(rest, true, b, k, false);
                    } else {
                        s += cellXml(c, true, b, k, false);
                    }
                }
                s += "</table:table-row>\n";
            }
            if (!slides_) s += "</table:table-header-rows>\n";
        }
        std::vector<vxlayout::Cell> row;
        for (std::size_t r = firstRow; r < endRow; ++r) {
            row.clear();
            t.bodyRow(r, row);
            s += rowOpen(row, b, false);
            for (std::size_t k = 0; k < b.cols.size(); ++k) {
                const vxlayout::Cell& c = row[b.cols[k]];
                // A repeated outer row label is blank on a slide but for the
                // slide's first row. A word processor decides where its pages
                // break when it opens the file, with the reader's fonts, and
                // prints a cell spanning rows only on the page it starts on:
                // so a document's rows each carry their labels, and the row
                // that opens a page names its group whatever the break.
                s += cellXml(c, false, b, k, slides_ && c.repeated && r != firstRow);
            }
            s += "</table:table-row>\n";
        }
        s += "</table:table>\n";
        return s;
    }

    std::string titlePara(const vxlayout::TableLayout& t, const std::string& part = std::string()) const {
        std::string s = "<text:p text:style-name=\"Title\">" + para(t.title());
        if (!t.titleRefs().empty())
            s += "<text:span text:style-name=\"Sup\">" + esc(t.titleRefs()) + "</text:span>";
        return s + para(part) + "</text:p>\n";
    }

    // Which data columns a block shows, when the table is split: " (columns 1–8 of 21)".
    static std::string blockPart(const vxlayout::TableLayout& t, const std::vector<Block>& bs,
                                 const Block& b) {
        const std::size_t labels = t.rowLabelColumns();
        if (bs.size() < 2 || b.cols.size() <= labels) return std::string();
        return " (columns " + std::to_string(b.cols[labels] - labels + 1) + "\xE2\x80\x93" +
               std::to_string(b.cols.back() - labels + 1) + " of " + std::to_string(t.columns()) + ")";
    }

    // The notes under a table as paragraphs, with the height they take on
    // a slide's width.
    struct Notes {
        std::string xml;
        double height = 0;
    };
    Notes notes(const vxlayout::TableLayout& t, const std::string& capNote) {
        Notes n;
        n.xml = capNote;
        auto add = [&](const char* style, const std::string& marker, const std::string& text, double size) {
            n.xml += std::string("<text:p text:style-name=\"") + style + "\">";
            if (!marker.empty()) n.xml += "<text:span text:style-name=\"Sup\">" + esc(marker) + "</text:span>";
            n.xml += para(text) + "</text:p>\n";
            vxlayout::Cell c;
            c.text = marker + text;
            n.height += lineHeight(size) * static_cast<double>(lines(c, size, false, contentWidth_ - 12)) + 3;
        };
        if (!capNote.empty()) n.height += lineHeight(9) * 2 + 3;
        if (!t.cutNote().empty()) add("Note", "", t.cutNote(), 9);
        if (!t.caption().empty()) add("Footnote", "", t.caption(), 8);
        for (const auto& f : t.footnotes()) add("Footnote", f.first, f.second, 8);
        return n;
    }

    // LibreOffice needs minutes and gigabytes for a table of 10^5 cells in a text or slide
    // document: the body rows of a table stop at this many cells, with a note and the response's
    // warning maxCellLimitExceeded naming the table.
    static constexpr std::size_t kMaxCellsPerTable = 20000;

    std::size_t rowsKept(const vxlayout::Item& item, const vxlayout::TableLayout& t, std::string& note) {
        const std::size_t perRow = std::max<std::size_t>(1, t.rowLabelColumns() + t.columns());
        const std::size_t most = std::max<std::size_t>(1, kMaxCellsPerTable / perRow);
        if (t.rows() <= most) return t.rows();
        report_.warn(item, "maxCellLimitExceeded");
        note = "<text:p text:style-name=\"Note\">" +
               para("Only the first " + std::to_string(most) + " of " + std::to_string(t.rows()) +
                    " rows are in this document (at most " + std::to_string(kMaxCellsPerTable) +
                    " cells per table).") +
               "</text:p>\n";
        return most;
    }

    void table(const vxlayout::Item& item, const vxlayout::TableLayout& t) {
        std::string capNote;
        const std::size_t rows = rowsKept(item, t, capNote);
        const Notes ns = notes(t, capNote);
        const std::string title = item.label.empty() ? t.title() : item.label;
        // Under a slide title that says it already, a slide table's own title
        // is not said again, unless it carries a footnote marker or the table
        // is split into blocks (its title says which columns each shows).
        const bool titleSaid = slides_ && job_.slideTitles && title == t.title() && t.titleRefs().empty();
        const double layerBox = t.layerLabel().empty() ? 0 : 14;
        double titleBox = (titleSaid ? 0 : 22) + layerBox;
        std::string lead;
        double leadHeight = 0;
        if (slides_) takeLead(lead, leadHeight);
        const std::vector<Block> bs = blocks(t, rows, slides_ ? 10 : 8, titleBox + ns.height + 8 + leadHeight);
        if (bs.size() > 1) titleBox = 22 + layerBox;
        if (!slides_) {
            // Each block under the title saying which columns it shows, as
            // in the PDF; the paragraph also keeps the blocks apart, which a
            // word processor would otherwise join into one table.
            for (const Block& b : bs) {
                body_ += titlePara(t, blockPart(t, bs, b));
                if (!t.layerLabel().empty())
                    body_ += "<text:p text:style-name=\"Note\">" + para(t.layerLabel()) + "</text:p>\n";
                body_ += tableBlock(t, b, 0, rows);
            }
            body_ += ns.xml;
            return;
        }
        for (const Block& b : bs) {
            const bool lastBlock = &b == &bs.back();
            const double head = headerHeight(t, b);
            std::vector<double> heights(rows);
            std::vector<vxlayout::Cell> row;
            for (std::size_t r = 0; r < rows; ++r) {
                row.clear();
                t.bodyRow(r, row);
                heights[r] = rowHeight(row, b, false);
            }
            std::size_t r = 0;
            bool notesLeft = lastBlock && !ns.xml.empty();
            do {
                double top = job_.page.top + titleHeight();
                const double room = slideRoom() - titleBox - head - (lead.empty() ? 0 : leadHeight);
                // As many rows as the slide holds (one at least); on the
                // table's last slide the notes below them too, else one row
                // fewer, down to one, else the notes take a slide of their own.
                std::size_t end = r;
                double used = 0;
                while (end < rows && (end == r || used + heights[end] <= room)) used += heights[end++];
                if (end == rows && notesLeft)
                    while (end > r + 1 && used + 6 + ns.height > room) used -= heights[--end];
                openSlide(title);
                if (!lead.empty()) {
                    body_ += leadFrame(lead, leadHeight);
                    top += leadHeight;
                    lead.clear();
                }
                std::string inner = titleSaid && bs.size() < 2 ? std::string() : titlePara(t, blockPart(t, bs, b));
                if (!t.layerLabel().empty())
                    inner += "<text:p text:style-name=\"Note\">" + para(t.layerLabel()) + "</text:p>\n";
                if (!inner.empty())
                    body_ += "<draw:frame draw:style-name=\"gr1\" svg:x=\"" + pt(job_.page.left) + "\" svg:y=\"" +
                             pt(top) + "\" svg:width=\"" + pt(contentWidth_) + "\" svg:height=\"" + pt(titleBox) +
                             "\"><draw:text-box>" + inner + "</draw:text-box></draw:frame>\n";
                double width = 0;
                for (double w : b.widths) width += w;
                body_ += "<draw:frame svg:x=\"" + pt(job_.page.left) + "\" svg:y=\"" + pt(top + titleBox) +
                         "\" svg:width=\"" + pt(width) + "\" svg:height=\"" + pt(head + used) + "\">" +
                         tableBlock(t, b, r, end) + "</draw:frame>\n";
                if (end == rows && notesLeft && used + 6 + ns.height <= room) {
                    body_ += notesFrame(ns, top + titleBox + head + used + 6);
                    notesLeft = false;
                }
                closeSlide();
                r = end;
            } while (r < rows);
            if (notesLeft) {
                openSlide(title);
                body_ += notesFrame(ns, job_.page.top + titleHeight());
                closeSlide();
            }
        }
    }

    std::string notesFrame(const Notes& ns, double y) const {
        return "<draw:frame draw:style-name=\"gr1\" svg:x=\"" + pt(job_.page.left) + "\" svg:y=\"" + pt(y) +
               "\" svg:width=\"" + pt(contentWidth_) + "\" svg:height=\"" + pt(ns.height) +
               "\"><draw:text-box>" + ns.xml + "</draw:text-box></draw:frame>\n";
    }
    // --- images ----------------------------------------------------------------

    // A picture in its place, at its natural size (96 pixels to the inch)
    // within the page or slide. PNG, JPEG and SVG go in as they are; other
    // kinds are drawn to PNG first, so that every reader shows them; one that
    // cannot be read leaves a note that says why.
    void image(const vxlayout::Item& item) {
        if (!item.imageBytes || item.imageBytes->empty()) {
            textLine(item.label + ": image not available", "Note", item);
            return;
        }
        const std::string& bytes = *item.imageBytes;
        const bool svg = item.imageType == "svg";
        std::string why, png;
        double w = 0, h = 0;
        bool ok;
        if (svg) {
            vxdraw::Extent e;
            ok = vxdraw::imageSize(bytes, item.imageType, e, why);
            w = e.w, h = e.h;
        } else {
            ok = vxdraw::pngOrJpeg(bytes, item.imageType, png, w, h, why);
        }
        if (!ok || w <= 0 || h <= 0) {
            textLine(item.label + ": the picture cannot be shown: " + (why.empty() ? "it has no size" : why),
                     "Note", item);
            return;
        }
        w *= 0.75, h *= 0.75;  // pixels at 96 per inch, in points
        std::string lead;
        double leadHeight = 0;
        if (slides_) takeLead(lead, leadHeight);
        // On a page no larger than its own size; on a slide as large as the
        // slide holds, its shape kept, in the middle of the slide's width.
        const double maxW = contentWidth_, maxH = slides_ ? slideRoom() - leadHeight : contentHeight_ * 0.8;
        const double k = slides_ ? std::min(maxW / w, maxH / h) : std::min({1.0, maxW / w, maxH / h});
        w *= k, h *= k;
        const std::string frame = "<draw:frame svg:width=\"" + pt(w) + "\" svg:height=\"" + pt(h) + "\"" +
                                  (slides_ ? " svg:x=\"" + pt(job_.page.left + (contentWidth_ - w) / 2) +
                                                 "\" svg:y=\"" + pt(job_.page.top + titleHeight() + leadHeight) + "\""
                                           : std::string(" text:anchor-type=\"as-char\"")) +
                                  "><draw:image><office:binary-data>" + base64(png.empty() ? bytes : png) +
                                  "</office:binary-data></draw:image></draw:frame>";
        if (slides_) {
            openSlide(item.label);
            if (!lead.empty()) body_ += leadFrame(lead, leadHeight);
            body_ += frame + "\n";
            closeSlide();
        } else {
            body_ += "<text:p text:style-name=\"Body\">" + frame + "</text:p>\n";
        }
    }

    const DocumentJob& job_;
    OfficeReport& report_;
    const vxlayout::Item* current_ = nullptr;  // the item being written, for warnings
    const bool slides_;
    double contentWidth_, contentHeight_;
    std::string body_, cellStyles_;
    std::vector<std::string> cellKeys_, paraKeys_, fonts_;
    std::vector<std::pair<double, double>> paraSizes_;  // type size and room above of each style P<n>
    std::vector<std::string> cellParaKeys_, rowKeys_, spanKeys_, columnKeys_, tableKeys_;
    std::size_t tables_ = 0, slideCount_ = 0;
    std::string slideText_, slideTitle_, objectTitle_, title_;
    std::size_t leadHeading_ = 0;  // the length of a heading opening the slide's text, 0 if none
    double slideLead_ = 0;         // the height of the slide's text, for what stands above a table
    // Text measured for column widths on a surface of its own.
    cairo_surface_t* measureSurface_ = nullptr;
    cairo_t* measureCr_ = nullptr;
    std::unique_ptr<vxdraw::Painter> measurer_;
    double slideUsed_ = 0;
    bool slideHasObject_ = false;  // the text slide being filled shows an object already
};

bool endsWith(const std::string& s, const char* tail) {
    const std::string t = tail;
    if (s.size() < t.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != t[i]) return false;
    return true;
}

}  // namespace

std::string officeDocumentXml(const kovarender::RenderInput& input, const DocumentJob& job,
                              OfficeReport& report, std::string& error) {
    OdfSink sink(job, report);
    vxlayout::Options opt = job.layout;
    opt.drawCharts = true;
    if (!vxlayout::layOut(input, opt, sink, error)) return std::string();
    return sink.document();
}

bool exportDocument(const kovarender::RenderInput& input, const DocumentJob& job, OfficeReport& report,
                    std::string& error) {
    if (job.file.empty()) {
        error = "the export request gives no document file for " + job.format;
        return false;
    }
    // Find LibreOffice first: without it nothing is laid out for nothing.
    std::string program;
    if (!vxoffice::findOffice(program, error)) {
        error = "the " + job.format + " file " + job.file + " was not written: " + error;
        return false;
    }
    const std::string xml = officeDocumentXml(input, job, report, error);
    if (xml.empty()) return false;
    vxoffice::TempDir tmp;
    if (!tmp.create(error)) return false;
    const bool doc = job.format == "doc";
    const std::string source = tmp.path() + (doc ? "/output.fodt" : "/output.fodp");
    if (!vxio::replaceFile(source, xml, &error)) return false;
    vxoffice::Conversion c;
    c.program = program;
    c.input = source;
    const bool ooxml = endsWith(job.file, doc ? ".docx" : ".pptx");
    if (doc) {
        c.target = ooxml ? "docx:MS Word 2007 XML" : "doc:MS Word 97";
        c.extension = ooxml ? "docx" : "doc";
        c.type = ooxml ? vxoffice::FileType::Docx : vxoffice::FileType::Ole2;
    } else {
        c.target = ooxml ? "pptx:Impress MS PowerPoint 2007 XML" : "ppt:MS PowerPoint 97";
        c.extension = ooxml ? "pptx" : "ppt";
        c.type = ooxml ? vxoffice::FileType::Pptx : vxoffice::FileType::Ole2;
    }
    std::string out;
    if (!vxoffice::convert(c, tmp.path(), out, error)) {
        error = "the " + job.format + " file " + job.file + " was not written: " + error;
        return false;
    }
    return vxoffice::installFile(out, job.file, error);
}

}  // namespace kovaexport
