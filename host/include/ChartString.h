// The host's UTF-16 string, used for every XML name and value handed to the
// DOM and every text handed to the visualization library.
#pragma once

#include <cstdint>
#include <string>

class ChartString {
public:
    ChartString() = default;
    ChartString(const char16_t* s) { if (s) s_ = s; }
    ChartString(const std::u16string& s) : s_(s) {}
    ChartString(std::u16string&& s) : s_(std::move(s)) {}

    // ASCII-only literals; other text goes through assignUTF8 or assignKOVAMBGeneric.
    static ChartString ascii(const char* s);

    ChartString& assign(const ChartString& s) { s_ = s.s_; return *this; }
    ChartString& assign(const char16_t* s) { s_ = s ? s : u""; return *this; }
    ChartString& append(const ChartString& s) { s_ += s.s_; return *this; }
    ChartString& append(const char16_t* s) { if (s) s_ += s; return *this; }
    ChartString& append(char16_t c) { s_ += c; return *this; }
    ChartString& appendAscii(const char* s);
    ChartString& appendInt(long long v);
    ChartString& assignInt(long long v) { s_.clear(); return appendInt(v); }
    // The value printed with at most `digits` significant digits (%.*g).
    ChartString& assignDouble(double value, int digits);
    ChartString& appendDouble(double value, int digits);

    // UTF-8 in and out. Invalid UTF-8 bytes become U+FFFD.
    ChartString& assignUTF8(const std::string& utf8);
    ChartString& assignUTF8(const char* utf8, std::size_t len);
    std::string toUTF8() const;
    // From the back end's multibyte encoding (UTF-8 in UTF-8 mode).
    ChartString& assignKOVAMBGeneric(const std::string& mb);
    std::string toKOVAMB() const;

    // Replaces every occurrence of `from` with `to`; returns the count.
    int replaceSubstring(const ChartString& from, const ChartString& to);

    const char16_t* xc_str() const { return s_.c_str(); }
    const std::u16string& str() const { return s_; }
    std::u16string& str() { return s_; }
    std::size_t length() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    void clear() { s_.clear(); }

    bool operator==(const ChartString& o) const { return s_ == o.s_; }
    bool operator!=(const ChartString& o) const { return s_ != o.s_; }
    bool operator<(const ChartString& o) const { return s_ < o.s_; }
    ChartString& operator+=(const ChartString& o) { s_ += o.s_; return *this; }

private:
    std::u16string s_;
};

// UTF-8 <-> UTF-16 helpers shared by the host and the library.
namespace kovatext {
std::u16string utf8ToUtf16(const char* s, std::size_t len);
std::string utf16ToUtf8(const char16_t* s, std::size_t len);
inline std::u16string utf8ToUtf16(const std::string& s) { return utf8ToUtf16(s.data(), s.size()); }
inline std::string utf16ToUtf8(const std::u16string& s) { return utf16ToUtf8(s.data(), s.size()); }
// Escapes & < > " ' for HTML text and attribute values (' as &#39;).
std::string htmlEscape(const std::string& s);
// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(const char* s, std::size_t len);
}  // namespace kovatext
