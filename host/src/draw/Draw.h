// The host's drawing layer: text through Pango (any Unicode text, real fonts
// from fontconfig with fallback, right-to-left scripts), shapes and pictures
// through cairo, onto any cairo surface (PDF pages, EPS, SVG, pixel images).
//
// Formats draw through a Painter; the surfaces and image files come from
// Surfaces.h. Units are the surface's own: points for PDF, EPS and SVG,
// pixels for pixel images.
//
// Pictures: drawImage takes PNG (cairo), JPEG (libjpeg-turbo), BMP and TIFF
// (gdk-pixbuf) and SVG. drawSvg is the one place where SVG (for instance a
// chart made as SVG) is drawn into a box on any surface (librsvg).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoContext PangoContext;

namespace vxdraw {

struct Rgb {
    double r = 0, g = 0, b = 0;
    static Rgb hex(uint32_t v) {
        return Rgb{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
    }
};

struct Font {
    // A fontconfig family; fallback fonts fill in the scripts it lacks
    // (Greek, Arabic, Hebrew and the Latin range from DejaVu; Chinese, Japanese and
    // Korean from Noto CJK). Text no installed font can show is reported
    // (Painter::onMissingGlyphs).
    std::string family = "DejaVu Sans";
    double size = 9;  // in the surface's units
    bool bold = false, italic = false, underline = false;
};

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};

struct Extent {
    double w = 0, h = 0;
};

// Text laid out once, drawn later (so a table row can be measured and then
// drawn without laying its texts out twice).
class TextBox {
  public:
    TextBox() = default;
    TextBox(TextBox&& o) noexcept;
    TextBox& operator=(TextBox&& o) noexcept;
    TextBox(const TextBox&) = delete;
    TextBox& operator=(const TextBox&) = delete;
    ~TextBox();
    double width() const { return w_; }
    double height() const { return h_; }
    // The width of the text without the raised part Painter::lay added (its
    // footnote markers): where the text proper ends.
    double mainWidth() const { return mainW_; }
    // Where the first line's baseline lies below the box's top: texts in one
    // row are set on a common baseline, whatever fonts their scripts take.
    double baseline() const;
    // The distance from the box's left edge to the place before the byte at
    // index of the first line (for a decimal point: where it stands).
    double xAt(std::size_t index) const;
    // True when the text's first line runs right to left (its first strong
    // character is of a right-to-left script): its start edge is on the right.
    bool rightToLeft() const;

  private:
    friend class Painter;
    PangoLayout* layout_ = nullptr;
    double w_ = 0, h_ = 0, mainW_ = 0;
};

// How wide a text is on one line, and how narrow it can be wrapped: the
// widest piece between two places where the text may break (spaces, after a
// hyphen it has, between ideographs), so that a column at least that wide
// never breaks a word.
struct TextWidths {
    double natural = 0, narrowest = 0;
};

class Painter {
  public:
    // Draws on cr (borrowed: it must outlive the painter).
    explicit Painter(cairo_t* cr);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    cairo_t* cairo() const { return cr_; }
    // Text drawn as outlines (no fonts in the file) instead of glyphs.
    void setTextAsCurves(bool on) { curves_ = on; }

    // The size text takes: on one line (wrapWidth <= 0) or wrapped at wrapWidth.
    Extent measure(const std::string& utf8, const Font& font, double wrapWidth = 0);
    // Draws text with its top-left corner at (x, y): aligned in width when
    // width > 0 ('l', 'c', 'r'), wrapped at width when wrap. Returns the height used.
    // Text longer than maxChars is cut with an ellipsis (a drawing limit, not data).
    double text(const std::string& utf8, const Font& font, const Rgb& color, double x, double y,
                double width = 0, char align = 'l', bool wrap = false);
    // Lays text out: wrapped at width when width > 0 and aligned in it ('l',
    // 'c', 'r'); `raised` follows the text smaller and raised (footnote
    // markers), in the same box.
    TextBox lay(const std::string& utf8, const Font& font, double width = 0, char align = 'l',
                const std::string& raised = std::string());
    void show(const TextBox& box, const Rgb& color, double x, double y);
    // Draws text wrapped at width from (x, y) down, line by line; when a line
    // would pass `bottom`, calls nextPage, which returns the y to go on from.
    // Returns the y below the last line.
    double flow(const std::string& utf8, const Font& font, const Rgb& color, double x, double y, double width,
                double bottom, const std::function<double()>& nextPage);
    // The text's one-line width and its widest unbreakable piece.
    TextWidths widths(const std::string& utf8, const Font& font);
    // Where the first line's baseline lies below the top, for text in this font.
    double baseline(const Font& font);

    // Text of a few plain characters (a number: digits, signs, separators),
    // set from glyphs shaped once per font instead of a Pango layout each
    // time: the same glyphs and advances a layout gives these characters,
    // at a fraction of the cost. False (and nothing made) for any other text.
    struct PlainRun {
        std::vector<unsigned long> glyphs;
        std::vector<double> x;  // each glyph's offset from the run's start
        double width = 0, height = 0, baseline = 0;
        int font = -1;  // the painter's shaped font it uses
        std::string text;
        // The offset of the place before byte index (the text is ASCII).
        double xAt(std::size_t index) const { return index < x.size() ? x[index] : width; }
    };
    bool layPlain(const std::string& ascii, const Font& font, PlainRun& out);
    void showPlain(const PlainRun& run, const Rgb& color, double x, double y);
    // Many line segments (x0, y0, x1, y1 each) stroked as one path.
    void lines(const std::vector<double>& segments, const Rgb& color, double lineWidth = 0.5);

    void fill(const Box& box, const Rgb& color);
    void stroke(const Box& box, const Rgb& color, double lineWidth = 0.5);
    void line(double x0, double y0, double x1, double y1, const Rgb& color, double lineWidth = 0.5);

    // Draws a picture scaled into box; false with the reason when it cannot be read.
    bool drawImage(const std::string& bytes, const std::string& type, const Box& box, std::string& why);
    // Draws SVG text scaled into box (aspect kept); false with the reason.
    bool drawSvg(const std::string& svg, const Box& box, std::string& why);

    static const std::size_t maxChars = 100000;

    // Text drawn with glyphs no installed font has (shown as empty boxes).
    // Each text is reported once to the hook, which the format turns into a
    // warning; the count goes on after the hook is told.
    // measured: texts only measured (measure()) are checked too, for a
    // document another program draws with the same fonts.
    void onMissingGlyphs(std::function<void(const std::string& text)> hook, bool measured = false) {
        missingHook_ = std::move(hook);
        reportMeasured_ = measured;
    }
    std::size_t missingGlyphTexts() const { return missingTexts_; }

  private:
    PangoLayout* newLayout();
    PangoLayout* layout(const std::string& utf8, const Font& font, double wrapWidth);
    void showLayout(PangoLayout* layout);
    void checkGlyphs(PangoLayout* layout);
    cairo_t* cr_;
    PangoContext* context_ = nullptr;
    double matrix_[6]{};  // the transformation (a cairo_matrix_t) the context was made for
    bool curves_ = false;
    struct Shaped;  // a font's glyphs for plain characters
    std::vector<Shaped*> shaped_;
    std::function<void(const std::string&)> missingHook_;
    std::size_t missingTexts_ = 0;
    bool reportMeasured_ = false;
};

// The natural size of a picture in pixels; false with the reason.
bool imageSize(const std::string& bytes, const std::string& type, Extent& size, std::string& why);
// The picture decoded to pixels (0xRRGGBB, composited on white), row by row.
bool decodePixels(const std::string& bytes, const std::string& type, int& width, int& height,
                  std::vector<uint32_t>& pixels, std::string& why);
// The picture decoded as a cairo image surface (ARGB32) the caller destroys; null with the reason.
cairo_surface_t* decodeImage(const std::string& bytes, const std::string& type, std::string& why);

}  // namespace vxdraw
