// The writer of the small XHTML documents carried in `vtx:text` elements, and
// the text clean-up every outside text gets before it goes into the DOM.
#pragma once

#include <xercesc/dom/DOMElement.hpp>

#include <string>

#include "ChartString.h"

namespace vx {

// XML 1.0 can carry no C0 control character other than tab, line feed and
// carriage return, no unpaired surrogate and neither U+FFFE nor U+FFFF; each
// such code unit becomes U+FFFD, so a serialized document always re-parses.
// The other noncharacters (U+FDD0..U+FDEF and the last two code points of
// every plane), which readers of the table data refuse, become U+FFFD too.
// (Invalid multibyte input already arrives as U+FFFD from the conversion.)
bool isNoncharacter(char32_t cp);
ChartString xmlSafe(ChartString text);
// Text in the back end's multibyte encoding, converted and made XML-safe.
ChartString xmlText(const std::string& multibyte);

// One XHTML document under a parent element:
//   html (xmlns, xml:lang, lang) > head > style (type="text/css"), and body > p.
// Lines are written in paragraph mode: the first makes the `p`, each further
// one starts with a `br`. Inside a line:
//   line feed, carriage return  -> `br` (CR LF counts once)
//   form feed                   -> `br` with page-break-before="always"
//   byte 14 -> "-", 15 -> "|", 16..24 -> "+"   (host line-drawing bytes)
//   space                       -> the six characters "&nbsp;"
// Everything else is converted from the multibyte encoding; control bytes
// that XML cannot carry become U+FFFD.
// With no parent the writer does nothing.
class XhtmlText {
  public:
    XhtmlText(const ChartString& languageTag, xercesc::DOMElement* parent);

    void writeParagraph(const std::string& text);
    // The `style` element, for the host style manager (null without a parent).
    xercesc::DOMElement* style() const { return style_; }
    xercesc::DOMElement* body() const { return body_; }

  private:
    void flush(ChartString& pending);

    xercesc::DOMElement* parent_ = nullptr;
    xercesc::DOMElement* style_ = nullptr;
    xercesc::DOMElement* body_ = nullptr;
    xercesc::DOMElement* paragraph_ = nullptr;
};

}  // namespace vx
