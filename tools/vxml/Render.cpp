#include "ChartString.h"
#include "Render.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "TableDecodeHook.h"
#include "XmlDataHandler.h"

namespace vxml {

std::string htmlEscape(const std::string& s) {
    return kovatext::htmlEscape(s);
}

namespace {
using namespace xercesc;

std::string utf8(const XMLCh* s) {
    if (!s) return {};
    std::string out;
    for (std::size_t i = 0; s[i]; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string localName(const DOMNode* n) {
    const XMLCh* l = n->getLocalName();
    return utf8(l ? l : n->getNodeName());
}

std::string attr(const DOMElement* e, const char* name) {
    XMLCh* x = XMLString::transcode(name);
    std::string v = utf8(e->getAttribute(x));
    XMLString::release(&x);
    return v;
}

std::vector<const DOMElement*> childElements(const DOMNode* n) {
    std::vector<const DOMElement*> out;
    for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == DOMNode::ELEMENT_NODE) out.push_back(static_cast<const DOMElement*>(c));
    return out;
}

const DOMElement* firstChild(const DOMNode* n, const std::string& name) {
    for (const DOMElement* e : childElements(n))
        if (localName(e) == name) return e;
    return nullptr;
}

std::string textOf(const DOMNode* n) {
    return n ? utf8(n->getTextContent()) : std::string();
}

// A parsed XML document; null document when the text is not well-formed.
struct Parsed {
    std::unique_ptr<XercesDOMParser> parser;
    const DOMDocument* doc = nullptr;
};

Parsed parseXml(const std::string& text) {
    static bool initialized = [] {
        XMLPlatformUtils::Initialize();
        return true;
    }();
    (void)initialized;
    Parsed p;
    p.parser = std::make_unique<XercesDOMParser>();
    p.parser->setDoNamespaces(true);
    p.parser->setLoadExternalDTD(false);
    p.parser->setDisableDefaultEntityResolution(true);
    p.parser->setCreateEntityReferenceNodes(false);
    try {
        MemBufInputSource src(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "render");
        p.parser->parse(src);
        if (p.parser->getErrorCount() == 0) p.doc = p.parser->getDocument();
    } catch (...) {
        p.doc = nullptr;
    }
    return p;
}

// Text blocks carry their spaces as the entity text "&nbsp;"; show them as spaces.
std::string decodeEntities(const std::string& s) {
    static const std::pair<const char*, const char*> kEntities[] = {{"&nbsp;", "\xC2\xA0"}, {"&lt;", "<"},
                                                                    {"&gt;", ">"},          {"&quot;", "\""},
                                                                    {"&#39;", "'"},         {"&amp;", "&"}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool hit = false;
        if (s[i] == '&') {
            for (const auto& e : kEntities) {
                std::size_t n = std::char_traits<char>::length(e.first);
                if (s.compare(i, n, e.first) == 0) {
                    out += e.second;
                    i += n;
                    hit = true;
                    break;
                }
            }
        }
        if (!hit) out += s[i++];
    }
    return out;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += kBase64[(v >> k) & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Ids in documents are signed decimal texts; payload ids are their 64-bit patterns.
bool parseId(const std::string& s, uint64_t& id) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    if (s[0] == '-') {
        long long v = std::strtoll(s.c_str(), &end, 10);
        if (errno || *end) return false;
        id = static_cast<uint64_t>(v);
    } else {
        unsigned long long v = std::strtoull(s.c_str(), &end, 10);
        if (errno || *end) return false;
        id = v;
    }
    return true;
}

// --- table grid -------------------------------------------------------------

struct Dim {
    std::string label;
    std::vector<std::string> cats;
    std::vector<std::string> groups;  // outermost group label per category ("" when none)
};

struct Grid {
    std::string title, caption, corner;
    std::vector<Dim> dims;
    std::vector<int> rowDims, colDims, layerDims;
    std::vector<int> layerSel;  // per dimension: the layer category shown first, -1 when not a layer
    std::map<std::vector<int>, std::string> cells;
    std::map<std::vector<int>, std::string> refs;
    std::vector<std::string> footnotes;
};

std::vector<std::string> splitCsvLine(const std::string& s) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < s.size() && s[i + 1] == '"')
                    out.back() += '"', ++i;
                else
                    quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// The data stream as named columns, through the XML form the host gives it.
bool readDataColumns(const std::string& stream, std::vector<std::string>& names,
                     std::vector<std::vector<std::string>>& rows) {
    std::string xml;
    XmlDataHandler h(stream.data(), stream.size());
    if (!h.GetXmlData(xml, true)) return false;
    Parsed p = parseXml(xml);
    if (!p.doc) return false;
    const DOMElement* root = p.doc->getDocumentElement();
    const DOMElement* n = firstChild(root, "names");
    if (!n) return false;
    names = splitCsvLine(textOf(n));
    for (const DOMElement* r : childElements(root))
        if (localName(r) == "row") rows.push_back(splitCsvLine(textOf(r)));
    return true;
}

int dimIndexOf(const std::string& var, const char* suffix) {
    // "dimension<N><suffix>"
    const std::string pre = "dimension";
    if (var.compare(0, pre.size(), pre) != 0) return -1;
    std::size_t i = pre.size(), j = i;
    while (j < var.size() && var[j] >= '0' && var[j] <= '9') ++j;
    if (j == i || j - i > 6 || var.substr(j) != suffix) return -1;
    return std::atoi(var.substr(i, j - i).c_str());
}

bool gridFromDescription(const std::string& description, const std::string& data, Grid& g, std::string& why) {
    Parsed p = parseXml(description);
    if (!p.doc) return why = "the table description is not well-formed", false;
    const DOMElement* viz = p.doc->getDocumentElement();
    std::vector<std::vector<int>> nests;
    std::map<int, int> layerValue;  // dimension -> category value shown
    std::map<int, std::string> dimLabels;
    std::vector<const DOMElement*> stack = {viz};
    while (!stack.empty()) {
        const DOMElement* e = stack.back();
        stack.pop_back();
        std::string name = localName(e);
        if (name == "nest") {
            std::vector<int> dims;
            for (const DOMElement* v : childElements(e)) {
                int d = dimIndexOf(attr(v, "variable"), "categories");
                if (d >= 0) dims.push_back(d);
            }
            nests.push_back(dims);
            continue;
        }
        if (name == "layer") {
            int d = dimIndexOf(attr(e, "variable"), "categories");
            if (d >= 0) layerValue[d] = std::atoi(attr(e, "value").c_str());
        } else if (name == "sourceVariable") {
            int d = dimIndexOf(attr(e, "id"), "categories");
            if (d >= 0) dimLabels[d] = attr(e, "label");
        } else if (name == "labelFrame") {
            std::string id = attr(e, "id");
            std::string text;
            for (const DOMElement* l : childElements(e))
                if (localName(l) == "label") text += textOf(firstChild(l, "text"));
            if (id == "title")
                g.title = text;
            else if (id == "caption")
                g.caption = text;
            else if (id == "corner")
                g.corner = text;
            else if (id.find("ootnote") != std::string::npos && !text.empty())
                g.footnotes.push_back(text);
        }
        auto kids = childElements(e);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
    if (!readDataColumns(data, names, rows)) return why = "the table data stream is not readable", false;
    std::map<std::string, std::size_t> col;
    for (std::size_t i = 0; i < names.size(); ++i) col[names[i]] = i;
    auto value = [&](const std::vector<std::string>& row, const std::string& name) -> const std::string* {
        auto it = col.find(name);
        return it != col.end() && it->second < row.size() ? &row[it->second] : nullptr;
    };
    int ndims = 0;
    for (const auto& n : names) ndims = std::max(ndims, dimIndexOf(n, "categories") + 1);
    if (ndims == 0 || ndims > 64) return why = "the table data has no dimensions", false;
    // Category values per dimension, in value order, with their labels.
    std::vector<std::map<long, std::pair<std::string, std::string>>> cats(ndims);
    for (const auto& row : rows) {
        for (int d = 0; d < ndims; ++d) {
            std::string ds = "dimension" + std::to_string(d);
            const std::string* v = value(row, ds + "categories");
            if (!v) continue;
            const std::string* l = value(row, ds + "labels");
            const std::string* gl = value(row, ds + "group0Label");
            cats[d].emplace(std::atol(v->c_str()), std::make_pair(l ? *l : *v, gl ? *gl : std::string()));
        }
    }
    g.dims.resize(ndims);
    std::vector<std::map<long, int>> pos(ndims);
    for (int d = 0; d < ndims; ++d) {
        g.dims[d].label = dimLabels[d];
        for (const auto& c : cats[d]) {
            pos[d][c.first] = static_cast<int>(g.dims[d].cats.size());
            g.dims[d].cats.push_back(c.second.first);
            g.dims[d].groups.push_back(c.second.second);
        }
    }
    // The first nest lays out the columns, the second the rows; dimensions in neither are layers.
    std::vector<bool> placed(ndims, false);
    for (std::size_t i = 0; i < nests.size() && i < 2; ++i)
        for (int d : nests[i])
            if (d < ndims && !placed[d]) {
                (i == 0 ? g.colDims : g.rowDims).push_back(d);
                placed[d] = true;
            }
    g.layerSel.assign(ndims, -1);
    for (int d = 0; d < ndims; ++d) {
        if (placed[d]) continue;
        g.layerDims.push_back(d);
        auto it = layerValue.find(d);
        auto p2 = it == layerValue.end() ? pos[d].end() : pos[d].find(it->second);
        g.layerSel[d] = p2 == pos[d].end() ? 0 : p2->second;
    }
    for (const auto& row : rows) {
        std::vector<int> key(ndims, 0);
        bool ok = true;
        for (int d = 0; d < ndims && ok; ++d) {
            const std::string* v = value(row, "dimension" + std::to_string(d) + "categories");
            if (!v)
                ok = false;
            else
                key[d] = pos[d][std::atol(v->c_str())];
        }
        if (!ok) continue;
        const std::string* cell = value(row, "cell");
        g.cells[key] = cell ? *cell : std::string();
        std::string ref;
        for (const char* r : {"footnotes", "markers"}) {
            const std::string* f = value(row, r);
            if (f && !f->empty() && *f != "0") ref += (ref.empty() ? "" : ",") + *f;
        }
        if (!ref.empty()) g.refs[key] = ref;
    }
    return true;
}

std::string jsonText(const nlohmann::json& j) {
    if (j.is_string()) return j.get<std::string>();
    if (j.is_number_integer()) return std::to_string(j.get<long long>());
    if (j.is_number()) {
        std::string s = j.dump();
        if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
        return s;
    }
    if (j.is_object()) {
        for (const char* k : {"text", "label", "value"})
            if (j.contains(k)) return jsonText(j[k]);
    }
    return j.is_null() ? std::string() : j.dump();
}

// A fast table arrives as a table stream; its JSON form carries the layout directly.
bool gridFromTableJson(const nlohmann::json& t, Grid& g, std::string& why) {
    try {
        g.title = jsonText(t.value("title", nlohmann::json()));
        g.caption = jsonText(t.value("caption", nlohmann::json()));
        g.corner = jsonText(t.value("cornerText", nlohmann::json()));
        for (const auto& d : t.at("dimensions")) {
            Dim dim;
            dim.label = jsonText(d.value("label", nlohmann::json()));
            for (const auto& c : d.at("categories")) {
                dim.cats.push_back(jsonText(c.value("label", nlohmann::json())));
                dim.groups.emplace_back();
            }
            g.dims.push_back(dim);
        }
        int n = static_cast<int>(g.dims.size());
        for (const auto& r : t.at("rows")) g.rowDims.push_back(r.get<int>());
        for (const auto& c : t.at("columns")) g.colDims.push_back(c.get<int>());
        for (const auto& l : t.at("layers")) g.layerDims.push_back(l.get<int>());
        g.layerSel.assign(n, -1);
        for (int d : g.layerDims)
            if (d >= 0 && d < n) g.layerSel[d] = 0;
        for (int d : g.rowDims)
            if (d < 0 || d >= n) return why = "a row dimension is out of range", false;
        for (int d : g.colDims)
            if (d < 0 || d >= n) return why = "a column dimension is out of range", false;
        for (const auto& c : t.at("cells")) {
            std::vector<int> key = c.at("at").get<std::vector<int>>();
            if (static_cast<int>(key.size()) != n) continue;
            g.cells[key] = jsonText(c.at("cell"));
        }
        if (t.contains("footnotes"))
            for (const auto& f : t["footnotes"]) g.footnotes.push_back(jsonText(f));
    } catch (const std::exception& e) {
        return why = std::string("the fast table is not readable: ") + e.what(), false;
    }
    return true;
}

// --- page -------------------------------------------------------------------

class Renderer {
  public:
    Renderer(const Recording& rec, const RenderOptions& opt) : rec_(rec), opt_(opt) {
        for (const Payload& p : rec.payloads) {
            if (p.type == 69)
                data_[p.id1] = &p;
            else if (p.type == 70)
                items_[p.id1] = &p;
            else if (p.type == 75 || p.type == 76)
                byId2_[p.id2] = &p;
        }
        for (const FastTableStream& t : rec.tables) fast_[t.tableId] = &t;
    }

    std::string run() {
        for (const Payload& p : rec_.payloads) {
            if (p.type != 68 || p.kind != 0) continue;
            Parsed x = parseXml(p.data);
            if (!x.doc) {
                body_ +=
                    "<p class=\"bad\">A document in the recording is not well-formed XML and is left "
                    "out.</p>\n";
                continue;
            }
            for (const DOMElement* e : childElements(x.doc->getDocumentElement())) node(e, 0);
        }
        std::string out =
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
            "style-src 'unsafe-inline'\">\n<title>" +
            htmlEscape(opt_.pageTitle) + "</title>\n<style>\n" + css() + "</style></head>\n<body>\n";
        out += "<nav aria-label=\"Outline\"><ul>\n" + nav_ + "</ul></nav>\n<main>\n" + body_ +
               "</main>\n</body></html>\n";
        return out;
    }

  private:
    static std::string css() {
        return "body{font-family:sans-serif;margin:0;display:flex}\n"
               "nav{width:16em;padding:.5em;border-right:1px solid #ccc;font-size:90%}\n"
               "nav ul{list-style:none;padding-left:1em;margin:0}\n"
               "main{padding:1em;flex:1;overflow:auto}\n"
               "section.heading{margin-left:1em}\n"
               ".text{white-space:pre-wrap;font-family:monospace}\n"
               ".title{font-weight:bold;font-size:130%}\n.page-title{font-weight:bold;text-align:center}\n"
               "table.pivot{border-collapse:collapse;margin:.5em 0}\n"
               "table.pivot th,table.pivot td{border:1px solid #999;padding:2px 6px}\n"
               "table.pivot td{text-align:right}\ncaption{font-weight:bold;text-align:left}\n"
               ".object-label{font-weight:bold}\n.note,.bad{font-style:italic;color:#a00}\npre{background:#"
               "f6f6f6;padding:.3em}\n";
    }

    std::string nextId(const char* prefix) { return prefix + std::to_string(++ids_); }

    void node(const DOMElement* e, int depth) {
        std::string name = localName(e);
        if (name == "heading") {
            std::string label = textOf(firstChild(e, "label"));
            std::string id = nextId("h");
            nav_ += "<li><a href=\"#" + id + "\">" + htmlEscape(label) + "</a><ul>\n";
            body_ += "<section class=\"heading\" id=\"" + id + "\"><h" +
                     std::to_string(std::min(depth + 2, 6)) + ">" + htmlEscape(label) + "</h" +
                     std::to_string(std::min(depth + 2, 6)) + ">\n";
            for (const DOMElement* c : childElements(e)) node(c, depth + 1);
            body_ += "</section>\n";
            nav_ += "</ul></li>\n";
        } else if (name == "container") {
            bool hidden = attr(e, "visibility") == "hidden";
            std::string label = textOf(firstChild(e, "label"));
            std::string id = nextId("o");
            if (!hidden) nav_ += "<li><a href=\"#" + id + "\">" + htmlEscape(label) + "</a></li>\n";
            body_ += "<div class=\"object\" id=\"" + id + "\"" + (hidden ? " hidden" : "") +
                     " data-label=\"" + htmlEscape(label) + "\">\n";
            for (const DOMElement* c : childElements(e))
                if (localName(c) != "label") object(c, label);
            body_ += "</div>\n";
        }
    }

    const Payload* dataFor(const DOMElement* e, const char* attrName) {
        uint64_t id;
        if (!parseId(attr(e, attrName), id)) return nullptr;
        auto it = data_.find(id);
        return it == data_.end() ? nullptr : it->second;
    }

    void pre(const std::string& what, const std::string& text) {
        body_ += "<figure><figcaption>" + htmlEscape(what) + "</figcaption><pre>" + htmlEscape(text) +
                 "</pre></figure>\n";
    }

    // What a data payload shows as text: its XML form when it is a data stream.
    static std::string payloadText(const Payload& p) {
        if (p.data.compare(0, 4, "VDP1") == 0) {
            std::string xml;
            XmlDataHandler h(p.data.data(), p.data.size());
            if (h.GetXmlData(xml, false)) return xml;
        }
        for (unsigned char c : p.data)
            if (c < 0x20 && c != '\n' && c != '\r' && c != '\t')
                return std::to_string(p.data.size()) + " bytes of binary data";
        return p.data;
    }

    void image(const std::string& bytes, const std::string& type, const std::string& alt) {
        std::string mime = "application/octet-stream";
        if (type == "png" || bytes.compare(0, 4, "\x89PNG") == 0)
            mime = "image/png";
        else if (type == "bmp" || bytes.compare(0, 2, "BM") == 0)
            mime = "image/bmp";
        else if (type == "jpg" || type == "jpeg" || bytes.compare(0, 2, "\xFF\xD8") == 0)
            mime = "image/jpeg";
        else if (type == "svg" || bytes.find("<svg") != std::string::npos)
            mime = "image/svg+xml";
        body_ +=
            "<img alt=\"" + htmlEscape(alt) + "\" src=\"data:" + mime + ";base64," + base64(bytes) + "\">\n";
    }

    void text(const DOMElement* e) {
        std::string type = attr(e, "type");
        body_ += "<div class=\"text " + htmlEscape(type) + "\">";
        const DOMElement* html = firstChild(e, "html");
        const DOMElement* b = html ? firstChild(html, "body") : nullptr;
        inlineText(b ? b : e);
        body_ += "</div>\n";
    }

    // Only the text and line structure of the XHTML comes through.
    void inlineText(const DOMNode* n) {
        for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling()) {
            if (c->getNodeType() == DOMNode::TEXT_NODE || c->getNodeType() == DOMNode::CDATA_SECTION_NODE) {
                body_ += htmlEscape(decodeEntities(utf8(c->getNodeValue())));
            } else if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
                std::string name = localName(c);
                if (name == "br") {
                    body_ += "\n";
                } else if (name == "style" || name == "head" || name == "script") {
                } else if (name == "p" || name == "div") {
                    body_ += "<p>";
                    inlineText(c);
                    body_ += "</p>";
                } else {
                    inlineText(c);
                }
            }
        }
    }

    void treeNode(const DOMElement* n) {
        body_ += "<li>" + htmlEscape(attr(n, "label"));
        std::string split = attr(n, "split");
        if (!split.empty()) body_ += " <em>(" + htmlEscape(split) + ")</em>";
        std::string kids;
        for (const DOMElement* c : childElements(n)) {
            if (localName(c) == "line") body_ += "<br>" + htmlEscape(textOf(c));
        }
        bool any = false;
        for (const DOMElement* c : childElements(n)) {
            if (localName(c) != "node") continue;
            if (!any) body_ += "<ul>";
            any = true;
            treeNode(c);
        }
        if (any) body_ += "</ul>";
        body_ += "</li>\n";
    }

    void object(const DOMElement* e, const std::string& label) {
        std::string name = localName(e);
        // Text blocks and tables carry their own titles; other outputs are named by their label.
        if (name != "text" && name != "table")
            body_ += "<p class=\"object-label\">" + htmlEscape(label) + "</p>\n";
        if (name == "text") {
            text(e);
        } else if (name == "table") {
            table(e, label);
        } else if (name == "image") {
            const Payload* p = dataFor(e, "VDPId");
            if (p)
                image(p->data, attr(e, "type"), label);
            else
                body_ += "<p class=\"note\">The image data is missing from the recording.</p>\n";
        } else if (name == "object") {
            const Payload* p = dataFor(e, "uri");
            if (p)
                image(p->data, "", label);
            else
                body_ += "<p class=\"note\">The image data is missing from the recording.</p>\n";
        } else if (name == "tree") {
            const DOMElement* m = firstChild(e, "treeModel");
            body_ += "<ul class=\"tree\">";
            if (m)
                for (const DOMElement* n : childElements(m))
                    if (localName(n) == "node") treeNode(n);
            body_ += "</ul>\n";
        } else if (name == "model") {
            for (const char* a : {"PMMLContainerId", "StatXMLContainerId"}) {
                uint64_t id;
                if (!parseId(attr(e, a), id)) continue;
                auto it = byId2_.find(id);
                if (it != byId2_.end()) pre(a[0] == 'P' ? "PMML" : "Statistics", payloadText(*it->second));
            }
            if (const Payload* p = dataFor(e, "VDPId")) pre("Data", payloadText(*p));
        } else {
            // Charts and interactive outputs: show the data they carry.
            static const std::pair<const char*, const char*> kRefs[] = {{"VDPId", "Data"},
                                                                        {"JSONId", "JSON data"},
                                                                        {"templateId", "Template"},
                                                                        {"interactiveId", "JSON"}};
            bool any = false;
            for (const auto& r : kRefs)
                if (const Payload* p = dataFor(e, r.first)) {
                    pre(r.second, payloadText(*p));
                    any = true;
                }
            std::string ids = attr(e, "csvFileIds"), names = attr(e, "csvFileNames");
            for (std::size_t a = 0, b = 0; !ids.empty() && a <= ids.size();) {
                std::size_t ae = std::min(ids.find(';', a), ids.size()),
                            be = std::min(names.find(';', b), names.size());
                uint64_t id;
                if (parseId(ids.substr(a, ae - a), id) && data_.count(id))
                    pre(b < names.size() ? names.substr(b, be - b) : "CSV", payloadText(*data_[id])),
                        any = true;
                a = ae + 1;
                b = be + 1;
            }
            for (const DOMElement* c : childElements(e)) {
                std::string cn = localName(c);
                if (cn == "geoJSON") {
                    for (const DOMElement* f : childElements(c))
                        if (const Payload* p = dataFor(f, "id"))
                            pre(attr(f, "name"), payloadText(*p)), any = true;
                } else if (cn == "chartOptions") {
                    pre("Options", textOf(c));
                    any = true;
                }
            }
            if (!any) body_ += "<p class=\"note\">" + htmlEscape(name) + " output</p>\n";
        }
    }

    void table(const DOMElement* e, const std::string& label) {
        Grid g;
        std::string why;
        bool ok = false;
        uint64_t id;
        if (parseId(attr(e, "tableId"), id)) {
            auto it = fast_.find(id);
            if (it == fast_.end())
                why = "the fast table is missing from the recording";
            else {
                nlohmann::json j = decodeTableStreamToJson(it->second->stream, why);
                ok = why.empty() && gridFromTableJson(j, g, why);
            }
        } else if (parseId(attr(e, "VDPId"), id)) {
            auto d = data_.find(id);
            auto i = items_.find(id);
            if (d == data_.end() || i == items_.end())
                why = "the table description or data is missing from the recording";
            else
                ok = gridFromDescription(i->second->data, d->second->data, g, why);
        } else {
            why = "the table names no data";
        }
        if (!ok) {
            body_ += "<p class=\"note\">" + htmlEscape(label) + ": " + htmlEscape(why) + "</p>\n";
            return;
        }
        if (g.title.empty()) g.title = label;
        grid(g);
    }

    // Each layer is a table of its own behind a disclosure; the one the table names comes first, open.
    void grid(const Grid& g) {
        std::vector<int> sel = g.layerSel;
        bool empty = false;
        for (int d : g.layerDims) empty = empty || g.dims[d].cats.empty();
        if (g.layerDims.empty() || empty) {
            gridLayer(g, sel);
            return;
        }
        const std::size_t maxLayers = 100;
        std::vector<std::vector<int>> combos = {sel};
        std::vector<int> cur = sel;
        for (int d : g.layerDims) cur[d] = 0;
        std::size_t total = 1;
        for (int d : g.layerDims) total = std::min<std::size_t>(total * g.dims[d].cats.size(), 1u << 20);
        for (std::size_t i = 0; i < total && combos.size() < maxLayers; ++i) {
            if (cur != sel) combos.push_back(cur);
            for (std::size_t l = g.layerDims.size(); l-- > 0;) {
                int d = g.layerDims[l];
                if (++cur[d] < static_cast<int>(g.dims[d].cats.size())) break;
                cur[d] = 0;
            }
        }
        for (std::size_t i = 0; i < combos.size(); ++i) {
            std::string summary;
            for (int d : g.layerDims)
                summary +=
                    (summary.empty() ? "" : ", ") + g.dims[d].label + ": " + g.dims[d].cats[combos[i][d]];
            body_ += std::string("<details class=\"layer\"") + (i == 0 ? " open" : "") + "><summary>" +
                     htmlEscape(summary) + "</summary>\n";
            gridLayer(g, combos[i]);
            body_ += "</details>\n";
        }
        if (combos.size() < total)
            body_ += "<p class=\"note\">Showing " + std::to_string(combos.size()) + " of " +
                     std::to_string(total) + " layers.</p>\n";
    }

    void gridLayer(const Grid& g, const std::vector<int>& layer) {
        const std::string t = nextId("t");
        // The first `limit` category tuples of the dimensions, last dimension fastest, and how many there
        // are.
        auto tuples = [&](const std::vector<int>& dims, std::size_t limit, std::size_t& total) {
            total = 1;
            for (int d : dims) {
                std::size_t n = g.dims[d].cats.size();
                total = n == 0 ? 0 : (total > SIZE_MAX / n ? SIZE_MAX : total * n);
            }
            std::vector<std::vector<int>> out;
            std::vector<int> cur(dims.size(), 0);
            for (std::size_t i = 0; i < total && i < limit; ++i) {
                out.push_back(cur);
                for (std::size_t l = dims.size(); l-- > 0;) {
                    if (++cur[l] < static_cast<int>(g.dims[dims[l]].cats.size())) break;
                    cur[l] = 0;
                }
            }
            return out;
        };
        const std::size_t maxCols = 1000;
        std::size_t colTotal = 0, rowTotal = 0;
        std::vector<std::vector<int>> cols = tuples(g.colDims, maxCols, colTotal);
        // Wide tables show fewer rows, so that a page of very large tables stays light in a browser.
        std::size_t rowLimit =
            std::min(opt_.maxTableRows,
                     std::max<std::size_t>(1, opt_.maxTableCells / std::max<std::size_t>(1, cols.size())));
        std::vector<std::vector<int>> rows = tuples(g.rowDims, rowLimit, rowTotal);
        bool colsCut = colTotal > cols.size();
        body_ += "<table class=\"pivot\" id=\"" + t + "\">\n<caption>" + htmlEscape(g.title) + "</caption>\n";
        // Header rows: per column dimension its label, its groups, its categories; equal
        // neighbours within one block merge into a spanning header.
        std::vector<std::vector<std::string>> colIds(cols.size());
        struct HeadRow {
            std::vector<std::string> keys, texts;
        };
        std::vector<HeadRow> head;
        for (std::size_t level = 0; level < g.colDims.size(); ++level) {
            const Dim& dim = g.dims[g.colDims[level]];
            bool groups = false;
            for (const auto& s : dim.groups) groups = groups || !s.empty();
            for (int kind = 0; kind < 3; ++kind) {
                if (kind == 1 && !groups) continue;
                HeadRow r;
                for (const auto& c : cols) {
                    std::string outer;
                    for (std::size_t l = 0; l < level; ++l) outer += std::to_string(c[l]) + ".";
                    int cat = c[level];
                    if (kind == 0)
                        r.keys.push_back(outer), r.texts.push_back(dim.label);
                    else if (kind == 1)
                        r.keys.push_back(
                            outer + (dim.groups[cat].empty() ? std::to_string(cat) : "g" + dim.groups[cat])),
                            r.texts.push_back(dim.groups[cat]);
                    else
                        r.keys.push_back(outer + std::to_string(cat)), r.texts.push_back(dim.cats[cat]);
                }
                head.push_back(r);
            }
        }
        std::size_t rowHeads = std::max<std::size_t>(g.rowDims.size(), 1);
        body_ += "<thead>\n";
        for (std::size_t h = 0; h < head.size(); ++h) {
            body_ += "<tr>";
            if (h == 0)
                body_ += "<td class=\"corner\" colspan=\"" + std::to_string(rowHeads) + "\" rowspan=\"" +
                         std::to_string(head.size()) + "\">" + htmlEscape(g.corner) + "</td>";
            for (std::size_t c = 0; c < cols.size();) {
                std::size_t e = c + 1;
                while (e < cols.size() && head[h].keys[e] == head[h].keys[c]) ++e;
                std::string id = t + "-c" + std::to_string(h) + "-" + std::to_string(c);
                body_ += "<th id=\"" + id + "\" scope=\"" + (e - c > 1 ? "colgroup" : "col") + "\"" +
                         (e - c > 1 ? " colspan=\"" + std::to_string(e - c) + "\"" : "") + ">" +
                         htmlEscape(head[h].texts[c]) + "</th>";
                for (std::size_t k = c; k < e; ++k) colIds[k].push_back(id);
                c = e;
            }
            body_ += "</tr>\n";
        }
        body_ += "</thead>\n<tbody>\n";
        std::size_t shown = rows.size();
        for (std::size_t r = 0; r < shown; ++r) {
            body_ += "<tr>";
            std::string rowIds;
            for (std::size_t l = 0; l < g.rowDims.size(); ++l) {
                const Dim& dim = g.dims[g.rowDims[l]];
                int cat = rows[r][l];
                std::string id = t + "-r" + std::to_string(r) + "-" + std::to_string(l);
                std::string text =
                    dim.groups[cat].empty() ? dim.cats[cat] : dim.groups[cat] + " / " + dim.cats[cat];
                body_ += "<th id=\"" + id + "\" scope=\"row\">" + htmlEscape(text) + "</th>";
                rowIds += (rowIds.empty() ? "" : " ") + id;
            }
            if (g.rowDims.empty()) body_ += "<th scope=\"row\"></th>";
            for (std::size_t c = 0; c < cols.size(); ++c) {
                std::vector<int> key(g.dims.size(), 0);
                for (std::size_t d = 0; d < g.dims.size(); ++d)
                    if (layer[d] >= 0) key[d] = layer[d];
                for (std::size_t l = 0; l < g.rowDims.size(); ++l) key[g.rowDims[l]] = rows[r][l];
                for (std::size_t l = 0; l < g.colDims.size(); ++l) key[g.colDims[l]] = cols[c][l];
                std::string headers = rowIds;
                for (const auto& id : colIds[c]) headers += (headers.empty() ? "" : " ") + id;
                auto it = g.cells.find(key);
                auto rf = g.refs.find(key);
                body_ += "<td headers=\"" + headers + "\">" +
                         (it == g.cells.end() ? "" : htmlEscape(it->second)) +
                         (rf == g.refs.end() ? "" : "<sup>" + htmlEscape(rf->second) + "</sup>") + "</td>";
            }
            body_ += "</tr>\n";
        }
        body_ += "</tbody>\n";
        std::string foot;
        if (!g.caption.empty()) foot += "<p>" + htmlEscape(g.caption) + "</p>";
        for (std::size_t i = 0; i < g.footnotes.size(); ++i)
            foot += "<p class=\"footnote\">" + htmlEscape(g.footnotes[i]) + "</p>";
        if (shown < rowTotal || colsCut)
            foot += "<p class=\"note\">Showing " + std::to_string(shown) + " of " + std::to_string(rowTotal) +
                    " rows" + (colsCut ? " and the first " + std::to_string(maxCols) + " columns" : "") +
                    ".</p>";
        if (!foot.empty())
            body_ += "<tfoot><tr><td colspan=\"" + std::to_string(rowHeads + cols.size()) + "\">" + foot +
                     "</td></tr></tfoot>\n";
        body_ += "</table>\n";
    }

    const Recording& rec_;
    RenderOptions opt_;
    std::map<uint64_t, const Payload*> data_, items_, byId2_;
    std::map<uint64_t, const FastTableStream*> fast_;
    std::string nav_, body_;
    unsigned long ids_ = 0;
};

}  // namespace

std::string renderHtml(const Recording& rec, const RenderOptions& options) {
    return Renderer(rec, options).run();
}

}  // namespace vxml
