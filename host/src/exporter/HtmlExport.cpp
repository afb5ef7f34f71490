// Exporter library: export requests and the HTML page of the output.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChartString.h"
#include "ExporterInternal.h"
#include "KOVAEntityResolver.h"

using namespace xercesc;

namespace kovaexport {
namespace {

// The request's namespace and the schema the host ships for it.
const char* const kRequestNamespace = "http://www.kova.example/software/analytics/kova/xml/output-export";
const char* const kRequestSchema = "output-export-1.0.xsd";

struct XercesSession {
    XercesSession() { XMLPlatformUtils::Initialize(); }
    ~XercesSession() { XMLPlatformUtils::Terminate(); }
    XercesSession(const XercesSession&) = delete;
    XercesSession& operator=(const XercesSession&) = delete;
};

// Requests and recorded documents are outside input: no DOCTYPE, so no
// entity declarations, no external entities and no expansion bombs.
class SafeParser : public XercesDOMParser {
  public:
    SafeParser() : XercesDOMParser(nullptr, XMLPlatformUtils::fgMemoryManager) {
        getScanner()->setDisallowDTD(true);
        setDoNamespaces(true);
        setCreateEntityReferenceNodes(false);
        setLoadExternalDTD(false);
        setDisableDefaultEntityResolution(true);
        security_.setEntityExpansionLimit(64);
        setSecurityManager(&security_);
    }

  private:
    SecurityManager security_;
};

struct DocReleaser {
    void operator()(DOMDocument* d) const {
        if (d) d->release();
    }
};
using DocPtr = std::unique_ptr<DOMDocument, DocReleaser>;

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

// Parses text; with validate, against the shipped request schema. Null with the reason on failure.
DocPtr parse(const std::string& text, bool validate, const char* what, std::string& error) {
    SafeParser parser;
    KOVAEntityResolver handler;
    parser.setErrorHandler(&handler);
    if (validate) {
        parser.setValidationScheme(XercesDOMParser::Val_Always);
        parser.setDoSchema(true);
        const std::u16string location =
            kovatext::utf8ToUtf16(std::string(kRequestNamespace) + " " + kRequestSchema);
        parser.setExternalSchemaLocation(location.c_str());
        parser.setEntityResolver(&handler);
    } else {
        parser.setValidationScheme(XercesDOMParser::Val_Never);
    }
    std::string failure;
    try {
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), u"document",
                                 false);
        parser.parse(source);
    } catch (const XMLException& e) {
        failure = utf8(e.getMessage());
    } catch (const SAXException& e) {
        failure = utf8(e.getMessage());
    } catch (const DOMException& e) {
        failure = utf8(e.getMessage());
    }
    if (failure.empty() && parser.getErrorCount() > 0) failure = handler.getErrorMessage();
    if (!failure.empty() || !parser.getDocument() || !parser.getDocument()->getDocumentElement()) {
        std::string detail = !handler.getErrorMessage().empty() ? handler.getErrorMessage() : failure;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
        error = std::string(what) + " is not valid XML" + (detail.empty() ? "" : ": " + detail);
        return DocPtr();
    }
    return DocPtr(parser.adoptDocument());
}

std::string escape(const std::string& s) {
    return kovatext::htmlEscape(s);
}

// Text of the recorded XHTML: the writer keeps each space as the six
// characters "&nbsp;", which become a no-break space here.
std::string escapeText(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 6, "&nbsp;") == 0) {
            out += "&nbsp;";
            i += 6;
            continue;
        }
        out += escape(std::string(1, s[i]));
        ++i;
    }
    return out;
}

// Links may be relative or use a web, mail or file scheme; "javascript:" and
// other schemes that run code in the reader's browser are not linked.
bool safeUrl(const std::string& url) {
    std::string::size_type colon = url.find(':');
    if (colon == std::string::npos) return true;
    std::string::size_type stop = url.find_first_of("/?#");
    if (stop != std::string::npos && stop < colon) return true;  // relative path holding a colon
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i)
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "ftp" || scheme == "file";
}

const DOMElement* firstChildElement(const DOMNode* n, const char* name) {
    for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == DOMNode::ELEMENT_NODE && localName(c) == name)
            return static_cast<const DOMElement*>(c);
    return nullptr;
}

std::string textOf(const DOMNode* n) {
    return utf8(n->getTextContent());
}

class Renderer {
  public:
    explicit Renderer(std::string& out) : out_(out) {}

    void document(const DOMElement* root) {
        out_ += "<div class=\"output-document\">\n";
        heading(root, 1);
        out_ += "</div>\n";
    }

  private:
    void heading(const DOMElement* h, int depth) {
        const int level = depth > 6 ? 6 : depth;
        const DOMElement* label = firstChildElement(h, "label");
        if (depth > 1) out_ += "<section class=\"heading\">\n";
        // A document made before the first heading named it has an empty root label.
        if (label && !textOf(label).empty()) {
            out_ += "<h" + std::to_string(level) + ">" + escape(textOf(label)) + "</h" +
                    std::to_string(level) + ">\n";
        }
        for (const DOMNode* c = h->getFirstChild(); c; c = c->getNextSibling()) {
            if (c->getNodeType() != DOMNode::ELEMENT_NODE) continue;
            const std::string name = localName(c);
            if (name == "heading")
                heading(static_cast<const DOMElement*>(c), depth + 1);
            else if (name == "container")
                container(static_cast<const DOMElement*>(c));
        }
        if (depth > 1) out_ += "</section>\n";
    }

    void container(const DOMElement* c) {
        out_ += "<div class=\"container\">\n";
        for (const DOMNode* n = c->getFirstChild(); n; n = n->getNextSibling()) {
            if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
            const auto* e = static_cast<const DOMElement*>(n);
            const std::string name = localName(e);
            if (name == "label") {
                out_ += "<p class=\"label\">" + escape(textOf(e)) + "</p>\n";
            } else if (name == "text") {
                std::string type = attr(e, "type");
                out_ += "<div class=\"text" + (type.empty() ? "" : " text-" + escape(type)) + "\">\n";
                xhtml(e);
                out_ += "</div>\n";
            } else {
                // Tables, charts and the other objects are not drawn by this
                // exporter; the container's label stands for them.
                out_ +=
                    "<div class=\"object\" data-element=\"" + escape(utf8(e->getNodeName())) + "\"></div>\n";
            }
        }
        out_ += "</div>\n";
    }

    // The paragraphs of a vtx:text element's XHTML body.
    void xhtml(const DOMElement* text) {
        const DOMElement* html = firstChildElement(text, "html");
        const DOMElement* body = html ? firstChildElement(html, "body") : nullptr;
        if (!body) return;
        for (const DOMNode* p = body->getFirstChild(); p; p = p->getNextSibling()) {
            if (p->getNodeType() != DOMNode::ELEMENT_NODE || localName(p) != "p") continue;
            out_ += "<p>";
            for (const DOMNode* n = p->getFirstChild(); n; n = n->getNextSibling()) {
                if (n->getNodeType() == DOMNode::TEXT_NODE ||
                    n->getNodeType() == DOMNode::CDATA_SECTION_NODE) {
                    out_ += escapeText(utf8(n->getNodeValue()));
                } else if (n->getNodeType() == DOMNode::ELEMENT_NODE && localName(n) == "br") {
                    const bool pageBreak =
                        attr(static_cast<const DOMElement*>(n), "page-break-before") == "always";
                    out_ += pageBreak ? "<br style=\"page-break-before: always\">" : "<br>";
                }
            }
            out_ += "</p>\n";
        }
    }

    std::string& out_;
};

bool renderHtmlPage(const ExOutputDocument& doc, const HtmlOptions& options, std::string& html,
                    std::string& error) {
    std::vector<DocPtr> parsed;
    std::string firstLabel;
    for (std::size_t i = 0; i < doc.documents.size(); ++i) {
        if (doc.documents[i].kind != 0) continue;  // page setup and table looks are not output
        DocPtr d =
            parse(doc.documents[i].xml, false, ("recorded document " + std::to_string(i + 1)).c_str(), error);
        if (!d) return false;
        if (firstLabel.empty())
            if (const DOMElement* l = firstChildElement(d->getDocumentElement(), "label"))
                firstLabel = textOf(l);
        parsed.push_back(std::move(d));
    }
    const std::string title = !options.title.empty() ? options.title
                              : !firstLabel.empty()  ? firstLabel
                                                     : "Output";
    for (const std::string* file : {&options.tableStyle, &options.javaScriptFile}) {
        if (!safeUrl(*file)) {
            error = "refusing to reference " + *file + " from the page: not a web or file address";
            return false;
        }
    }

    html =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + escape(title) + "</title>\n";
    html +=
        "<style>\nbody { font-family: sans-serif; margin: 1em 2em; }\n"
        ".container { margin: 0.5em 0 1em 0; }\n.label { color: #666; font-size: 0.85em; margin: 0; }\n"
        ".text p { margin: 0.2em 0; white-space: pre-wrap; }\n.text-title p { font-weight: bold; font-size: "
        "1.1em; }\n"
        "</style>\n";
    if (!options.tableStyle.empty())
        html += "<link rel=\"stylesheet\" href=\"" + escape(options.tableStyle) + "\">\n";
    if (!options.javaScriptFile.empty())
        html += "<script src=\"" + escape(options.javaScriptFile) + "\"></script>\n";
    html += "</head>\n<body>\n";
    if (options.reportHeader) {
        html += "<header>\n<h1 class=\"report-title\">" + escape(title) + "</h1>\n";
        if (!options.urls.empty()) {
            html += "<nav>\n<ul>\n";
            for (const auto& u : options.urls) {
                const std::string& label = u.first.empty() ? u.second : u.first;
                if (!u.second.empty() && safeUrl(u.second))
                    html += "<li><a href=\"" + escape(u.second) + "\">" + escape(label) + "</a></li>\n";
                else
                    html += "<li>" + escape(label) + "</li>\n";
            }
            html += "</ul>\n</nav>\n";
        }
        html += "</header>\n";
    }
    Renderer r(html);
    for (const DocPtr& d : parsed) r.document(d->getDocumentElement());
    html += "</body>\n</html>\n";
    return true;
}

// One format element of the request, as the exporter will carry it out.
struct Job {
    std::string format;  // "html" or "report"
    std::string file;
    bool mht = false;
    HtmlOptions options;
};

}  // namespace

bool renderHtml(const ExOutputDocument& doc, const HtmlOptions& options, std::string& html,
                std::string& error) {
    XercesSession session;
    return renderHtmlPage(doc, options, html, error);
}

std::string wrapMht(const std::string& html, const std::string& location) {
    const std::string boundary = "----=_vxml_part_0";
    std::string out = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"" + boundary +
                      "\"; type=\"text/html\"\r\n\r\n";
    out += "--" + boundary +
           "\r\nContent-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n";
    out += "Content-Location: " + location + "\r\n\r\n";
    out += html;
    out += "\r\n--" + boundary + "--\r\n";
    return out;
}

bool exportRequest(const std::string& request, const ExOutputDocument& doc, std::string& error) {
    XercesSession session;
    std::vector<Job> jobs;
    {
        DocPtr req = parse(request, true, "the export request", error);
        if (!req) return false;
        const DOMElement* root = req->getDocumentElement();
        const DOMElement* body =
            localName(root) == "outputExport" ? firstChildElement(root, "outputExportRequest") : nullptr;
        if (!body) {
            error = "the export request has no outputExportRequest element";
            return false;
        }
        for (const DOMNode* n = body->getFirstChild(); n; n = n->getNextSibling()) {
            if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
            const auto* e = static_cast<const DOMElement*>(n);
            const std::string name = localName(e);
            if (name == "contents") continue;
            if (name != "html" && name != "report") {
                error = name + " format not supported by this exporter";
                return false;
            }
            Job job;
            job.format = name;
            job.file = attr(e, "documentfile");
            if (name == "html") {
                job.options.tableStyle = attr(e, "tableStyle");
                job.options.javaScriptFile = attr(e, "javaScriptFileName");
            } else {
                job.mht = attr(e, "mht") == "true";
                job.options.title = attr(e, "title");
                job.options.reportHeader = true;
                for (const DOMNode* u = e->getFirstChild(); u; u = u->getNextSibling())
                    if (u->getNodeType() == DOMNode::ELEMENT_NODE && localName(u) == "url")
                        job.options.urls.emplace_back(attr(static_cast<const DOMElement*>(u), "label"),
                                                      attr(static_cast<const DOMElement*>(u), "name"));
            }
            if (job.file.empty()) {
                error = "the export request gives no document file for " + name;
                return false;
            }
            jobs.push_back(std::move(job));
        }
    }
    if (jobs.empty()) {
        error = "the export request names no output format";
        return false;
    }
    for (const Job& job : jobs) {
        std::string html;
        if (!renderHtmlPage(doc, job.options, html, error)) return false;
        if (job.mht) html = wrapMht(html, "file:///" + job.file.substr(job.file.find_last_of('/') + 1));
        if (!writeFileAtomically(job.file, html, error)) return false;
    }
    return true;
}

}  // namespace kovaexport
