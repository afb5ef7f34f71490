#include "stream/CellCodec.h"

#include <cstring>

#include "TableStream.h"

namespace vx {
namespace stream {

uint32_t formatWord(const OmFormatSpec& f) {
    const uint32_t t = f.h2 & 63u;
    const uint32_t low = t == 1 ? f.h1 : f.h3;
    const uint32_t high = t == 1 ? 0u : f.h1;
    return t << 16 | static_cast<uint32_t>(f.h0) << 8 | low | high << 24;
}

OmFormatSpec formatFromWord(uint32_t w, uint8_t extendedType) {
    const uint32_t t = (w >> 16) & 0xFF;
    OmFormatSpec f;
    uint32_t width = (w >> 8) & 0xFF;
    if (width > 40 && t != 1 && t != 2) width = 40;
    f.h0 = static_cast<uint8_t>(width);
    if (t == 1) {
        f.h1 = static_cast<uint8_t>(w & 0xFF);
        f.h3 = 0;
    } else {
        f.h1 = 0;
        f.h3 = static_cast<uint8_t>(w & 0xFF);
    }
    f.h2 = extendedType ? extendedType : static_cast<uint8_t>(t);
    return f;
}

namespace {
// Numbers whose type byte does not fit the word's six bits carry it whole.
uint8_t extendedType(const OmFormatSpec& f) {
    return f.h2 > 53 ? f.h2 : 0;
}

template <class W>
void writeStyle(W& w, const OmCellStyle* s) {
    if (!s) {
        w.u8(kAbsent);
        return;
    }
    w.u8(kPresent);
    w.u8(s->bold);
    w.u8(s->italic);
    w.u8(s->underline);
    w.u8(s->visible);
    w.string32(s->textColor);
    w.string32(s->backgroundColor);
    w.string32(s->fontFamily);
    w.u8(s->size);
}

template <class W>
void writeAlignment(W& w, const OmCellAlignment* a) {
    if (!a) {
        w.u8(kAbsent);
        return;
    }
    w.u8(kPresent);
    w.u32(a->horizontal);
    w.u32(a->vertical);
    w.f64(a->decimalOffset);
    w.u16(a->topMargin);
    w.u16(a->bottomMargin);
    w.u16(a->leftMargin);
    w.u16(a->rightMargin);
}
}  // namespace

// ---------------------------------------------------------------------------
// Writing

namespace {

// A fixed buffer with the writer's interface: small headers are put
// together here and appended in one piece. Past its room it only notes the
// overflow, and the caller writes the long way.
class StackWriter {
  public:
    void u8(uint8_t v) { put(v, 1); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void f64(double d) {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        put(v, 8);
    }
    void bytes(const void* p, std::size_t n) {
        if (!room(n)) return;
        std::memcpy(buf_ + n_, p, n);
        n_ += n;
    }
    void string32(const std::string& t) {
        u32(static_cast<uint32_t>(t.size()));
        bytes(t.data(), t.size());
    }
    std::size_t placeholder32() {
        const std::size_t at = n_;
        u32(0);
        return at;
    }
    void closeBlock(std::size_t at) {
        if (overflow_) return;
        const uint32_t v = static_cast<uint32_t>(n_ - at - 4);
        for (int i = 0; i < 4; ++i) buf_[at + i] = static_cast<char>(v >> (8 * i));
    }
    bool overflow() const { return overflow_; }
    const char* data() const { return buf_; }
    std::size_t size() const { return n_; }

  private:
    bool room(std::size_t n) {
        if (overflow_ || n > sizeof buf_ - n_) overflow_ = true;
        return !overflow_;
    }
    void put(uint64_t v, int n) {
        if (!room(static_cast<std::size_t>(n))) return;
        for (int i = 0; i < n; ++i) buf_[n_ + i] = static_cast<char>(v >> (8 * i));
        n_ += static_cast<std::size_t>(n);
    }
    char buf_[512];
    std::size_t n_ = 0;
    bool overflow_ = false;
};

template <class W>
void emitHeader(W& w, const char* prefix, std::size_t prefixLen, const OmCellText& cell, uint8_t code,
                const std::string* displayText, const std::string* extraText, uint8_t extType) {
    if (prefixLen) w.bytes(prefix, prefixLen);
    w.u8(code);
    if (displayText) w.string32(*displayText);
    // Without meta there is no extra text and no extended format byte; a
    // number whose type needs the extended byte, and a composite whose
    // template's raw text differs from the text it shows, get the meta block
    // anyway: the block is the only place that carries either.
    if (!cell.hasMeta() && extType == 0 && !extraText) {
        w.u8(kAbsent);
        return;
    }
    w.u8(kPresent);
    const std::vector<uint16_t>& notes = cell.Footnotes();
    w.u32(static_cast<uint32_t>(notes.size()));
    for (uint16_t n : notes) w.u16(n);
    const std::vector<std::string>& markers = cell.getMarkers();
    w.u32(static_cast<uint32_t>(markers.size()));
    for (const std::string& m : markers) w.string32(m);
    const std::size_t outer = w.placeholder32();
    const std::size_t middle = w.placeholder32();
    const std::size_t inner = w.placeholder32();
    w.u32(0);  // reserved count
    if (extType) {
        w.u8(kPresent);
        w.u8(extType);
    } else {
        w.u8(kAbsent);
    }
    w.closeBlock(inner);
    if (extraText) {
        w.u8(kPresent);
        w.string32(*extraText);
    } else {
        w.u8(kAbsent);
    }
    w.closeBlock(middle);
    writeStyle(w, cell.getCellStyle());
    writeAlignment(w, cell.getCellAlignment());
    w.closeBlock(outer);
}

}  // namespace

void CellCodec::writeHeader(const OmCellText& cell, uint8_t code, const std::string* displayText,
                            const std::string* extraText, uint8_t extType) {
    char prefix[8];
    const std::size_t prefixLen = takePrefix(prefix);
    StackWriter s;
    emitHeader(s, prefix, prefixLen, cell, code, displayText, extraText, extType);
    if (!s.overflow()) {
        w_.bytes(s.data(), s.size());
        return;
    }
    emitHeader(w_, prefix, prefixLen, cell, code, displayText, extraText, extType);
}

namespace {
void putLE(char* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
}  // namespace

void SerializeCellText::Visit(const OmNumber& cell) {
    const OmFormatSpec& f = cell.getFormat();
    if (!cell.hasMeta() && !extendedType(f)) {
        // The common plain number: index and record in one append.
        char buf[8 + 14];
        std::size_t n = codec_->takePrefix(buf);
        buf[n] = static_cast<char>(kCodeNumber);
        buf[n + 1] = static_cast<char>(kAbsent);
        putLE(buf + n + 2, formatWord(f), 4);
        uint64_t bits;
        const double v = cell.getValue();
        std::memcpy(&bits, &v, 8);
        putLE(buf + n + 6, bits, 8);
        codec_->writer().bytes(buf, n + 14);
        return;
    }
    codec_->writeHeader(cell, kCodeNumber, nullptr, nullptr, extendedType(f));
    ByteWriter& w = codec_->writer();
    w.u32(formatWord(f));
    w.f64(cell.getValue());
}

void SerializeCellText::Visit(const OmNumDataValue& cell) {
    const OmFormatSpec& f = cell.getFormat();
    codec_->writeHeader(cell, kCodeNumDataValue, nullptr, nullptr, extendedType(f));
    ByteWriter& w = codec_->writer();
    w.u32(formatWord(f));
    w.f64(cell.getValue());
    w.string32(cell.getText2());
    w.string32(cell.getText1());
    w.u8(cell.getDisplayMode());
}

void SerializeCellText::Visit(const OmStringCell& cell) {
    const std::string& shown = cell.getText2().empty() ? cell.getText1() : cell.getText2();
    const std::string& aux = cell.getHelpId();
    const std::string& text1 = cell.getText1();
    if (!cell.hasMeta() && shown.size() + aux.size() + text1.size() <= 200) {
        // A short plain text: index and record in one append.
        char buf[8 + 15 + 200];
        std::size_t n = codec_->takePrefix(buf);
        buf[n++] = static_cast<char>(kCodeString);
        for (const std::string* t : {&shown, static_cast<const std::string*>(nullptr), &aux, &text1}) {
            if (!t) {
                buf[n++] = static_cast<char>(kAbsent);
                continue;
            }
            putLE(buf + n, t->size(), 4);
            std::memcpy(buf + n + 4, t->data(), t->size());
            n += 4 + t->size();
        }
        buf[n++] = static_cast<char>(cell.getDisplayMode());
        codec_->writer().bytes(buf, n);
        return;
    }
    const std::string display = cell.AsString();
    codec_->writeHeader(cell, kCodeString, &display, nullptr, 0);
    ByteWriter& w = codec_->writer();
    w.string32(cell.getHelpId());
    w.string32(cell.getText1());
    w.u8(cell.getDisplayMode());
}

void SerializeCellText::Visit(const OmStringDataValue& cell) {
    codec_->writeHeader(cell, kCodeStringDataValue, nullptr, nullptr, 0);
    ByteWriter& w = codec_->writer();
    w.u32(formatWord(cell.getFormat()));
    w.string32(cell.getText2());
    w.string32(cell.getText3());
    w.u8(cell.getDisplayMode());
    w.string32(cell.getText1());
}

void SerializeCellText::Visit(const OmVariable& cell) {
    codec_->writeHeader(cell, kCodeVariable, nullptr, nullptr, 0);
    ByteWriter& w = codec_->writer();
    w.string32(cell.getText1());
    w.string32(cell.getText2());
    w.u8(cell.getDisplayMode());
}

void SerializeCellText::Visit(const OmStringCellUTF8& cell) {
    const std::string display = cell.AsString();
    codec_->writeHeader(cell, kCodeStringUTF8, &display, nullptr, 0);
    ByteWriter& w = codec_->writer();
    w.string32(cell.getHelpId());
    w.string32(cell.getText1());
}

void SerializeCellText::Visit(const OmComposite& cell) {
    // The payload holds the template's shown text; its raw text travels as the
    // meta block's extra text. A cell with meta always carries it (as streams
    // always have); one without carries it only when the reader could not
    // rebuild it from the payload.
    const std::string shown = cell.Template().AsString();
    const std::string& raw = cell.Template().getText1();
    const bool carryRaw = cell.hasMeta() || raw != shown;
    codec_->writeHeader(cell, kCodeComposite, nullptr, carryRaw ? &raw : nullptr, 0);
    ByteWriter& w = codec_->writer();
    w.string32(shown);
    w.u32(static_cast<uint32_t>(cell.Arguments().size()));
    for (const OmCompositeArg& a : cell.Arguments()) writeArgument(a);
}

void SerializeCellText::writeArgument(const OmCompositeArg& arg) {
    ByteWriter& w = codec_->writer();
    if (!arg.IsList()) {
        w.u32(0);
        SerializeCellText leaf(codec_);
        arg.Cell()->Accept(leaf);
        return;
    }
    if (arg.Children().empty()) {
        // A child count of 0 means a leaf, so an empty repeat list goes out
        // as a leaf with an empty text, which shows the same.
        w.u32(0);
        SerializeCellText leaf(codec_);
        OmStringCell(std::string()).Accept(leaf);
        return;
    }
    w.u32(static_cast<uint32_t>(arg.Children().size()));
    for (const OmCompositeArg& c : arg.Children()) writeArgument(c);
}

// ---------------------------------------------------------------------------
// Reading

struct CellCodec::Header {
    std::string display;
    bool meta = false;
    std::vector<uint16_t> footnotes;
    std::vector<std::string> markers;
    uint8_t extType = 0;
    bool hasExtra = false;
    std::string extra;
    bool metaForExtraOnly = false;  // the block was written only to carry the extra text
    std::optional<OmCellStyle> style;
    std::optional<OmCellAlignment> alignment;
};

void CellCodec::readHeader(Header& h) {
    Input& in = *in_;
    h.meta = in.u8("cell meta marker") == kPresent;
    if (!h.meta) return;
    if (version_ < 2) {
        // Older streams: a byte and two strings that are no longer used.
        in.skip(1, "old cell meta");
        std::string unused;
        in.str("old cell meta text", unused);
        in.str("old cell meta text", unused);
    }
    const uint32_t nf = in.count("cell footnote count", 2);
    h.footnotes.reserve(nf);
    for (uint32_t i = 0; i < nf; ++i) h.footnotes.push_back(in.u16("cell footnote"));
    const uint32_t nm = in.count("cell marker count", 4);
    h.markers.reserve(nm);
    for (uint32_t i = 0; i < nm; ++i) h.markers.push_back(in.str("cell marker"));
    if (version_ < 2) return;

    in.u32("cell meta length");  // covers what follows; the fields are read one by one
    const uint32_t middle = in.u32("cell meta length");
    if (middle != 0) {
        const uint32_t inner = in.u32("cell meta length");
        if (inner > 1) {
            in.skip(in.u32("cell reserved count"), "cell reserved bytes");
            if (in.u8("cell format marker") == kPresent) h.extType = in.u8("cell extended format");
        }
        if (in.u8("cell extra text marker") == kPresent) {
            h.hasExtra = true;
            in.str("cell extra text", h.extra);
        }
    }
    if (in.u8("cell style marker") == kPresent) {
        OmCellStyle& s = h.style.emplace();
        s.bold = in.u8("cell style") != 0;
        s.italic = in.u8("cell style") != 0;
        s.underline = in.u8("cell style") != 0;
        s.visible = in.u8("cell style") != 0;
        in.str("cell text colour", s.textColor);
        in.str("cell background colour", s.backgroundColor);
        in.str("cell font family", s.fontFamily);
        s.size = in.u8("cell font size");
    }
    if (in.u8("cell alignment marker") == kPresent) {
        OmCellAlignment& a = h.alignment.emplace();
        a.horizontal = static_cast<CellAlignment>(in.u32("cell alignment"));
        a.vertical = static_cast<CellAlignment>(in.u32("cell alignment"));
        a.decimalOffset = in.f64("cell decimal offset");
        a.topMargin = in.u16("cell margin");
        a.bottomMargin = in.u16("cell margin");
        a.leftMargin = in.u16("cell margin");
        a.rightMargin = in.u16("cell margin");
    }
}

std::unique_ptr<OmCellText> CellCodec::readCell(int depth) {
    Input& in = *in_;
    if (depth > kMaxStreamNesting)
        in.fail("composites nested deeper than " + std::to_string(kMaxStreamNesting) + " levels at byte " +
                std::to_string(in.pos()));
    const std::size_t at = in.pos();
    const uint8_t code = in.u8("cell type code");
    if (code == kCodeNumber && in.peek() == kAbsent) {
        // The common plain number: no header to gather.
        in.skip(1, "cell meta marker");
        const uint32_t w = in.u32("number format");
        const double v = in.f64("number value");
        return std::unique_ptr<OmCellText>(new OmNumber(v, formatFromWord(w, 0)));
    }
    // Each record's header fields are its own: a fresh header per record,
    // nested records included.
    Header h;
    if (code > kCodeStringUTF8)
        in.fail("unknown cell type code " + std::to_string(code) + " at byte " + std::to_string(at));
    if (code == kCodeString || code == kCodeStringUTF8) in.str("cell display text", h.display);
    readHeader(h);
    std::unique_ptr<OmCellText> cell = readPayload(code, h, depth);
    apply(h, *cell);
    return cell;
}

namespace {
std::string trimTrailingBlanks(std::string s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    s.resize(n);
    return s;
}

template <class T>
std::unique_ptr<T> make(T* p) {
    return std::unique_ptr<T>(p);
}
}  // namespace

std::unique_ptr<OmCellText> CellCodec::readPayload(uint8_t code, Header& h, int depth) {
    Input& in = *in_;
    OmMemoryRegion& heap = OmMemoryRegion::DefaultHeap();
    switch (code) {
        case kCodeNumber: {
            const uint32_t w = in.u32("number format");
            const double v = in.f64("number value");
            return make(heap.New<OmNumber>(v, formatFromWord(w, h.extType)));
        }
        case kCodeNumDataValue: {
            const uint32_t w = in.u32("data value format");
            const double v = in.f64("data value");
            std::string first = in.str("data value text");
            std::string second = in.str("data value label");
            const uint8_t mode = in.u8("data value display mode");
            auto c = make(heap.New<OmNumDataValue>(v, formatFromWord(w, h.extType), second, mode));
            c->setText2(first);
            return c;
        }
        case kCodeString: {
            std::string aux = in.str("string auxiliary text");
            std::string text1 = in.str("string text");
            const uint8_t mode = in.u8("string display mode");
            auto c = make(heap.New<OmStringCell>(h.display, mode));
            c->setHelpId(aux);
            c->setText1(text1);
            c->setText2(h.display);
            return c;
        }
        case kCodeStringDataValue: {
            const uint32_t w = in.u32("string value format");
            std::string text2 = in.str("string value label");
            std::string text3 = in.str("string value text");
            const uint8_t mode = in.u8("string value display mode");
            std::string text1 = trimTrailingBlanks(in.str("string value"));
            auto c = make(heap.New<OmStringDataValue>(text1, formatFromWord(w, h.extType), text2, mode));
            c->setText3(text3);
            return c;
        }
        case kCodeVariable: {
            std::string text1 = in.str("variable name");
            std::string text2 = in.str("variable label");
            in.u8("variable display mode");  // not kept
            return make(heap.New<OmVariable>(text1, text2));
        }
        case kCodeStringUTF8: {
            std::string aux = in.str("UTF-8 string auxiliary text");
            std::string text1 = in.str("UTF-8 string text");
            auto c = make(heap.New<OmStringCellUTF8>(h.display));
            c->setHelpId(aux);
            c->setText1(text1);
            c->setText2(h.display);
            return c;
        }
        default: {  // kCodeComposite
            // The template is rebuilt from the payload's shown text; the extra
            // text, when the record has one, is its raw text. A record without
            // one (no meta block) had a raw text equal to the shown one.
            // The English text is not carried: it follows the raw text, as it
            // does in a template that was never given one of its own.
            const std::string templText = in.str("composite template");
            auto templ = std::make_unique<OmStringCell>(h.hasExtra ? h.extra : templText);
            if (h.hasExtra) templ->setText2(templText);
            // A block that holds nothing but a raw text differing from the shown
            // one is what the writer emits for a cell without meta of its own.
            h.metaForExtraOnly = h.hasExtra && h.extra != templText && h.footnotes.empty() &&
                                 h.markers.empty() && !h.style && !h.alignment && h.extType == 0;
            auto c = make(heap.New<OmComposite>(std::move(templ)));
            const uint32_t n = in.count("composite argument count", 4);
            readArguments(*c, n, depth + 1);
            c->End();
            c->Substitute(nullptr, false);
            return c;
        }
    }
}

void CellCodec::readArguments(OmComposite& c, uint32_t count, int depth) {
    Input& in = *in_;
    if (depth > kMaxStreamNesting)
        in.fail("composite arguments nested deeper than " + std::to_string(kMaxStreamNesting) +
                " levels at byte " + std::to_string(in.pos()));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t children = in.count("composite argument node", 4);
        if (children == 0) {
            c.Add(readCell(depth + 1));
        } else {
            c.BeginRepeatList();
            readArguments(c, children, depth + 1);
            c.EndRepeatList();
        }
    }
}

void CellCodec::apply(const Header& h, OmCellText& cell) {
    for (uint16_t f : h.footnotes) cell.Footnote(f);
    for (const std::string& m : h.markers) cell.addMarker(m);
    if (h.style) {
        cell.setTextBold(h.style->bold);
        cell.setTextColor(h.style->textColor);
        cell.setBackgroundColor(h.style->backgroundColor);
        cell.setFontFamily(h.style->fontFamily);
        cell.setFontSize(h.style->size);
        cell.setTextItalic(h.style->italic);
        cell.setTextUnderline(h.style->underline);
        cell.setVisible(h.style->visible);
    }
    if (h.alignment) {
        cell.setHorizontalAlignment(h.alignment->horizontal);
        cell.setVerticalAlignment(h.alignment->vertical);
        cell.setDecimalOffset(h.alignment->decimalOffset);
        cell.setTopMargin(h.alignment->topMargin);
        cell.setBottomMargin(h.alignment->bottomMargin);
        cell.setLeftMargin(h.alignment->leftMargin);
        cell.setRightMargin(h.alignment->rightMargin);
    }
    // A cell written with meta keeps it even when the meta block was empty;
    // one that only carried the extended format byte, or only a composite's
    // raw template text, had none of its own.
    if (h.meta && !cell.hasMeta() && h.extType == 0 && !h.metaForExtraOnly) cell.setMeta(true);
}

}  // namespace stream

// ---------------------------------------------------------------------------
// Public calls

void writeCellRecord(std::string& out, const OmCellText& cell) {
    stream::CellCodec codec(out);
    stream::SerializeCellText v(&codec);
    cell.Accept(v);
}

std::unique_ptr<OmCellText> readCellRecord(const void* data, std::size_t size, uint32_t version, bool swapped,
                                           std::string* error, std::size_t* consumed) {
    stream::Input in(data, size, swapped);
    try {
        stream::CellCodec codec(in, version);
        std::unique_ptr<OmCellText> c = codec.readCell();
        if (consumed) *consumed = in.pos();
        if (error) error->clear();
        return c;
    } catch (const stream::StreamError& e) {
        if (error) *error = e.reason;
    }
    if (consumed) *consumed = in.pos();
    return nullptr;
}

int fuzzCellRecord(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: bits 0-1 the version (1 to 3), bit 2 the byte order.
    const uint32_t version = 1 + (data[0] & 3) % 3;
    std::unique_ptr<OmCellText> c = readCellRecord(data + 1, size - 1, version, (data[0] & 4) != 0);
    if (c) {
        // A cell that was read must write again.
        std::string out;
        writeCellRecord(out, *c);
        (void)c->AsString();
    }
    return 0;
}

}  // namespace vx
