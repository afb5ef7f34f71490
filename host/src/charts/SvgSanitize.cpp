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
#include <mutex>
#include <set>
#include <string>

#include "ChartEngine.h"
#include "ChartString.h"

namespace kovacharts {
namespace {
using namespace xercesc;

std::string utf8(const XMLCh* s) {
    return s ? ChartString(s).toUTF8() : std::string();
}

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
    return name == "a" || name == "switch";
}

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

// A value may point only inside the document: "url(#...)" and nothing else
// that loads or runs.
bool safeValue(const std::string& value) {
    const std::string v = lower(value);
    for (std::size_t p = v.find("url("); p != std::string::npos; p = v.find("url(", p + 1)) {
        std::size_t q = p + 4;
        while (q < v.size() && (v[q] == ' ' || v[q] == '\'' || v[q] == '"')) ++q;
        if (q >= v.size() || v[q] != '#') return false;
    }
    return v.find("javascript:") == std::string::npos && v.find("expression(") == std::string::npos &&
           v.find("@import") == std::string::npos;
}

bool allowedAttribute(const std::string& name, const std::string& value) {
    const std::string n = lower(name);
    if (n.compare(0, 2, "on") == 0) return false;  // event handlers
    if (n == "href" || n == "xlink:href" || n == "src") return !value.empty() && value[0] == '#';
    if (n.compare(0, 5, "xmlns") == 0)
        return value == "http://www.w3.org/2000/svg" || value == "http://www.w3.org/1999/xlink";
    if (n.find(':') != std::string::npos && n.compare(0, 6, "xlink:") != 0 && n.compare(0, 4, "xml:") != 0)
        return false;
    return safeValue(value);
}

std::string scaled(const std::string& v, double scale) {
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (end == v.c_str()) return v;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g%s", d * scale, end);
    return buf;
}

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
            if (root && scale != 1.0 && (an == "width" || an == "height")) av = scaled(av, scale);
            out += " " + an + "=\"";
            escapeInto(av, true, out);
            out += "\"";
        }
        out += ">";
    }
    for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling()) write(c, false, scale, out);
    if (keep) out += "</" + name + ">";
}

class NoDtd : public XercesDOMParser {
  public:
    NoDtd() { getScanner()->setDisallowDTD(true); }
};

}  // namespace

std::string sanitizeSvg(const std::string& svg, double scale, std::string& why) {
    static std::once_flag once;
    std::call_once(once, [] { XMLPlatformUtils::Initialize(); });
    NoDtd parser;
    parser.setDoNamespaces(false);
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    parser.setCreateEntityReferenceNodes(false);
    parser.setValidationScheme(XercesDOMParser::Val_Never);
    try {
        MemBufInputSource src(reinterpret_cast<const XMLByte*>(svg.data()), svg.size(), "chart");
        parser.parse(src);
    } catch (...) {
        why = "it does not parse";
        return "";
    }
    const DOMDocument* doc = parser.getDocument();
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
