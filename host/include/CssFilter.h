// CSS that reaches a page from outside (a chart drawing's style values, a
// table style sheet) is read by what it may be, not by what it may not: CSS
// escapes are decoded first, then only a known grammar passes. Nothing that
// passes can load anything (no url() but a local "#id", no image-set(), no
// @import) or run anything.
#pragma once

#include <string>

namespace kovacharts {

// Text with CSS escapes decoded ("\72" and "\r" both become "r"); a
// backslash before a line break is dropped, and code point zero or one past
// U+10FFFF becomes U+FFFD, as CSS reads them.
std::string decodeCssEscapes(const std::string& text);

// One CSS property value of a drawing (a presentation attribute or a style
// declaration's value): numbers with units, colours ("#hex", rgb(), rgba(),
// hsl(), hsla()), keywords, quoted names and url(#id). The decoded value when
// it is one, else "" and why.
std::string cssValue(const std::string& value, std::string& why);

// A style attribute of a drawing: its declarations whose property is a known
// presentation property and whose value is a cssValue; the others are left
// out. The declarations kept, decoded and rewritten.
std::string cssDeclarations(const std::string& style);

// A whole style sheet (table looks): "" when it may go into a page as it is,
// else why not. Functions must be known ones (colours, calc() and its kin,
// gradients, var(), selector functions), at-rules @media, @supports, @page
// and @layer only, and no "<" may end the style element early.
std::string styleSheetRefusal(const std::string& css);

}  // namespace kovacharts
