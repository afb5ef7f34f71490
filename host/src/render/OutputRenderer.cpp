// Output renderer: the page, the outline and the objects of the recorded documents.
#include "OutputRenderer.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChartString.h"
#include "OmPivotTable.h"
#include "RenderInternal.h"
#include "XmlDataHandler.h"

namespace kovarender {
using namespace xercesc;

// --- XML ---------------------------------------------------------------------

std::string utf8(const XMLCh* s) {
    return s ? ChartString(s).toUTF8() : std::string();
}

std::string localName(const DOMNode* n) {
    const XMLCh* l = n->getLocalName();
    std::string name = utf8(l ? l : n->getNodeName());
    std::string::size_type colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string attr(const DOMElement* e, const char* name) {
    std::u16string n = kovatext::utf8ToUtf16(name);
    return utf8(e->getAttribute(n.c_str()));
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

NoDtdParser::NoDtdParser() {
    getScanner()->setDisallowDTD(true);
}

Parsed parseXml(const std::string& text) {
    // Initialized once for the life of the process; the exporter's own
    // initialize/terminate pairs only count up and down above this.
    static std::once_flag once;
    std::call_once(once, [] { XMLPlatformUtils::Initialize(); });
    Parsed p;
    p.parser = std::make_unique<NoDtdParser>();
    p.parser->setDoNamespaces(true);
    p.parser->setLoadExternalDTD(false);
    p.parser->setDisableDefaultEntityResolution(true);
    p.parser->setCreateEntityReferenceNodes(false);
    p.parser->setValidationScheme(XercesDOMParser::Val_Never);
    try {
        MemBufInputSource src(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "render");
        p.parser->parse(src);
        if (p.parser->getErrorCount() == 0 && p.parser->getDocument() &&
            p.parser->getDocument()->getDocumentElement())
            p.doc = p.parser->getDocument();
    } catch (...) {
        p.doc = nullptr;
    }
    return p;
}

std::string escape(const std::string& s) {
    return kovatext::htmlEscape(s);
}

void escapeAppend(std::string& out, const std::string& s) {
    if (s.find_first_of("&<>\"'") == std::string::npos)
        out += s;
    else
        out += escape(s);
}

// --- checks on what reaches the page ---------------------------------------

std::string safeDeclarations(const std::string& css) {
    static const char* const kAllowed[] = {"font-family",    "font-size",  "font-weight", "font-style",
                                           "color",          "text-align", "white-space", "background-color",
                                           "text-decoration"};
    std::string out;
    std::size_t i = 0;
    while (i < css.size()) {
        std::size_t end = css.find(';', i);
        if (end == std::string::npos) end = css.size();
        std::string decl = css.substr(i, end - i);
        i = end + 1;
        std::size_t colon = decl.find(':');
        if (colon == std::string::npos) continue;
        auto trim = [](std::string s) {
            while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
            while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
            return s;
        };
        std::string prop = trim(decl.substr(0, colon)), value = trim(decl.substr(colon + 1));
        std::transform(prop.begin(), prop.end(), prop.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        bool allowed = false;
        for (const char* a : kAllowed) allowed = allowed || prop == a;
        if (!allowed || value.empty() || value.size() > 100) continue;
        // No functions, escapes, comments or markup: only plain words, numbers and colours.
        bool plain = std::all_of(value.begin(), value.end(), [](unsigned char c) {
            return std::isalnum(c) || c == ' ' || c == '#' || c == '.' || c == ',' || c == '%' || c == '-' ||
                   c == '"' || c == '\'';
        });
        if (!plain) continue;
        if (prop == "font-family") {
            // The writer names the logical fonts of its own platform.
            if (value == "Monospaced")
                value = "monospace";
            else if (value == "SansSerif")
                value = "sans-serif";
            else if (value == "Serif")
                value = "serif";
        }
        out += prop + ":" + value + ";";
    }
    return out;
}

bool safeUrl(const std::string& url) {
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F) return false;
    std::string::size_type colon = url.find(':');
    if (colon == std::string::npos) return true;
    std::string::size_type stop = url.find_first_of("/?#");
    if (stop != std::string::npos && stop < colon) return true;  // relative path holding a colon
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i)
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "ftp" || scheme == "file";
}

namespace {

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

using Item = ExOutputDocument::Item;

class Page {
  public:
    Page(const RenderInput& in, const RenderOptions& opt) : in_(in), opt_(opt) {
        budget_.cellsLeft = opt.maxPageCells;
        budget_.bytesLimit = opt.maxPageBytes;
        budget_.written = &spooled_;
        if (!in.document) return;
        for (const Item& p : in.document->items) {
            if (p.type == 69)
                data_[p.id1] = &p;
            else if (p.type == 70)
                items_[p.id1] = &p;
            else if (p.type == 75 || p.type == 76)
                byId2_[p.id2] = &p;
        }
    }

    ~Page() {
        if (spool_) std::fclose(spool_);
    }

    // Makes the page and hands it to write in pieces.
    bool run(const std::function<bool(const char*, std::size_t)>& write) {
        std::string firstLabel;
        charts_ = std::make_unique<ChartParts>(in_.document, opt_);
        if (in_.document) {
            const auto& docs = in_.document->documents;
            const OutlinePlan plan = planOutline(*in_.document);
            firstLabel = plan.title;
            for (std::size_t i = 0; i < docs.size(); ++i) {
                logsBefore(i);
                const auto& d = docs[i];
                if (d.kind != 0) continue;  // page setup and table looks are not output
                Parsed x = parseXml(d.xml);
                if (!x.doc) {
                    body_ +=
                        "<p class=\"bad\">A document of the output is not well-formed XML and is left "
                        "out.</p>\n";
                    continue;
                }
                // The root's label is the output's (the page's title), never a heading of its own.
                const DOMElement* root = x.doc->getDocumentElement();
                if (plan.docs[i].wrap)
                    section(plan.docs[i].heading, root, 0);
                else
                    for (const DOMElement* e : childElements(root)) node(e, 0);
            }
            logsBefore(SIZE_MAX);  // the rest, wherever they claim to stand
        }
        if (leftOut_ > 0)
            body_ += "<p class=\"note\">" + std::to_string(leftOut_) +
                     (leftOut_ == 1 ? " object" : " objects") +
                     " left out: the page has reached its size budget (" + std::to_string(opt_.maxPageCells) +
                     " table cells, " + std::to_string(opt_.maxPageBytes) + " bytes)." +
                     chartsLeftOutText() + "</p>\n";
        const std::string title = !opt_.pageTitle.empty() ? opt_.pageTitle
                                  : !firstLabel.empty()   ? firstLabel
                                  : !opt_.titleFallback.empty() ? opt_.titleFallback
                                                          : "Output";
        std::string csp = "default-src 'none'; img-src data:; style-src 'unsafe-inline'";
        if (!opt_.script.empty()) csp += "; script-src 'unsafe-inline'";
        std::string out =
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
            csp + "\">\n<title>" + escape(title) + "</title>\n<style>\n" + css();
        if (!opt_.extraCss.empty()) out += opt_.extraCss + "\n";
        out += "</style>\n";
        if (!opt_.script.empty()) out += "<script>\n" + opt_.script + "\n</script>\n";
        out += "</head>\n<body>\n<nav aria-label=\"Outline\"><ul>\n" + nav_ + "</ul></nav>\n<main>\n";
        if (opt_.reportHeader) {
            out += "<header>\n<h1 class=\"report-title\">" + escape(title) + "</h1>\n";
            if (!opt_.urls.empty()) {
                out += "<ul class=\"links\">\n";
                for (const auto& u : opt_.urls) {
                    const std::string& label = u.first.empty() ? u.second : u.first;
                    if (!u.second.empty() && safeUrl(u.second))
                        out += "<li><a href=\"" + escape(u.second) + "\">" + escape(label) + "</a></li>\n";
                    else
                        out += "<li>" + escape(label) + "</li>\n";
                }
                out += "</ul>\n";
            }
            out += "</header>\n";
        }
        if (!write(out.data(), out.size())) return false;
        if (spool_) {
            flushBody(true);
            if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0) return false;
            std::string buf(1 << 16, '\0');
            std::size_t n;
            while ((n = std::fread(&buf[0], 1, buf.size(), spool_)) > 0)
                if (!write(buf.data(), n)) return false;
            if (std::ferror(spool_)) return false;
        }
        static const char kTail[] = "</main>\n</body></html>\n";
        return write(body_.data(), body_.size()) && write(kTail, sizeof kTail - 1);
    }

    // The page's size so far below the outline, and what it still holds in memory.
    uint64_t bodyBytes() const { return spooled_ + body_.size(); }

  private:
    static std::string css() {
        return "body{font-family:sans-serif;margin:0;display:flex}\n"
               "nav{width:16em;padding:.5em;border-right:1px solid #ccc;font-size:90%}\n"
               "nav ul{list-style:none;padding-left:1em;margin:0}\n"
               "main{padding:1em;flex:1;overflow:auto}\n"
               "section.heading{margin-left:1em}\n"
               ".text{white-space:pre-wrap;font-family:monospace}\n.text p{margin:.2em 0}\n"
               ".title{font-weight:bold;font-size:130%}\n.page-title{font-weight:bold;text-align:center}\n"
               "table.pivot{border-collapse:collapse;margin:.5em 0}\n"
               "table.pivot th,table.pivot td{border:1px solid #999;padding:2px 6px}\n"
               "table.pivot td{text-align:left;vertical-align:top}\n"
               "caption{font-weight:bold;text-align:left}\n"
               // Numbers stand right in figures of one width; the part from the decimal point
               // on has a box as wide as the column's widest, so that the points line up.
               "table.pivot td.num{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}\n"
               ".fr{display:inline-block;text-align:left}\n"
               // Row labels read as labels: left, plain, on one line unless long.
               "table.pivot tbody th{text-align:left;font-weight:normal;vertical-align:top;"
               "white-space:nowrap}\n"
               "table.pivot tbody th.long{white-space:normal;min-width:16em;max-width:24em}\n"
               // A table scrolls in its own box; a long one under headers that stay in view.
               ".table-scroll{overflow:auto;max-width:100%}\n.table-scroll.long{max-height:80vh}\n"
               "table.pivot thead{position:sticky;top:0;z-index:1}\n"
               "table.pivot thead th,table.pivot thead td{background:#fff}\n"
               "table.warning,table.note{background:#fffbe6}\ntable.warning td,table.note "
               "td{text-align:left}\n"
               "sup.ref,sup.marker{font-size:70%;margin-left:1px}\n"
               // Significance markers stand in parentheses, as in every export, so that one
               // cannot be taken for a footnote marker of the same letter.
               "sup.marker::before{content:\"(\"}\nsup.marker::after{content:\")\"}\n.table-foot p{margin:.1em "
               "0;font-size:90%}\n"
               ".object-label{font-weight:bold}\n.note,.bad{font-style:italic;color:#a00}\npre{background:#"
               "f6f6f6;padding:.3em}\n"
               // On paper: no outline, tables the page's width with their headers on every
               // page, nothing in a scrolling box or closed, and no row split over two pages.
               "@media print{body{display:block}nav{display:none}main{padding:0;overflow:visible}\n"
               // Every layer goes on paper, the closed ones too.
               "details::details-content{content-visibility:visible;display:block}\n"
               ".table-scroll,.table-scroll.long{overflow:visible;max-height:none}\n"
               "table.pivot{width:100%}table.pivot thead{display:table-header-group;position:static}\n"
               "table.pivot tr{break-inside:avoid;page-break-inside:avoid}\n"
               // A wide table goes on a page of its own turned sideways, in small type, and
               // scaled down as far as its columns need to fit across it.
               "@page wide{size:landscape}.table-scroll.wide{page:wide}\n"
               ".table-scroll.wide{zoom:var(--print-zoom,1)}"
               ".table-scroll.wide table.pivot{font-size:7pt}.table-scroll.wide table.pivot th,"
               ".table-scroll.wide table.pivot td{padding:0 2px}}\n" +
               chartCss();
    }

    std::string nextId(const char* prefix) { return prefix + std::to_string(++ids_); }

    std::string chartsLeftOutText() const {
        if (chartsLeftOut_.empty()) return "";
        std::string t = chartsLeftOut_.size() == 1 ? " Chart left out: " : " Charts left out: ";
        for (std::size_t i = 0; i < chartsLeftOut_.size() && i < 50; ++i)
            t += (i ? ", " : "") + escape(chartsLeftOut_[i].empty() ? "(no label)" : chartsLeftOut_[i]);
        if (chartsLeftOut_.size() > 50) t += " and " + std::to_string(chartsLeftOut_.size() - 50) + " more";
        return t + ".";
    }

    // Moves what the body holds to the temporary file once it is big (or
    // whenever `all`), so that memory stays flat however long the page is.
    // A page with no temporary file keeps its body in memory.
    void flushBody(bool all = false) {
        constexpr std::size_t kHold = std::size_t(8) << 20;
        if (body_.size() < kHold && !all) return;
        if (!spool_ && !spoolFailed_) {
            spool_ = std::tmpfile();
            spoolFailed_ = !spool_;
        }
        if (!spool_) return;
        if (std::fwrite(body_.data(), 1, body_.size(), spool_) != body_.size()) spoolBroken_ = true;
        spooled_ += body_.size();
        body_.clear();
    }

    // The page is full: nothing more is taken in.
    bool full() const { return budget_.cellsLeft == 0 || !budget_.bytesLeft(body_.size()); }

    // An object the page has no room for: named while the page has bytes to spare, counted always.
    void leftOut(const std::string& label) {
        ++leftOut_;
        if (budget_.bytesLeft(body_.size()))
            body_ += "<p class=\"note\">" + escape(label) +
                     ": left out, the page has reached its size budget.</p>\n";
    }

    // The log texts recorded before document `position` that are not shown
    // yet, as one Log object where they stand among the output.
    void logsBefore(std::size_t position) {
        const ExOutputDocument& d = *in_.document;
        std::string lines;
        bool any = false;
        for (; nextLog_ < d.logTexts.size(); ++nextLog_) {
            const std::size_t at =
                nextLog_ < d.logPositions.size() ? d.logPositions[nextLog_] : d.documents.size();
            if (at > position) break;
            if (any) lines += '\n';
            lines += d.logTexts[nextLog_];
            any = true;
        }
        if (!any || opt_.excludeLogs) return;
        const std::string id = nextId("o");
        nav_ += "<li><a href=\"#" + id + "\">Log</a></li>\n";
        body_ += "<div class=\"object log\" id=\"" + id + "\" data-label=\"Log\">\n<pre class=\"log\">" +
                 escape(lines) + "</pre>\n</div>\n";
    }

    void node(const DOMElement* e, int depth) {
        std::string name = localName(e);
        if (name == "heading") {
            section(textOf(firstChild(e, "label")), e, depth);
        } else if (name == "container") {
            if (excluded(e)) return;
            bool hidden = attr(e, "visibility") == "hidden";
            std::string label = textOf(firstChild(e, "label"));
            std::string id = nextId("o");
            if (!hidden) nav_ += "<li><a href=\"#" + id + "\">" + escape(label) + "</a></li>\n";
            body_ += "<div class=\"object\" id=\"" + id + "\"" + (hidden ? " hidden" : "") +
                     " data-label=\"" + escape(label) + "\">\n";
            for (const DOMElement* c : childElements(e))
                if (localName(c) != "label") object(c, label);
            body_ += "</div>\n";
        }
    }

    // A heading and what stands under it (the children of `e` other than its
    // label). A heading without a label adds no line and no outline entry:
    // what it holds stands at its place.
    void section(const std::string& label, const DOMElement* e, int depth) {
        if (label.empty()) {
            for (const DOMElement* c : childElements(e)) node(c, depth);
            return;
        }
        std::string id = nextId("h");
        const std::string h = std::to_string(std::min(depth + 2, 6));
        nav_ += "<li><a href=\"#" + id + "\">" + escape(label) + "</a><ul>\n";
        body_ += "<section class=\"heading\" id=\"" + id + "\"><h" + h + ">" + escape(label) + "</h" + h + ">\n";
        // A procedure's Title object right under its heading says the heading's words
        // again: the heading already shows them, so the object is not shown twice.
        const DOMElement* repeat = nullptr;
        for (const DOMElement* c : childElements(e)) {
            if (localName(c) == "label") continue;
            if (titleRepeats(c, label)) repeat = c;
            break;
        }
        for (const DOMElement* c : childElements(e))
            if (c != repeat) node(c, depth + 1);
        body_ += "</section>\n";
        nav_ += "</ul></li>\n";
    }

    // Whether `c` is a shown container holding only a title text that reads as `label`
    // (spaces and line breaks aside).
    static bool titleRepeats(const DOMElement* c, const std::string& label) {
        if (localName(c) != "container" || attr(c, "visibility") == "hidden") return false;
        const DOMElement* only = nullptr;
        for (const DOMElement* k : childElements(c)) {
            if (localName(k) == "label") continue;
            if (only) return false;
            only = k;
        }
        if (!only || localName(only) != "text" || attr(only, "type") != "title") return false;
        const DOMElement* html = firstChild(only, "html");
        const DOMElement* body = html ? firstChild(html, "body") : nullptr;
        auto words = [](const std::string& s) {
            std::string out;
            for (std::size_t i = 0; i < s.size(); ++i) {
                const bool nbsp = s.compare(i, 2, "\xC2\xA0") == 0;
                if (nbsp || std::isspace(static_cast<unsigned char>(s[i]))) {
                    if (!out.empty() && out.back() != ' ') out += ' ';
                    if (nbsp) ++i;
                } else {
                    out += s[i];
                }
            }
            if (!out.empty() && out.back() == ' ') out.pop_back();
            return out;
        };
        const std::string shown =
            words(decodeEntities(textOf(body ? static_cast<const DOMNode*>(body) : only)));
        return !shown.empty() && shown == words(label);
    }

    // What a report request asked to leave out.
    bool excluded(const DOMElement* container) const {
        for (const DOMElement* c : childElements(container)) {
            std::string name = localName(c), type = attr(c, "type");
            if (name == "text" &&
                ((opt_.excludeTexts && type == "text") || (opt_.excludeLogs && type == "log")))
                return true;
            if (name == "table" &&
                ((opt_.excludeNotes && (type == "note" || type == "lightweightNote")) ||
                 (opt_.excludeWarnings && (type == "warning" || type == "lightweightWarning"))))
                return true;
        }
        return false;
    }

    const Item* dataFor(const DOMElement* e, const char* attrName) {
        uint64_t id;
        if (!parseId(attr(e, attrName), id)) return nullptr;
        auto it = data_.find(id);
        return it == data_.end() ? nullptr : it->second;
    }

    void pre(const std::string& what, const std::string& text) {
        body_ +=
            "<figure><figcaption>" + escape(what) + "</figcaption><pre>" + escape(text) + "</pre></figure>\n";
    }

    // What a data payload shows as text: its XML form when it is a data stream.
    static std::string payloadText(const Item& p) {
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
        if (!opt_.images) {
            body_ += "<p class=\"note\">" + escape(alt) + ": image left out of this export.</p>\n";
            return;
        }
        std::string mime = "application/octet-stream";
        if (type == "png" || bytes.compare(0, 4, "\x89PNG") == 0)
            mime = "image/png";
        else if (type == "bmp" || bytes.compare(0, 2, "BM") == 0)
            mime = "image/bmp";
        else if (type == "jpg" || type == "jpeg" || bytes.compare(0, 2, "\xFF\xD8") == 0)
            mime = "image/jpeg";
        else if (type == "svg" || bytes.find("<svg") != std::string::npos)
            mime = "image/svg+xml";
        std::string style;
        if (opt_.chartSize > 0 && opt_.chartSize != 100.0 && opt_.chartSize <= 1000.0)
            style = " style=\"zoom:" + std::to_string(opt_.chartSize / 100.0) + "\"";
        body_ += "<img alt=\"" + escape(alt) + "\"" + style + " src=\"data:" + mime + ";base64," +
                 base64(bytes) + "\">\n";
    }

    // The text block with the look its own style sheet gives it (plain declarations only).
    void text(const DOMElement* e) {
        std::string type = attr(e, "type");
        const DOMElement* html = firstChild(e, "html");
        const DOMElement* head = html ? firstChild(html, "head") : nullptr;
        std::string look;
        if (const DOMElement* style = head ? firstChild(head, "style") : nullptr) {
            std::string css = textOf(style);
            // Rules are "selector{declarations}"; the block's paragraphs take them all.
            for (std::size_t a = css.find('{'); a != std::string::npos; a = css.find('{', a + 1)) {
                std::size_t b = css.find('}', a);
                if (b == std::string::npos) break;
                look += safeDeclarations(css.substr(a + 1, b - a - 1));
                a = b;
            }
        }
        std::string cls = type == "page-title" ? "page-title" : type == "title" ? "title" : "";
        body_ += "<div class=\"text " + escape(type) + (cls.empty() || cls == type ? "" : " " + cls) + "\"" +
                 (look.empty() ? "" : " style=\"" + escape(look) + "\"") + ">";
        const DOMElement* b = html ? firstChild(html, "body") : nullptr;
        inlineText(b ? b : e);
        body_ += "</div>\n";
    }

    // Only the text and line structure of the XHTML comes through.
    void inlineText(const DOMNode* n) {
        for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling()) {
            if (c->getNodeType() == DOMNode::TEXT_NODE || c->getNodeType() == DOMNode::CDATA_SECTION_NODE) {
                body_ += escape(decodeEntities(utf8(c->getNodeValue())));
            } else if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
                std::string name = localName(c);
                if (name == "br") {
                    const bool pageBreak =
                        attr(static_cast<const DOMElement*>(c), "page-break-before") == "always";
                    body_ +=
                        pageBreak ? "<br class=\"page-break\" style=\"page-break-before:always\">" : "\n";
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
        body_ += "<li>" + escape(attr(n, "label"));
        std::string split = attr(n, "split");
        if (!split.empty()) body_ += " <em>(" + escape(split) + ")</em>";
        for (const DOMElement* c : childElements(n))
            if (localName(c) == "line") body_ += "<br>" + escape(textOf(c));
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
        // A drawing counts against the page's budget like any table; one that
        // would pass it is left out and named.
        if (charts_) {
            const uint64_t drawing = charts_->drawingBytes(e);
            if (drawing > 0 && (!budget_.bytesLeft(body_.size()) ||
                                !budget_.bytesLeft(body_.size() + static_cast<std::size_t>(drawing)))) {
                chartsLeftOut_.push_back(label);
                return leftOut(label);
            }
            if (charts_->write(e, label, ids_, body_)) return flushBody();
        }
        std::string name = localName(e);
        if (!budget_.bytesLeft(body_.size())) return leftOut(label);
        flushBody();
        // Text blocks and tables carry their own titles; other outputs are named by their label.
        if (name != "text" && name != "table")
            body_ += "<p class=\"object-label\">" + escape(label) + "</p>\n";
        if (name == "text") {
            text(e);
        } else if (name == "table") {
            table(e, label);
        } else if (name == "image" || name == "object") {
            const Item* p = dataFor(e, name == "image" ? "VDPId" : "uri");
            if (p)
                image(p->data, name == "image" ? attr(e, "type") : std::string(), label);
            else
                body_ += "<p class=\"note\">The image data is missing from the output.</p>\n";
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
            if (const Item* p = dataFor(e, "VDPId")) pre("Data", payloadText(*p));
        } else {
            // Charts and interactive outputs: show the data they carry.
            static const std::pair<const char*, const char*> kRefs[] = {{"VDPId", "Data"},
                                                                        {"JSONId", "JSON data"},
                                                                        {"templateId", "Template"},
                                                                        {"interactiveId", "JSON"}};
            bool any = false;
            for (const auto& r : kRefs)
                if (const Item* p = dataFor(e, r.first)) {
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
                        if (const Item* p = dataFor(f, "id"))
                            pre(attr(f, "name"), payloadText(*p)), any = true;
                } else if (cn == "chartOptions") {
                    pre("Options", textOf(c));
                    any = true;
                }
            }
            if (!any) body_ += "<p class=\"note\">" + escape(name) + " output</p>\n";
        }
    }

    void table(const DOMElement* e, const std::string& label) {
        if (full()) return leftOut(label);
        // The grid takes in no more cells than the page has left.
        RenderOptions within = opt_;
        within.maxTableCells = std::min(opt_.maxTableCells, budget_.cellsLeft);
        // A table shown again right after (the same table referenced many times) is laid out
        // once: the grid is kept while the next table asks for the same source and cells.
        const std::string fast = attr(e, "tableId"), light = fast.empty() ? attr(e, "VDPId") : std::string();
        const std::string source =
            (fast.empty() ? "v" + light : "t" + fast) + "/" + std::to_string(within.maxTableCells);
        if (!last_ || lastSource_ != source) {
            last_ = std::make_unique<Grid>();
            lastSource_ = source;
            lastOk_ = false;
            lastWhy_.clear();
            Grid& g = *last_;
            std::string& why = lastWhy_;
            bool& ok = lastOk_;
            uint64_t id;
            if (parseId(fast, id)) {
                auto it = in_.tables.find(id);
                auto note = in_.tableNotes.find(id);
                auto cells = in_.tableCells.find(id);
                if (cells != in_.tableCells.end() && cells->second) {
                    // Read a cell at a time: only the grid's cells are held.
                    const TableCells& t = *cells->second;
                    g.cells.reserve(std::min(t.cellCount(), within.maxTableCells),
                                    static_cast<std::size_t>(std::max(t.shape().NDimensions(), 0)));
                    ok = gridFromTableCells(t, within, g, why);
                } else if (it != in_.tables.end() && it->second) {
                    // Room for the cells the grid can take in (those of every layer, up to the
                    // table's cell limit per layer), so that a big grid is not copied as it grows.
                    const OmPivotTable& t = *it->second;
                    g.cells.reserve(std::min(t.NCells(), within.maxTableCells),
                                    static_cast<std::size_t>(std::max(t.NDimensions(), 0)));
                    ok = gridFromPivotTable(t, within, g, why);
                } else if (note != in_.tableNotes.end())
                    why = note->second;
                else
                    why = in_.missingTable;
            } else if (parseId(light, id)) {
                auto d = data_.find(id);
                auto i = items_.find(id);
                if (d == data_.end() || i == items_.end())
                    why = "the table description or data is missing from the output";
                else
                    ok = gridFromDescription(i->second->data, d->second->data, within, g, why);
            } else {
                why = "the table names no data";
            }
            lastKind_ = g.kind;
            lastTitle_ = g.title;
        }
        Grid& g = *last_;
        const bool ok = lastOk_;
        const std::string& why = lastWhy_;
        g.kind = lastKind_;
        g.title = lastTitle_;
        if (!ok) {
            body_ += "<p class=\"note\">" + escape(label) + ": " + escape(why) + "</p>\n";
            return;
        }
        std::string type = attr(e, "type");
        if (type == "warning" || type == "lightweightWarning")
            g.kind = "warning";
        else if (type == "note" || type == "lightweightNote")
            g.kind = "note";
        else if (g.kind.empty())
            g.kind = "table";
        if (g.title.empty()) g.title = label;
        gridHtml(g, opt_, ids_, body_, &budget_, [this] { flushBody(); });
    }

    const RenderInput& in_;
    const RenderOptions& opt_;
    std::map<uint64_t, const Item*> data_, items_, byId2_;
    std::string nav_, body_;
    unsigned long ids_ = 0;
    std::size_t nextLog_ = 0;
    PageBudget budget_;
    std::size_t leftOut_ = 0;
    std::vector<std::string> chartsLeftOut_;  // labels of the charts the budget left out
    // The grid of the last table shown, what it was made from, and its own kind and title.
    std::unique_ptr<Grid> last_;
    std::string lastSource_, lastWhy_, lastKind_, lastTitle_;
    bool lastOk_ = false;
    std::FILE* spool_ = nullptr;
    uint64_t spooled_ = 0;  // bytes of the body moved to the spool
    bool spoolFailed_ = false, spoolBroken_ = false;

  public:
    bool spoolBroken() const { return spoolBroken_; }
    std::unique_ptr<ChartParts> charts_;
};

}  // namespace

std::string renderPage(const RenderInput& input, const RenderOptions& options) {
    std::string page;
    Page p(input, options);
    p.run([&page](const char* s, std::size_t n) {
        page.append(s, n);
        return true;
    });
    return page;
}

bool renderPage(const RenderInput& input, const RenderOptions& options,
                const std::function<bool(const char*, std::size_t)>& write) {
    Page p(input, options);
    return p.run(write) && !p.spoolBroken();
}

}  // namespace kovarender
