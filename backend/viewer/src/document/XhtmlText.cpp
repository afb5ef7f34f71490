/*
 * Builds the small XHTML documents placed under `vtx:text` elements, and cleans text before it
 * enters the DOM. xmlSafe rewrites a UTF-16 string in place and uses isNoncharacter to judge
 * decoded code points. xmlText converts back-end multibyte text and passes it through xmlSafe. An
 * XhtmlText builds the html, head, style and body skeleton once in its constructor. Each
 * writeParagraph call then adds to one shared `p`, collecting converted text in a pending buffer
 * that flush turns into a single text node before any `br` is added.
 */
#include "document/XhtmlText.h"

#include <xercesc/dom/DOM.hpp>

#include "KovaPlatform.h"
#include "document/FactoryData.h"

using namespace xercesc;

namespace vx {

// Covers U+FDD0..U+FDEF and, through the mask, every code point whose low 16 bits are FFFE or
// FFFF. For example, 0x1FFFF & 0xFFFE == 0xFFFE, so the last two code points of each plane match.
bool isNoncharacter(char32_t cp) {
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// Compacts the string in place with a read index i and a write index out. Each step writes no more
// units than it reads, so out never passes i and no second buffer is needed.
ChartString xmlSafe(ChartString text) {
    std::u16string& s = text.str();
    const std::size_t n = s.size();
    std::size_t out = 0;  // a pair that is one noncharacter shrinks to one U+FFFD
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = s[i];
        if (c < 0x20) {
            if (c != 0x09 && c != 0x0A && c != 0x0D) c = 0xFFFD;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                // Decodes the pair. For example, D83F DFFE gives 0x10000 + (0x3F << 10) + 0x3FE =
                // 0x1FFFE, which is a noncharacter.
                const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
                if (isNoncharacter(cp)) {
                    c = 0xFFFD;
                    // Skips the low surrogate so that the whole pair becomes the single U+FFFD
                    // stored at the end of the loop.
                    ++i;
                } else {
                    s[out++] = c;  // a well-formed pair
                    // Stores the high surrogate now and steps onto the low one, which the shared
                    // store at the end of the loop writes.
                    c = s[++i];
                }
            } else {
                // A high surrogate at the end of the string, or one followed by anything but a low
                // surrogate, is unpaired. The next unit is then judged on its own.
                c = 0xFFFD;
            }
        } else if ((c >= 0xDC00 && c <= 0xDFFF) || isNoncharacter(c)) {
            // A low surrogate reaching this point was not consumed by a preceding high surrogate,
            // so it is unpaired.
            c = 0xFFFD;
        }
        s[out++] = c;
    }
    // Drops the tail left behind when a pair shrank to one unit.
    s.resize(out);
    return text;
}

ChartString xmlText(const std::string& multibyte) {
    ChartString s;
    s.assignKOVAMBGeneric(multibyte);
    return xmlSafe(std::move(s));
}

// With a null parent every member stays null, so writeParagraph does nothing and both accessors
// return null.
XhtmlText::XhtmlText(const ChartString& languageTag, DOMElement* parent) : parent_(parent) {
    if (!parent_) return;
    DOMElement* html = appendElement(parent_, u"html");
    html->setAttribute(u"xmlns", u"http://www.w3.org/1999/xhtml");
    html->setAttribute(u"xml:lang", languageTag.xc_str());
    html->setAttribute(u"lang", languageTag.xc_str());
    DOMElement* head = appendElement(html, u"head");
    style_ = appendElement(head, u"style");
    style_->setAttribute(u"type", u"text/css");
    body_ = appendElement(html, u"body");
}

// Turns one batch of text into a single text node in the current paragraph. It must run before
// each `br` so that text and breaks keep their order.
void XhtmlText::flush(ChartString& pending) {
    if (pending.empty()) return;
    appendText(paragraph_, xmlSafe(pending));
    pending.clear();
}

void XhtmlText::writeParagraph(const std::string& text) {
    if (!parent_) return;
    // Later calls keep the same `p` and only separate lines with a `br`. For example, two calls
    // give p > text, br, text.
    if (paragraph_)
        appendElement(paragraph_, u"br");
    else
        paragraph_ = appendElement(body_, u"p");

    ChartString pending;  // wide text collected for the next text node
    std::string run;      // ordinary bytes not yet converted
    // Converts the collected ordinary bytes and moves them into pending. It runs before any
    // special is added, so each special lands after the text that came before it.
    auto takeRun = [&] {
        if (run.empty()) return;
        ChartString w;
        w.assignKOVAMBGeneric(run);
        pending.append(w);
        run.clear();
    };

    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Specials are single-byte characters; step over whole multibyte
        // characters so that no trail byte is mistaken for one.
        int len = KOVAMBmbclen_A(text.c_str() + i);
        // A non-positive length is treated as one byte, and a length running past the end is
        // clipped so the copy stays inside text.
        std::size_t step = len <= 0 ? 1 : static_cast<std::size_t>(len);
        if (step > n - i) step = n - i;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Only a lone byte can be special: space, 10, 12, 13 and 14..24. Byte 11 and other control
        // bytes go into the run and are left for xmlSafe to replace.
        if (step != 1 || !(c == ' ' || c == 10 || c == 12 || c == 13 || (c >= 14 && c <= 24))) {
            run.append(text, i, step);
            i += step;
            continue;
        }
        takeRun();
        switch (c) {
            case ' ':
                pending.appendAscii("&nbsp;");
                break;
            case 13:
                // Consumes the LF of a CR LF pair so the pair produces one `br`. For example,
                // "a\r\nb" gives a, br, b.
                if (i + 1 < n && text[i + 1] == 10) ++i;  // CR LF is one line end
                flush(pending);
                appendElement(paragraph_, u"br");
                break;
            case 10:
                flush(pending);
                appendElement(paragraph_, u"br");
                break;
            case 12:
                flush(pending);
                appendElement(paragraph_, u"br")->setAttribute(u"page-break-before", u"always");
                break;
            case 14:
                pending.append(u'-');
                break;
            case 15:
                pending.append(u'|');
                break;
            default:  // 16..24
                pending.append(u'+');
                break;
        }
        ++i;
    }
    // Sends out the text that follows the last special.
    takeRun();
    flush(pending);
}

}  // namespace vx
