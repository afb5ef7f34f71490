// Object-model library: table cells.
//
// A cell is one of seven concrete classes deriving from OmCellText. Cells are
// kept small because a table can hold millions of them: the common part is a
// vtable pointer, one pointer to the rarely used extras (footnotes, markers,
// style, alignment, a display-text override) and a flag byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Number formats

// The host's four-byte number format. h0 is the width's low byte, h1 its high
// byte for string formats (other formats keep a private byte there), h2 the
// format type (low 6 bits for the classic types; the whole byte for the newer
// types above 53) and h3 the number of decimals. Read as a little-endian
// 32-bit word the four bytes are the packed format of the table generator:
// width in bits 0-15, type in bits 16-23, decimals in bits 24-31.
struct OmFormatSpec {
    uint8_t h0 = 8;  // F8.2 unless told otherwise
    uint8_t h1 = 0;
    uint8_t h2 = 5;
    uint8_t h3 = 2;

    OmFormatSpec() = default;
    OmFormatSpec(int type, int width, int decimals)
        : h0(static_cast<uint8_t>(width & 0xFF)),
          h1(static_cast<uint8_t>(type == 1 || type == 2 ? (width >> 8) & 0xFF : 0)),
          h2(static_cast<uint8_t>(type)),
          h3(static_cast<uint8_t>(decimals)) {}

    int type() const { return h2; }
    // String formats (types 1 and 2) use both width bytes.
    int width() const { return type() == 1 || type() == 2 ? h0 | (h1 << 8) : h0; }
    int decimals() const { return h3; }
    uint32_t packed() const {
        return static_cast<uint32_t>(h0) | static_cast<uint32_t>(h1) << 8 | static_cast<uint32_t>(h2) << 16 |
               static_cast<uint32_t>(h3) << 24;
    }
    static OmFormatSpec fromPacked(uint32_t p) {
        OmFormatSpec f;
        f.h0 = static_cast<uint8_t>(p);
        f.h1 = static_cast<uint8_t>(p >> 8);
        f.h2 = static_cast<uint8_t>(p >> 16);
        f.h3 = static_cast<uint8_t>(p >> 24);
        return f;
    }
    bool operator==(const OmFormatSpec& o) const { return packed() == o.packed(); }
    bool operator!=(const OmFormatSpec& o) const { return !(*this == o); }
};

// The system-missing value: the lowest finite double.
constexpr double kOmSysmis = -1.7976931348623157e308;

// The display text of a number in a format, as the host prints it in tables
// (no padding to the width). Handled types:
//   5 fixed, 40 fixed; 8, 9, 12, 15 integer-coded types shown fixed;
//   3 comma grouping ("1,234.50"); 32 dot grouping ("1.234,50");
//   4 dollar ("$1,234.50"); 31 percent ("12.5%"); 17 scientific ("1.23E+03");
//   16 zero-padded integer to the width ("00042");
//   33-37 custom currencies, shown with comma grouping;
//   dates, the value being seconds since 14 October 1582 (the first day of the
//   Gregorian calendar): 20 dd-mmm-yyyy, 22 dd-mmm-yyyy hh:mm:ss, 23 mm/dd/yyyy,
//   24 yyyyddd, 28 mmm yyyy, 29 q Q yyyy, 30 ww WK yyyy, 38 dd.mm.yyyy,
//   39 yyyy/mm/dd, 86 yyyy-mm-dd hh:mm:ss;
//   times: 21 hh:mm:ss, 25 dd hh:mm:ss, 85 mm:ss (seconds get the decimals);
//   26 weekday name (value 1-7, Sunday first), 27 month name (value 1-12);
//   any other type: the shortest round-tripping text ("%.15g").
// System-missing, NaN and infinities show ".".
std::string OmFormatNumber(double value, const OmFormatSpec& format);

// ---------------------------------------------------------------------------
// Memory regions

// Where the host allocates cells. Small blocks come from per-thread pools of
// size classes, so that the millions of cells of a large table cost neither
// a general allocation each nor a page fault each time a table is rebuilt;
// pooled memory is kept for reuse, not returned to the system. (Builds with
// AddressSanitizer use the general allocator, so that misuse stays visible.)
class OmMemoryRegion {
  public:
    static OmMemoryRegion& DefaultHeap();
    // A block of `bytes`, released with Release(p, bytes) (from any thread).
    static void* Allocate(std::size_t bytes);
    static void Release(void* p, std::size_t bytes) noexcept;
    // Constructs a cell (or any class allocating through this region).
    template <class T, class... Args>
    T* New(Args&&... args) {
        return new T(std::forward<Args>(args)...);
    }
};

// ---------------------------------------------------------------------------
// Cell looks

enum CellAlignment : uint32_t {
    kCellAlignDefault = 0,
    kCellAlignLeft = 1,
    kCellAlignCenter = 2,
    kCellAlignRight = 3,
    kCellAlignDecimal = 4,
    kCellAlignTop = 5,
    kCellAlignMiddle = 6,
    kCellAlignBottom = 7,
};

struct OmCellStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool visible = true;
    std::string textColor;
    std::string backgroundColor;
    std::string fontFamily;
    uint8_t size = 0;  // points; 0 = the look's size
    bool operator==(const OmCellStyle& o) const {
        return bold == o.bold && italic == o.italic && underline == o.underline && visible == o.visible &&
               textColor == o.textColor && backgroundColor == o.backgroundColor &&
               fontFamily == o.fontFamily && size == o.size;
    }
};

struct OmCellAlignment {
    CellAlignment horizontal = kCellAlignDefault;
    CellAlignment vertical = kCellAlignDefault;
    double decimalOffset = 0.0;
    uint16_t topMargin = 0;
    uint16_t bottomMargin = 0;
    uint16_t leftMargin = 0;
    uint16_t rightMargin = 0;
    bool operator==(const OmCellAlignment& o) const {
        return horizontal == o.horizontal && vertical == o.vertical && decimalOffset == o.decimalOffset &&
               topMargin == o.topMargin && bottomMargin == o.bottomMargin && leftMargin == o.leftMargin &&
               rightMargin == o.rightMargin;
    }
};

// ---------------------------------------------------------------------------
// Cells

class OmComposite;
class OmStringDataValue;
class OmNumDataValue;
class OmVariable;
class OmStringCellUTF8;
class OmStringCell;
class OmNumber;

class OmCellText {
  public:
    // One operation per concrete class; the order of the operations is part
    // of the host's interface.
    class Visitor {
      public:
        virtual ~Visitor() = default;
        virtual void Visit(const OmComposite& cell) = 0;
        virtual void Visit(const OmStringDataValue& cell) = 0;
        virtual void Visit(const OmNumDataValue& cell) = 0;
        virtual void Visit(const OmVariable& cell) = 0;
        virtual void Visit(const OmStringCellUTF8& cell) = 0;
        virtual void Visit(const OmStringCell& cell) = 0;
        virtual void Visit(const OmNumber& cell) = 0;
    };

    virtual ~OmCellText();
    virtual void Accept(Visitor& visitor) const = 0;

    // Cells live in the host's memory region.
    static void* operator new(std::size_t bytes) { return OmMemoryRegion::Allocate(bytes); }
    static void operator delete(void* p, std::size_t bytes) noexcept { OmMemoryRegion::Release(p, bytes); }

    // The display text in the back end's multibyte encoding.
    virtual std::string AsString() const = 0;
    // The display text in UTF-8.
    virtual std::string AsU8String() const;
    // The untranslated (English) text, multibyte.
    virtual std::string AsEngString() const { return AsString(); }
    // The display text as printed in a column of the cell's format width
    // (numbers right-aligned); other cells give AsString().
    virtual std::string AsFormattedString() const { return AsString(); }
    virtual std::unique_ptr<OmCellText> Clone() const = 0;

    // Footnote numbers (indexes into the table's footnote list).
    const std::vector<uint16_t>& Footnotes() const;
    void Footnote(int index);
    // Significance markers.
    const std::vector<std::string>& getMarkers() const;
    void addMarker(const std::string& marker);

    // Style; the getters give the defaults when the cell has none.
    bool hasCellStyles() const { return extras_ && extras_->style.has_value(); }
    const OmCellStyle* getCellStyle() const { return hasCellStyles() ? &*extras_->style : nullptr; }
    void setCellStyle(const OmCellStyle& s) { extras().style = s; }
    bool getTextBold() const { return hasCellStyles() && extras_->style->bold; }
    bool getTextItalic() const { return hasCellStyles() && extras_->style->italic; }
    bool getTextUnderline() const { return hasCellStyles() && extras_->style->underline; }
    bool getVisible() const { return !hasCellStyles() || extras_->style->visible; }
    std::string getTextColor() const { return hasCellStyles() ? extras_->style->textColor : std::string(); }
    std::string getBackgroundColor() const {
        return hasCellStyles() ? extras_->style->backgroundColor : std::string();
    }
    std::string getFontFamily() const { return hasCellStyles() ? extras_->style->fontFamily : std::string(); }
    int getFontSize() const { return hasCellStyles() ? extras_->style->size : 0; }
    void setTextBold(bool v) { style().bold = v; }
    void setTextItalic(bool v) { style().italic = v; }
    void setTextUnderline(bool v) { style().underline = v; }
    void setVisible(bool v) { style().visible = v; }
    void setTextColor(const std::string& v) { style().textColor = v; }
    void setBackgroundColor(const std::string& v) { style().backgroundColor = v; }
    void setFontFamily(const std::string& v) { style().fontFamily = v; }
    void setFontSize(int v) { style().size = static_cast<uint8_t>(v); }

    // Alignment.
    bool hasCellAlignment() const { return extras_ && extras_->alignment.has_value(); }
    const OmCellAlignment* getCellAlignment() const {
        return hasCellAlignment() ? &*extras_->alignment : nullptr;
    }
    void setCellAlignment(const OmCellAlignment& a) { extras().alignment = a; }
    CellAlignment getHorizontalAlignment() const {
        return hasCellAlignment() ? extras_->alignment->horizontal : kCellAlignDefault;
    }
    CellAlignment getVerticalAlignment() const {
        return hasCellAlignment() ? extras_->alignment->vertical : kCellAlignDefault;
    }
    double getDecimalOffset() const { return hasCellAlignment() ? extras_->alignment->decimalOffset : 0.0; }
    int getTopMargin() const { return hasCellAlignment() ? extras_->alignment->topMargin : 0; }
    int getBottomMargin() const { return hasCellAlignment() ? extras_->alignment->bottomMargin : 0; }
    int getLeftMargin() const { return hasCellAlignment() ? extras_->alignment->leftMargin : 0; }
    int getRightMargin() const { return hasCellAlignment() ? extras_->alignment->rightMargin : 0; }
    void setHorizontalAlignment(CellAlignment v) { alignment().horizontal = v; }
    void setVerticalAlignment(CellAlignment v) { alignment().vertical = v; }
    void setDecimalOffset(double v) { alignment().decimalOffset = v; }
    void setTopMargin(int v) { alignment().topMargin = static_cast<uint16_t>(v); }
    void setBottomMargin(int v) { alignment().bottomMargin = static_cast<uint16_t>(v); }
    void setLeftMargin(int v) { alignment().leftMargin = static_cast<uint16_t>(v); }
    void setRightMargin(int v) { alignment().rightMargin = static_cast<uint16_t>(v); }

    // The meta flag: by default set exactly when the cell has footnotes,
    // markers, a style or an alignment; setMeta pins it either way.
    bool hasMeta() const {
        if (flags_ & kMetaPinned) return (flags_ & kMetaOn) != 0;
        return extras_ && extrasHaveMeta();
    }
    bool metaPinned() const { return (flags_ & kMetaPinned) != 0; }
    void setMeta(bool on) { flags_ = static_cast<uint8_t>(kMetaPinned | (on ? kMetaOn : 0)); }
    void unpinMeta() { flags_ = 0; }

  protected:
    OmCellText() = default;
    OmCellText(const OmCellText& o);
    OmCellText& operator=(const OmCellText&) = delete;

    struct Extras {
        static void* operator new(std::size_t bytes) { return OmMemoryRegion::Allocate(bytes); }
        static void operator delete(void* p, std::size_t bytes) noexcept {
            OmMemoryRegion::Release(p, bytes);
        }
        std::vector<uint16_t> footnotes;
        std::vector<std::string> markers;
        std::optional<OmCellStyle> style;
        std::optional<OmCellAlignment> alignment;
        std::optional<std::string> displayText;  // a number's host-given text
    };
    Extras& extras();
    const Extras* extrasOrNull() const { return extras_.get(); }

  private:
    bool extrasHaveMeta() const;
    OmCellStyle& style();
    OmCellAlignment& alignment();

    static constexpr uint8_t kMetaPinned = 1;
    static constexpr uint8_t kMetaOn = 2;
    std::unique_ptr<Extras> extras_;
    uint8_t flags_ = 0;
};

// A number with its format. Its text is the host-given display text when one
// was set, else the value printed in the format.
class OmNumber : public OmCellText {
  public:
    OmNumber(double value, const OmFormatSpec& format) : format_(format), value_(value) {}
    void Accept(Visitor& v) const override { v.Visit(*this); }
    std::string AsString() const override;
    std::string AsFormattedString() const override;
    std::unique_ptr<OmCellText> Clone() const override {
        return std::unique_ptr<OmCellText>(new OmNumber(*this));
    }

    double getValue() const { return value_; }
    void setValue(double v) { value_ = v; }
    const OmFormatSpec& getFormat() const { return format_; }
    void setFormat(const OmFormatSpec& f) { format_ = f; }
    // The host's own display text, when it gave one.
    bool hasText() const;
    void setText(const std::string& text) { extras().displayText = text; }
    void clearText();

  private:
    OmNumber(const OmNumber&) = default;
    OmFormatSpec format_;  // first, so that it can sit in the base's tail padding
    double value_;
};

// Display modes of data values and variables.
enum : uint8_t {
    kOmShowDefault = 0,  // label when there is one, else the value (name)
    kOmShowValues = 1,
    kOmShowLabels = 2,
    kOmShowBoth = 3,
};

// A numeric value with its value label: text1 is the value label, text2 the
// untranslated label.
class OmNumDataValue : public OmCellText {
  public:
    OmNumDataValue(double value, const OmFormatSpec& format, const std::string& label = std::string(),
                   uint8_t displayMode = kOmShowDefault)
        : value_(value), format_(format), displayMode_(displayMode), text1_(label) {}
    void Accept(Visitor& v) const override { v.Visit(*this); }
    std::string AsString() const override;
    std::string AsEngString() const override;
    std::unique_ptr<OmCellText> Clone() const override {
        return std::unique_ptr<OmCellText>(new OmNumDataValue(*this));
    }

    double getValue() const { return value_; }
    void setValue(double v) { value_ = v; }
    const OmFormatSpec& getFormat() const { return format_; }
    void setFormat(const OmFormatSpec& f) { format_ = f; }
    const std::string& getText1() const { return text1_; }
    void setText1(const std::string& s) { text1_ = s; }
    const std::string& getText2() const { return text2_; }
    void setText2(const std::string& s) { text2_ = s; }
    uint8_t getDisplayMode() const { return displayMode_; }
    void setDisplayMode(uint8_t m) { displayMode_ = m; }

  private:
    OmNumDataValue(const OmNumDataValue&) = default;
    std::string compose(const std::string& label) const;
    double value_;
    OmFormatSpec format_;
    uint8_t displayMode_;
    std::string text1_, text2_;
};

// A text. text1 is the raw text the host was given, text2 the text as shown
// (when empty, text1 is shown), text3 the untranslated text. The auxiliary
// string is the cell's help identifier.
class OmStringCell : public OmCellText {
  public:
    explicit OmStringCell(const std::string& text, uint8_t displayMode = kOmShowDefault)
        : displayMode_(displayMode), text1_(text) {}
    void Accept(Visitor& v) const override { v.Visit(*this); }
    std::string AsString() const override { return getText2().empty() ? text1_ : getText2(); }
    std::string AsEngString() const override { return getText3().empty() ? AsString() : getText3(); }
    std::unique_ptr<OmCellText> Clone() const override {
        return std::unique_ptr<OmCellText>(new OmStringCell(*this));
    }

    const std::string& getText1() const { return text1_; }
    void setText1(const std::string& s);
    const std::string& getText2() const { return alt_ ? alt_->text2 : text1_; }
    void setText2(const std::string& s);
    const std::string& getText3() const { return alt_ ? alt_->text3 : text1_; }
    void setText3(const std::string& s);
    uint8_t getDisplayMode() const { return displayMode_; }
    void setDisplayMode(uint8_t m) { displayMode_ = m; }
    virtual const std::string& getHelpId() const;
    virtual void setHelpId(const std::string& s);

  protected:
    OmStringCell(const OmStringCell& o);

  private:
    // Most cells show their raw text in every form: the other texts and the
    // help identifier are kept apart, only when some differ.
    struct Alt {
        static void* operator new(std::size_t bytes) { return OmMemoryRegion::Allocate(bytes); }
        static void operator delete(void* p, std::size_t bytes) noexcept {
            OmMemoryRegion::Release(p, bytes);
        }
        std::string text2, text3, helpId;
    };
    Alt& alt();
    uint8_t displayMode_;
    std::string text1_;
    std::unique_ptr<Alt> alt_;
};

// A text held in UTF-8 whatever the back end's encoding: text1 raw, text2
// shown (text3 and the display mode are not used).
class OmStringCellUTF8 : public OmStringCell {
  public:
    explicit OmStringCellUTF8(const std::string& utf8) : OmStringCell(utf8) {}
    void Accept(Visitor& v) const override { v.Visit(*this); }
    std::string AsString() const override;  // converted to the multibyte encoding
    std::string AsU8String() const override { return getText2().empty() ? getText1() : getText2(); }
    std::string AsEngString() const override { return AsString(); }
    std::unique_ptr<OmCellText> Clone() const override {
        return std::unique_ptr<OmCellText>(new OmStringCellUTF8(*this));
    }

  private:
    OmStringCellUTF8(const OmStringCellUTF8&) = default;
};

// A string value of a variable: text1 the value, text2 its value label,
// text3 the untranslated label.
class OmStringDataValue : public OmCellText {
  public:
    OmStringDataValue(const std::string& value, const OmFormatSpec& format,
                      const std::string& label = std::string(), uint8_t displayMode = kOmShowDefault)
        : format_(format), displayMode_(displayMode), text1_(value), text2_(label) {}
    void Accept(Visitor& v) const override { v.Visit(*this); }
    std::string AsString() const override;
    std::string AsEngString() const override;
    std::unique_ptr<OmCellText> Clone() const override {
        return std::unique_ptr<OmCellText>(new OmStringDataValue(*this));
    }

    const OmFormatSpec& getFormat() const { return format_; }
    void setFormat(const OmFormatSpec& f) { format_ = f; }
    const std::string& getText1() const { return text1_; }
    void setText1(const std::string& s) { text1_ = s; }
    const std::string& getText2() const { return text2_; }
    void setText2(const std::string& s) { text2_ = s; }
    const std::string& getText3() const { return text3_; }
    void setText3(const std::string& s) { text3_ = s; }
    uint8_t getDisplayMode() const { return displayMode_; }
    void setDisplayMode(uint8_t m) { displayMode_ = m; }

  private:
    OmStringDataValue(const OmStringDataValue&) = default;
    std::string compose(const std::string& label) const;
    OmFormatSpec format_;
    uint8_t displayMode_;
    std::string text1_, text2_, text3_;
};

// A variable: text1 its name, text2 its label.
class OmVariable : public OmCellText {
  public:
    OmVariable(const std::string& name, const std::string& label = std::string(),
               uint8_t displayMode = kOmShowDefault)
        : displayMode_(displayMode), text1_(name), text2_(label) {}
    void Accept(Visitor& v) const override { v.Visit(*this); }
    std::string AsString() const override;
    std::unique_ptr<OmCellText> Clone() const override {
        return std::unique_ptr<OmCellText>(new OmVariable(*this));
    }

    const std::string& getText1() const { return text1_; }
    void setText1(const std::string& s) { text1_ = s; }
    const std::string& getText2() const { return text2_; }
    void setText2(const std::string& s) { text2_ = s; }
    uint8_t getDisplayMode() const { return displayMode_; }
    void setDisplayMode(uint8_t m) { displayMode_ = m; }

  private:
    OmVariable(const OmVariable&) = default;
    uint8_t displayMode_;
    std::string text1_, text2_;
};

// One node of a composite's argument tree: a leaf holding a cell, or a repeat
// list holding further nodes.
class OmCompositeArg {
  public:
    explicit OmCompositeArg(std::unique_ptr<OmCellText> cell) : cell_(std::move(cell)) {}
    OmCompositeArg() = default;  // a repeat list
    OmCompositeArg(OmCompositeArg&&) = default;
    OmCompositeArg& operator=(OmCompositeArg&&) = default;
    OmCompositeArg(const OmCompositeArg& o);

    bool IsList() const { return !cell_; }
    const OmCellText* Cell() const { return cell_.get(); }
    OmCellText* Cell() { return cell_.get(); }
    const std::vector<OmCompositeArg>& Children() const { return children_; }
    std::vector<OmCompositeArg>& Children() { return children_; }

  private:
    std::unique_ptr<OmCellText> cell_;
    std::vector<OmCompositeArg> children_;
};

// A text made from a template cell whose ^1, ^2, ... stand for the top-level
// arguments. A leaf argument gives its cell's text; a repeat list gives its
// items' texts joined with ", ". A ^ not followed by the number of an
// existing argument stays as written. A text is cut at kMaxCompositeText
// bytes: templates that repeat nested composites could otherwise grow
// exponentially with the nesting.
//
// Arguments are added between construction and End(): Add() appends a leaf to
// the innermost open list, BeginRepeatList() opens a repeat list inside it and
// EndRepeatList() closes it.
class OmComposite : public OmCellText {
  public:
    static constexpr std::size_t kMaxCompositeText = 64 * 1024;
    explicit OmComposite(std::unique_ptr<OmStringCell> templ);
    void Accept(Visitor& v) const override { v.Visit(*this); }
    std::string AsString() const override;
    std::string AsEngString() const override;
    std::unique_ptr<OmCellText> Clone() const override {
        return std::unique_ptr<OmCellText>(new OmComposite(*this));
    }

    const OmStringCell& Template() const { return *template_; }
    OmStringCell& Template() { return *template_; }
    const std::vector<OmCompositeArg>& Arguments() const { return args_; }

    void BeginRepeatList();
    void EndRepeatList();  // an EndRepeatList without an open list does nothing
    void Add(std::unique_ptr<OmCellText> cell);
    void Add(OmCellText* cell) { Add(std::unique_ptr<OmCellText>(cell)); }  // takes ownership
    // Closes any list left open.
    void End() { open_.clear(); }
    // Works out the text now and keeps it; `language` null means the output
    // language, `english` the untranslated texts (kept for AsEngString).
    void Substitute(const char* language, bool english);
    // The depth of the argument tree, nested composites included (1 for a
    // composite of plain leaves).
    int Depth() const;

  private:
    OmComposite(const OmComposite& o);
    std::vector<OmCompositeArg>& current();
    std::string text(bool english) const;

    std::unique_ptr<OmStringCell> template_;
    std::vector<OmCompositeArg> args_;
    std::vector<std::size_t> open_;  // path of child positions to the innermost open list
    std::optional<std::string> cached_, cachedEng_;
};

namespace OmUtility {
// The first number (OmNumber or OmNumDataValue) among a composite's arguments,
// depth-first in argument order, nested composites included; null when none.
const OmCellText* GetFirstNumber(const OmComposite& composite);
}  // namespace OmUtility
