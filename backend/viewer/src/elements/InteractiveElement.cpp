// The interactive-output element; its JSON and GeoJSON files go out at once.
#include <xercesc/dom/DOM.hpp>

#include "OmOutput.h"
#include "elements/ModelTreeElements.h"

using namespace xercesc;
using vx::elements::decimal;
using vx::elements::fromBackend;

struct viewerInteractive::Impl {
    OmInteractive* interactive = nullptr;
    DOMElement* parent = nullptr;
    DOMElement* container = nullptr;
    DOMDocument* document = nullptr;
    DOMElement* jsonElement = nullptr;
    int64_t interactiveId = 0;
    ChartString commandName;
};

// The Impl is deleted by hand before rethrowing because a constructor that throws never runs its
// destructor, so `d_` would otherwise leak. With a null parent the constructor returns early,
// leaving `document` and `container` null; `addInteractiveJSON` then refuses to add anything.
viewerInteractive::viewerInteractive(DOMElement* parent, OmInteractive& interactive, ChartString& commandName)
    : d_(new Impl) {
    d_->interactive = &interactive;
    d_->parent = parent;
    d_->commandName = commandName;
    try {
        if (!parent) return;
        d_->document = parent->getOwnerDocument();
        d_->container = vx::elements::appendContainer(parent, interactive.getLabelText(),
                                                      vx::elements::ContainerKind::Model);
    } catch (...) {
        delete d_;
        throw;
    }
}

viewerInteractive::~viewerInteractive() {
    delete d_;
}

// Returns false, and changes nothing, when the host has no JSON text or there is no container. The
// fixed attributes are set before the options, so `addOptionAttributes` treats them as names it
// already owns and skips them: an option such as `interactiveId=9` cannot replace the identifier
// the client uses to find the sent payload.
bool viewerInteractive::addInteractiveJSON(int64_t id) {
    if (d_->interactive->getInteractiveJSON().empty() || !d_->container) return false;
    d_->interactiveId = id;
    DOMElement* e = d_->document->createElement(u"interactiveJSON");
    vx::setAttr(e, u"interactiveId", decimal(id));
    vx::setAttr(e, u"commandName", d_->commandName);
    vx::setAttr(e, u"creator-version", ChartString::ascii(vx::kCreatorVersion));
    vx::setAttr(e, u"name", fromBackend(d_->interactive->getProcedureName()));
    vx::setAttr(e, u"path", fromBackend(d_->interactive->getJSONPath()));
    vx::elements::addOptionAttributes(e, d_->interactive->getOptions());
    d_->container->appendChild(e);
    // Only a successful call sets `jsonElement`. `addGeoJSONData` needs it and does nothing
    // without it, so the two calls must come in this order.
    d_->jsonElement = e;
    return true;
}

const std::string& viewerInteractive::getInteractiveJSON() const {
    return d_->interactive->getInteractiveJSON();
}
int64_t viewerInteractive::getInteractiveId() const {
    return d_->interactiveId;
}

int viewerInteractive::getGeoJSONCount() const {
    return static_cast<int>(d_->interactive->getGeoJSONList().size());
}

// An index outside [0, count) gives an empty string rather than failing; with two files, both -1
// and 2 return "".
std::string viewerInteractive::getGeoJSONName(int index) const {
    const std::vector<OmNamedFile>& files = d_->interactive->getGeoJSONList();
    return index >= 0 && static_cast<std::size_t>(index) < files.size()
               ? files[static_cast<std::size_t>(index)].name
               : std::string();
}

std::string viewerInteractive::getGeoJsonData(int index) const {
    const std::vector<OmNamedFile>& files = d_->interactive->getGeoJSONList();
    return index >= 0 && static_cast<std::size_t>(index) < files.size()
               ? files[static_cast<std::size_t>(index)].content
               : std::string();
}

// Pairs the i-th file name with the i-th identifier. Any of these adds nothing: an empty list,
// names and contents of different lengths, an identifier count that differs, or no JSON element
// yet. For example, two names, two contents and ids {7, 8} give one `geoJSON` with two
// `geoJSONFile` children whose ids are 7 and 8.
void viewerInteractive::addGeoJSONData(const std::vector<int64_t>& ids) {
    const std::vector<std::string> names = d_->interactive->getGeoJSONFileNames();
    const std::vector<std::string> contents = d_->interactive->getGeoJSONContent();
    if (names.empty() || names.size() != contents.size() || names.size() != ids.size() || !d_->jsonElement)
        return;
    DOMElement* geo = d_->document->createElement(u"geoJSON");
    for (std::size_t i = 0; i < names.size(); ++i) {
        DOMElement* f = vx::appendElement(geo, u"geoJSONFile");
        vx::setAttr(f, u"id", decimal(ids[i]));
        vx::setAttr(f, u"name", fromBackend(names[i]));
    }
    d_->jsonElement->appendChild(geo);
}

std::string viewerInteractive::getName() const {
    return d_->interactive->getLabelText();
}

void vx::elements::addInteractive(viewerFactory::Data& d, OmInteractive& interactive) {
    const std::string label = interactive.getLabelText();
    if (d.isExcluded(256, d.procedureName, "", label)) return;
    if (!d.document) d.newDocument();
    vx::debugLog("addInteractive() -- " + label);

    // The element is a local, but the nodes it appends belong to the document. Its Impl holds only
    // raw pointers, so destroying it at the end of this function removes nothing from the tree.
    viewerInteractive element(d.currentHeading, interactive, d.commandName);
    const std::string name = element.getName();
    // The argument is evaluated before the call, so an object identifier is taken even when
    // `addInteractiveJSON` refuses and nothing is sent.
    if (element.addInteractiveJSON(d.nextObjectId())) {
        const std::string& json = element.getInteractiveJSON();
        d.sendBinaryData(json.data(), json.size(), static_cast<uint64_t>(element.getInteractiveId()),
                         "interactiveJSON_" + name);
        vx::debugLog("    Sending Interactive JSON: " + name + " with " + std::to_string(json.size()) +
                     " bytes");
    }
    // GeoJSON files go out once per procedure, with its first interactive
    // output that has them; later ones refer to the same identifiers.
    if (d.geoJsonIds.empty()) {
        // Each file gets a fresh identifier in list order, and that identifier is recorded before
        // the payload is sent. If this interactive has no files, `geoJsonIds` stays empty and a
        // later interactive in the same procedure may send its own.
        for (int i = 0; i < element.getGeoJSONCount(); ++i) {
            const int64_t id = d.nextObjectId();
            d.geoJsonIds.push_back(id);
            const std::string content = element.getGeoJsonData(i), fileName = element.getGeoJSONName(i);
            d.sendBinaryData(content.data(), content.size(), static_cast<uint64_t>(id), "geo_" + fileName);
            vx::debugLog("    Sent GeoJSON " + fileName + " with " + std::to_string(content.size()) +
                         " bytes");
        }
    }
    // For an interactive after the first, this reuses the earlier identifiers. It appends
    // references only if this interactive's name count equals the number of identifiers sent;
    // otherwise the size check in `addGeoJSONData` adds nothing.
    element.addGeoJSONData(d.geoJsonIds);
}
