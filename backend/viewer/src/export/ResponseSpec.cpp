// Reader of the export response document.
#include "ResponseSpec.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include <array>
#include <stdexcept>

#include "ChartString.h"
#include "KOVAEntityResolver.h"
#include "KovaPlatform.h"
#include "XmlLimits.h"
#include "export/ExportNames.h"

namespace {

using namespace xercesc;

// Initialisation is reference counted by the XML library, so pairing it here
// keeps this reader independent of whoever else uses the library.
struct XercesSession {
    // Construction throws an XMLException if initialisation fails, and processResponse catches it
    // in its outer handler.
    XercesSession() { XMLPlatformUtils::Initialize(); }
    ~XercesSession() { XMLPlatformUtils::Terminate(); }
    // Copying is deleted, so a single Initialize is never matched by two Terminate calls.
    XercesSession(const XercesSession&) = delete;
    XercesSession& operator=(const XercesSession&) = delete;
};

// A response is outside input. The DOM parser offers no switch for refusing a
// document type declaration, but its scanner does; with no DOCTYPE there are
// no entity declarations, so neither external entities nor expansion bombs
// can be expressed.
class ResponseParser : public XercesDOMParser {
  public:
    ResponseParser() : XercesDOMParser(nullptr, XMLPlatformUtils::fgMemoryManager) {
        // Because the scanner flag is set in the constructor, every parse made by this parser
        // refuses a DOCTYPE.
        getScanner()->setDisallowDTD(true);
    }
};

// An upper bound on entity expansions, in case a DOCTYPE ever gets through.
constexpr XMLSize_t kEntityExpansionLimit = 64;

std::string attributeUtf8(const DOMElement* e, const char16_t* name) {
    // An absent attribute yields an empty string, because DOM getAttribute returns an empty value
    // for it.
    return ChartString(e->getAttribute(name)).toUTF8();
}

// The decimal value of an unsigned count; the schema admits an optional sign
// and surrounding white space.
unsigned int parseCount(const std::u16string& text) {
    // Trims the same four white-space characters from both ends before reading the sign. " +42 "
    // gives 42 and "-0" gives 0, while "-3" and "4294967296" throw.
    std::size_t i = 0, end = text.size();
    auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    while (i < end && space(text[i])) ++i;
    while (end > i && space(text[end - 1])) --end;
    bool negative = false;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // A lone sign, or nothing but white space, is refused.
    if (i == end) throw std::runtime_error("imageCount is not a number");
    unsigned long long value = 0;
    for (; i < end; ++i) {
        if (text[i] < u'0' || text[i] > u'9') throw std::runtime_error("imageCount is not a number");
        value = value * 10 + static_cast<unsigned>(text[i] - u'0');
        // The check runs after every digit, so the accumulator cannot overflow. A value past the
        // 32-bit unsigned maximum is refused at the first digit that exceeds it.
        if (value > 0xFFFFFFFFull) throw std::runtime_error("imageCount is out of range");
    }
    // Minus zero is accepted and read as zero.
    if (negative && value != 0) throw std::runtime_error("imageCount is negative");
    return static_cast<unsigned int>(value);
}

struct ErrorText {
    const char16_t* text;
    ResponseSpec::ERROR_CODE code;
};
// In the order they are compared.
const ErrorText kErrorTexts[] = {
    {u"noViewer", ResponseSpec::noViewer},
    {u"viewerNotExist", ResponseSpec::viewerNotExist},
    {u"viewerEmpty", ResponseSpec::viewerEmpty},
    {u"noVisible", ResponseSpec::noVisible},
    {u"noImages", ResponseSpec::noImages},
    {u"invalidDocumentFile", ResponseSpec::invalidDocumentFile},
    {u"invalidImageRoot", ResponseSpec::invalidImageRoot},
    {u"emfNotSupported", ResponseSpec::emfNotSupported},
    {u"pptNotSupported", ResponseSpec::pptNotSupported},
    {u"pptNotInstalled", ResponseSpec::pptNotInstalled},
    {u"generalError", ResponseSpec::generalError},
    {u"xlsMaxColumnsLimitExceeded", ResponseSpec::xlsMaxColumnsLimitExceeded},
    {u"xlsMaxCellCharacterLimitExceeded", ResponseSpec::xlsMaxCellCharacterLimitExceeded},
    {u"maxSheetNameCharacterLimitExceeded", ResponseSpec::maxSheetNameCharacterLimitExceeded},
    {u"xlsSheetNameInvalid", ResponseSpec::xlsSheetNameInvalid},
};
// Each text's position is the index of its list in Impl::warnings.
const char16_t* const kWarningTexts[] = {u"longRowLabels", u"maxColLimitExceeded",
                                         u"cellCharacterLimitExceeded"};

std::string xmlText(const XMLCh* s) {
    // A null message becomes an empty string.
    return s ? ChartString(s).toUTF8() : std::string();
}

}  // namespace

// Fields keep their defaults until read assigns them. If read stops part way, the fields it
// already set keep their values.
struct ResponseSpec::Impl {
    bool success = false;
    std::string name;
    std::string documentFile;
    std::string imageRoot;
    unsigned int imageCount = 0;
    // Tells an absent imageCount apart from one present as zero.
    bool imageCountPresent = false;
    std::string imageFormat;
    // Stays generalError until a recognised errorCode attribute replaces it.
    ERROR_CODE errorCode = generalError;
    std::string parserError;
    // One list per warning text, in the order of kWarningTexts.
    std::array<std::vector<CommandIds>, 3> warnings;

    bool read(const DOMDocument* doc);
};

ResponseSpec::ResponseSpec() : m_impl(new Impl) {}
ResponseSpec::~ResponseSpec() = default;

bool ResponseSpec::processResponse(const std::string& response) {
    Impl& r = *m_impl;
    // The size is checked before any parsing, so an oversized response is refused without starting
    // the XML library.
    if (response.size() > kMaxResponseBytes) {
        r.parserError = "The response has " + std::to_string(response.size()) +
                        " bytes, more than the limit of " + std::to_string(kMaxResponseBytes);
        r.errorCode = generalError;
        return false;
    }
    {
        std::string reason;
        // A textual check of attribute counts, also made before parsing. Its reason is kept in
        // parserError.
        if (!kovaxml::checkAttributeCount(response, reason)) {
            r.parserError = "The response is refused: " + reason;
            r.errorCode = generalError;
            return false;
        }
    }
    try {
        // The session is declared before the parser, so the parser is destroyed first. Terminate
        // runs after it on every exit from this block.
        XercesSession session;
        ResponseParser parser;
        // Validation is always on, with namespace and schema processing, so a response that breaks
        // the schema fails to parse.
        parser.setValidationScheme(XercesDOMParser::Val_Always);
        parser.setDoNamespaces(true);
        parser.setDoSchema(true);
        parser.setCreateEntityReferenceNodes(false);
        // Nothing outside the response and the shipped schema is ever read.
        parser.setLoadExternalDTD(false);
        parser.setDisableDefaultEntityResolution(true);
        // The manager is passed by pointer and is declared in the same scope as the parse, so it
        // stays alive until after the parse.
        SecurityManager security;
        security.setEntityExpansionLimit(kEntityExpansionLimit);
        parser.setSecurityManager(&security);
        // Validate against our schema even when the response gives no location.
        const std::u16string location = kovatext::utf8ToUtf16(std::string(vx::kOutputExportNamespace) + " " +
                                                              vx::kOutputExportSchemaName);
        // Pairs the namespace with the schema name, the same pair the request writer places in
        // xsi:schemaLocation.
        parser.setExternalSchemaLocation(location.c_str());

        // The resolver acts as both entity resolver and error handler and collects the messages
        // used when the parse fails.
        std::unique_ptr<KOVAEntityResolver> resolver(new KOVAEntityResolver);
        parser.setEntityResolver(resolver.get());
        parser.setErrorHandler(resolver.get());

        const DOMDocument* doc = nullptr;
        std::string failure;
        try {
            // The last argument false means the source does not adopt the buffer; it reads the
            // response string in place.
            MemBufInputSource source(reinterpret_cast<const XMLByte*>(response.data()), response.size(),
                                     u"outputExport", false);
            parser.parse(source);
            // doc is assigned only when parse returns normally. The document belongs to the
            // parser, which is why read runs while the parser is still in scope.
            doc = parser.getDocument();
        } catch (const XMLException& e) {
            failure = xmlText(e.getMessage());
        } catch (const SAXException& e) {
            failure = xmlText(e.getMessage());
        } catch (const DOMException& e) {
            failure = xmlText(e.getMessage());
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown parse failure";
        }
        if (!doc) {
            // The resolver's collected messages say where; an exception it did
            // not see (an unreadable encoding, say) still leaves a reason.
            r.parserError = resolver->getErrorMessage().empty() ? failure : resolver->getErrorMessage();
            // The scanner reports a refused DOCTYPE only as a structure error.
            if (response.find("<!DOCTYPE") != std::string::npos)
                r.parserError += "\nA response may not contain a document type declaration";
            resolver.reset();
            r.errorCode = generalError;
            return false;
        }
        // The resolver is released before reading, since read uses only the document.
        resolver.reset();
        return r.read(doc);
    } catch (const KovaGoToCaller&) {
        // KovaGoToCaller is passed on unchanged, while any other exception ends here with
        // generalError.
        throw;
    } catch (const XMLException& e) {
        // Platform initialisation failed.
        r.parserError = xmlText(e.getMessage());
    } catch (...) {
    }
    // Every path that reaches this point reports generalError. An exception swallowed above leaves
    // parserError as it was.
    r.errorCode = generalError;
    return false;
}

bool ResponseSpec::Impl::read(const DOMDocument* doc) {
    try {
        const std::u16string ns = kovatext::utf8ToUtf16(vx::kOutputExportNamespace);
        // Matched by namespace and local name, so a prefixed response counts.
        DOMNodeList* responses = doc->getElementsByTagNameNS(ns.c_str(), u"outputExportResponse");
        if (!responses || responses->getLength() == 0) {
            errorCode = noResponse;
            return false;
        }
        // Only the first response element is read; any others are ignored.
        const DOMElement* e = static_cast<const DOMElement*>(responses->item(0));
        name = attributeUtf8(e, u"name");
        imageRoot = attributeUtf8(e, u"imageRoot");
        documentFile = attributeUtf8(e, u"documentFile");
        // success is true only for the exact text true; any other text, or a missing attribute,
        // gives false.
        success = ChartString(e->getAttribute(u"success")) == ChartString(u"true");
        const std::u16string count = e->getAttribute(u"imageCount");
        // An empty or absent imageCount leaves the count at zero and not present. A malformed
        // count throws from parseCount, and the catch below turns that into generalError.
        if (!count.empty()) {
            imageCount = parseCount(count);
            imageCountPresent = true;
        }
        const ChartString format(e->getAttribute(u"imageFormat"));
        if (!format.empty()) imageFormat = format.toUTF8();
        const ChartString code(e->getAttribute(u"errorCode"));
        // An empty or unrecognised code leaves errorCode at its default.
        if (!code.empty()) {
            for (const ErrorText& t : kErrorTexts)
                if (code == ChartString(t.text)) {
                    errorCode = t.code;
                    break;
                }
        }

        // Every warnings element in the namespace is scanned, not only the children of the first
        // response.
        DOMNodeList* list = doc->getElementsByTagNameNS(ns.c_str(), u"warnings");
        const XMLSize_t n = list ? list->getLength() : 0;
        for (XMLSize_t i = 0; i < n; ++i) {
            const DOMElement* w = static_cast<const DOMElement*>(list->item(i));
            const ChartString warningCode(w->getAttribute(u"warningCode"));
            CommandIds ids{attributeUtf8(w, u"commandName"), attributeUtf8(w, u"label")};
            for (std::size_t c = 0; c < 3; ++c)
                if (warningCode == ChartString(kWarningTexts[c])) {
                    warnings[c].push_back(std::move(ids));
                    break;
                }
        }
        return true;
    } catch (...) {
        errorCode = generalError;
        return false;
    }
}

bool ResponseSpec::getSuccessCode() const {
    return m_impl->success;
}
const std::string& ResponseSpec::getName() const {
    return m_impl->name;
}
const std::string& ResponseSpec::getDocumentFile() const {
    return m_impl->documentFile;
}
const std::string& ResponseSpec::getImageRoot() const {
    return m_impl->imageRoot;
}
const std::string& ResponseSpec::getImageFormat() const {
    return m_impl->imageFormat;
}
unsigned int ResponseSpec::getImageCount() const {
    return m_impl->imageCount;
}
bool ResponseSpec::isImageCountPresent() const {
    return m_impl->imageCountPresent;
}
ResponseSpec::ERROR_CODE ResponseSpec::getErrorCode() const {
    return m_impl->errorCode;
}
const std::string& ResponseSpec::getParserError() {
    return m_impl->parserError;
}

const std::vector<CommandIds>& ResponseSpec::getWarnings(WARNING_CODE code) const {
    // The two named codes select their own lists. Any other value, including an out-of-range one,
    // falls back to the longRowLabels list.
    if (code == maxColLimitExceeded || code == cellCharacterLimitExceeded) return m_impl->warnings[code];
    return m_impl->warnings[longRowLabels];
}

bool ResponseSpec::warningsFound() const {
    // Returns true as soon as any of the three lists holds an entry.
    for (const auto& list : m_impl->warnings)
        if (!list.empty()) return true;
    return false;
}
