// The pivot-table element: the `container` with `label` and `vtb:table`, the
// table's lightweight visualization made at procedure end, and the factory's
// adder.
#include <xercesc/util/PlatformUtils.hpp>

#include <cstring>
#include <new>

#include "KovaCommon.h"
#include "KovaErrorMessage.h"
#include "KovaPlatform.h"
#include "OmPivotTable.h"
#include "styleManager.h"
#include "document/FactoryData.h"
#include "document/LibraryData.h"
#include "elements/PivotTableElement.h"

using namespace xercesc;

namespace {
// This is a file-local copy of the identifier formatter, taking `long long`.
ChartString decimal(long long v) {
    ChartString s;
    s.appendInt(v);
    return s;
}
}  // namespace

// The table's parser is built with no validator and uses the process-wide Xerces memory manager.
viewerPivotTable::Impl::Impl() : parser(nullptr, XMLPlatformUtils::fgMemoryManager) {}

// Turns the default locale name into a tag. At most 124 characters are read, everything from the
// last '.' on is removed, and each '_' becomes '-', so "en_US.UTF-8" becomes "en-US". A null,
// empty or dot-only name gives an empty tag.
std::wstring vx::tableLanguageTag() {
    const char* name = KOVAMBDefaultLocaleName_A();
    if (!name) return std::wstring();
    std::string s(name, strnlen(name, 124));
    if (s.empty()) return std::wstring();
    std::string::size_type dot = s.rfind('.');
    if (dot != std::string::npos) s.erase(dot);
    if (s.empty()) return std::wstring();
    ChartString wide;
    wide.assignUTF8(s);
    std::wstring tag;
    for (char16_t c : wide.str()) tag += c == u'_' ? L'-' : static_cast<wchar_t>(c);
    return tag;
}

viewerPivotTable::viewerPivotTable(DOMElement* parent, OmPivotTable& table, ChartString& commandName,
                                   int64_t vdpId, int64_t tableId, int64_t tableLookId,
                                   TABLE_STORAGE_TYPE& storage)
    : d_(new Impl) {
    // The guard deletes the Impl if anything below throws. It is released on every normal return
    // because the destructor owns `d_` from then on.
    std::unique_ptr<Impl> guard(d_);
    Impl& d = *d_;
    d.parent = parent;
    d.vdpId = vdpId;
    d.tableId = tableId;
    d.document = parent ? parent->getOwnerDocument() : nullptr;
    d.table = &table;
    d.commandName = commandName;

    // 1 and 2: nothing to show.
    storage = STORAGE_NONE;
    d.visible = true;
    // A scratched table, or no parent, returns with storage NONE, `visible` true and nothing
    // appended.
    if (table.IsScratched() || !parent) {
        guard.release();
        return;
    }
    // A table with neither a first cell nor footnotes is treated the same way: nothing is shown.
    if (!table.FirstCell().Cell() && table.Footnotes().empty()) {
        guard.release();
        return;
    }
    // 3 and 4: the container and its label.
    d.label.assignKOVAMBGeneric(table.Label().AsString());
    // A literal backslash followed by 'n' in the label becomes a real line break.
    d.label.replaceSubstring(ChartString(u"\\n"), ChartString(u"\n"));
    DOMElement* container = vx::appendElement(parent, u"container");
    d.labelElement = vx::appendLabel(container, d.label);
    // 5: the table element.
    DOMElement* t = vx::appendElement(container, u"vtb:table");
    d.tableElement = t;
    vx::setAttr(t, u"commandName", commandName);
    vx::setAttr(t, u"creator-version", ChartString::ascii(vx::kCreatorVersion));
    ChartString tableIdText = decimal(tableId);
    const bool fast = table.fastTable();
    // A fast table carries its id as `tableId`. Any other table is stored as ViZml: the data
    // identifier goes in `VDPId` and the table id in `ViZmlSource`. The chosen storage tells the
    // adder what to keep.
    if (fast) {
        vx::setAttr(t, u"tableId", tableIdText);
        storage = STORAGE_FAST;
    } else {
        storage = STORAGE_VIZML;
        vx::setAttr(t, u"VDPId", decimal(vdpId));
        vx::setAttr(t, u"ViZmlSource", tableIdText);
    }
    // A look identifier of 0 writes no `tableLookId` attribute.
    if (tableLookId != 0) vx::setAttr(t, u"tableLookId", decimal(tableLookId));
    if (const OmCellText* templ = table.TemplateName()) {
        ChartString sub;
        sub.assignKOVAMBGeneric(templ->AsString());
        vx::setAttr(t, u"subType", sub);
    }
    const char16_t* type;
    // Warnings come first, then notes. A fast warnings table gets "lightweightWarning", a non-fast
    // notes table gets "note".
    if (table.IsWarnings())
        type = fast ? u"lightweightWarning" : u"warning";
    else if (table.IsNotes())
        type = fast ? u"lightweightNote" : u"note";
    else
        type = fast ? u"lightweightTable" : u"table";
    vx::setAttr(t, u"type", ChartString(type));
    // 6 and 7: the host's initial output state decides visibility.
    styleManager* styles = styleManager::GetInstance();
    if (table.IsWarnings())
        styles->setWarningsInitialOutputState(container);
    else if (table.IsNotes())
        styles->setNotesInitialOutputState(container);
    else
        styles->setPivotTableInitialOutputState(container);
    const XMLCh* visibility = container->getAttribute(u"visibility");
    // Visibility is read only after the style manager has set the container's state. Only the
    // exact value "hidden" hides the table; a missing attribute leaves it visible.
    if (visibility && std::u16string(visibility) == u"hidden") d.visible = false;
    guard.release();
}

viewerPivotTable::~viewerPivotTable() {
    delete d_;
}

// A null message marks the first attempt: it adds the `vtb:tableStructure` element and uses the
// held data processor. A non-null message marks the retry, which adds no second structure element.
bool viewerPivotTable::createTable(bool alphabeticMarkers, bool superscriptMarkers, bool viewerOutput,
                                   std::string* message) {
    Impl& d = *d_;
    if (!message) {
        if (d.tableElement) d.structureElement = vx::appendElement(d.tableElement, u"vtb:tableStructure");
        // The old generator is destroyed before the new one is built, so two never exist at once.
        d.generator.reset();
        d.generator.reset(new viewerTableGenerator(*d.table, d.dataProcessor, alphabeticMarkers,
                                                   superscriptMarkers, viewerOutput, nullptr));
    } else {
        // The retry after running out of memory: a fresh data processor, since
        // the held one may hold part of the failed attempt.
        int64_t savedTable = 0, savedVdp = 0;
        if (d.generator) {
            savedTable = d.generator->getTableId();
            savedVdp = d.generator->getVdpId();
            d.generator.reset();
        }
        d.extraDataProcessor.reset(new VarDataProcessor);
        d.generator.reset(new viewerTableGenerator(*d.table, *d.extraDataProcessor, alphabeticMarkers,
                                                   superscriptMarkers, viewerOutput, message));
        d.generator->setTableId(savedTable);
        d.generator->setVdpId(savedVdp);
    }
    std::wstring lang = vx::tableLanguageTag();
    // The language is passed only when the locale gives a tag. The identifiers are set last, on
    // whichever generator was built.
    if (!lang.empty()) d.generator->setLanguage(lang.c_str());
    d.generator->setVdpId(d.vdpId);
    d.generator->setTableId(d.tableId);
    return true;
}

const char* viewerPivotTable::getCompressedData(unsigned int& size, int64_t& vdpId) {
    vdpId = d_->vdpId;
    // After a retry the data comes from the fresh processor the retry made; otherwise it comes
    // from the held one.
    VarDataProcessor& vdp = d_->extraDataProcessor ? *d_->extraDataProcessor : d_->dataProcessor;
    return vdp.GetDataStream(size);
}

int64_t viewerPivotTable::getXMLAsString(std::string& xml, int64_t& id) {
    // The return value is the table id the generator reports, while `id` receives its data
    // identifier.
    if (!d_->generator) {
        // createTable has not run: there is no description yet.
        xml.clear();
        id = 0;
        return 0;
    }
    long long vdp = 0;
    long long tableId = d_->generator->getXMLAsString(xml, vdp);
    id = vdp;
    return tableId;
}

uint64_t viewerPivotTable::getTableSize() const {
    // This is the product of the table's sizes, with negative sizes counted as 0. Sizes {3, 4}
    // give 12, any zero gives 0, and an empty size list gives 1.
    uint64_t p = 1;
    for (int s : d_->table->SizeVector()) {
        uint64_t v = s < 0 ? 0 : static_cast<uint64_t>(s);
        p = (v != 0 && p > UINT64_MAX / v) ? UINT64_MAX : p * v;  // saturates rather than wraps
    }
    return p;
}

uint64_t viewerPivotTable::getNumCells() const {
    // The count is 0 until `createTable` has built a generator.
    return d_->generator ? d_->generator->getNumCells() : 0;
}

std::string viewerPivotTable::getTableName() {
    return d_->label.toUTF8();
}

bool viewerPivotTable::isVisible() const {
    return d_->visible;
}

// ------------------------------------------------------------ the adder

void viewerFactory::addPivotTable(OmPivotTable& table) {
    vx::guarded("addPivotTable", [&] {
        Data& d = *d_;
        std::string label = table.getLabelText();
        std::string subtype;
        if (const OmCellText* templ = table.TemplateName()) subtype = templ->AsString();
        // Only a template named exactly "Warnings" changes the selection kind. Its subtype is then
        // cleared, so the exclusion check sees an empty one.
        int16_t kind = 16;
        if (subtype == "Warnings") {
            kind = 8;
            subtype.clear();
        }
        // This runs before the exclusion check, so a warnings table reaches the client even when
        // output selection leaves it out of the viewer.
        if (!d.captureMessages && table.IsWarnings()) {
            // The user sees warnings at once, not only in the viewer.
            std::string text;
            if (const OmCellText* first = table.FirstCell().Cell()) text = first->AsString();
            text += "NeSuC3U2: ";
            text += d.procedureName;
            // The length is the text's byte count, without any terminator.
            int64_t length = static_cast<int64_t>(text.size());
            int64_t a = 0, b = 0;
            // The shared area's block is preferred when set. Its first two 8-byte values are
            // copied out; with no block at all, both stay 0.
            void* block = vx::sharedAreas().cmnStk ? vx::sharedAreas().cmnStk : pvGetCmnStk();
            if (block) {
                std::memcpy(&a, static_cast<const char*>(block), 8);
                std::memcpy(&b, static_cast<const char*>(block) + 8, 8);
            }
            ERRORMSGTOCLIENT(text.c_str(), &length, &a, &b);
        }
        if (d.isExcluded(kind, d.procedureName, subtype, label)) return;

        // The data identifier is taken only after the exclusion check, so an excluded table uses
        // none.
        int64_t vdpId = d.nextObjectId();
        int64_t tableId = table.TableId();
        // Warnings tables use the warnings look identifier and all others use the general one; a
        // value of 0 writes no attribute.
        int64_t lookId = table.IsWarnings() ? d.warningTableLookId : d.tableLookId;
        if (!d.document) d.newDocument();
        viewerPivotTable::TABLE_STORAGE_TYPE storage = viewerPivotTable::STORAGE_NONE;
        std::shared_ptr<viewerPivotTable> element(
            new viewerPivotTable(d.currentHeading, table, d.commandName, vdpId, tableId, lookId, storage));
        // Only ViZml tables are kept until procedure end. For a fast table the object is released,
        // and the table itself is recorded only while messages are captured. When there is nothing
        // to show, the object is released and the current heading, if any, is marked as a note.
        switch (storage) {
            case viewerPivotTable::STORAGE_VIZML:
                d.pendingTables.push_back(std::move(element));
                break;
            case viewerPivotTable::STORAGE_FAST:
                element.reset();
                if (d.captureMessages) d.fastTables.push_back(&table);
                break;
            default:
                element.reset();
                if (d.currentHeading) vx::setAttr(d.currentHeading, u"creator", ChartString(u"note"));
                break;
        }
        vx::debugLog("addTable() -- " + label);
    });
}
