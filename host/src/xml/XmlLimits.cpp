#include "XmlLimits.h"

#include <cstdint>

namespace kovaxml {
namespace {

// The text as a run of code units of one width and byte order, so that the
// scanner below reads UTF-8, UTF-16 and UCS-4 alike (markup is all ASCII).
class Units {
  public:
    Units(const unsigned char* p, std::size_t bytes, unsigned width, bool bigEndian, std::size_t skip)
        : p_(p + skip), n_((bytes - skip) / width), width_(width), big_(bigEndian) {}
    std::size_t size() const { return n_; }
    uint32_t operator[](std::size_t i) const {
        const unsigned char* u = p_ + i * width_;
        uint32_t v = 0;
        for (unsigned k = 0; k < width_; ++k)
            v |= static_cast<uint32_t>(u[big_ ? width_ - 1 - k : k]) << (8 * k);
        return v;
    }
    std::size_t byteOffset(std::size_t i) const { return i * width_; }
    bool at(std::size_t i, const char* s) const {
        for (; *s; ++s, ++i)
            if (i >= n_ || (*this)[i] != static_cast<unsigned char>(*s)) return false;
        return true;
    }
    // The index just past the next `s` at or after i, or size() when none.
    std::size_t past(std::size_t i, const char* s) const {
        std::size_t len = 0;
        while (s[len]) ++len;
        for (; i < n_; ++i)
            if ((*this)[i] == static_cast<unsigned char>(s[0]) && at(i, s)) return i + len;
        return n_;
    }

  private:
    const unsigned char* p_;
    std::size_t n_;
    unsigned width_;
    bool big_;
};

bool space(uint32_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool tooMany(const Units& u, std::size_t at, const char* what, std::size_t cap, std::string& reason) {
    reason = std::string(what) + " at byte " + std::to_string(u.byteOffset(at)) + " has more than " +
             std::to_string(cap) + " attributes (the limit for outside XML)";
    return false;
}

// Counts the attribute definitions of one ATTLIST declaration starting at i
// (just past "<!ATTLIST"): after the element name, each definition is a name,
// a type and a default (a #FIXED default adds a fourth word, counted
// generously as more definitions). Returns the index past its '>'.
std::size_t attlist(const Units& u, std::size_t i, std::size_t& definitions) {
    std::size_t words = 0;
    bool inWord = false;
    int parens = 0;
    for (; i < u.size(); ++i) {
        const uint32_t c = u[i];
        if (c == '"' || c == '\'') {
            const uint32_t q = c;
            for (++i; i < u.size() && u[i] != q;) ++i;
            ++words;
            inWord = false;
        } else if (c == '(') {
            if (parens++ == 0) ++words;
            inWord = false;
        } else if (c == ')') {
            if (parens > 0) --parens;
        } else if (c == '>' && parens == 0) {
            ++i;
            break;
        } else if (parens == 0) {
            if (space(c)) {
                inWord = false;
            } else if (!inWord) {
                inWord = true;
                ++words;
            }
        }
    }
    definitions += words > 1 ? (words - 1 + 2) / 3 : 0;
    return i;
}

// The document type declaration from i (at "<!"): returns the index past it.
std::size_t declaration(const Units& u, std::size_t i, std::size_t& defaults) {
    int depth = 0;
    for (i += 2; i < u.size(); ++i) {
        const uint32_t c = u[i];
        if (c == '"' || c == '\'') {
            const uint32_t q = c;
            for (++i; i < u.size() && u[i] != q;) ++i;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (depth > 0) --depth;
        } else if (c == '>' && depth == 0) {
            return i + 1;
        } else if (c == '<' && depth > 0) {
            if (u.at(i, "<!--")) {
                i = u.past(i + 4, "-->") - 1;
            } else if (u.at(i, "<?")) {
                i = u.past(i + 2, "?>") - 1;
            } else if (u.at(i, "<!ATTLIST")) {
                i = attlist(u, i + 9, defaults) - 1;
            }
        }
    }
    return u.size();
}

}  // namespace

bool checkAttributeCount(const char* text, std::size_t size, std::string& reason, std::size_t cap) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    auto starts = [&](std::initializer_list<unsigned char> s) {
        if (size < s.size()) return false;
        std::size_t k = 0;
        for (unsigned char c : s)
            if (b[k++] != c) return false;
        return true;
    };
    unsigned width = 1;
    bool big = false;
    std::size_t skip = 0;
    if (starts({0x00, 0x00, 0xFE, 0xFF}))
        width = 4, big = true, skip = 4;
    else if (starts({0xFF, 0xFE, 0x00, 0x00}))
        width = 4, skip = 4;
    else if (starts({0x00, 0x00, 0x00, 0x3C}))
        width = 4, big = true;
    else if (starts({0x3C, 0x00, 0x00, 0x00}))
        width = 4;
    else if (starts({0xFE, 0xFF}))
        width = 2, big = true, skip = 2;
    else if (starts({0xFF, 0xFE}))
        width = 2, skip = 2;
    else if (starts({0x00, 0x3C}))
        width = 2, big = true;
    else if (starts({0x3C, 0x00}))
        width = 2;
    else if (starts({0x4C, 0x6F, 0xA7, 0x94})) {
        reason = "EBCDIC documents are not read";
        return false;
    }
    const Units u(b, size, width, big, skip);
    std::size_t defaults = 0;
    for (std::size_t i = 0; i < u.size();) {
        if (u[i] != '<') {
            ++i;
            continue;
        }
        if (u.at(i, "<!--")) {
            i = u.past(i + 4, "-->");
        } else if (u.at(i, "<![CDATA[")) {
            i = u.past(i + 9, "]]>");
        } else if (u.at(i, "<?")) {
            i = u.past(i + 2, "?>");
        } else if (u.at(i, "<!")) {
            const std::size_t at = i;
            i = declaration(u, i, defaults);
            if (defaults > cap) return tooMany(u, at, "the document type declaration", cap, reason);
        } else if (u.at(i, "</")) {
            i = u.past(i + 2, ">");
        } else {
            // A start tag: every '=' outside a quoted value is one attribute.
            const std::size_t at = i;
            std::size_t count = 0;
            uint32_t quote = 0;
            for (++i; i < u.size(); ++i) {
                const uint32_t c = u[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++count > cap) return tooMany(u, at, "an element", cap, reason);
                } else if (c == '>') {
                    ++i;
                    break;
                } else if (c == '<') {
                    break;  // not a tag the parser will accept; it says why
                }
            }
        }
    }
    return true;
}

}  // namespace kovaxml
