// The drawing layer: Pango for text, cairo for shapes, gdk-pixbuf and librsvg
// for pictures.
#include "Draw.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vxdraw {
namespace {

// Pictures larger than this (per side, in pixels) are scaled down as they are
// decoded, so a hostile header cannot ask for gigabytes.
constexpr int kMaxSide = 8192;

// Shortens text longer than maxChars bytes. It steps back over UTF-8 continuation bytes (10xxxxxx)
// so no multi-byte character is split, then appends a three-byte cut mark. For example, with
// maxChars 4 on "abcéx", s[4] is the second byte of é, so end drops to 3 and "abc" is kept. Text
// within the limit comes back unchanged.
std::string cut(const std::string& s, std::size_t maxChars) {
    if (s.size() <= maxChars) return s;
    std::size_t end = maxChars;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end) + "\xE2\x80\xA6";
}

// Invalid UTF-8 would make Pango refuse the whole text: such bytes become U+FFFD.
std::string validUtf8(const std::string& s) {
    const char* end = nullptr;
    // Valid text, the usual case, is returned as it is, with no GLib copy.
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), &end)) return s;
    gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

// A word broken because no break fits (a column narrower than the word) is
// broken without a hyphen: a hyphen the text does not have would read as its own.
void noHyphens(PangoLayout* l) {
    // Copies any list the layout already has instead of replacing it, so an underline set earlier
    // survives. The layout keeps its own reference, so ours is dropped.
    PangoAttrList* attrs = pango_layout_get_attributes(l);
    attrs = attrs ? pango_attr_list_copy(attrs) : pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(l, attrs);
    pango_attr_list_unref(attrs);
}

// The size is clamped to at least 1, so a zero or negative size still gives a usable font; it is
// an absolute size in device units. The caller frees the description.
PangoFontDescription* description(const Font& f) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, f.family.c_str());
    pango_font_description_set_absolute_size(d, std::max(1.0, f.size) * PANGO_SCALE);
    pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

// Runs once the loader knows the picture's size, before the pixels are decoded. Both sides are
// scaled by one factor so the larger side becomes kMaxSide and the ratio is kept, with each side
// at least 1. For example, 16384x4096 gives s = min(0.5, 2) = 0.5, so 8192x2048.
void sizePrepared(GdkPixbufLoader* loader, int w, int h, gpointer) {
    if (w <= kMaxSide && h <= kMaxSide) return;
    const double s = std::min(static_cast<double>(kMaxSide) / w, static_cast<double>(kMaxSide) / h);
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(w * s)),
                               std::max(1, static_cast<int>(h * s)));
}

// Writes all the bytes in one go; the close, which finishes decoding, runs only if the write
// succeeded. The result is owned by the caller, who must unref it. On failure it is null and why
// holds the reason.
GdkPixbuf* loadPixbuf(const std::string& bytes, std::string& why) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), nullptr);
    GError* err = nullptr;
    const bool ok =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err) &&
        gdk_pixbuf_loader_close(loader, &err);
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns its pixbuf and is released below, so the result needs its own reference.
    if (pb) g_object_ref(pb);
    if (!ok) {
        why = err ? err->message : "the picture cannot be read";
        if (!err) gdk_pixbuf_loader_close(loader, nullptr);
    } else if (!pb) {
        why = "the picture holds no image";
    }
    if (err) g_error_free(err);
    g_object_unref(loader);
    return pb;
}

bool isSvg(const std::string& bytes, const std::string& type) {
    // A PNG whose embedded text happens to contain "<svg" still goes to the pixbuf loader, because
    // its first bytes are the PNG signature.
    return type == "svg" || (bytes.find("<svg") != std::string::npos && bytes.compare(0, 4, "\x89PNG") != 0);
}

// The caller unrefs the returned handle; on null, why has been set.
RsvgHandle* loadSvg(const std::string& svg, std::string& why) {
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
    if (!h) {
        why = std::string("the SVG picture cannot be read: ") + (err ? err->message : "unknown fault");
        if (err) g_error_free(err);
    }
    return h;
}

Extent svgSize(RsvgHandle* h) {
    gdouble w = 0, hh = 0;
    // Falls back to the logical extent of the whole document when no usable intrinsic size exists.
    // If that is still not positive, the 400x300 default applies; written as !(w > 0), the test
    // also catches NaN.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hh) || w <= 0 || hh <= 0) {
        RsvgRectangle ink, logical;
        if (rsvg_handle_get_geometry_for_layer(h, nullptr, nullptr, &ink, &logical, nullptr))
            w = logical.width, hh = logical.height;
    }
    if (!(w > 0) || !(hh > 0)) w = 400, hh = 300;
    return Extent{w, hh};
}

}  // namespace

// Takes over the layout reference and nulls the source, so only one destructor unrefs it.
TextBox::TextBox(TextBox&& o) noexcept : layout_(o.layout_), w_(o.w_), h_(o.h_), mainW_(o.mainW_) {
    o.layout_ = nullptr;
}
TextBox& TextBox::operator=(TextBox&& o) noexcept {
    // The self check stops a box from unreffing its own layout and then keeping the dead pointer.
    if (this != &o) {
        if (layout_) g_object_unref(layout_);
        layout_ = o.layout_, w_ = o.w_, h_ = o.h_, mainW_ = o.mainW_;
        o.layout_ = nullptr;
    }
    return *this;
}
TextBox::~TextBox() {
    if (layout_) g_object_unref(layout_);
}

// The destructor never destroys cr_, so the cairo context must outlive the painter.
Painter::Painter(cairo_t* cr) : cr_(cr) {}
// The characters numbers are written with, shaped once per font.
struct Painter::Shaped {
    Font font;
    PangoFont* pango = nullptr;  // the font all of them come from (a reference held)
    // Taken from the held Pango font without a reference of its own; it is used only while pango
    // is held.
    cairo_scaled_font_t* scaled = nullptr;
    // Indexed by ASCII byte; glyph ids for characters of kPlainChars, meaningful only where has is
    // true.
    unsigned long glyph[128] = {};
    // Advance widths in device units, summed to place each following glyph.
    double advance[128] = {};
    bool has[128] = {};
    // Line height and baseline come from the first accepted character's layout and serve every run
    // in this font.
    double height = 0, baseline = 0;
    ~Shaped() {
        if (pango) g_object_unref(pango);
    }
};

namespace {
const char kPlainChars[] = "0123456789.,-+%$()E ";

bool sameFont(const Font& a, const Font& b) {
    // Sizes are compared exactly, so fonts differing by a fraction of a unit get separate cache
    // entries.
    return a.size == b.size && a.bold == b.bold && a.italic == b.italic && a.underline == b.underline &&
           a.family == b.family;
}
}  // namespace

// The painter owns its Shaped entries and the shared Pango context.
Painter::~Painter() {
    for (Shaped* s : shaped_) delete s;
    if (context_) g_object_unref(context_);
}

// A fast path for short number-like ASCII text. It returns false, leaving the caller to use lay,
// when the text is empty, over 64 bytes, underlined, drawn as curves, or in a font that cannot be
// cached, or has a character the cache lacks. On success, out holds glyph ids and pen offsets from
// summed advances, so no shaping between neighbouring characters applies.
bool Painter::layPlain(const std::string& ascii, const Font& font, PlainRun& out) {
    if (ascii.empty() || ascii.size() > 64 || font.underline || curves_) return false;
    int index = -1;
    for (std::size_t i = 0; i < shaped_.size(); ++i)
        if (sameFont(shaped_[i]->font, font)) index = static_cast<int>(i);
    if (index < 0) {
        if (shaped_.size() >= 32) return false;  // a bounded cache: other fonts take the layout path
        // Each character laid out on its own: its glyph, its advance and the
        // font Pango chose for it. A character that needs another font than
        // the rest, or that no font has, is left out of the fast path.
        auto* sh = new Shaped;
        // The entry is kept even when no character qualifies. scaled then stays null, and later
        // calls for this font return false at once without shaping again.
        sh->font = font;
        shaped_.push_back(sh);
        index = static_cast<int>(shaped_.size() - 1);
        for (const char* c = kPlainChars; *c; ++c) {
            PangoLayout* l = layout(std::string(1, *c), font, 0);
            PangoLayoutLine* line = pango_layout_get_line_readonly(l, 0);
            // Accepts only a one-run, one-glyph layout with a known glyph; characters needing
            // several glyphs or no glyph are left out.
            if (line && line->runs && !line->runs->next) {
                auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
                if (run->glyphs->num_glyphs == 1 && !(run->glyphs->glyphs[0].glyph & PANGO_GLYPH_UNKNOWN_FLAG)) {
                    PangoFont* f = run->item->analysis.font;
                    // The first accepted character fixes the font. A later character that Pango
                    // shaped with another font fails the check below, and its has stays false.
                    if (!sh->pango) {
                        sh->pango = static_cast<PangoFont*>(g_object_ref(f));
                        sh->scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(f));
                        PangoRectangle logical;
                        pango_layout_get_extents(l, nullptr, &logical);
                        sh->height = static_cast<double>(logical.height) / PANGO_SCALE;
                        sh->baseline = static_cast<double>(pango_layout_get_baseline(l)) / PANGO_SCALE;
                    }
                    if (f == sh->pango) {
                        const auto u = static_cast<unsigned char>(*c);
                        sh->glyph[u] = run->glyphs->glyphs[0].glyph;
                        sh->advance[u] = static_cast<double>(run->glyphs->glyphs[0].geometry.width) / PANGO_SCALE;
                        sh->has[u] = true;
                    }
                }
            }
            g_object_unref(l);
        }
    }
    const Shaped& sh = *shaped_[static_cast<std::size_t>(index)];
    // No character qualified for this font.
    if (!sh.scaled) return false;
    out.glyphs.clear();
    out.x.clear();
    double x = 0;
    for (char c : ascii) {
        const auto u = static_cast<unsigned char>(c);
        // One character outside the cache, whether non-ASCII or a letter other than E, sends the
        // whole run to the slow path; out may be partly filled then. For "1.5", x holds 0,
        // adv('1') and adv('1') + adv('.').
        if (u >= 128 || !sh.has[u]) return false;
        out.glyphs.push_back(sh.glyph[u]);
        out.x.push_back(x);
        x += sh.advance[u];
    }
    out.width = x;
    out.height = sh.height;
    out.baseline = sh.baseline;
    // A cache index for showPlain; entries are only ever added, so it stays valid for this
    // painter's life.
    out.font = index;
    out.text = ascii;
    return true;
}

// y is the top of the run's box; the stored baseline is added. A run whose font index is not in
// this painter's cache, or that is empty, draws nothing.
void Painter::showPlain(const PlainRun& run, const Rgb& c, double x, double y) {
    if (run.font < 0 || static_cast<std::size_t>(run.font) >= shaped_.size() || run.glyphs.empty()) return;
    const Shaped& sh = *shaped_[static_cast<std::size_t>(run.font)];
    std::vector<cairo_glyph_t> glyphs(run.glyphs.size());
    std::vector<cairo_text_cluster_t> clusters(run.glyphs.size());
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        glyphs[i].index = run.glyphs[i];
        glyphs[i].x = x + run.x[i];
        glyphs[i].y = y + run.baseline;
        // One byte to one glyph holds because layPlain accepts only ASCII, one glyph per
        // character.
        clusters[i].num_bytes = 1;
        clusters[i].num_glyphs = 1;
    }
    cairo_save(cr_);
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_set_scaled_font(cr_, sh.scaled);
    // With the text beside the glyphs, so that the PDF reads back as the number.
    cairo_show_text_glyphs(cr_, run.text.data(), static_cast<int>(run.text.size()), glyphs.data(),
                           static_cast<int>(glyphs.size()), clusters.data(), static_cast<int>(clusters.size()),
                           static_cast<cairo_text_cluster_flags_t>(0));
    cairo_restore(cr_);
}

void Painter::lines(const std::vector<double>& s, const Rgb& c, double lineWidth) {
    // s is a flat list of segments x0 y0 x1 y1: 8 values draw two segments, and 1 to 3 leftover
    // values are ignored. All segments share one stroke, colour and width.
    if (s.size() < 4) return;
    cairo_save(cr_);
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_set_line_width(cr_, lineWidth);
    for (std::size_t i = 0; i + 3 < s.size(); i += 4) {
        cairo_move_to(cr_, s[i], s[i + 1]);
        cairo_line_to(cr_, s[i + 2], s[i + 3]);
    }
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

// One Pango context for all the painter's text (a context per layout costs a
// font set lookup each time). Glyph positions are not rounded to whole units:
// rounded, a text's width would not scale with its size, and a column sized
// for a text at one size would break it at another.
PangoLayout* Painter::newLayout() {
    // The matrix is remembered so the shared context is updated only when the transformation
    // changed since the last layout. Without the update, text would be laid out for the old
    // transformation.
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    static_assert(sizeof m == sizeof matrix_, "a cairo matrix is six doubles");
    if (!context_) {
        context_ = pango_cairo_create_context(cr_);
        pango_context_set_round_glyph_positions(context_, FALSE);
        std::memcpy(matrix_, &m, sizeof m);
    } else if (std::memcmp(&m, matrix_, sizeof m) != 0) {
        pango_cairo_update_context(cr_, context_);
        std::memcpy(matrix_, &m, sizeof m);
    }
    return pango_layout_new(context_);
}

// Returns a new layout that the caller must unref. Text is cut to maxChars before UTF-8 is
// repaired. A wrap width of 0 or less gives one unwrapped line; with wrapping, a word is broken
// only when no word break fits.
PangoLayout* Painter::layout(const std::string& utf8, const Font& font, double wrapWidth) {
    PangoLayout* l = newLayout();
    PangoFontDescription* d = description(font);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    // The underline goes in as an attribute; noHyphens copies the list, so it is kept.
    if (font.underline) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(l, attrs);
        pango_attr_list_unref(attrs);
    }
    const std::string text = validUtf8(cut(utf8, maxChars));
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    if (wrapWidth > 0) {
        pango_layout_set_width(l, static_cast<int>(wrapWidth * PANGO_SCALE));
        pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    }
    noHyphens(l);
    return l;
}

// With raised text, main and raised parts share one layout. The raised bytes get a 0.7 scale and a
// rise of 0.35 × font size, so they sit smaller and higher after the main text. Alignment applies
// only when width is positive.
TextBox Painter::lay(const std::string& utf8, const Font& font, double width, char align,
                     const std::string& raised) {
    TextBox b;
    if (raised.empty()) {
        b.layout_ = layout(utf8, font, width);
    } else {
        const std::string main = validUtf8(cut(utf8, maxChars)), sup = validUtf8(cut(raised, 64));
        b.layout_ = layout(main + sup, font, width);
        PangoAttrList* attrs = pango_layout_get_attributes(b.layout_);
        attrs = attrs ? pango_attr_list_ref(attrs) : pango_attr_list_new();
        PangoAttribute* scale = pango_attr_scale_new(0.7);
        // Attribute ranges are byte offsets into the joined text: for main "12" and raised "a",
        // both attributes cover bytes 2 to 3.
        scale->start_index = static_cast<guint>(main.size());
        scale->end_index = static_cast<guint>(main.size() + sup.size());
        pango_attr_list_insert(attrs, scale);
        PangoAttribute* rise = pango_attr_rise_new(static_cast<int>(font.size * 0.35 * PANGO_SCALE));
        rise->start_index = static_cast<guint>(main.size());
        rise->end_index = static_cast<guint>(main.size() + sup.size());
        pango_attr_list_insert(attrs, rise);
        pango_layout_set_attributes(b.layout_, attrs);
        pango_attr_list_unref(attrs);
    }
    if (width > 0)
        pango_layout_set_alignment(b.layout_, align == 'r'   ? PANGO_ALIGN_RIGHT
                                              : align == 'c' ? PANGO_ALIGN_CENTER
                                                             : PANGO_ALIGN_LEFT);
    PangoRectangle logical;
    pango_layout_get_extents(b.layout_, nullptr, &logical);
    b.w_ = static_cast<double>(logical.width) / PANGO_SCALE;
    b.h_ = static_cast<double>(logical.height) / PANGO_SCALE;
    // mainW_ is the full width unless the raised part sits on a single line.
    b.mainW_ = b.w_;
    if (!raised.empty()) {
        // The raised part follows the text on its last line.
        const char* text = pango_layout_get_text(b.layout_);
        // The raised part starts at the text length minus the raised length; the min keeps the
        // difference from going below zero.
        const int end = static_cast<int>(std::strlen(text) - std::min(std::strlen(text), cut(raised, 64).size()));
        PangoRectangle pos;
        pango_layout_index_to_pos(b.layout_, end, &pos);
        // When the text wraps onto several lines, mainW_ stays the full width.
        if (pango_layout_get_line_count(b.layout_) == 1) b.mainW_ = static_cast<double>(pos.x) / PANGO_SCALE;
    }
    return b;
}

double TextBox::baseline() const {
    return layout_ ? static_cast<double>(pango_layout_get_baseline(layout_)) / PANGO_SCALE : 0;
}

// Returns the x of a byte index. Indexes at or past the end give mainW_, the point where raised
// text begins, or the full width.
double TextBox::xAt(std::size_t index) const {
    if (!layout_) return 0;
    const char* text = pango_layout_get_text(layout_);
    const std::size_t n = std::strlen(text);
    if (index >= n) return mainW_;
    PangoRectangle pos;
    pango_layout_index_to_pos(layout_, static_cast<int>(index), &pos);
    return static_cast<double>(pos.x) / PANGO_SCALE;
}

// natural is the one-line width. narrowest is the widest piece between two break opportunities,
// trailing spaces left out and never more than natural, so a column that narrow breaks only at
// those opportunities.
TextWidths Painter::widths(const std::string& utf8, const Font& font) {
    TextWidths out;
    PangoLayout* l = layout(utf8, font, 0);
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    out.natural = static_cast<double>(logical.width) / PANGO_SCALE;
    // The widest stretch between two break opportunities, measured on the
    // one line (so shaping and kerning are those of the whole text).
    const PangoLogAttr* attrs = nullptr;
    int count = 0;
    attrs = pango_layout_get_log_attrs_readonly(l, &count);
    const char* text = pango_layout_get_text(l);
    const char* p = text;
    int start = 0;  // byte index of the piece's start
    double widest = 0;
    auto xOf = [&](int index) {
        PangoRectangle pos;
        pango_layout_index_to_pos(l, index, &pos);
        return static_cast<double>(pos.x) / PANGO_SCALE;
    };
    bool breaks = false;
    // There is one log attribute per character plus one at the end, and attribute i belongs to the
    // position before character i. p moves one character per step to keep the byte index in step,
    // and the break at the very end is skipped.
    for (int i = 1; attrs && i < count; ++i) {
        p = g_utf8_next_char(p);
        if (!attrs[i].is_line_break || *p == '\0') continue;
        breaks = true;
        const int index = static_cast<int>(p - text);
        // Trailing spaces of a piece hang in the margin: leave them out.
        int end = index;
        while (end > start && text[end - 1] == ' ') --end;
        // fabs gives a positive width for right-to-left text too, where x falls along the text.
        // For "ab cd", the break before 'c' at byte 3 measures bytes 0 to 2, and the last piece, 3
        // to 5, is measured after the loop.
        widest = std::max(widest, std::fabs(xOf(end) - xOf(start)));
        start = index;
    }
    if (!breaks) {
        widest = out.natural;
    } else {
        const int end = static_cast<int>(std::strlen(text));
        widest = std::max(widest, std::fabs(xOf(end) - xOf(start)));
    }
    out.narrowest = std::min(out.natural, widest);
    g_object_unref(l);
    return out;
}

bool TextBox::rightToLeft() const {
    if (!layout_) return false;
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, 0);
    return line && line->resolved_dir == PANGO_DIRECTION_RTL;
}

void Painter::show(const TextBox& b, const Rgb& c, double x, double y) {
    if (!b.layout_) return;
    cairo_save(cr_);
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_move_to(cr_, x, y);
    showLayout(b.layout_);
    cairo_restore(cr_);
}

// Draws text wrapped to width across pages. When a line's bottom would pass bottom, nextPage is
// called and must return the y where text continues. Each line is drawn at x plus its own offset
// in the layout, and the y just below the last line is returned.
double Painter::flow(const std::string& utf8, const Font& font, const Rgb& color, double x, double y,
                     double width, double bottom, const std::function<double()>& nextPage) {
    PangoLayout* l = newLayout();
    PangoFontDescription* d = description(font);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    const std::string text = validUtf8(utf8);
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    noHyphens(l);
    if (missingHook_) checkGlyphs(l);
    PangoLayoutIter* it = pango_layout_get_iter(l);
    cairo_save(cr_);
    cairo_set_source_rgb(cr_, color.r, color.g, color.b);
    double shift = 0;  // layout y of the first line on the current page
    bool first = true;
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        const double top = static_cast<double>(logical.y) / PANGO_SCALE,
                     h = static_cast<double>(logical.height) / PANGO_SCALE;
        // For example, y 100 and a first top of 0 give shift -100, so layout y 0 lands at page y
        // 100.
        if (first) shift = top - y, first = false;
        // Continuing the example, a line with top 300 and height 20 against bottom 400 gives 420 >
        // 400. If nextPage returns 50, shift becomes 250 and the line is drawn at 50. A line
        // taller than the space triggers only one page change.
        if (top - shift + h > bottom) {
            // The state is restored before the callback so nextPage works on the caller's graphics
            // state; the colour is set again afterwards.
            cairo_restore(cr_);
            const double ny = nextPage();
            cairo_save(cr_);
            cairo_set_source_rgb(cr_, color.r, color.g, color.b);
            shift = top - ny;
        }
        const double base = static_cast<double>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
        cairo_move_to(cr_, x + static_cast<double>(logical.x) / PANGO_SCALE, base - shift);
        if (curves_) {
            pango_cairo_layout_line_path(cr_, pango_layout_iter_get_line_readonly(it));
            cairo_fill(cr_);
        } else {
            pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(it));
        }
        y = top - shift + h;
    } while (pango_layout_iter_next_line(it));
    cairo_restore(cr_);
    pango_layout_iter_free(it);
    g_object_unref(l);
    return y;
}

// Counts a layout once if any glyph carries the unknown-glyph flag, and passes its text to the
// hook.
void Painter::checkGlyphs(PangoLayout* l) {
    PangoLayoutIter* it = pango_layout_get_iter(l);
    bool missing = false;
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        // In a do-while, continue jumps to the condition, so the iterator still advances past the
        // null run that ends each line.
        if (!run) continue;
        const PangoGlyphString* g = run->glyphs;
        for (int i = 0; i < g->num_glyphs && !missing; ++i)
            if (g->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) missing = true;
    } while (!missing && pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    if (!missing) return;
    ++missingTexts_;
    if (missingHook_) missingHook_(pango_layout_get_text(l));
}

void Painter::showLayout(PangoLayout* l) {
    if (missingHook_) checkGlyphs(l);
    // In curves mode, outlines are filled, so the output holds shapes rather than text.
    if (curves_) {
        pango_cairo_layout_path(cr_, l);
        cairo_fill(cr_);
    } else {
        pango_cairo_show_layout(cr_, l);
    }
}

Extent Painter::measure(const std::string& utf8, const Font& font, double wrapWidth) {
    PangoLayout* l = layout(utf8, font, wrapWidth);
    // Formats that only measure (word-processor and slide documents, which
    // another program draws with the same fonts) learn of missing glyphs here.
    if (missingHook_ && reportMeasured_) checkGlyphs(l);
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    g_object_unref(l);
    return Extent{static_cast<double>(logical.width) / PANGO_SCALE,
                  static_cast<double>(logical.height) / PANGO_SCALE};
}

double Painter::baseline(const Font& font) {
    // "Ag" gives a baseline that depends only on the font, not on any particular text.
    PangoLayout* l = layout("Ag", font, 0);
    const double b = static_cast<double>(pango_layout_get_baseline(l)) / PANGO_SCALE;
    g_object_unref(l);
    return b;
}

// y is the top of the text. With a width but no wrapping, the text stays on one line and is cut
// with an ellipsis at that width. Returns the drawn height, measured before drawing.
double Painter::text(const std::string& utf8, const Font& font, const Rgb& color, double x, double y,
                     double width, char align, bool wrap) {
    PangoLayout* l = layout(utf8, font, wrap ? width : 0);
    if (width > 0) {
        if (!wrap) {
            pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
            pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
        }
        pango_layout_set_alignment(l, align == 'r'   ? PANGO_ALIGN_RIGHT
                                      : align == 'c' ? PANGO_ALIGN_CENTER
                                                     : PANGO_ALIGN_LEFT);
    }
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    cairo_save(cr_);
    cairo_set_source_rgb(cr_, color.r, color.g, color.b);
    cairo_move_to(cr_, x, y);
    showLayout(l);
    cairo_restore(cr_);
    g_object_unref(l);
    return static_cast<double>(logical.height) / PANGO_SCALE;
}

void Painter::fill(const Box& b, const Rgb& c) {
    cairo_save(cr_);
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_rectangle(cr_, b.x, b.y, b.w, b.h);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Painter::stroke(const Box& b, const Rgb& c, double lineWidth) {
    cairo_save(cr_);
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_set_line_width(cr_, lineWidth);
    cairo_rectangle(cr_, b.x, b.y, b.w, b.h);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Painter::line(double x0, double y0, double x1, double y1, const Rgb& c, double lineWidth) {
    cairo_save(cr_);
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_set_line_width(cr_, lineWidth);
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

bool Painter::drawSvg(const std::string& svg, const Box& box, std::string& why) {
    RsvgHandle* h = loadSvg(svg, why);
    if (!h) return false;
    // The viewport fits the whole document into the box.
    RsvgRectangle viewport{box.x, box.y, box.w, box.h};
    GError* err = nullptr;
    const bool ok = rsvg_handle_render_document(h, cr_, &viewport, &err);
    if (!ok) why = std::string("the SVG picture cannot be drawn: ") + (err ? err->message : "unknown fault");
    if (err) g_error_free(err);
    g_object_unref(h);
    return ok;
}

bool Painter::drawImage(const std::string& bytes, const std::string& type, const Box& box, std::string& why) {
    if (isSvg(bytes, type)) return drawSvg(bytes, box, why);
    cairo_surface_t* s = decodeImage(bytes, type, why);
    if (!s) return false;
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    cairo_save(cr_);
    cairo_translate(cr_, box.x, box.y);
    // The picture is stretched to fill the box, ratio not kept: 100x50 into a 200x200 box scales x
    // by 2 and y by 4.
    cairo_scale(cr_, box.w / w, box.h / h);
    cairo_set_source_surface(cr_, s, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(s);
    return true;
}

// Returns a premultiplied ARGB32 surface for the caller to destroy, or null with why set. An SVG
// is rasterised at its own size clamped to 1..kMaxSide per side: 10000.4 wide becomes 8192.
cairo_surface_t* decodeImage(const std::string& bytes, const std::string& type, std::string& why) {
    if (bytes.empty()) {
        why = "the picture is empty";
        return nullptr;
    }
    if (isSvg(bytes, type)) {
        RsvgHandle* h = loadSvg(bytes, why);
        if (!h) return nullptr;
        const Extent e = svgSize(h);
        const int w = std::max(1, std::min(kMaxSide, static_cast<int>(std::ceil(e.w))));
        const int hh = std::max(1, std::min(kMaxSide, static_cast<int>(std::ceil(e.h))));
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, hh);
        cairo_t* cr = cairo_create(s);
        RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(hh)};
        rsvg_handle_render_document(h, cr, &viewport, nullptr);
        cairo_destroy(cr);
        g_object_unref(h);
        return s;
    }
    GdkPixbuf* pb = loadPixbuf(bytes, why);
    if (!pb) {
        // The loader's reason gets the type as a prefix, for example "the png picture cannot be
        // read: …".
        why =
            "the " + (type.empty() ? std::string("picture") : type + " picture") + " cannot be read: " + why;
        return nullptr;
    }
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const bool alpha = gdk_pixbuf_get_has_alpha(pb);
    const guchar* src = gdk_pixbuf_read_pixels(pb);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // cairo returns an error surface rather than null, so the status is what shows a failed
    // allocation.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        g_object_unref(pb);
        cairo_surface_destroy(s);
        why = "not enough memory for the picture";
        return nullptr;
    }
    // Flushing before writing the pixel memory directly, and marking it dirty afterwards, keeps
    // cairo's view of the surface correct.
    cairo_surface_flush(s);
    unsigned char* dst = cairo_image_surface_get_data(s);
    const int dstride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        const guchar* p = src + static_cast<std::size_t>(y) * stride;
        uint32_t* q = reinterpret_cast<uint32_t*>(dst + static_cast<std::size_t>(y) * dstride);
        for (int x = 0; x < w; ++x, p += n) {
            // Pixels without alpha are opaque. cairo expects premultiplied colour: p =
            // (200,100,50,128) gives r 100, g 50, b 25, stored as one native 32-bit word with
            // alpha in the top byte.
            const uint32_t a = alpha ? p[3] : 255;
            const uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
            q[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(s);
    g_object_unref(pb);
    return s;
}

// Fills pixels row by row with width × height values of 0xRRGGBB, each as if drawn over white;
// alpha is dropped.
bool decodePixels(const std::string& bytes, const std::string& type, int& width, int& height,
                  std::vector<uint32_t>& pixels, std::string& why) {
    cairo_surface_t* s = decodeImage(bytes, type, why);
    if (!s) return false;
    width = cairo_image_surface_get_width(s);
    height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    pixels.clear();
    pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t v = reinterpret_cast<const uint32_t*>(d + static_cast<std::size_t>(y) * stride)[x];
            const uint32_t a = v >> 24;
            uint32_t out = 0;
            for (int k = 0; k < 3; ++k) {
                const uint32_t c = (v >> (8 * k)) & 0xFF;  // premultiplied
                // Premultiplied c never exceeds a, so c + 255 - a stays within a byte. a 128 with
                // c 64 gives 191, and a 0 gives 255, white.
                out |= (c + (255 - a)) << (8 * k);
            }
            pixels.push_back(out & 0xFFFFFF);
        }
    cairo_surface_destroy(s);
    return true;
}

// An SVG's size is read without rasterising, so it is the intrinsic size even above kMaxSide.
// Other formats are decoded in full, so their size is the one after the loader's reduction to
// kMaxSide.
bool imageSize(const std::string& bytes, const std::string& type, Extent& size, std::string& why) {
    if (isSvg(bytes, type)) {
        RsvgHandle* h = loadSvg(bytes, why);
        if (!h) return false;
        size = svgSize(h);
        g_object_unref(h);
        return true;
    }
    cairo_surface_t* s = decodeImage(bytes, type, why);
    if (!s) return false;
    size = Extent{static_cast<double>(cairo_image_surface_get_width(s)),
                  static_cast<double>(cairo_image_surface_get_height(s))};
    cairo_surface_destroy(s);
    return true;
}

}  // namespace vxdraw
