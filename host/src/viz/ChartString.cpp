/*
 * Converts text between UTF-8, UTF-16 and a multibyte encoding, and provides the operations of
 * ChartString, which keeps its text as UTF-16 in s_. UTF-8 decoding here goes through decodeOne,
 * which accepts only shortest-form sequences of scalar values and otherwise consumes a single
 * byte. As a result, each bad byte becomes one U+FFFD in utf8ToUtf16 and a false result in
 * isValidUtf8. The multibyte paths pass through UTF-8 and hand each transcoded buffer back to
 * KOVAMBRelease, or use the bytes as they are when qUTF8mode() is set.
 */
#include "ChartString.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "KovaPlatform.h"

namespace kovatext {
namespace {
// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 (invalid),
// advancing i past what it consumed (one byte when invalid).
long decodeOne(const unsigned char* s, std::size_t len, std::size_t& i) {
    unsigned char c = s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    int n;
    long cp;
    long min;
    // Leads 0xC0, 0xC1 and 0xF5 and above are rejected outright, and min rejects the other
    // overlong forms. E0 80 80 decodes to 0, below 0x800, so it yields three invalid results, one
    // per byte.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 1;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 2;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return -1;
    }
    if (i + static_cast<std::size_t>(n) >= len) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= n; ++k) {
        unsigned char d = s[i + k];
        if ((d & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += static_cast<std::size_t>(n) + 1;
    return cp;
}
}  // namespace

std::u16string utf8ToUtf16(const char* s, std::size_t len) {
    std::u16string out;
    out.reserve(len);
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    std::size_t i = 0;
    while (i < len) {
        long cp = decodeOne(u, len, i);
        // Noncharacters (U+FDD0..U+FDEF, the last two of every plane) are for a program's
        // internal use: XML and the table data readers refuse them, so one such character from
        // outside would lose the whole table. They become U+FFFD, as invalid bytes do.
        if (cp < 0 || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) cp = 0xFFFD;
        // Above the BMP a code point becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* s, std::size_t len) {
    std::string out;
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i) {
        unsigned long cp = s[i];
        // A high surrogate joins with the next unit only when that unit is a low surrogate;
        // otherwise each half is treated on its own.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Also escapes the apostrophe as "&#39;", so the result fits inside either kind of quoted
// attribute. Bytes from 0x80 up pass unchanged.
std::string htmlEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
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
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Empty input counts as valid. Noncharacters pass here even though utf8ToUtf16 replaces them.
bool isValidUtf8(const char* s, std::size_t len) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    std::size_t i = 0;
    while (i < len)
        if (decodeOne(u, len, i) < 0) return false;
    return true;
}
}  // namespace kovatext

ChartString ChartString::ascii(const char* s) {
    ChartString r;
    r.appendAscii(s);
    return r;
}

// A null pointer appends nothing. Each byte is widened as it is, so bytes from 0x80 up become
// U+0080 to U+00FF.
ChartString& ChartString::appendAscii(const char* s) {
    if (s)
        for (; *s; ++s) s_ += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return *this;
}

ChartString& ChartString::appendInt(long long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", v);
    return appendAscii(buf);
}

ChartString& ChartString::assignDouble(double value, int digits) {
    s_.clear();
    return appendDouble(value, digits);
}

ChartString& ChartString::appendDouble(double value, int digits) {
    // The text of "%.*g", but never with the process locale's decimal comma.
    char buf[64];
    // digits is clamped to 1..17. In general format, 0.5 with 3 digits gives "0.5", as "%.3g"
    // would.
    if (digits < 1) digits = 1;
    if (digits > 17) digits = 17;
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::general, digits);
    *r.ptr = '\0';
    return appendAscii(buf);
}

ChartString& ChartString::assignUTF8(const std::string& utf8) {
    s_ = kovatext::utf8ToUtf16(utf8);
    return *this;
}

ChartString& ChartString::assignUTF8(const char* utf8, std::size_t len) {
    s_ = kovatext::utf8ToUtf16(utf8, len);
    return *this;
}

std::string ChartString::toUTF8() const {
    return kovatext::utf16ToUtf8(s_);
}

ChartString& ChartString::assignKOVAMBGeneric(const std::string& mb) {
    if (qUTF8mode()) return assignUTF8(mb);
    // Otherwise the bytes go through the transcoder into UTF-8; the returned buffer of n bytes is
    // decoded and then released.
    std::size_t n = 0;
    char* u8 = KOVAMBTranscodeGeneric(mb.data(), mb.size(), nullptr, "UTF-8", &n);
    if (!u8) {
        // Unknown encoding: keep the bytes as Latin-1 rather than lose the text.
        s_.clear();
        for (unsigned char c : mb) s_ += static_cast<char16_t>(c);
        return *this;
    }
    s_ = kovatext::utf8ToUtf16(u8, n);
    KOVAMBRelease(u8);
    return *this;
}

std::string ChartString::toKOVAMB() const {
    std::string u8 = toUTF8();
    if (qUTF8mode()) return u8;
    std::size_t n = 0;
    char* mb = KOVAMBTranscodeGeneric(u8.data(), u8.size(), "UTF-8", nullptr, &n);
    // When transcoding fails, the UTF-8 bytes are returned instead.
    if (!mb) return u8;
    std::string r(mb, n);
    KOVAMBRelease(mb);
    return r;
}

// An empty pattern returns 0 at once, since find would match it at every position and the loop
// would never end. Matches are replaced left to right without overlap, and the search resumes in
// the original text, so replacement text is never rescanned. For example, "aaa" with "aa" -> "b"
// gives "ba" and a count of 1. With no match, s_ is left unchanged.
int ChartString::replaceSubstring(const ChartString& from, const ChartString& to) {
    if (from.empty()) return 0;
    int count = 0;
    std::u16string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = s_.find(from.s_, pos);
        if (hit == std::u16string::npos) break;
        out.append(s_, pos, hit - pos);
        out += to.s_;
        pos = hit + from.s_.size();
        ++count;
    }
    if (count == 0) return 0;
    out.append(s_, pos, std::u16string::npos);
    s_.swap(out);
    return count;
}
