/*
 * Keeps one process-wide set of text settings: UTF-8 mode, a default locale name and an explicit
 * encoding. The kovahost setters change these settings and the KOVAMB functions read them.
 * KOVAMBTranscodeGeneric converts text with iconv. When a caller names no encoding it uses
 * KOVAMBEncodingName, so conversions follow whatever the setters last stored. Converted text comes
 * back in a malloc block that goes back through KOVAMBRelease. CriticalSection::Lock locks a
 * recursive mutex for its lifetime.
 */
#include "KovaPlatform.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
struct PlatformState {
    bool utf8 = true;
    bool hasLocale = true;
    std::string localeName = "en_US.UTF-8";
    std::string encoding;  // empty: derived from the locale name
};
// A function-local static, so the state is built on first use; resetPlatform assigns these same
// defaults back.
PlatformState& state() {
    static PlatformState s;
    return s;
}

// Compares case-insensitively with every '-' and '_' removed, so "utf-8", "UTF_8" and "Utf8" all
// match.
bool isUtf8Name(const std::string& n) {
    std::string u;
    for (char c : n)
        if (c != '-' && c != '_') u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u == "UTF8";
}
}  // namespace

int qUTF8mode() { return state().utf8 ? 1 : 0; }

const char* KOVAMBDefaultLocaleName_A() {
    return state().hasLocale ? state().localeName.c_str() : nullptr;
}

std::string KOVAMBEncodingName() {
    const PlatformState& s = state();
    // UTF-8 mode takes precedence over an explicit encoding and over the locale.
    if (s.utf8) return "UTF-8";
    if (!s.encoding.empty()) return s.encoding;
    // "English_United States.1252" -> CP1252; "de_DE.ISO-8859-1" -> ISO-8859-1.
    std::string::size_type dot = s.localeName.rfind('.');
    // An '@' modifier is dropped, so "de_DE.ISO-8859-15@euro" gives "ISO-8859-15". A null locale,
    // or a name without a dot, falls back to ISO-8859-1. A name ending in a dot gives an empty
    // result.
    if (s.hasLocale && dot != std::string::npos) {
        std::string cs = s.localeName.substr(dot + 1);
        std::string::size_type at = cs.find('@');
        if (at != std::string::npos) cs.erase(at);
        bool digits = !cs.empty() && cs.find_first_not_of("0123456789") == std::string::npos;
        return digits ? "CP" + cs : cs;
    }
    return "ISO-8859-1";
}

// Returns the byte length of the character at p. It is 0 at null or at the terminator, and 1
// outside UTF-8 mode or for ASCII. Lead bytes C2–DF give 2, E0–EF give 3 and F0–F4 give 4; 80–C1
// and F5–FF count as 1. If a following byte is not 10xxxxxx, the lead counts as one byte, and the
// loop stops at that byte, so a terminator is never passed.
int KOVAMBmbclen_A(const char* p) {
    if (!p || !*p) return 0;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!state().utf8 || c < 0x80) return 1;
    int n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
    // Without this, F5–FF would take the three-byte branch above.
    if (c >= 0xF5) n = 1;
    for (int i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 1;
    return n;
}

int KOVAMBstricmp_A(const char* a, const char* b) {
    // A null string sorts before any string, and two nulls compare equal.
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        // Lowers each byte with tolower and stops at the first difference or at the shared
        // terminator. The result's sign follows the lowered bytes.
        if (ca != cb || ca == 0) return ca - cb;
    }
}

// Converts len bytes between two iconv encodings; a null or empty name means KOVAMBEncodingName.
// It returns a NUL-terminated malloc block and sets *outLen to its size. It returns null, with
// *outLen 0, when iconv cannot open the pair or the allocation fails.
char* KOVAMBTranscodeGeneric(const char* text, std::size_t len, const char* fromEncoding,
                             const char* toEncoding, std::size_t* outLen) {
    std::string from = fromEncoding && *fromEncoding ? fromEncoding : KOVAMBEncodingName();
    std::string to = toEncoding && *toEncoding ? toEncoding : KOVAMBEncodingName();
    if (outLen) *outLen = 0;
    // A null text is converted as empty input and yields an empty block.
    if (!text) len = 0;
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    std::string out;
    out.reserve(len + 16);
    char* in = const_cast<char*>(text);
    std::size_t inLeft = len;
    char buf[4096];
    const bool toUtf8 = isUtf8Name(to);
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r == static_cast<std::size_t>(-1)) {
            // E2BIG only means buf filled up; what it held is already appended, so the loop
            // continues with the remaining input.
            if (errno == E2BIG) continue;
            // An invalid or incomplete sequence: replace one input byte and go on.
            out += toUtf8 ? "\xEF\xBF\xBD" : "?";
            // Skips exactly one byte, so a lone invalid byte, or each byte of a sequence truncated
            // at the end, becomes one replacement and conversion resumes after it.
            ++in;
            --inLeft;
        }
    }
    {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        // Null input asks iconv to write the sequence that returns a stateful encoding to its
        // initial state.
        iconv(cd, nullptr, nullptr, &o, &oLeft);
        out.append(buf, static_cast<std::size_t>(o - buf));
    }
    iconv_close(cd);
    char* block = static_cast<char*>(std::malloc(out.size() + 1));
    if (!block) return nullptr;
    std::memcpy(block, out.data(), out.size());
    block[out.size()] = '\0';
    if (outLen) *outLen = out.size();
    return block;
}

void KOVAMBRelease(void* block) { std::free(block); }

namespace CriticalSection {
std::recursive_mutex& Lock::mutex() {
    static std::recursive_mutex m;
    return m;
}
// Default Locks all share one mutex; being recursive, a thread may nest them without deadlock.
Lock::Lock() : section_(&mutex()) { section_->lock(); }
Lock::Lock(std::recursive_mutex& section) : section_(&section) { section_->lock(); }
Lock::~Lock() { section_->unlock(); }
}  // namespace CriticalSection

namespace kovahost {
void setUTF8Mode(bool on) { state().utf8 = on; }
void setDefaultLocaleName(const char* name) {
    // A null name clears hasLocale: KOVAMBDefaultLocaleName_A then returns null and
    // KOVAMBEncodingName falls back to ISO-8859-1.
    state().hasLocale = name != nullptr;
    state().localeName = name ? name : "";
}
// Read only when UTF-8 mode is off; an empty name returns to the name derived from the locale.
void setEncoding(const std::string& iconvName) { state().encoding = iconvName; }
void resetPlatform() { state() = PlatformState(); }
}  // namespace kovahost
