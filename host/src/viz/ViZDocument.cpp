// The visualization description: element tree and its XML text.
#include "ViZDocument.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwchar>

namespace ViZUni {
// Fixed UTF-16 names with static storage, so pointers to them stay valid for the whole run.
const char16_t* const _graph = u"graph";
const char16_t* const _coordinates = u"coordinates";
const char16_t* const _interval = u"interval";
const char16_t* const _style = u"Style";
const char16_t* const _labeling = u"labeling";
const char16_t* const _faceting = u"faceting";
const char16_t* const _facetLevel = u"facetLevel";
const char16_t* const _axis = u"axis";
const char16_t* const _majorTicks = u"majorTicks";
const char16_t* const _label = u"label";
const char16_t* const _labelFrame = u"labelFrame";
const char16_t* const _text = u"text";
const char16_t* const _from = u"from";
const char16_t* const _true = u"true";
const char16_t* const _false = u"false";
}  // namespace ViZUni

const char16_t* const ViZStyle::_transparent = u"transparent";
const char16_t* const ViZSetCellProperties::_UTF_setCellProperties = u"setCellProperties";

namespace {
const std::u16string kEmpty;

// XML text of a UTF-16 value: the five special characters escaped, line
// breaks and tabs as character references so attribute values keep them.
void appendEscaped(std::string& out, const ChartString& value) {
    std::string u8 = value.toUTF8();
    for (char c : u8) {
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
                out += "&apos;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                // Other control characters are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20)
                    out += "&#xFFFD;";  // shown as the replacement character
                else
                    out += c;
        }
    }
}
}  // namespace

ViZElement::~ViZElement() = default;

// An element without an id gives an empty string.
ChartString ViZElement::getId() const {
    const ChartString* id = get("id");
    return id ? *id : ChartString();
}

// Names stay unique because set and setRef replace an existing attribute, so the first match is
// the only one.
ViZElement::Attr* ViZElement::find(const std::string& name) {
    for (Attr& a : attrs_)
        if (a.name == name) return &a;
    return nullptr;
}

// Setting a plain value on a reference attribute turns it back into a plain value.
void ViZElement::set(const std::string& name, const ChartString& value) {
    if (Attr* a = find(name)) {
        a->value = value;
        a->ref = nullptr;
        return;
    }
    attrs_.push_back(Attr{name, value, nullptr});
}

void ViZElement::setInt(const std::string& name, long long value) {
    ChartString s;
    s.appendInt(value);
    set(name, s);
}

void ViZElement::setDouble(const std::string& name, double value) {
    char buf[64];
    // to_chars gives the shortest text that reads back to the same double, independent of locale;
    // for example, 0.1 becomes 0.1. 64 bytes hold any such form.
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    set(name, ChartString::ascii(std::string(buf, r.ptr).c_str()));
}

// Keeps only the pointer. The target must outlive this element, and its id is read each time the
// attribute is read or written.
void ViZElement::setRef(const std::string& name, const ViZElement* target) {
    if (Attr* a = find(name)) {
        a->value.clear();
        a->ref = target;
        return;
    }
    attrs_.push_back(Attr{name, ChartString(), target});
}

bool ViZElement::remove(const std::string& name) {
    for (auto it = attrs_.begin(); it != attrs_.end(); ++it)
        if (it->name == name) {
            attrs_.erase(it);
            return true;
        }
    return false;
}

// A reference whose target has no id gives null, just as a missing attribute does.
const ChartString* ViZElement::get(const std::string& name) const {
    for (const Attr& a : attrs_)
        if (a.name == name) {
            if (a.ref) {
                // A reference reads as the target's id.
                return a.ref->get("id");
            }
            return &a.value;
        }
    return nullptr;
}

// Null for a plain-valued attribute as well as a missing one.
const ViZElement* ViZElement::getRef(const std::string& name) const {
    for (const Attr& a : attrs_)
        if (a.name == name) return a.ref;
    return nullptr;
}

std::vector<std::string> ViZElement::attributeNames() const {
    std::vector<std::string> r;
    for (const Attr& a : attrs_) r.push_back(a.name);
    return r;
}

// Compares addresses and searches direct children only; deeper descendants are not found.
bool ViZElement::removeChild(const ViZElement* child) {
    for (auto it = children_.begin(); it != children_.end(); ++it)
        if (it->get() == child) {
            children_.erase(it);
            return true;
        }
    return false;
}

// Depth-first, this element before its children. Elements whose id is a reference are skipped, so
// a reference never matches in place of its target.
const ViZElement* ViZElement::findById(const ChartString& id) const {
    const ChartString* mine = get("id");
    if (mine && *mine == id && !getRef("id")) return this;
    for (const auto& c : children_)
        if (const ViZElement* e = c->findById(id)) return e;
    return nullptr;
}

// Indents two spaces per depth and writes attributes in the order they were first set. An element
// with neither content nor children closes itself.
void ViZElement::write(std::string& out, int depth) const {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += '<';
    out += tag_;
    for (const Attr& a : attrs_) {
        out += ' ';
        out += a.name;
        out += "=\"";
        // A reference to a target without an id writes an empty value.
        if (a.ref) {
            const ChartString* id = a.ref->get("id");
            if (id) appendEscaped(out, *id);
        } else {
            appendEscaped(out, a.value);
        }
        out += '"';
    }
    if (children_.empty() && content_.empty()) {
        out += "/>\n";
        return;
    }
    out += '>';
    // Text content comes before any child elements, and both may be present.
    if (!content_.empty()) appendEscaped(out, content_);
    if (!children_.empty()) {
        out += '\n';
        for (const auto& c : children_) c->write(out, depth + 1);
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
    out += "</";
    out += tag_;
    out += ">\n";
}

// ---- typed helpers

void ViZStyle::setWidth(const ChartString& width, const ChartString& min, const ChartString& max) {
    set("width", width);
    set("minWidth", min);
    set("maxWidth", max);
}

// Each call adds a new location, even when one for the same part exists.
ViZLocation& ViZPlaced::addLocation(int part, int method) {
    ViZLocation& l = add<ViZLocation>();
    l.setPart(part);
    l.setMethod(method);
    return l;
}

// The first location with the part wins, so removeLocation takes out only that one.
ViZLocation* ViZPlaced::getLocation(int part) const {
    for (ViZLocation* l : getLocations())
        if (l->getPart() == part) return l;
    return nullptr;
}

bool ViZPlaced::removeLocation(int part) {
    ViZLocation* l = getLocation(part);
    return l && removeChild(l);
}

ViZRelabel& ViZFormat::addRelabel(const ChartString& from, const ChartString& to) {
    ViZRelabel& r = add<ViZRelabel>();
    r.set("from", from);
    r.set("to", to);
    return r;
}

ViZDescription& ViZDescriptionGroup::addDescription(int name) {
    ViZDescription& d = add<ViZDescription>();
    d.setInt("name", name);
    return d;
}

ViZText& ViZDescriptionGroup::addText(const ChartString& t) {
    ViZText& x = add<ViZText>();
    x.setText(t);
    return x;
}

ViZText& ViZLabel::addText(const ChartString& t) {
    ViZText& x = addText();
    x.setText(t);
    return x;
}

ViZLabelFrame& ViZContainer::addLabelFrame(const ChartString& id) {
    ViZLabelFrame& f = add<ViZLabelFrame>();
    f.setId(id);
    return f;
}

ViZFacetLevel& ViZFacetLayout::addFacetLevel(const ChartString& id, unsigned level) {
    ViZFacetLevel& f = add<ViZFacetLevel>();
    f.setId(id);
    f.setInt("level", level);
    return f;
}

// The variable is referenced, not copied. Its id is read when the document is written, so it must
// still exist then.
ViZVariableReference& ViZNest::addVariableReference(const CTVariableType& v) {
    ViZVariableReference& r = add<ViZVariableReference>();
    r.setRef("variable", &v);
    return r;
}

ViZCoordinates& ViZGraph::addCoordinates(const ChartString& id) {
    ViZCoordinates& c = add<ViZCoordinates>();
    c.setId(id);
    return c;
}

ViZInterval& ViZGraph::addInterval(const ChartString& id) {
    ViZInterval& i = add<ViZInterval>();
    i.setId(id);
    return i;
}

// Each wchar_t is taken as one code point and encoded to UTF-8 by hand. For example, U+00E9
// becomes 0xC3 0xA9.
void ViZVisualization::setLang(const wchar_t* l) {
    // wchar_t is UTF-32 here; the description keeps UTF-16.
    ChartString s;
    if (l) {
        std::string u8;
        for (; *l; ++l) {
            char32_t cp = static_cast<char32_t>(*l);
            // Surrogates and values beyond U+10FFFF are not code points, so they become U+FFFD.
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
            if (cp < 0x80) {
                u8 += static_cast<char>(cp);
            } else if (cp < 0x800) {
                u8 += static_cast<char>(0xC0 | (cp >> 6));
                u8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                u8 += static_cast<char>(0xE0 | (cp >> 12));
                u8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                u8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                u8 += static_cast<char>(0xF0 | (cp >> 18));
                u8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                u8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                u8 += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        s.assignUTF8(u8);
    }
    setLang(s);
}

// Returns the existing extension if there is one, so this path adds at most one.
ViZExtension& ViZVisualization::addExtension() {
    if (ViZExtension* e = getExtension()) return *e;
    return add<ViZExtension>();
}

ViZGraph& ViZVisualization::addGraph(const ChartString& id) {
    ViZGraph& g = add<ViZGraph>();
    g.setId(id);
    return g;
}

ViZLabelFrame& ViZVisualization::addLabelFrame(const ChartString& id) {
    ViZLabelFrame& f = add<ViZLabelFrame>();
    f.setId(id);
    return f;
}

ViZContainer& ViZVisualization::addContainer(const ChartString& id) {
    ViZContainer& c = add<ViZContainer>();
    c.setId(id);
    return c;
}

ViZUserSource& ViZVisualization::addUserSource(const ChartString& name) {
    ViZUserSource& u = add<ViZUserSource>();
    u.setId(name);
    return u;
}

ViZSourceVariable& ViZVisualization::addSourceVariable(const ChartString& name) {
    ViZSourceVariable& v = add<ViZSourceVariable>();
    v.setId(name);
    return v;
}

ViZDerivedVariable& ViZVisualization::addDerivedVariable(const ChartString& name) {
    ViZDerivedVariable& v = add<ViZDerivedVariable>();
    v.setId(name);
    return v;
}

ViZDocument::ViZDocument() : visualization_(new ViZVisualization) {}
ViZDocument::~ViZDocument() = default;

// The XML declaration, then the whole tree from depth 0.
std::string ViZDocument::AsUTF8() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    visualization_->write(out, 0);
    return out;
}
