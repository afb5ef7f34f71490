// Exporter library: export requests, carried out through the output renderer.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include <sys/random.h>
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
#include "CssFilter.h"
#include "ExporterInternal.h"
#include "FetchFile.h"
#include "Formats.h"
#include "KOVAEntityResolver.h"
#include "XmlLimits.h"
#include "office/OfficeFormats.h"

using namespace xercesc;

namespace kovaexport {
namespace {

// The request's namespace and the schema the host ships for it.
const char* const kRequestNamespace = "http://www.kova.example/software/analytics/kova/xml/output-export";
const char* const kRequestSchema = "output-export-1.0.xsd";

// Initializes Xerces for the lifetime of one object; exportRequest declares one first, so every
// parser and DOM document it makes afterwards is released before the session ends.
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
    // Refusing any DTD is what blocks entity declarations; entity-reference nodes, external DTD
    // loading and default entity resolution are switched off as well, and the security manager
    // caps entity expansion at 64.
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
    // A member so that it lives exactly as long as the parser that points to it.
    SecurityManager security_;
};

// Lets unique_ptr free an adopted DOM document through release(), which Xerces documents need
// instead of delete.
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
    // With validate, the request schema is named through the external schema location and the
    // handler serves as entity resolver; without it nothing is validated.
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
    // The attribute-count check runs before any parsing, so an oversized document is refused
    // without building a DOM.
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
    // Errors the handler collected count as failure even when nothing was thrown; the handler's
    // message is preferred for the detail, with trailing newlines and spaces trimmed.
    if (failure.empty() && parser.getErrorCount() > 0) failure = handler.getErrorMessage();
    if (!failure.empty() || !parser.getDocument() || !parser.getDocument()->getDocumentElement()) {
        std::string detail = !handler.getErrorMessage().empty() ? handler.getErrorMessage() : failure;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
        error = std::string(what) + " is not valid XML" + (detail.empty() ? "" : ": " + detail);
        return DocPtr();
    }
    // adoptDocument hands ownership to the caller, so the document outlives the parser.
    return DocPtr(parser.adoptDocument());
}

// Looks only at direct children and compares local names, so any namespace prefix is ignored; null
// when none matches.
const DOMElement* firstChildElement(const DOMNode* n, const char* name) {
    for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == DOMNode::ELEMENT_NODE && localName(c) == name)
            return static_cast<const DOMElement*>(c);
    return nullptr;
}

// Only "true" and "1" count; anything else, an empty value included, is false.
bool isTrue(const std::string& v) {
    return v == "true" || v == "1";
}

// Bytes are cast to unsigned char first so that values above 0x7F are valid arguments to tolower.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file the request names, read whole; false with the reason.
bool readNamedFile(const std::string& path, const char* what, std::string& out, std::string& error) {
    // Opened once and checked on the open file, so nothing swapped in after a
    // check (a FIFO, a device, a bigger file) is read or waited on.
    std::string reason;
    // Caps the file at 1 MiB.
    if (!FetchFile::read(path, std::size_t{1} << 20, out, reason)) {
        error = std::string("cannot read the ") + what + " " + path + ": " + reason;
        return false;
    }
    return true;
}

// The page is self-contained, so a style sheet the request names is inlined;
// it must keep to CSS that loads nothing, runs nothing and stays inside its
// style element (read with its escapes decoded, against an allow-list).
bool loadTableStyle(const std::string& path, std::string& css, std::string& error) {
    if (!readNamedFile(path, "table style sheet", css, error)) return false;
    // styleSheetRefusal returns an empty string when the sheet is accepted, else the reason.
    const std::string why = kovacharts::styleSheetRefusal(css);
    if (!why.empty()) {
        error = "the table style sheet " + path + " is refused: " + why +
                "; a self-contained page loads nothing from elsewhere";
        return false;
    }
    return true;
}

// The JavaScript file is inlined as the page's only script; it must not end its script element early.
bool loadScript(const std::string& path, std::string& script, std::string& error) {
    if (!readNamedFile(path, "JavaScript file", script, error)) return false;
    // Searched lower-cased, so "</SCRIPT" or "</Script" are caught too.
    const std::string l = lower(script);
    if (l.find("</script") != std::string::npos || l.find("<!--") != std::string::npos) {
        error = "the JavaScript file " + path + " is refused: it holds \"</script\" or \"<!--\"";
        return false;
    }
    return true;
}

// One format element of the request, as the exporter will carry it out.
struct Job {
    std::string format;  // the element's name
    std::string file;    // document file, or image root for images
    bool mht = false;
    std::string tableStyle, javaScriptFile;  // paths the request names
    kovarender::RenderOptions options;
    PdfJob pdf;
    TextJob text;
    ImageJob image;
    WorkbookJob workbook;  // xls, xlsx, xlsm
    DocumentJob document;  // doc, ppt
    std::string refused;   // why the element cannot be carried out ("" when it can)
};

// A percent size the request gives: more than 0, at most 1000.
bool percentOf(const std::string& v, double& out) {
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    if (v.empty() || *end || !(x > 0 && x <= 1000)) return false;
    out = x;
    return true;
}

// Escapes for a double-quoted attribute: newline, tab and carriage return become character
// references so XML attribute normalization does not turn them into spaces, other control bytes
// below 0x20 are dropped, and bytes of 0x80 and above pass so UTF-8 survives.
std::string xmlAttr(const std::string& s) {
    std::string out;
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
                out += "&quot;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20 || c < 0) out += c;
        }
    }
    return out;
}

// The response code of a failed element.
std::string errorCodeOf(const Job& job, const std::string& error) {
    if (job.format == "emf") return "emfNotSupported";
    if (job.format == "ppt" && !job.refused.empty()) return "pptNotSupported";
    if (error.find("image root") != std::string::npos) return "invalidImageRoot";
    if (error.rfind("cannot write", 0) == 0 || error.find("no output file name") != std::string::npos ||
        error.find("gives no document file") != std::string::npos)
        return "invalidDocumentFile";
    return "generalError";
}

}  // namespace

std::string mhtBoundary() {
    // "=_" cannot occur in base64 (nor in quoted-printable), so no line of the encoded page can
    // be taken for the boundary; the random part keeps archives apart when one is embedded in
    // another.
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Zero-filled, so bytes getrandom never supplied still map to a character.
    unsigned char random[16] = {};
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n <= 0) break;  // the "=_" alone keeps the boundary out of the body
        got += static_cast<std::size_t>(n);
    }
    std::string b = "----=_vxml_";
    // Each byte picks one of 62 characters by remainder: 200 % 62 = 14 gives 'O', and a zero byte
    // gives 'A'.
    for (unsigned char c : random) b += kChars[c % (sizeof kChars - 1)];
    return b;
}

// Headers of the archive, then the opening delimiter and the headers of its one part; the blank
// line ends the part's headers so the base64 body follows directly.
std::string mhtHead(const std::string& boundary, const std::string& location) {
    std::string out = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"" + boundary +
                      "\"; type=\"text/html\"\r\n\r\n";
    out += "--" + boundary +
           "\r\nContent-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n";
    out += "Content-Location: " + location + "\r\n\r\n";
    return out;
}

// The closing delimiter ends in "--"; the leading CR LF separates it from the body.
std::string mhtTail(const std::string& boundary) {
    return "\r\n--" + boundary + "--\r\n";
}

// Only whole 3-byte groups are encoded, up to 2 leftover bytes waiting in pending_: putting 5
// bytes encodes one group and keeps 2, and a further single byte completes the next group.
void Base64Lines::put(const char* data, std::size_t n, std::string& out) {
    pending_.append(data, n);
    std::size_t at = 0;
    for (; pending_.size() - at >= 3; at += 3) encode(reinterpret_cast<const unsigned char*>(&pending_[at]), 3, out);
    pending_.erase(0, at);
}

// Encodes the last 1 or 2 bytes with '=' padding and ends an unfinished line, so output that holds
// anything closes on CR LF; the object can then start afresh.
void Base64Lines::finish(std::string& out) {
    if (!pending_.empty()) encode(reinterpret_cast<const unsigned char*>(pending_.data()), pending_.size(), out);
    pending_.clear();
    if (column_ > 0) out += "\r\n";
    column_ = 0;
}

// Packs up to 3 bytes into 24 bits and emits four 6-bit characters, '=' taking the place of
// missing bytes: the single byte 0x4D gives "TQ==". Nineteen groups fill a 76-character line.
void Base64Lines::encode(const unsigned char* p, std::size_t n, std::string& out) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned v = (unsigned(p[0]) << 16) | (n > 1 ? unsigned(p[1]) << 8 : 0) | (n > 2 ? p[2] : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
    column_ += 4;
    if (column_ >= 76) {
        out += "\r\n";
        column_ = 0;
    }
}

// Works in two passes: every element of the request is first turned into a Job (refused ones keep
// their reason), then each Job is carried out in request order; the response is built last from
// the collected warnings and failures.
bool exportRequest(const std::string& request, const kovarender::RenderInput& input, std::string& error,
                   std::string* response) {
    XercesSession session;
    std::vector<Job> jobs;
    std::string name;
    vxlayout::Options layout;
    // Each chart is drawn once for the whole request, whichever elements show it.
    layout.chartCache = std::make_shared<kovacharts::DrawingCache>();
    // For failures of the request itself: a response with success="false", the request name when
    // known and one requestFailed warning carrying the reason.
    auto respondFailure = [&](const std::string& why) {
        if (response)
            *response = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<outputExportResponse xmlns=\"" +
                        std::string(kRequestNamespace) + "\" success=\"false\"" +
                        (name.empty() ? "" : " name=\"" + xmlAttr(name) + "\"") +
                        " errorCode=\"generalError\">\n  <warnings label=\"" + xmlAttr(why) +
                        "\" warningCode=\"requestFailed\"/>\n</outputExportResponse>\n";
        error = why;
        return false;
    };
    {
        // The request DOM lives only in this block; everything the second pass needs is copied
        // into name, layout and the Jobs.
        DocPtr req = parse(request, true, "the export request", error);
        if (!req) return respondFailure(error);
        const DOMElement* root = req->getDocumentElement();
        // The root must be outputExport and hold an outputExportRequest child; anything else fails
        // the whole request.
        const DOMElement* body =
            localName(root) == "outputExport" ? firstChildElement(root, "outputExportRequest") : nullptr;
        if (!body) return respondFailure("the export request has no outputExportRequest element");
        name = attr(body, "name");
        if (const DOMElement* contents = firstChildElement(body, "contents")) {
            // Read before the element loop, so these settings reach every job that copies the
            // layout, whether contents comes before or after the format elements.
            layout.visibleOnly = attr(contents, "export") == "visible";
            layout.allLayers = attr(contents, "layers") == "all";
        }
        for (const DOMNode* n = body->getFirstChild(); n; n = n->getNextSibling()) {
            if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
            const auto* e = static_cast<const DOMElement*>(n);
            const std::string name = localName(e);
            if (name == "contents") continue;
            Job job;
            job.format = name;
            job.file = attr(e, "documentfile");
            // notesCaptions defaults to true when absent; only the text job uses this value.
            const bool notes = !e->hasAttribute(u"notesCaptions") || isTrue(attr(e, "notesCaptions"));
            job.options.chartCache = layout.chartCache;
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
                    // 1.5 becomes 150 percent below, 10 becomes 1000 and 11 stays 11; 0, more than
                    // 1000 or trailing text refuse the element.
                    if (v.empty() || *end || !(size > 0 && size <= 1000)) {
                        job.refused =
                            "the export request's chart size " + v + " is not a size from 0 to 1000";
                    } else {
                        // The factory keeps the size as a factor (1 as recorded) and the request
                        // carries it unchanged, while the request's own default is 100 percent:
                        // sizes up to 10 are factors, larger ones percentages.
                        job.options.chartSize = size <= 10 ? size * 100 : size;
                    }
                }
            } else if (name == "report") {
                job.mht = isTrue(attr(e, "mht"));
                job.options.pageTitle = attr(e, "title");
                // A report always carries the report header.
                job.options.reportHeader = true;
                job.options.excludeTexts = isTrue(attr(e, "excludeTexts"));
                job.options.excludeLogs = isTrue(attr(e, "excludeLogs"));
                job.options.excludeNotes = isTrue(attr(e, "excludeNotes"));
                job.options.excludeWarnings = isTrue(attr(e, "excludeWarnings"));
                // Each url child adds a (label, name) pair in document order.
                for (const DOMNode* u = e->getFirstChild(); u; u = u->getNextSibling())
                    if (u->getNodeType() == DOMNode::ELEMENT_NODE && localName(u) == "url")
                        job.options.urls.emplace_back(attr(static_cast<const DOMElement*>(u), "label"),
                                                      attr(static_cast<const DOMElement*>(u), "name"));
            } else if (name == "pdf") {
                job.pdf.file = job.file;
                // Both flags hold only for "true" or "1".
                job.pdf.bookmarks = isTrue(attr(e, "embedBookmarks"));
                job.pdf.embedFonts = isTrue(attr(e, "embedFonts"));
                job.pdf.layout = layout;
            } else if (name == "text") {
                TextJob& t = job.text;
                t.file = job.file;
                t.encoding = attr(e, "encoding");
                // The text job's local encoding is the one stored with the recorded document,
                // empty when there is no document.
                t.localEncoding = input.document ? input.document->encoding : std::string();
                t.autoFit = isTrue(attr(e, "autoFit"));
                t.tabs = attr(e, "separator") == "tab";
                const std::string rb = attr(e, "rowBorder"), cb = attr(e, "columnBorder");
                // Borders take only a single-character value; anything else keeps the defaults '-'
                // and '|'.
                if (rb.size() == 1) t.rowBorder = rb[0];
                if (cb.size() == 1) t.columnBorder = cb[0];
                if (!t.autoFit) {
                    const std::string v = attr(e, "columnWidth");
                    char* end = nullptr;
                    const unsigned long w = std::strtoul(v.c_str(), &end, 10);
                    // Accepts 1 to 1000; "0", "80x" or an empty value refuse the element.
                    if (v.empty() || *end || w == 0 || w > 1000)
                        job.refused =
                            "the text column width " + v + " is not a width from 1 to 1000 characters";
                    t.columnWidth = w;
                }
                t.layout = layout;
                t.layout.notesAndCaptions = notes;
            } else if (name == "png" || name == "jpg" || name == "bmp" || name == "tif" || name == "eps" ||
                       name == "emf") {
                ImageJob& im = job.image;
                im.format = name;
                im.root = attr(e, "imageRoot");
                // job.file takes the root, so the shared missing-file check below covers image
                // elements too.
                job.file = im.root;
                im.layout = layout;
                if (name == "eps") {
                    im.epsUnits = attr(e, "widthUnits");
                    im.preview = isTrue(attr(e, "preview"));
                    im.fontsAsCurves = attr(e, "fontHandling") == "curves";
                    const std::string v = attr(e, "width");
                    char* end = nullptr;
                    im.epsWidth = std::strtod(v.c_str(), &end);
                    // Upper bound by unit: percent 1000, points 14400, inches 200, any other unit
                    // 508; a width of 300 points is accepted, 300 inches refused.
                    const double most = im.epsUnits == "percent"  ? 1000
                                        : im.epsUnits == "points" ? 14400
                                        : im.epsUnits == "inches" ? 200
                                                                  : 508;
                    if (v.empty() || *end || !(im.epsWidth > 0 && im.epsWidth <= most))
                        job.refused = "the EPS width " + v + " " + im.epsUnits +
                                      " is not a width above 0 and up to " +
                                      std::to_string(static_cast<int>(most));
                } else if (!percentOf(attr(e, "percentSize"), im.percent)) {
                    job.refused = "the " + name + " percent size " + attr(e, "percentSize") +
                                  " is not a size above 0 and up to 1000";
                }
                if (name == "png") im.depth = attr(e, "depth");
                if (name == "jpg") im.grayscale = isTrue(attr(e, "grayscale"));
                if (name == "bmp") im.compress = isTrue(attr(e, "compress"));
                // emf is refused after the size checks, so this reason replaces any size
                // complaint.
                if (name == "emf")
                    job.refused =
                        "emf format not supported by this exporter: no enhanced-metafile writer is available";
                // The root is asked for only when nothing else has refused the element.
                if (im.root.empty() && job.refused.empty())
                    job.refused = "the export request gives no image root for " + name;
            } else if (name == "xls" || name == "xlsx" || name == "xlsm" || name == "doc" || name == "ppt") {
                // Office formats read their own attributes through this reader; the file is taken
                // only when the job is accepted.
                const AttributeReader get = [e](const char* a) { return attr(e, a); };
                std::string why;
                bool ok;
                if (name == "doc" || name == "ppt") {
                    job.document.layout = layout;
                    ok = documentJobFrom(name, get, job.document, why);
                    if (ok) job.file = job.document.file;
                } else {
                    job.workbook.layout = layout;
                    ok = workbookJobFrom(name, get, job.workbook, why);
                    if (ok) job.file = job.workbook.file;
                }
                if (!ok) job.refused = why.empty() ? "the " + name + " element cannot be carried out" : why;
            } else {
                // Unknown elements are kept as refused jobs, so the response reports them as
                // failures.
                job.refused = name + " format not supported by this exporter";
            }
            // Checked after the format branches have filled job.file; an earlier refusal keeps its
            // own reason.
            if (job.file.empty() && job.refused.empty())
                job.refused = "the export request gives no document file for " + name;
            jobs.push_back(std::move(job));
        }
    }
    // Reached only when the request body held no element besides contents.
    if (jobs.empty()) return respondFailure("the export request names no output format");
    // Every element is carried out; one that fails does not stop the others.
    Report report;
    std::string firstError, errorCode, documentFile, imageRoot, imageFormat;
    std::vector<std::pair<std::string, std::string>> failures;  // (format, reason)
    bool anyImages = false;
    for (Job& job : jobs) {
        // A refused job runs nothing and goes straight to the failure list.
        std::string why = job.refused;
        if (why.empty()) {
            if (job.format == "html" || job.format == "report") {
                // Every recorded document must parse: a damaged one fails the export rather than
                // leaving a page that silently misses output.
                bool ok = true;
                if (input.document) {
                    for (std::size_t i = 0; i < input.document->documents.size() && ok; ++i) {
                        // Only documents of kind 0 are parsed, without validation; the first that
                        // fails stops the loop, and its reason becomes the job's.
                        if (input.document->documents[i].kind != 0) continue;
                        ok = static_cast<bool>(parse(input.document->documents[i].xml, false,
                                                     ("recorded document " + std::to_string(i + 1)).c_str(),
                                                     why));
                    }
                }
                // The style sheet and the script are loaded only after every recorded document has
                // parsed.
                if (ok && !job.tableStyle.empty())
                    ok = loadTableStyle(job.tableStyle, job.options.extraCss, why);
                if (ok && !job.javaScriptFile.empty())
                    ok = loadScript(job.javaScriptFile, job.options.script, why);
                if (ok) {
                    // The page goes into the replacement file as it is made; the old file stays
                    // until the page is whole.
                    vxio::FileReplacement file(job.file);
                    std::string failed;
                    bool writeFailed = false;
                    // Every write goes straight to the replacement file; writeFailed tells a write
                    // failure apart from the renderer giving up.
                    auto raw = [&](const char* s, std::size_t n) {
                        writeFailed = !file.write(s, n);
                        return !writeFailed;
                    };
                    auto text = [&](const std::string& t) { return raw(t.data(), t.size()); };
                    // A web archive carries the page base64-encoded, so that nothing the output
                    // holds (a log line, say) can end the part early.
                    Base64Lines base64;
                    std::string encoded;
                    // The renderer's sink: plain bytes for html, or base64 lines for a web
                    // archive, encoded piece by piece as they arrive.
                    auto write = [&](const char* s, std::size_t n) {
                        if (!job.mht) return raw(s, n);
                        encoded.clear();
                        base64.put(s, n, encoded);
                        return text(encoded);
                    };
                    auto finishEncoded = [&] {
                        encoded.clear();
                        base64.finish(encoded);
                        return text(encoded);
                    };
                    const std::string boundary = job.mht ? mhtBoundary() : std::string();
                    const std::string location = "file:///" + job.file.substr(job.file.find_last_of('/') + 1);
                    if (!file.open(&failed)) {
                        why = "cannot write " + failed;
                    } else if ((job.mht && !text(mhtHead(boundary, location))) ||
                               !kovarender::renderPage(input, job.options, write) ||
                               (job.mht && (!finishEncoded() || !text(mhtTail(boundary))))) {
                        // A failed write takes its reason from commit; any other failure is
                        // reported as a lack of room for the temporary file, and the replacement
                        // is abandoned either way.
                        if (writeFailed && !file.commit(&failed))
                            why = "cannot write " + failed;
                        else
                            why = "cannot write " + job.file + ": no room for the page's temporary file";
                        file.abandon();
                    } else if (!file.commit(&failed)) {
                        why = "cannot write " + failed;
                    }
                }
            } else if (job.format == "xls" || job.format == "xlsx" || job.format == "xlsm" ||
                       job.format == "doc" || job.format == "ppt") {
                // Office warnings are copied into the shared report, so the same de-duplication
                // and limits apply to them.
                OfficeReport office;
                if (job.format == "doc" || job.format == "ppt")
                    exportDocument(input, job.document, office, why);
                else
                    exportWorkbook(input, job.workbook, office, why);
                for (const auto& w : office.warnings) {
                    vxlayout::Item item;
                    item.command = w.command;
                    item.label = w.label;
                    report.warn(item, w.code, w.text);
                }
            } else if (job.format == "pdf") {
                exportPdf(input, job.pdf, report, why);
            } else if (job.format == "text") {
                exportText(input, job.text, report, why);
            } else {
                // A requested bmp compression or eps preview is reported as a warning and the
                // images are written anyway; with an empty text, a second element asking again
                // adds no second warning.
                if (job.format == "bmp" && job.image.compress) {
                    vxlayout::Item all;
                    all.label = "bmp";
                    report.warn(all, "bmpCompressionNotAvailable");
                }
                if (job.format == "eps" && job.image.preview) {
                    vxlayout::Item all;
                    all.label = "eps";
                    report.warn(all, "epsPreviewNotAvailable");
                }
                const std::size_t before = report.images;
                // imageRoot and imageFormat end up naming the last image element that succeeded,
                // while report.images counts the images of all of them.
                if (exportImages(input, job.image, report, why)) {
                    anyImages = true;
                    imageRoot = job.image.root;
                    std::string upper = job.format;
                    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    imageFormat = upper;
                } else {
                    (void)before;
                }
            }
        }
        // The first failure sets the error and its code; documentFile names the first non-image
        // element that succeeded.
        if (!why.empty()) {
            failures.emplace_back(job.format, why);
            if (firstError.empty()) {
                firstError = why;
                errorCode = errorCodeOf(job, why);
            }
        } else if (documentFile.empty() && job.format != "png" && job.format != "jpg" &&
                   job.format != "bmp" && job.format != "tif" && job.format != "eps" && job.format != "emf") {
            documentFile = job.file;
        }
    }
    if (response) {
        // success is true only when no element failed, even if others wrote their files.
        std::string r = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<outputExportResponse xmlns=\"" +
                        std::string(kRequestNamespace) + "\" success=\"" +
                        (failures.empty() ? "true" : "false") + "\"";
        if (!name.empty()) r += " name=\"" + xmlAttr(name) + "\"";
        if (!documentFile.empty()) r += " documentFile=\"" + xmlAttr(documentFile) + "\"";
        if (anyImages) {
            r += " imageRoot=\"" + xmlAttr(imageRoot) + "\" imageCount=\"" + std::to_string(report.images) +
                 "\" imageFormat=\"" + imageFormat + "\"";
        }
        if (!errorCode.empty()) r += " errorCode=\"" + errorCode + "\"";
        std::string inner;
        for (const auto& w : report.warnings)
            inner += "  <warnings commandName=\"" + xmlAttr(w.command) + "\" label=\"" + xmlAttr(w.label) +
                     "\" warningCode=\"" + xmlAttr(w.code) + "\"" +
                     (w.text.empty() ? std::string() : " text=\"" + xmlAttr(w.text) + "\"") + "/>\n";
        // Elements that failed, each with its reason (a code readers that do not know it ignore).
        for (const auto& f : failures)
            inner += "  <warnings commandName=\"" + xmlAttr(f.first) + "\" label=\"" + xmlAttr(f.second) +
                     "\" warningCode=\"formatFailed\"/>\n";
        // With no warnings the root element closes itself.
        r += inner.empty() ? "/>\n" : ">\n" + inner + "</outputExportResponse>\n";
        *response = r;
    }
    // A partial success still returns false, with the first failure's reason in error.
    if (!failures.empty()) {
        error = firstError;
        return false;
    }
    return true;
}

}  // namespace kovaexport
