/*
 * Supplies the memory pool and the text cells of the output model. Small blocks come from
 * per-thread free lists over slabs; cells keep rarely used data such as footnotes, markers, style
 * and alignment in lazily created extras. Labelled cells choose value, label or both by display
 * mode. A composite fills a template's "^n" placeholders from an argument tree built with Add and
 * Begin/EndRepeatList, and caches its text once Substitute has run.
 */
#include <algorithm>
#include <cstdlib>

#include "KovaPlatform.h"
#include "OmCellText.h"

OmMemoryRegion& OmMemoryRegion::DefaultHeap() {
    static OmMemoryRegion heap;
    return heap;
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer pooling is off, so every block goes straight to operator new and delete
// and the sanitizer sees each one.
#define VX_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_POOL_OFF 1
#endif
#endif

namespace {
#ifndef VX_POOL_OFF
constexpr std::size_t kGranule = 16;
constexpr std::size_t kMaxPooled = 256;
// Sixteen size classes of 16, 32, ... 256 bytes.
constexpr std::size_t kClasses = kMaxPooled / kGranule;
constexpr std::size_t kSlab = 256 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

struct Pool {
    FreeBlock* free[kClasses] = {};
    char* cur = nullptr;
    char* end = nullptr;
};

Pool& pool() {
    // Per thread, so no locking is needed; a block released on another thread joins that thread's
    // lists.
    thread_local Pool p;
    return p;
}
#endif
}  // namespace

void* OmMemoryRegion::Allocate(std::size_t bytes) {
#ifndef VX_POOL_OFF
    if (bytes == 0) bytes = 1;
    if (bytes <= kMaxPooled) {
        // Size class by rounding up to 16 bytes: 16 bytes gives class 0, 17 gives class 1 (32
        // bytes), 40 gives class 2 (48 bytes).
        const std::size_t c = (bytes - 1) / kGranule;
        Pool& p = pool();
        if (FreeBlock* f = p.free[c]) {
            p.free[c] = f->next;
            return f;
        }
        const std::size_t size = (c + 1) * kGranule;
        // When the current slab cannot fit the block, its unused tail is abandoned and a fresh 256
        // KiB slab is started.
        if (static_cast<std::size_t>(p.end - p.cur) < size) {
            // Slabs stay with the pool for the life of the process.
            p.cur = static_cast<char*>(::operator new(kSlab));
            p.end = p.cur + kSlab;
        }
        void* r = p.cur;
        p.cur += size;
        return r;
    }
#endif
    // Blocks over 256 bytes bypass the pool.
    return ::operator new(bytes);
}

void OmMemoryRegion::Release(void* ptr, std::size_t bytes) noexcept {
    if (!ptr) return;
#ifndef VX_POOL_OFF
    if (bytes == 0) bytes = 1;
    // Release must be given the same size passed to Allocate, since the size alone picks the free
    // list; a pooled block is never returned to operator delete.
    if (bytes <= kMaxPooled) {
        FreeBlock* f = static_cast<FreeBlock*>(ptr);
        FreeBlock*& head = pool().free[(bytes - 1) / kGranule];
        f->next = head;
        head = f;
        return;
    }
#else
    (void)bytes;
#endif
    ::operator delete(ptr);
}

// ---------------------------------------------------------------------------
// OmCellText

OmCellText::~OmCellText() = default;

// Deep-copies the extras so the copies never share footnotes, markers, style or alignment.
OmCellText::OmCellText(const OmCellText& o)
    : extras_(o.extras_ ? std::make_unique<Extras>(*o.extras_) : nullptr), flags_(o.flags_) {}

OmCellText::Extras& OmCellText::extras() {
    // Creates the extras on first write; const readers below fall back to shared empty vectors
    // instead of allocating.
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
}

OmCellStyle& OmCellText::style() {
    Extras& e = extras();
    if (!e.style) e.style.emplace();
    return *e.style;
}

OmCellAlignment& OmCellText::alignment() {
    Extras& e = extras();
    if (!e.alignment) e.alignment.emplace();
    return *e.alignment;
}

namespace {
const std::vector<uint16_t> kNoFootnotes;
const std::vector<std::string> kNoMarkers;

// Multibyte <-> UTF-8; identity in UTF-8 mode, and the text unchanged when
// the encoding cannot represent it (the host never loses a text).
std::string transcode(const std::string& s, const char* from, const char* to) {
    if (qUTF8mode() || s.empty()) return s;
    std::size_t n = 0;
    char* out = KOVAMBTranscodeGeneric(s.data(), s.size(), from, to, &n);
    if (!out) return s;
    std::string r(out, n);
    KOVAMBRelease(out);
    return r;
}
}  // namespace

const std::vector<uint16_t>& OmCellText::Footnotes() const {
    return extras_ ? extras_->footnotes : kNoFootnotes;
}

void OmCellText::Footnote(int index) {
    // The index is stored as uint16_t, so values outside 0..65535 wrap modulo 65536.
    extras().footnotes.push_back(static_cast<uint16_t>(index));
}

const std::vector<std::string>& OmCellText::getMarkers() const {
    return extras_ ? extras_->markers : kNoMarkers;
}

void OmCellText::addMarker(const std::string& marker) {
    extras().markers.push_back(marker);
}

bool OmCellText::extrasHaveMeta() const {
    return !extras_->footnotes.empty() || !extras_->markers.empty() || extras_->style || extras_->alignment;
}

std::string OmCellText::AsU8String() const {
    return transcode(AsString(), "", "UTF-8");
}

// ---------------------------------------------------------------------------
// Concrete cells

bool OmNumber::hasText() const {
    const Extras* e = extrasOrNull();
    return e && e->displayText.has_value();
}

void OmNumber::clearText() {
    if (hasText()) extras().displayText.reset();
}

std::string OmNumber::AsString() const {
    if (hasText()) return *extrasOrNull()->displayText;
    return OmFormatNumber(value_, format_);
}

std::string OmNumber::AsFormattedString() const {
    std::string s = AsString();
    const std::size_t w = static_cast<std::size_t>(format_.width());
    // Left-pads to the format width: width 6 and "3.5" give "   3.5"; longer text is left as it
    // is.
    if (s.size() < w) s.insert(0, w - s.size(), ' ');
    return s;
}

namespace {
// Unknown modes behave like kOmShowLabels; an empty label always falls back to the value. Showing
// both with value "3" and label "Male" gives "3 Male".
std::string withLabel(uint8_t mode, const std::string& value, const std::string& label) {
    switch (mode) {
        case kOmShowValues:
            return value;
        case kOmShowLabels:
            return label.empty() ? value : label;
        case kOmShowBoth:
            return label.empty() ? value : value + " " + label;
        default:
            return label.empty() ? value : label;
    }
}
}  // namespace

std::string OmNumDataValue::AsString() const {
    return withLabel(displayMode_, OmFormatNumber(value_, format_), text1_);
}

std::string OmNumDataValue::AsEngString() const {
    // The English form uses the second text when set, otherwise the first.
    return withLabel(displayMode_, OmFormatNumber(value_, format_), text2_.empty() ? text1_ : text2_);
}

OmStringCell::OmStringCell(const OmStringCell& o)
    : OmCellText(o),
      displayMode_(o.displayMode_),
      text1_(o.text1_),
      alt_(o.alt_ ? std::make_unique<Alt>(*o.alt_) : nullptr) {}

OmStringCell::Alt& OmStringCell::alt() {
    // Created with texts 2 and 3 equal to text 1 and no help id, so until it exists texts 2 and 3
    // simply follow text 1.
    if (!alt_) alt_ = std::make_unique<Alt>(Alt{text1_, text1_, std::string()});
    return *alt_;
}

void OmStringCell::setText1(const std::string& s) {
    // Texts 2 and 3 followed text 1 until now; they keep the old value.
    if (!alt_ && s != text1_) alt();
    text1_ = s;
}

void OmStringCell::setText2(const std::string& s) {
    // Without an Alt, a value equal to text 1 needs no storage, since text 2 already follows it.
    if (!alt_ && s == text1_) return;
    alt().text2 = s;
}

void OmStringCell::setText3(const std::string& s) {
    if (!alt_ && s == text1_) return;
    alt().text3 = s;
}

const std::string& OmStringCell::getHelpId() const {
    static const std::string none;
    return alt_ ? alt_->helpId : none;
}

void OmStringCell::setHelpId(const std::string& s) {
    // An empty help id is only stored once the Alt already exists.
    if (!alt_ && s.empty()) return;
    alt().helpId = s;
}

std::string OmStringCellUTF8::AsString() const {
    // Transcodes the UTF-8 text back into the multibyte encoding.
    return transcode(AsU8String(), "UTF-8", "");
}

std::string OmStringDataValue::AsString() const {
    return withLabel(displayMode_, text1_, text2_);
}

std::string OmStringDataValue::AsEngString() const {
    return withLabel(displayMode_, text1_, text3_.empty() ? text2_ : text3_);
}

std::string OmVariable::AsString() const {
    return withLabel(displayMode_, text1_, text2_);
}

// ---------------------------------------------------------------------------
// Composites

OmCompositeArg::OmCompositeArg(const OmCompositeArg& o)
    : cell_(o.cell_ ? o.cell_->Clone() : nullptr), children_(o.children_) {}

OmComposite::OmComposite(std::unique_ptr<OmStringCell> templ) : template_(std::move(templ)) {
    // A null template becomes an empty string cell, so template_ is never null; the copy
    // constructor depends on this.
    if (!template_) template_ = std::make_unique<OmStringCell>(std::string());
}

OmComposite::OmComposite(const OmComposite& o)
    : OmCellText(o),
      template_(static_cast<OmStringCell*>(o.template_->Clone().release())),
      args_(o.args_),
      open_(o.open_),
      cached_(o.cached_),
      cachedEng_(o.cachedEng_) {}

// Walks the open_ indices from args_ down to the innermost open list: with open_ {2, 0} the result
// is args_[2].Children()[0].Children(). Indices rather than pointers survive vector growth.
std::vector<OmCompositeArg>& OmComposite::current() {
    std::vector<OmCompositeArg>* list = &args_;
    for (std::size_t i : open_) list = &(*list)[i].Children();
    return *list;
}

// Appends an empty list argument to the current list and opens it, so later Add calls fill it
// until EndRepeatList.
void OmComposite::BeginRepeatList() {
    std::vector<OmCompositeArg>& list = current();
    list.emplace_back();
    open_.push_back(list.size() - 1);
    cached_.reset();
    cachedEng_.reset();
}

void OmComposite::EndRepeatList() {
    // Closing with no list open does nothing.
    if (!open_.empty()) open_.pop_back();
}

void OmComposite::Add(std::unique_ptr<OmCellText> cell) {
    if (!cell) return;
    current().emplace_back(std::move(cell));
    cached_.reset();
    cachedEng_.reset();
}

// The first argument is ignored; the texts computed here are returned by AsString and AsEngString
// until Add or BeginRepeatList clears them.
void OmComposite::Substitute(const char*, bool english) {
    cached_ = text(false);
    if (english) cachedEng_ = text(true);
}

namespace {
constexpr std::size_t kMaxCompositeText = OmComposite::kMaxCompositeText;

void argText(const OmCompositeArg& a, bool english, std::string& out) {
    // Stops adding once the cap is reached; text() trims the overshoot.
    if (out.size() >= kMaxCompositeText) return;
    if (!a.IsList()) {
        out += english ? a.Cell()->AsEngString() : a.Cell()->AsString();
        return;
    }
    bool first = true;
    for (const OmCompositeArg& c : a.Children()) {
        if (out.size() >= kMaxCompositeText) return;
        // List elements are joined with ", ".
        if (!first) out += ", ";
        first = false;
        argText(c, english, out);
    }
}

int argDepth(const OmCompositeArg& a) {
    if (!a.IsList()) {
        const OmComposite* c = dynamic_cast<const OmComposite*>(a.Cell());
        return c ? c->Depth() : 0;
    }
    int d = 0;
    for (const OmCompositeArg& c : a.Children()) d = std::max(d, argDepth(c));
    // Each list level adds one; a nested composite contributes its own Depth.
    return d + 1;
}

// Depth-first, through lists and nested composites' arguments, returning the first OmNumber or
// OmNumDataValue, or null.
const OmCellText* firstNumber(const std::vector<OmCompositeArg>& list) {
    for (const OmCompositeArg& a : list) {
        if (a.IsList()) {
            if (const OmCellText* n = firstNumber(a.Children())) return n;
            continue;
        }
        const OmCellText* c = a.Cell();
        if (dynamic_cast<const OmNumber*>(c) || dynamic_cast<const OmNumDataValue*>(c)) return c;
        if (const OmComposite* k = dynamic_cast<const OmComposite*>(c)) {
            if (const OmCellText* n = firstNumber(k->Arguments())) return n;
        }
    }
    return nullptr;
}
}  // namespace

std::string OmComposite::text(bool english) const {
    const std::string t = english ? template_->AsEngString() : template_->AsString();
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        std::size_t used = 0;
        if (t[i] == '^') {
            // The longest run of digits that names an argument: with two
            // arguments "^10" is argument 1 followed by "0".
            std::size_t end = i + 1;
            while (end < t.size() && end - i <= 9 && t[end] >= '0' && t[end] <= '9') ++end;
            // Tries digit runs from longest to shortest, at most nine digits so stoul cannot
            // overflow. With 12 arguments "^12" is argument 12; with two it is argument 1 and a
            // literal "2". "^0" or a bare "^" is copied literally.
            for (std::size_t j = end; j > i + 1 && !used; --j) {
                std::size_t n = std::stoul(t.substr(i + 1, j - i - 1));
                if (n >= 1 && n <= args_.size()) {
                    argText(args_[n - 1], english, out);
                    used = j - i;
                }
            }
        }
        if (used) {
            i += used;
        } else {
            out += t[i++];
        }
        if (out.size() > kMaxCompositeText) break;
    }
    // Output is capped at kMaxCompositeText characters, even mid-argument.
    if (out.size() > kMaxCompositeText) out.resize(kMaxCompositeText);
    return out;
}

std::string OmComposite::AsString() const {
    return cached_ ? *cached_ : text(false);
}

std::string OmComposite::AsEngString() const {
    return cachedEng_ ? *cachedEng_ : text(true);
}

int OmComposite::Depth() const {
    int d = 0;
    for (const OmCompositeArg& a : args_) d = std::max(d, argDepth(a));
    // A composite without arguments has depth 1.
    return d + 1;
}

const OmCellText* OmUtility::GetFirstNumber(const OmComposite& composite) {
    return firstNumber(composite.Arguments());
}
