// Mark-up removal for composite texts.
#include <cctype>
#include <cstdlib>

#include "TsMarkup.h"

namespace {
// Code point 0, values past U+10FFFF and surrogates are written as U+FFFD, so a numeric entity
// never yields a NUL byte or invalid UTF-8.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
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

// Length of the entity at text[i] ('&') and its text, or 0 when none.
std::size_t entity(const std::string& text, std::size_t i, std::string& out) {
    // Named entities match only with their semicolon, so "&amp" on its own is left as text.
    static const struct {
        const char* name;
        char c;
    } kNamed[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& e : kNamed) {
        std::size_t n = std::char_traits<char>::length(e.name);
        if (text.compare(i, n, e.name) == 0) {
            out = std::string(1, e.c);
            return n;
        }
    }
    // The numeric form is "&#" followed by up to 8 decimal digits, or by "x" and up to 8 hex
    // digits, then ";". "&#x41;" gives "A" and a length of 6. A ninth digit stops the loop and
    // then fails the ";" test.
    if (i + 3 < text.size() && text[i + 1] == '#') {
        std::size_t j = i + 2;
        bool hex = text[j] == 'x' || text[j] == 'X';
        if (hex) ++j;
        std::size_t start = j;
        unsigned long cp = 0;
        while (j < text.size() && j - start < 8 &&
               (hex ? std::isxdigit(static_cast<unsigned char>(text[j]))
                    : std::isdigit(static_cast<unsigned char>(text[j])))) {
            char c = text[j];
            int d = std::isdigit(static_cast<unsigned char>(c))
                        ? c - '0'
                        : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
            cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
            ++j;
        }
        if (j > start && j < text.size() && text[j] == ';') {
            out.clear();
            appendUtf8(out, cp);
            return j + 1 - i;
        }
    }
    return 0;
}
}  // namespace

// A '<' starts a tag only when followed by a letter, '/', '!' or '?', and the tag runs to the next
// '>'. Otherwise, as in "a < b" or an unclosed "<b", the '<' is copied. An '&' that starts no
// recognised entity is copied as a plain byte.
std::string TsMarkup::extractMarkedupText(const std::string& text, int /*flags*/) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '<' && i + 1 < text.size()) {
            char n = text[i + 1];
            if (std::isalpha(static_cast<unsigned char>(n)) || n == '/' || n == '!' || n == '?') {
                std::size_t close = text.find('>', i + 1);
                if (close != std::string::npos) {
                    i = close + 1;
                    continue;
                }
            }
        } else if (c == '&') {
            std::string rep;
            std::size_t n = entity(text, i, rep);
            if (n) {
                out += rep;
                i += n;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}
