// The drawing's SVG rebuilt from known elements and attributes only, so that
// what reaches a page, a PDF or an image holds no script and refers to
// nothing outside itself, whatever a template managed to put into it.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ChartEngine.h"
#include "ChartString.h"
#include "CssFilter.h"

namespace kovacharts {
namespace {
using namespace xercesc;

// A null pointer gives an empty string.
std::string utf8(const XMLCh* s) {
    return s ? ChartString(s).toUTF8() : std::string();
}

// Tag names are matched exactly as written; any element not listed, such as script, image, use,
// foreignObject or style, is dropped with its whole subtree unless it is unwrapped.
const std::set<std::string>& allowedElements() {
    static const std::set<std::string> k = {
        "svg",     "g",        "path",     "rect",           "circle",         "ellipse",
        "line",    "polyline", "polygon",  "text",           "tspan",          "title",
        "desc",    "defs",     "clipPath", "linearGradient", "radialGradient", "stop",
        "pattern", "mask"};
    return k;
}

// Links are unwrapped: their content stays, the link goes.
bool unwrapped(const std::string& name) {
    // Neither a nor switch is written, but each child is, under the same rules.
    return name == "a" || name == "switch";
}

// Escapes &, < and > everywhere and the double quote only in attribute values, which write always
// places inside double quotes; single quotes are left as they are.
void escapeInto(const std::string& s, bool attribute, std::string& out) {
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
                if (attribute) {
                    out += "&quot;";
                    break;
                }
                out += c;
                break;
            default:
                out += c;
        }
    }
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// What an attribute may hold. Attributes of no kind are left out.
enum class Kind {
    Numbers,    // lengths and lists of them: x, width, viewBox, stroke-dasharray ...
    Path,       // path data
    Transform,  // matrix(), translate(), scale(), rotate(), skewX(), skewY() of numbers
    Css,        // a CSS property value (colours, keywords, names, url(#id))
    Style,      // CSS declarations of presentation properties
    Name,       // ids, classes, roles: letters, digits and a few marks
    Text,       // read by people only (aria-label ...)
    Local,      // a reference inside the document: "#id"
    Namespace,  // xmlns: the SVG and XLink namespaces only
};

// Built once by an immediately called lambda; names are matched exactly, so case matters and no
// on* handler is in the map.
const std::map<std::string, Kind>& attributeKinds() {
    static const std::map<std::string, Kind> k = [] {
        std::map<std::string, Kind> m;
        for (const char* n : {"x", "y", "x1", "y1", "x2", "y2", "cx", "cy", "fx", "fy", "fr", "r", "rx", "ry",
                              "width", "height", "dx", "dy", "offset", "opacity", "fill-opacity",
                              "stroke-opacity", "stop-opacity", "stroke-width", "stroke-miterlimit",
                              "stroke-dashoffset", "stroke-dasharray", "font-size", "viewBox", "points",
                              "letter-spacing", "word-spacing", "textLength", "rotate", "version", "pathLength"})
            m[n] = Kind::Numbers;
        m["d"] = Kind::Path;
        for (const char* n : {"transform", "gradientTransform", "patternTransform"}) m[n] = Kind::Transform;
        for (const char* n :
             {"fill", "stroke", "stop-color", "color", "clip-path", "mask", "font-family", "font-style",
              "font-variant", "font-weight", "font-stretch", "text-anchor", "text-decoration", "dominant-baseline",
              "alignment-baseline", "baseline-shift", "stroke-linecap", "stroke-linejoin", "fill-rule", "clip-rule",
              "pointer-events", "display", "visibility", "shape-rendering", "text-rendering", "image-rendering",
              "paint-order", "mix-blend-mode", "isolation", "vector-effect", "white-space"})
            m[n] = Kind::Css;
        m["style"] = Kind::Style;
        for (const char* n : {"id", "class", "role", "gradientUnits", "patternUnits", "patternContentUnits",
                              "clipPathUnits", "maskUnits", "maskContentUnits", "spreadMethod", "lengthAdjust",
                              "preserveAspectRatio", "xml:space", "aria-hidden", "focusable"})
            m[n] = Kind::Name;
        for (const char* n : {"aria-label", "aria-roledescription", "aria-description", "xml:lang", "lang"})
            m[n] = Kind::Text;
        for (const char* n : {"href", "xlink:href"}) m[n] = Kind::Local;
        for (const char* n : {"xmlns", "xmlns:xlink"}) m[n] = Kind::Namespace;
        return m;
    }();
    return k;
}

// True when each byte is a digit, a letter when letters is set, or one of extra; an empty value
// passes.
bool onlyOf(const std::string& v, const char* extra, bool letters) {
    for (unsigned char c : v)
        if (!(std::isdigit(c) || (letters && std::isalpha(c)) || std::strchr(extra, c))) return false;
    return true;
}

// Each step is a name, its '(' and the first ')' after it; names are lowered, so skewX and skewx
// both pass. E.g. "translate(10,5) rotate(45)" passes and "url(#a)" fails on its name.
bool transformList(const std::string& v) {
    static const std::set<std::string> names = {"matrix", "translate", "scale", "rotate", "skewx", "skewy"};
    for (std::size_t i = 0; i < v.size();) {
        if (std::isspace(static_cast<unsigned char>(v[i])) || v[i] == ',') {
            ++i;
            continue;
        }
        // Both searches start at i, so a ')' before the next '(' fails the check.
        const std::size_t open = v.find('(', i), close = v.find(')', i);
        if (open == std::string::npos || close == std::string::npos || close < open) return false;
        // Spaces between the name and '(' are trimmed here; those before the name were skipped by
        // the loop.
        std::string name = lower(v.substr(i, open - i));
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
        if (!names.count(name) || !onlyOf(v.substr(open + 1, close - open - 1), " ,.+-eE%degrad\t\n", false))
            return false;
        i = close + 1;
    }
    return true;
}

// The attribute's value as it may be written, or false when the attribute is left out.
bool allowedAttribute(const std::string& name, std::string& value) {
    auto it = attributeKinds().find(name);
    if (it == attributeKinds().end()) return false;  // event handlers and everything else unknown
    std::string why;
    switch (it->second) {
        case Kind::Numbers:
            // Letters are allowed so units and keywords pass, e.g. "0 0 100 50" or "12px".
            return onlyOf(value, " ,.+-eE%\t\n\r", true) && value.find("(") == std::string::npos;
        case Kind::Path:
            // Digits, separators, the path command letters and e or E for exponents; no other
            // letter passes.
            return onlyOf(value, " ,.+-\t\n\rMmLlHhVvCcSsQqTtAaZzEe", false);
        case Kind::Transform:
            return transformList(value);
        // Css and Style replace value with its filtered form; an empty result drops the attribute
        // and the reason in why is discarded.
        case Kind::Css:
            value = cssValue(value, why);
            return !value.empty();
        case Kind::Style:
            value = cssDeclarations(value);
            return !value.empty();
        case Kind::Name:
            return onlyOf(value, " -_.:", true);
        // Any content is kept; escapeInto encodes its markup characters when it is written.
        case Kind::Text:
            return true;
        case Kind::Local:
            // Only '#' followed by name characters, so "#g1" passes and "a.svg#g1" does not.
            return value.size() > 1 && value[0] == '#' && onlyOf(value.substr(1), "-_.:", true);
        case Kind::Namespace:
            return value == "http://www.w3.org/2000/svg" || value == "http://www.w3.org/1999/xlink";
    }
    return false;
}

std::string scaled(const std::string& v, double scale) {
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (end == v.c_str()) return v;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g%s", d * scale, end);
    return buf;
}

// Writes n and its subtree into out depth first. Text is escaped; comments, processing
// instructions and other node types are dropped. Only the top call has root set, and there only an
// svg element is kept.
void write(const DOMNode* n, bool root, double scale, std::string& out) {
    if (n->getNodeType() == DOMNode::TEXT_NODE || n->getNodeType() == DOMNode::CDATA_SECTION_NODE) {
        escapeInto(utf8(n->getNodeValue()), false, out);
        return;
    }
    if (n->getNodeType() != DOMNode::ELEMENT_NODE) return;
    const DOMElement* e = static_cast<const DOMElement*>(n);
    const std::string name = utf8(e->getTagName());
    const bool keep = allowedElements().count(name) > 0 && (!root || name == "svg");
    if (!keep && !unwrapped(name)) return;
    if (keep) {
        out += "<" + name;
        const DOMNamedNodeMap* attrs = e->getAttributes();
        for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
            const DOMNode* a = attrs->item(i);
            const std::string an = utf8(a->getNodeName());
            std::string av = utf8(a->getNodeValue());
            if (!allowedAttribute(an, av)) continue;
            // Only the root's width and height are scaled, after they passed the Numbers check.
            if (root && scale != 1.0 && (an == "width" || an == "height")) av = scaled(av, scale);
            out += " " + an + "=\"";
            escapeInto(av, true, out);
            out += "\"";
        }
        out += ">";
    }
    // Unwrapped elements reach this loop too, so their children are written in their place.
    for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling()) write(c, false, scale, out);
    if (keep) out += "</" + name + ">";
}

// The scanner refuses any DOCTYPE, so the input cannot declare entities; it is reached through the
// parser's protected getScanner.
class NoDtd : public XercesDOMParser {
  public:
    NoDtd() { getScanner()->setDisallowDTD(true); }
};

}  // namespace

// Returns the rebuilt SVG, or an empty string with why set when the input does not parse, has
// errors or has a root other than svg; scale multiplies the root's width and height.
std::string sanitizeSvg(const std::string& svg, double scale, std::string& why) {
    static std::once_flag once;
    // Xerces must be initialised before any parser is made; call_once does this on first use, from
    // any thread.
    std::call_once(once, [] { XMLPlatformUtils::Initialize(); });
    NoDtd parser;
    // With namespaces off, names like xlink:href and xmlns:xlink come through as plain qualified
    // strings and match the table literally.
    parser.setDoNamespaces(false);
    parser.setLoadExternalDTD(false);
    // With no external DTD, no default entity resolution and no validation, only the given bytes
    // are read.
    parser.setDisableDefaultEntityResolution(true);
    parser.setCreateEntityReferenceNodes(false);
    parser.setValidationScheme(XercesDOMParser::Val_Never);
    try {
        // The bytes are parsed from svg's own buffer; "chart" only names the source.
        MemBufInputSource src(reinterpret_cast<const XMLByte*>(svg.data()), svg.size(), "chart");
        parser.parse(src);
    } catch (...) {
        why = "it does not parse";
        return "";
    }
    const DOMDocument* doc = parser.getDocument();
    // Errors the parser reported without throwing refuse the input as well.
    if (parser.getErrorCount() != 0 || !doc || !doc->getDocumentElement()) {
        why = "it is not well-formed XML";
        return "";
    }
    if (utf8(doc->getDocumentElement()->getTagName()) != "svg") {
        why = "its root is not an svg element";
        return "";
    }
    std::string out;
    out.reserve(svg.size());
    write(doc->getDocumentElement(), true, scale, out);
    return out;
}

}  // namespace kovacharts
