// Limits every parse of outside XML keeps (export responses, table looks,
// recorded documents, tree and chart XML).
//
// The DOM keeps an element's attributes (namespace declarations included) in
// a map whose insertion searches what is already there, so an element with
// n attributes costs n^2: 150,000 of them take minutes. checkAttributeCount
// is a linear pre-pass over the text that refuses any element carrying more
// than kMaxAttributes attributes before a parser sees it. It reads the markup
// only as far as it needs to find tags (comments, processing instructions,
// CDATA sections, the document type declaration and quoted values are
// skipped); whether the rest is well-formed is left to the parser. Defaults
// declared for attributes in an internal subset count too (they are added to
// elements by the parser). Text in UTF-8 or any ASCII-compatible encoding,
// UTF-16 and UCS-4 (found by the byte-order mark or the first character) is
// read; EBCDIC is refused.
#pragma once

#include <cstddef>
#include <string>

namespace kovaxml {

// Far above any real document: the widest element written by this project
// carries a few dozen attributes.
constexpr std::size_t kMaxAttributes = 1000;

// True when no element of the document holds more than `cap` attributes;
// otherwise false with the reason (naming the element's byte offset).
bool checkAttributeCount(const char* text, std::size_t size, std::string& reason,
                         std::size_t cap = kMaxAttributes);
inline bool checkAttributeCount(const std::string& text, std::string& reason,
                                std::size_t cap = kMaxAttributes) {
    return checkAttributeCount(text.data(), text.size(), reason, cap);
}

}  // namespace kovaxml
