// Exporter library: export requests, carried out through the output renderer.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../render/RenderInternal.h"
#include "ChartString.h"
#include "ExporterInternal.h"
#include "KOVAEntityResolver.h"
#include "XmlLimits.h"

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

// The renderer's XML helpers serve the request reader too.
using kovarender::attr;
using kovarender::localName;
using kovarender::utf8;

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
    if (!kovaxml::checkAttributeCount(text, failure)) {
        error = std::string(what) + " is refused: " + failure;
        return nullptr;
    }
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

const DOMElement* firstChildElement(const DOMNode* n, const char* name) {
    for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == DOMNode::ELEMENT_NODE && localName(c) == name)
            return static_cast<const DOMElement*>(c);
    return nullptr;
}

bool isTrue(const std::string& v) {
    return v == "true" || v == "1";
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file the request names, read whole; false with the reason.
bool readNamedFile(const std::string& path, const char* what, std::string& out, std::string& error) {
    const std::size_t kMax = 1 << 20;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = std::string("cannot read the ") + what + " " + path + ": " +
                (errno ? std::strerror(errno) : "not a regular file");
        return false;
    }
    if (static_cast<std::size_t>(st.st_size) > kMax) {
        error = std::string("the ") + what + " " + path + " is larger than 1 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in && !in.eof()) {
        error = std::string("cannot read the ") + what + " " + path;
        return false;
    }
    out = ss.str();
    return true;
}

// The page is self-contained, so a style sheet the request names is inlined;
// one that could load from elsewhere, run code or leave its style element is refused.
bool loadTableStyle(const std::string& path, std::string& css, std::string& error) {
    if (!readNamedFile(path, "table style sheet", css, error)) return false;
    const std::string l = lower(css);
    for (const char* bad : {"<", "\\", "@import", "url(", "expression", "javascript:", "behavior"}) {
        if (l.find(bad) != std::string::npos) {
            error = "the table style sheet " + path + " is refused: it holds \"" + bad +
                    "\", which a self-contained page does not allow";
            return false;
        }
    }
    return true;
}

// The JavaScript file is inlined as the page's only script; it must not end its script element early.
bool loadScript(const std::string& path, std::string& script, std::string& error) {
    if (!readNamedFile(path, "JavaScript file", script, error)) return false;
    const std::string l = lower(script);
    if (l.find("</script") != std::string::npos || l.find("<!--") != std::string::npos) {
        error = "the JavaScript file " + path + " is refused: it holds \"</script\" or \"<!--\"";
        return false;
    }
    return true;
}

// One format element of the request, as the exporter will carry it out.
struct Job {
    std::string format;  // "html" or "report"
    std::string file;
    bool mht = false;
    std::string tableStyle, javaScriptFile;  // paths the request names
    kovarender::RenderOptions options;
};

}  // namespace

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

bool exportRequest(const std::string& request, const kovarender::RenderInput& input, std::string& error) {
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
                job.tableStyle = attr(e, "tableStyle");
                job.javaScriptFile = attr(e, "javaScriptFileName");
                if (e->hasAttribute(u"notesCaptions"))
                    job.options.notesAndCaptions = isTrue(attr(e, "notesCaptions"));
                if (e->hasAttribute(u"exportImages")) job.options.images = isTrue(attr(e, "exportImages"));
                if (e->hasAttribute(u"chartSize")) {
                    const std::string v = attr(e, "chartSize");
                    char* end = nullptr;
                    const double size = std::strtod(v.c_str(), &end);
                    if (v.empty() || *end || !(size > 0 && size <= 1000)) {
                        error = "the export request's chart size " + v + " is not a size from 0 to 1000";
                        return false;
                    }
                    // The factory keeps the size as a factor (1 as recorded) and the request
                    // carries it unchanged, while the request's own default is 100 percent:
                    // sizes up to 10 are factors, larger ones percentages.
                    job.options.chartSize = size <= 10 ? size * 100 : size;
                }
            } else {
                job.mht = isTrue(attr(e, "mht"));
                job.options.pageTitle = attr(e, "title");
                job.options.reportHeader = true;
                job.options.excludeTexts = isTrue(attr(e, "excludeTexts"));
                job.options.excludeLogs = isTrue(attr(e, "excludeLogs"));
                job.options.excludeNotes = isTrue(attr(e, "excludeNotes"));
                job.options.excludeWarnings = isTrue(attr(e, "excludeWarnings"));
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
    for (Job& job : jobs) {
        // Every recorded document must parse: a damaged one fails the export rather than
        // leaving a page that silently misses output.
        if (input.document) {
            for (std::size_t i = 0; i < input.document->documents.size(); ++i) {
                if (input.document->documents[i].kind != 0) continue;
                if (!parse(input.document->documents[i].xml, false,
                           ("recorded document " + std::to_string(i + 1)).c_str(), error))
                    return false;
            }
        }
        if (!job.tableStyle.empty() && !loadTableStyle(job.tableStyle, job.options.extraCss, error))
            return false;
        if (!job.javaScriptFile.empty() && !loadScript(job.javaScriptFile, job.options.script, error))
            return false;
        std::string html = kovarender::renderPage(input, job.options);
        if (job.mht) html = wrapMht(html, "file:///" + job.file.substr(job.file.find_last_of('/') + 1));
        if (!writeFileAtomically(job.file, html, error)) return false;
    }
    return true;
}

}  // namespace kovaexport
