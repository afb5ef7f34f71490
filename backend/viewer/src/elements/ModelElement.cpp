// The model element; its payloads are sent at procedure end.
#include <xercesc/dom/DOM.hpp>

#include "OmOutput.h"
#include "elements/ModelTreeElements.h"

using namespace xercesc;
using vx::elements::decimal;

// The model is not owned: it points at the caller's object, which must stay alive until the
// pending payloads are read at procedure end. The three identifiers are copies, fixed when the
// element is built.
struct viewerModel::Impl {
    DOMElement* parent = nullptr;
    OmModel* model = nullptr;
    DOMDocument* document = nullptr;
    ChartString commandName;
    int64_t pmmlId = 0, testingDataId = 0, statXmlId = 0;
};

// The identifiers come in by reference but are only read. Which attributes are written depends on
// the model type. A nonzero type gets `PMMLContainerId` and `StatXMLContainerId`, each only if its
// container text is non-empty. Type 0 always gets `PMMLId`. `VDPId` is written only when the
// binary stream is non-empty. With a null parent nothing is appended and `document` stays null.
viewerModel::viewerModel(DOMElement* parent, OmModel& model, ChartString& commandName, int64_t& pmmlId,
                         int64_t& testingDataId, int64_t& statXmlId)
    : d_(new Impl) {
    d_->parent = parent;
    d_->model = &model;
    d_->commandName = commandName;
    d_->pmmlId = pmmlId;
    d_->testingDataId = testingDataId;
    d_->statXmlId = statXmlId;
    try {
        if (!parent) return;
        d_->document = parent->getOwnerDocument();
        DOMElement* container =
            vx::elements::appendContainer(parent, model.getLabelText(), vx::elements::ContainerKind::Model);
        DOMElement* e = vx::appendElement(container, u"vmd:model");
        vx::setAttr(e, u"commandName", d_->commandName);
        vx::setAttr(e, u"creator-version", ChartString::ascii(vx::kCreatorVersion));
        if (model.GetModelType() != 0) {
            if (!model.GetPMMLContainer().empty()) vx::setAttr(e, u"PMMLContainerId", decimal(pmmlId));
            if (!model.GetStatXMLContainer().empty())
                vx::setAttr(e, u"StatXMLContainerId", decimal(statXmlId));
        } else {
            vx::setAttr(e, u"PMMLId", decimal(pmmlId));
        }
        if (!model.GetBinaryDataStream().empty()) vx::setAttr(e, u"VDPId", decimal(testingDataId));
    } catch (...) {
        delete d_;
        throw;
    }
}

viewerModel::~viewerModel() {
    delete d_;
}

int viewerModel::getModelType() const {
    return d_->model->GetModelType();
}
std::string viewerModel::getPMML() const {
    // This makes the same choice as the constructor, so the text sent under `pmmlId` matches the
    // attribute written: container text for a nonzero type, plain PMML for type 0.
    return d_->model->GetModelType() != 0 ? d_->model->GetPMMLContainer() : d_->model->GetPMML();
}
std::string viewerModel::getStatXML() const {
    return d_->model->GetStatXMLContainer();
}
std::string viewerModel::getTestingData() const {
    return d_->model->GetBinaryDataStream();
}
int64_t viewerModel::getPMMLId() const {
    return d_->pmmlId;
}
int64_t viewerModel::getStatXMLId() const {
    return d_->statXmlId;
}
int64_t viewerModel::getTestingDataId() const {
    return d_->testingDataId;
}
std::string viewerModel::getName() const {
    return d_->model->getLabelText();
}

void vx::elements::addModel(viewerFactory::Data& d, OmModel& model) {
    // The testing data's identifier is taken first, even for a model that
    // output selection leaves out.
    int64_t testingDataId = d.nextObjectId();
    const std::string label = model.getLabelText();
    if (d.isExcluded(256, d.procedureName, "", label)) return;
    if (!d.document) d.newDocument();
    const std::string line = "Creating Model " + label;
    // After the exclusion check, the PMML and StatXML identifiers are taken in that order. Both
    // are reserved even when the model will write neither attribute.
    int64_t pmmlId = d.nextObjectId();
    int64_t statXmlId = d.nextObjectId();
    // The element is kept as a shared pointer in `pendingModels` so that at procedure end its
    // getters can supply each payload together with the identifier already written into the
    // document.
    d.pendingModels.push_back(std::make_shared<viewerModel>(d.currentHeading, model, d.commandName, pmmlId,
                                                            testingDataId, statXmlId));
    vx::debugLog(line);
}
