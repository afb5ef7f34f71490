// Procedures, headings, text blocks, page titles and the page-setup document.
#include <xercesc/dom/DOM.hpp>

#include <cstring>
#include <typeinfo>

#include "FacSTDictionary.h"
#include "OLang.h"
#include "OmOutput.h"
#include "document/FactoryData.h"
#include "document/Outline.h"
#include "document/XhtmlText.h"
#include "styleManager.h"

using namespace xercesc;

namespace vx {

namespace {

// The default locale name up to (not including) its last ".", at most 124 bytes.
std::string localeBeforeDot() {
    // Reads at most 124 bytes of the host's default locale name, and returns empty when the host
    // reports none, so every attribute derived from it is then empty too.
    const char* name = KOVAMBDefaultLocaleName_A();
    if (!name) return std::string();
    std::string s(name, strnlen(name, 124));
    // The last dot is the cut point: "en_US.UTF-8" gives "en_US", and a name with no dot comes
    // back whole.
    std::string::size_type dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(0, dot);
}

// Turns each hyphen into an underscore before xmlText converts the result, so "en-US" becomes
// "en_US"; a string with no hyphen is only converted.
ChartString underscored(std::string s) {
    for (char& c : s)
        if (c == '-') c = '_';
    return xmlText(s);
}

// Releases a document made for one message on every way out.
struct OwnedDocument {
    // Assigned only once the document exists, so the destructor releases the DOM tree on a normal
    // return, an early return and a rethrown exception alike.
    DOMDocument* doc = nullptr;
    ~OwnedDocument() {
        if (doc) doc->release();
    }
};

}  // namespace

ChartString languageTag() {
    std::string s = localeBeforeDot();
    // Cuts at the first "_", "-" or "@": "en_US" gives "en" and "sr@latin" gives "sr"; a name with
    // none of them stays whole.
    std::string::size_type cut = s.find_first_of("_-@");
    if (cut != std::string::npos) s.resize(cut);
    return xmlText(s);
}

ChartString localeAttribute() {
    return underscored(localeBeforeDot());
}

ChartString olangAttribute() {
    return underscored(OLang::GetLanguageCode());
}

}  // namespace vx

// Builds and sends the page-setup document once per pending flag. The flag is cleared before
// building, so a failure below is logged and never retried. Each content path calls this first, so
// the page setup goes out ahead of any procedure content.
void viewerFactory::Data::sendPageSetupInfo() {
    if (!pageSetupPending) return;
    pageSetupPending = false;
    vx::OwnedDocument owned;
    try {
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"LS");
        ChartString tree = vx::viewerNamespace("/kova/viewer/viewer-tree");
        // Unlike createDocument, the root is created in the viewer-tree namespace, so the
        // namespace-aware setAttributeNS calls below apply to a namespaced element.
        owned.doc = impl->createDocument(tree.xc_str(), u"heading", nullptr);
        DOMDocument* doc = owned.doc;
        doc->setStrictErrorChecking(true);
        doc->setXmlStandalone(false);
        doc->setXmlVersion(u"1.0");
        DOMElement* root = doc->getDocumentElement();
        // Declared through the namespace-aware calls, so that the serializer
        // knows the bindings and adds none of its own below the root.
        static const char16_t* const kXmlns = u"http://www.w3.org/2000/xmlns/";
        static const char16_t* const kXsi = u"http://www.w3.org/2001/XMLSchema-instance";
        root->setAttributeNS(kXmlns, u"xmlns:vps",
                             vx::viewerNamespace("/kova/viewer/viewer-pagesetup").xc_str());
        root->setAttributeNS(kXmlns, u"xmlns:vst", vx::viewerNamespace("/kova/viewer/viewer-style").xc_str());
        root->setAttributeNS(kXmlns, u"xmlns:vtt",
                             vx::viewerNamespace("/kova/viewer/viewer-treemodel").xc_str());
        root->setAttributeNS(kXmlns, u"xmlns:vtx", vx::viewerNamespace("/kova/viewer/viewer-text").xc_str());
        root->setAttributeNS(kXmlns, u"xmlns:xsi", kXsi);
        ChartString location = tree;
        // The schema location is the namespace URI, a space, and then the same URI with "-1.2.xsd"
        // appended.
        location.append(u' ').append(tree).appendAscii("-1.2.xsd");
        root->setAttributeNS(kXsi, u"xsi:schemaLocation", location.xc_str());
        // The style manager fills in the page-setup content under the root. An empty label element
        // follows it.
        styleManager::GetInstance()->addPageSetupInformation(root);
        root->appendChild(doc->createElementNS(tree.xc_str(), u"label"));
        std::string xml;
        toString(doc, xml);
        sendDocument(xml, vx::kDocPageSetup, 0);
    } catch (const KovaGoToCaller&) {
        throw;
    } catch (...) {
        vx::debugLog("Caught exception in viewerFactory::Data::sendPageSetupInfo()");
    }
}

// When a procedure is already running, it is ended first and a fresh document is opened. The
// pending flag is then cleared, so this procedure's heading becomes a nested heading element
// instead of only setting outputLabel.
void viewerFactory::Data::addProcedure(OmProcedure& procedure) {
    if (inProcedure) {
        vx::endProcedure(*this);
        newDocument();
        rootLabelPending = false;
    }
    if (!document) newDocument();
    // The start time is taken before any output is built for this procedure.
    procedureStart = vx::TimeStamp::now();
    procedureName = procedure.getName();
    // Page setup is sent before inProcedure is set and before the heading is added.
    sendPageSetupInfo();
    inProcedure = true;
    procedureText2 = vx::xmlText(procedure.getText2());
    procedureText3 = procedure.getText3();
    procedureText3W = vx::xmlText(procedureText3);
    commandName = vx::xmlText(procedureName);
    vx::debugLog(">> Starting Procedure: " + commandName.toUTF8());
    // The heading comes before the two table looks, so a warning text for an unusable look lands
    // under this procedure's heading.
    addHeading(procedure);
    loadTableLook();
    loadWarningTableLook();
}

// Just after newDocument the flag is pending, and the heading only sets outputLabel: no element is
// added. Otherwise a heading element is nested under the current heading and becomes the new
// current heading, so later containers go inside it. Either way the flag ends up cleared.
void viewerFactory::Data::addHeading(OmHeading& heading) {
    if (!document) newDocument();
    sendPageSetupInfo();
    const std::string label = heading.getLabelText();
    vx::debugLog("addHeading() -- " + label);
    const bool wasPending = rootLabelPending;
    if (wasPending) {
        outputLabel = vx::xmlText(label);
    } else if (currentHeading) {
        DOMElement* h = document->createElement(u"heading");
        h->setAttribute(u"commandName", commandName.xc_str());
        currentHeading->appendChild(h);
        currentHeading = h;
        h->setAttribute(u"locale", vx::localeAttribute().xc_str());
        h->setAttribute(u"olang", vx::olangAttribute().xc_str());
        vx::appendLabel(h, vx::xmlText(label));

        // Without a string table, the untranslated "Title" serves both as the container label and
        // as the label passed to the exclusion checks.
        const std::string title = stringTable ? stringTable->LookUp("Title") : std::string("Title");
        // The container needs the type-2 check to pass. The title text inside it also needs the
        // type-32 check and the heading's title flag, so a title container can be left without
        // text.
        if (!isExcluded(2, procedureName, std::string(), title)) {
            DOMElement* container = vx::appendElement(currentHeading, u"container");
            styleManager::GetInstance()->setTitleInitialOutputState(container);
            vx::appendLabel(container, vx::xmlText(title));
            if (!isExcluded(32, procedureName, std::string(), title) && heading.getTitleFlag()) {
                DOMElement* text = vx::appendElement(container, u"vtx:text");
                text->setAttribute(u"type", u"title");
                text->setAttribute(u"commandName", commandName.xc_str());
                vx::setAttr(text, u"creator-version", ChartString::ascii(vx::kCreatorVersion));
                vx::XhtmlText writer(vx::languageTag(), text);
                writer.writeParagraph(label);
                styleManager::GetInstance()->styleTitleFont(writer.style());
            }
        }
    }
    rootLabelPending = false;
}

void viewerFactory::Data::addTextBlock(OmTextBlock& block) {
    if (!document) newDocument();
    // A page title ends any running procedure and opens a fresh document. It is then sent as a
    // separate document, and nothing is added to the current heading.
    if (dynamic_cast<OmPageTitle*>(&block)) {
        if (inProcedure) {
            vx::endProcedure(*this);
            newDocument();
            rootLabelPending = false;
        }
        SetPageTitle(block.getLine(0), block.getLine(1));
        return;
    }
    // Log-flagged blocks add nothing to the document. Each line is copied and handed to LogLine.
    if (block.getLogFlag()) {
        for (const std::string& line : block.getLines()) {
            std::string copy = line;
            LogLine(copy);
        }
        return;
    }
    sendPageSetupInfo();
    const std::string label = block.getLabelText();
    if (isExcluded(2, procedureName, std::string(), label)) return;
    // With no current heading, for example when createDocument returned null, the block is dropped
    // silently.
    if (!currentHeading) return;
    DOMElement* container = vx::appendElement(currentHeading, u"container");
    styleManager::GetInstance()->setTextOutputInitialOutputState(container);
    vx::appendLabel(container, vx::xmlText(label));
    DOMElement* text = vx::appendElement(container, u"vtx:text");
    text->setAttribute(u"type", u"text");
    vx::setAttr(text, u"creator-version", ChartString::ascii(vx::kCreatorVersion));
    text->setAttribute(u"commandName", commandName.xc_str());
    vx::XhtmlText writer(vx::languageTag(), text);
    // Each line of the block becomes its own paragraph.
    for (const std::string& line : block.getLines()) writer.writeParagraph(line);
    styleManager::GetInstance()->styleTextOutputFont(writer.style());
}

// The title is built in a locally owned document that carries the current outputLabel. It is sent
// at once as a procedure document and released on return, leaving the running document untouched.
void viewerFactory::Data::SetPageTitle(const std::string& title, const std::string& second) {
    sendPageSetupInfo();
    // The type-64 check uses the second line as the subtype and the first line as the label.
    if (isExcluded(64, procedureName, second, title)) return;
    vx::OwnedDocument owned;
    owned.doc = createDocument();
    DOMElement* root = owned.doc ? owned.doc->getDocumentElement() : nullptr;
    if (!root) return;
    vx::appendLabel(root, outputLabel);
    DOMElement* container = vx::appendElement(root, u"container");
    styleManager::GetInstance()->setPageTitleInitialOutputState(container);
    vx::appendLabel(container, localized("Page Title"));
    DOMElement* text = vx::appendElement(container, u"vtx:text");
    text->setAttribute(u"type", u"page-title");
    vx::setAttr(text, u"creator-version", ChartString::ascii(vx::kCreatorVersion));
    vx::XhtmlText writer(vx::languageTag(), text);
    writer.writeParagraph(title);
    // An empty second line adds no paragraph.
    if (!second.empty()) writer.writeParagraph(second);
    styleManager::GetInstance()->stylePageTitleFont(writer.style());
    std::string xml;
    toString(owned.doc, xml);
    sendDocument(xml, vx::kDocProcedure, 0);
    if (!vx::dumpDirectory().empty()) dumpToFile(xml, "page-title", ".xml");
}

// The level is stored even when there is no document. Example: setLevel(3) with root → heading A →
// heading B moves from the root to A, then to B. If a level has no heading child, the walk stops
// there, so currentHeading is the deepest heading reached.
void viewerFactory::Data::setLevel(int n) {
    level = n;
    if (!document) return;
    DOMElement* h = document->getDocumentElement();
    if (!h) return;
    // Level 0 and 1 are the root; each further level goes down to the last
    // `heading` child, stopping at the deepest heading there is.
    for (int step = 1; step < n; ++step) {
        DOMElement* next = nullptr;
        // Children are scanned from the last one backwards, so the most recently appended heading
        // is chosen. Labels, containers and text nodes are skipped.
        for (DOMNode* c = h->getLastChild(); c && !next; c = c->getPreviousSibling())
            if (c->getNodeType() == DOMNode::ELEMENT_NODE && XMLString::equals(c->getNodeName(), u"heading"))
                next = static_cast<DOMElement*>(c);
        if (!next) break;
        h = next;
    }
    currentHeading = h;
}

// ---------------------------------------------------------------- viewerFactory

void viewerFactory::addProcedure(OmProcedure& procedure) {
    // Each public entry point runs the matching Data method through vx::guarded, passing the entry
    // point's own name.
    vx::guarded("addProcedure", [&] { d_->addProcedure(procedure); });
}

void viewerFactory::addHeading(OmHeading& heading) {
    vx::guarded("addHeading", [&] { d_->addHeading(heading); });
}

void viewerFactory::addTextBlock(OmTextBlock& block) {
    vx::guarded("addTextBlock", [&] { d_->addTextBlock(block); });
}

// The second line arrives as a non-const reference here but is passed on to Data as const.
void viewerFactory::SetPageTitle(const std::string& title, std::string& second) {
    vx::guarded("SetPageTitle", [&] { d_->SetPageTitle(title, second); });
}

void viewerFactory::setLevel(int level) {
    vx::guarded("setLevel", [&] { d_->setLevel(level); });
}

void viewerFactory::setLast(bool last) {
    // The flag is what isExcluded uses for selectors that pick only the last instance.
    vx::guarded("setLast", [&] { d_->last = last; });
}
