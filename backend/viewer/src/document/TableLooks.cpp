// Table looks: at each procedure start the two looks named in the back end's
// system settings are fetched, checked against the host's tableProperties
// schema and sent to the client once each; their footnote-marker style
// becomes the factory's marker flags. A look that cannot be used is reported
// in the procedure's document as a warning text.
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cstring>
#include <memory>

#include "FacSTDictionary.h"
#include "FetchFile.h"
#include "KOVAEntityResolver.h"
#include "KovaCommon.h"
#include "OmCellText.h"
#include "XmlLimits.h"
#include "document/FactoryData.h"
#include "document/LibraryData.h"
#include "document/Outline.h"
#include "document/XhtmlText.h"
#include "styleManager.h"

using namespace xercesc;

namespace {

const char16_t* const kLookSystemId = u"tableLooks";
const char16_t* const kLookSchema = u"tableProperties.xsd";
const char* const kLookErrorKey = "File ^1 specified for ^2 is not KOVA file...";
// Looks are small; the cap keeps a huge text from being parsed at all.
constexpr std::size_t kMaxLookBytes = FetchFile::kMaxBytes;
// A look has no document type, so no entity of its own; the limit is a second
// guard should that ever change.
constexpr XMLSize_t kLookEntityExpansionLimit = 100;

// One look named in the system settings.
struct LookSetting {
    bool set = false;
    std::string name;  // as stored: at most 255 bytes, may end in spaces
};

LookSetting readSetting(std::size_t setOffset, std::size_t nameOffset) {
    LookSetting s;
    const vx::SharedAreas& areas = vx::sharedAreas();
    const unsigned char* numeric = static_cast<const unsigned char*>(areas.cmnSys);
    const char* character = static_cast<const char*>(areas.cmaSys);
    if (!numeric || !character) return s;
    uint64_t word = 0;
    std::memcpy(&word, numeric + setOffset, sizeof word);
    s.set = word != 0;
    if (s.set)
        s.name.assign(character + nameOffset, strnlen(character + nameOffset, kovacommon::kLookNameMax));
    return s;
}

std::string withoutTrailingSpaces(std::string s) {
    const std::string::size_type end = s.find_last_not_of(' ');
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

// The parser of looks. A look is outside input: it may not carry a document
// type declaration at all, so it can declare no entity, internal or external
// (nothing to expand, nothing to read beside the look itself).
class LookParser : public XercesDOMParser {
  public:
    void doctypeDecl(const DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                     const bool) override {
        XMLFileLoc line = 0, column = 0;
        if (const Locator* at = getScanner()->getLocator()) {
            line = at->getLineNumber();
            column = at->getColumnNumber();
        }
        const SAXParseException e(u"a table look may not have a document type declaration", nullptr,
                                  kLookSystemId, line, column);
        // The error handler records the message and throws; throw here too in
        // case a handler lets it pass.
        if (ErrorHandler* handler = getErrorHandler()) handler->fatalError(e);
        throw e;
    }
};

// A point unit written at the end of the value just before these attributes
// is dropped (first occurrence of each only).
void dropPointUnits(std::string& text) {
    static const char* const kNames[] = {"maximumRowWidth", "minimumColumnWidth", "minimumRowWidth",
                                         "rowDimensionLabels"};
    for (const char* name : kNames) {
        const std::string from = std::string("pt\" ") + name;
        const std::string::size_type at = text.find(from);
        if (at != std::string::npos) text.erase(at, 2);
    }
}

// The warning text of an unusable look: a container under the current
// heading with a localized "Warning" label and the message as XHTML. Output
// selection is not asked: the user is told even when texts are excluded.
void addWarningText(viewerFactory::Data& d, const std::string& message) {
    if (!d.document) d.newDocument();
    DOMElement* container = vx::appendElement(d.currentHeading, u"container");
    styleManager::GetInstance()->setTextOutputInitialOutputState(container);
    vx::appendLabel(container, vx::xmlSafe(d.localized("Warning")));
    DOMElement* text = vx::appendElement(container, u"vtx:text");
    text->setAttribute(u"type", u"text");
    text->setAttribute(u"commandName", d.commandName.xc_str());
    vx::XhtmlText writer(vx::languageTag(), text);
    writer.writeParagraph(message);
    styleManager::GetInstance()->styleTextOutputFont(writer.style());
}

// The state of one of the two looks.
struct LookSlot {
    const char* command;    // names the setting in the warning text
    const char* logPrefix;  // of the debug line for an unusable look
    std::string& text;
    int64_t& id;
};

void loadLook(viewerFactory::Data& d, const LookSetting& setting, LookSlot slot) {
    if (withoutTrailingSpaces(setting.name).empty()) return;  // no look named
    // A look that cannot be fetched (missing, not a regular file, over the
    // size limit) leaves one debug line naming the file and the reason.
    std::string content = FetchFile::fetch(setting.name, true, false);
    if (content.empty()) return;  // nothing to read: the previous look stays in force
    // The unit is dropped before the comparison so that a look written with
    // units is recognised as already sent: the sent text is the cleaned one.
    dropPointUnits(content);
    if (content == slot.text) return;

    if (d.isTableLookValid(content)) {
        slot.id = d.nextObjectId();
        // Remembered only once delivered: a look the channel refused is sent
        // again at the next procedure start.
        if (d.sendDocument(content, vx::kDocTableLook, static_cast<uint64_t>(slot.id)))
            slot.text = content;
        else
            slot.text.clear();
        if (!vx::dumpDirectory().empty()) d.dumpToFile(content, "tlook", ".stt");
        return;
    }

    d.alphabeticMarkers = true;
    d.superscriptMarkers = true;
    const std::string name = withoutTrailingSpaces(setting.name);
    std::string templ = d.stringTable ? d.stringTable->LookUp(kLookErrorKey) : std::string(kLookErrorKey);
    OmComposite message(std::make_unique<OmStringCell>(templ));
    message.Add(std::make_unique<OmStringCell>(name));
    message.Add(std::make_unique<OmStringCell>(std::string(slot.command)));
    message.End();
    message.Substitute(nullptr, false);
    addWarningText(d, message.AsString());
    vx::debugLog(std::string(slot.logPrefix) + name + " : " + d.tableLookError);
    slot.id = 0;
    slot.text.clear();
    d.tableLookError.clear();
}

}  // namespace

void viewerFactory::Data::loadTableLook() {
    const LookSetting look = readSetting(kovacommon::kTableLookSetOffset, kovacommon::kTableLookNameOffset);
    if (!look.set) {
        tableLookId = 0;
        tableLookText.clear();
        tableLookError.clear();
        alphabeticMarkers = true;
        superscriptMarkers = true;
        return;
    }
    loadLook(*this, look, LookSlot{"SET TLook", "Table Look Error: ", tableLookText, tableLookId});
}

void viewerFactory::Data::loadWarningTableLook() {
    const LookSetting warning =
        readSetting(kovacommon::kWarningTableLookSetOffset, kovacommon::kWarningTableLookNameOffset);
    if (!warning.set) {
        warningTableLookId = 0;
        warningTableLookText.clear();
        return;
    }
    const LookSetting look = readSetting(kovacommon::kTableLookSetOffset, kovacommon::kTableLookNameOffset);
    // Handled as the table look. Trailing spaces are padding, not part of
    // either name: "a.stt" and "a.stt  " name the same file.
    if (look.set && withoutTrailingSpaces(look.name) == withoutTrailingSpaces(warning.name)) return;
    loadLook(
        *this, warning,
        LookSlot{"SET WarnTLook", "Warning Table Look Error: ", warningTableLookText, warningTableLookId});
}

bool viewerFactory::Data::isTableLookValid(const std::string& text) {
    static const char kCaught[] = "Caught exception in viewerFactory::Data::isTableLookValid() ";
    if (text.size() > kMaxLookBytes) {
        tableLookError = "the table look is larger than " + std::to_string(kMaxLookBytes) + " bytes";
        vx::debugLog(kCaught + tableLookError);
        return false;
    }
    if (!kovaxml::checkAttributeCount(text, tableLookError)) {
        vx::debugLog(kCaught + tableLookError);
        return false;
    }
    KOVAEntityResolver resolver;
    SecurityManager security;
    security.setEntityExpansionLimit(kLookEntityExpansionLimit);
    LookParser parser;
    parser.setValidationScheme(XercesDOMParser::Val_Always);
    parser.setDoNamespaces(true);
    parser.setDoSchema(true);
    parser.setExternalNoNamespaceSchemaLocation(kLookSchema);
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    parser.setCreateEntityReferenceNodes(false);
    parser.setSecurityManager(&security);
    parser.setEntityResolver(&resolver);
    parser.setErrorHandler(&resolver);

    std::string error;
    bool threw = true;  // cleared when the parse returns
    try {
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), kLookSystemId,
                                 false);
        parser.parse(source);
        threw = false;
    } catch (const XMLException& e) {
        error = ChartString(e.getMessage()).toUTF8();
    } catch (const OutOfMemoryException&) {
        error = "out of memory";
    } catch (const SAXException& e) {
        error = ChartString(e.getMessage()).toUTF8();
    } catch (const DOMException& e) {
        error = ChartString(e.getMessage()).toUTF8();
    } catch (const KovaGoToCaller&) {
        throw;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unexpected exception";
    }
    // Errors throw through the resolver; a warning alone leaves the look usable.
    const bool failed = threw || parser.getErrorCount() != 0;
    if (failed) {
        // The resolver has the whole story (every message with its place);
        // the exception's own text is the fallback when it has nothing.
        tableLookError = resolver.getErrorMessage().empty() ? error : resolver.getErrorMessage();
        if (tableLookError.empty()) tableLookError = "the table look could not be parsed";
        vx::debugLog(kCaught + tableLookError);
        return false;
    }

    DOMDocument* doc = parser.getDocument();
    DOMElement* root = doc ? doc->getDocumentElement() : nullptr;
    if (!root || ChartString(root->getNodeName()) != ChartString(u"tableProperties")) {
        tableLookError = root ? "the root element is " + ChartString(root->getNodeName()).toUTF8() +
                                    ", not tableProperties"
                              : "the table look has no root element";
        return false;
    }
    DOMNodeList* found = doc->getElementsByTagName(u"footnoteProperties");
    if (found && found->getLength() > 0) {
        DOMElement* footnotes = static_cast<DOMElement*>(found->item(0));
        if (ChartString(footnotes->getAttribute(u"markerPosition")) != ChartString(u"superscript"))
            superscriptMarkers = false;
        if (ChartString(footnotes->getAttribute(u"numberFormat")) == ChartString(u"numeric"))
            alphabeticMarkers = false;
    }
    return true;
}
