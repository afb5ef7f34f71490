// Pieces shared by the chart, model, interactive and tree elements: the safe
// parser for host XML, option attributes, containers and the adders' entry points.
#include "elements/ModelTreeElements.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLException.hpp>

#include <set>
#include <type_traits>
#include <utility>

#if __has_include("styleManager.h")
#include "XmlLimits.h"
#include "styleManager.h"
// This is defined only when the style manager's header is available. It switches on the detection
// code and the `applyState` call below.
#define VX_HAVE_STYLE_MANAGER 1
#endif

using namespace xercesc;

namespace vx {
namespace elements {

ChartString decimal(int64_t v) {
    ChartString s;
    s.appendInt(v);
    return s;
}

ChartString fromBackend(const std::string& mb) {
    ChartString s;
    s.assignKOVAMBGeneric(mb);
    return s;
}

// ------------------------------------------------------------------ parsing

namespace {

// A null message or system id becomes an empty string, so log lines can still be built from
// exceptions that lack one.
std::string narrow(const XMLCh* s) {
    return s ? kovatext::utf16ToUtf8(std::u16string(s)) : std::string();
}

#if !__has_include("viewerErrorHandler.h")
void logParseProblem(const char* prefix, const SAXParseException& e) {
    // The resulting line has the form "prefix message at file name, line N, char M", using the
    // parser's own position.
    debugLog(std::string(prefix) + " " + narrow(e.getMessage()) + " at file " + narrow(e.getSystemId()) +
             ", line " + std::to_string(e.getLineNumber()) + ", char " + std::to_string(e.getColumnNumber()));
}
#endif

// With no DOCTYPE there are no entity declarations, so neither external
// entities nor expansion bombs can be written; the DOM parser has no switch
// for that, its scanner has.
class SafeParser : public XercesDOMParser {
  public:
    SafeParser() : XercesDOMParser(nullptr, XMLPlatformUtils::fgMemoryManager) {
        // With DTDs disallowed, the scanner treats any DOCTYPE as a fatal error, which the handler
        // turns into a thrown exception.
        getScanner()->setDisallowDTD(true);
        security_.setEntityExpansionLimit(kEntityExpansionLimit);
        setSecurityManager(&security_);
    }

  private:
    static constexpr XMLSize_t kEntityExpansionLimit = 64;
    // The security manager is a member so that it lives exactly as long as the parser that holds a
    // pointer to it.
    SecurityManager security_;
};

}  // namespace

#if !__has_include("viewerErrorHandler.h")
InputSource* ElementErrorHandler::resolveEntity(const XMLCh* const, const XMLCh* const systemId) {
    // Never reached while document types are refused; refuse here as well.
    debugLog("Refused external entity " + narrow(systemId));
    static const XMLByte nothing[1] = {0};
    // A zero-length buffer gives the parser a source with no content at all, instead of anything
    // read from the named system id.
    return new MemBufInputSource(nothing, 0, u"refused", false);
}

void ElementErrorHandler::warning(const SAXParseException& e) {
    logParseProblem("Warning -- SAX Parser:", e);
    // Rethrowing makes a warning end the parse just as a fatal error does; `parseAndAppend`
    // catches it as a `SAXException`.
    throw SAXParseException(e);
}

void ElementErrorHandler::error(const SAXParseException&) {}

void ElementErrorHandler::fatalError(const SAXParseException& e) {
    logParseProblem("Fatal Error -- SAX Parser:", e);
    throw SAXParseException(e);
}
#endif

// One handler serves both as the error handler and as the entity resolver, so every entity request
// reaches `resolveEntity` above.
std::unique_ptr<XercesDOMParser> makeSafeParser(HandlerBase& handler) {
    std::unique_ptr<XercesDOMParser> p(new SafeParser);
    p->setValidationScheme(XercesDOMParser::Val_Never);
    p->setDoNamespaces(false);
    p->setDoSchema(false);
    p->setLoadSchema(false);
    p->setLoadExternalDTD(false);
    p->setSkipDTDValidation(true);
    p->setCreateEntityReferenceNodes(false);
    p->setDisableDefaultEntityResolution(true);
    p->setErrorHandler(&handler);
    p->setEntityResolver(&handler);
    return p;
}

bool parseAndAppend(XercesDOMParser& parser, const std::string& text, const char16_t* bufferName,
                    DOMElement* target) {
    // Empty text or a null target returns false before any parse. Text that fails the
    // attribute-count check is refused and logged without ever reaching the parser.
    if (text.empty() || !target) return false;
    std::string reason;
    if (!kovaxml::checkAttributeCount(text, reason)) {
        debugLog("Refused XML " + narrow(bufferName) + ": " + reason);
        return false;
    }
    bool added = false;
    try {
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), bufferName,
                                 false);
        parser.parse(source);
        DOMDocument* parsed = parser.getDocument();
        DOMElement* root = parsed ? parsed->getDocumentElement() : nullptr;
        if (root) {
            // The parsed nodes belong to the parser's own document. `importNode` with deep=true
            // copies the whole root subtree into the target's document, because only nodes of that
            // document may be appended to it.
            target->appendChild(target->getOwnerDocument()->importNode(root, true));
            added = true;
        }
    } catch (const SAXException&) {
        // Parse errors are the handler's to report; it throws to stop the parse.
    } catch (const XMLException& e) {
        debugLog("Fatal Error -- XML: " + narrow(e.getMessage()));
    } catch (const DOMException& e) {
        debugLog("Error -- DOM: code " + std::to_string(e.code));
    }
    // The parsed document is not needed once copied.
    parser.resetDocumentPool();
    return added;
}

// ------------------------------------------------------------------ options

void addOptionAttributes(DOMElement* e, const std::string& options) {
    if (!e || options.empty()) return;
    // Names the element has before the options are fixed: an option cannot
    // replace an identifier the client uses to find the element's data.
    std::set<std::u16string> own;
    DOMNamedNodeMap* attrs = e->getAttributes();
    // The names are captured once, before any option is set, so later options do not join this
    // set. In "a=1,a=2" both items are set and `a` ends as "2".
    for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) own.insert(attrs->item(i)->getNodeName());

    std::size_t start = 0;
    // Using `<=` lets an empty last item be seen; setting `start` to size+1 ends the loop. For
    // "x=1,,y=a=b", `x` is set, the empty item has no '=' and is skipped, and "y=a=b" has two '='
    // and is skipped.
    while (start <= options.size()) {
        std::size_t comma = options.find(',', start);
        std::string item =
            options.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? options.size() + 1 : comma + 1;
        std::size_t eq = item.find('=');
        if (eq == std::string::npos || item.find('=', eq + 1) != std::string::npos) continue;
        ChartString name = fromBackend(convertForXML(item.substr(0, eq)));
        ChartString value = fromBackend(convertForXML(item.substr(eq + 1)));
        // The name is escaped before it is checked, so a name containing a character such as '&'
        // fails `isValidName` and is skipped. An empty name, or one like "1x", is skipped too.
        if (name.empty() || !XMLChar1_0::isValidName(name.xc_str()) || own.count(name.str())) continue;
        e->setAttribute(name.xc_str(), value.xc_str());
    }
}

// ------------------------------------------------------------------ containers

#ifdef VX_HAVE_STYLE_MANAGER
namespace {
// The style manager decorates new containers; each call is made when the
// style manager offers it (detected, so that either side can grow first).
#define VX_DETECT(name)                                                                                     \
    template <class S, class = void>                                                                        \
    struct has_##name : std::false_type {};                                                                 \
    template <class S>                                                                                      \
    struct has_##name<S, std::void_t<decltype(std::declval<S&>().name(static_cast<DOMElement*>(nullptr)))>> \
        : std::true_type {};
// Each line defines a trait that is true only when S has a member of that name callable with a
// `DOMElement*`.
VX_DETECT(setGraphInitialOutputState)
VX_DETECT(setModelInitialOutputState)
VX_DETECT(setTreeModelInitialOutputState)
#undef VX_DETECT

template <class S>
void applyState(S* sm, DOMElement* container, ContainerKind kind) {
    // `if constexpr` keeps a call to a method S lacks from being compiled. A missing hook leaves
    // the container unchanged, and any kind other than Graph or Model uses the tree hook.
    if (kind == ContainerKind::Graph) {
        if constexpr (has_setGraphInitialOutputState<S>::value) sm->setGraphInitialOutputState(container);
    } else if (kind == ContainerKind::Model) {
        if constexpr (has_setModelInitialOutputState<S>::value) sm->setModelInitialOutputState(container);
    } else {
        if constexpr (has_setTreeModelInitialOutputState<S>::value)
            sm->setTreeModelInitialOutputState(container);
    }
}
}  // namespace
#endif

void applyInitialOutputState(DOMElement* container, ContainerKind kind) {
#ifdef VX_HAVE_STYLE_MANAGER
    applyState(styleManager::GetInstance(), container, kind);
#else
    // No host style manager in this build: containers keep the client's default state.
    (void)container;
    (void)kind;
#endif
}

// A null parent returns null, and callers use that to skip their element. The state is applied
// before the label is appended, so it is set on a container that has no children yet.
DOMElement* appendContainer(DOMElement* parent, const std::string& label, ContainerKind kind) {
    if (!parent) return nullptr;
    DOMElement* container = appendElement(parent, u"container");
    applyInitialOutputState(container, kind);
    appendLabel(container, fromBackend(label));
    return container;
}

}  // namespace elements
}  // namespace vx

// ------------------------------------------------------------------ viewerFactory

void viewerFactory::addChart(OmChart& chart) {
    // Each public adder forwards to its counterpart in `vx::elements` with the factory's data, run
    // through `vx::guarded` under the adder's name.
    vx::guarded("addChart", [&] { vx::elements::addChart(*d_, chart); });
}
void viewerFactory::addModel(OmModel& model) {
    vx::guarded("addModel", [&] { vx::elements::addModel(*d_, model); });
}
void viewerFactory::addInteractive(OmInteractive& interactive) {
    vx::guarded("addInteractive", [&] { vx::elements::addInteractive(*d_, interactive); });
}
void viewerFactory::addAnswerTree(OmAnswerTree& tree) {
    vx::guarded("addAnswerTree", [&] { vx::elements::addAnswerTree(*d_, tree); });
}
