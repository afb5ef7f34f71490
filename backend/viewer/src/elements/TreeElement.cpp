// The tree element, inline (`vtt:tree` holding the tree XML) or as an
// `object` that refers to an image drawn at procedure end.
#include <xercesc/dom/DOM.hpp>

#include <cstdio>

#include "KovaZlib.h"
#include "OmHTMLAnswerTreeExporter.h"
#include "OmOutput.h"
#include "PathFactory.h"
#include "elements/ModelTreeElements.h"

using namespace xercesc;
using vx::elements::decimal;
using vx::elements::fromBackend;

namespace {
// The largest tree XML we inflate; the host keeps trees far smaller.
constexpr std::size_t kMaxTreeXml = std::size_t(256) << 20;
}  // namespace

// Holds the state that both constructors fill and that CreateTreeImage and the getters read later.
// The tree is reached through a pointer to the caller's object, and nothing here deletes it, so
// the caller's tree must outlive this element.
struct viewerAnswerTree::Impl {
    DOMElement* parent = nullptr;
    OmAnswerTree* tree = nullptr;
    DOMDocument* document = nullptr;
    ChartString commandName;
    // Holds the code page string from the image constructor. CreateTreeImage gives it to the
    // exporter before rendering; the inline constructor leaves it empty.
    std::string procedureText3;
    OmHtmlUtility::ImageFormat imageFormat = OmHtmlUtility::IMAGE_NONE;
    int64_t imageId = 0;
    // Set only by the image constructor. CreateTreeImage returns an empty name whenever it is
    // false.
    bool imageMode = false;
    // Declared before parser, so by the language's member order it is destroyed after the parser
    // built from it.
    vx::elements::ElementErrorHandler handler;
    std::unique_ptr<XercesDOMParser> parser;

    // Records parent even when it is null. A null parent returns null, and both constructors then
    // stop early with no XML added; the element still answers getName and getGuid. The container
    // is labelled with the tree's label text.
    DOMElement* start(DOMElement* at) {
        parent = at;
        if (!at) return nullptr;
        document = at->getOwnerDocument();
        return vx::elements::appendContainer(at, tree->getLabelText(),
                                             vx::elements::ContainerKind::TreeModel);
    }
};

// Builds the inline form. The display XML is parsed first; the compressed XML, when present, is
// inflated up to kMaxTreeXml bytes and appended after it. Both go under the same "answerTree"
// name.
viewerAnswerTree::viewerAnswerTree(DOMElement* parent, OmAnswerTree& tree, ChartString& commandName)
    : d_(new Impl) {
    d_->tree = &tree;
    d_->commandName = commandName;
    try {
        DOMElement* container = d_->start(parent);
        if (!container) return;
        DOMElement* e = vx::appendElement(container, u"vtt:tree");
        vx::setAttr(e, u"name", fromBackend(tree.getLabelText()));
        vx::setAttr(e, u"type", ChartString::ascii("tree-model"));
        vx::setAttr(e, u"commandName", d_->commandName);
        vx::setAttr(e, u"creator-version", ChartString::ascii(vx::kCreatorVersion));
        // The parser is kept in the Impl rather than made local, so it lives until the element is
        // destroyed.
        d_->parser = vx::elements::makeSafeParser(d_->handler);
        vx::elements::parseAndAppend(*d_->parser, tree.GetUncompressedDisplayXML(), u"answerTree", e);
        std::string xml;
        if (!tree.GetCompressedXml().empty()) {
            // A failed inflate, including one whose result would pass the size cap, is only
            // logged; the display XML already appended stays in place.
            if (zlib1211kova1::decompressString(tree.GetCompressedXml(), xml, kMaxTreeXml))
                vx::elements::parseAndAppend(*d_->parser, xml, u"answerTree", e);
            else
                vx::debugLog("Tree XML of " + tree.getLabelText() + " does not decompress");
        }
    } catch (...) {
        // When a constructor throws, its destructor never runs, so d_ would leak unless it is
        // freed here before the exception goes on.
        delete d_;
        throw;
    }
}

// Builds the image form. Only an object element with the id as its uri enters the document now;
// the picture itself is drawn later by CreateTreeImage.
viewerAnswerTree::viewerAnswerTree(DOMElement* parent, OmAnswerTree& tree, ChartString& commandName,
                                   std::string codePage, OmHtmlUtility::ImageFormat format, int64_t id)
    : d_(new Impl) {
    d_->tree = &tree;
    d_->commandName = commandName;
    d_->procedureText3 = std::move(codePage);
    // The vector formats are not drawn as tree images; the renderer's default is.
    d_->imageFormat = (format == OmHtmlUtility::IMAGE_SVG || format == OmHtmlUtility::IMAGE_VML)
                          ? OmHtmlUtility::IMAGE_NONE
                          : format;
    d_->imageId = id;
    d_->imageMode = true;
    try {
        DOMElement* container = d_->start(parent);
        if (!container) return;
        DOMElement* e = vx::appendElement(container, u"object");
        vx::setAttr(e, u"type", ChartString::ascii("tree-model"));
        // The uri is the id in decimal, for example id 12 gives "12". getGuid returns the same id,
        // so the object and the drawn image can be matched.
        vx::setAttr(e, u"uri", decimal(id));
    } catch (...) {
        delete d_;
        throw;
    }
}

viewerAnswerTree::~viewerAnswerTree() {
    delete d_;
}

// The path argument is ignored and a temporary name is used instead. The result is that file's
// name, or empty when the element is not in image mode, when no temporary name could be formed, or
// when rendering fails.
std::string viewerAnswerTree::CreateTreeImage(std::string /*path*/) {
    if (!d_->imageMode) return std::string();
    std::string name = FormTempName("OmAnswerTreeImage");
    if (name.empty()) {
        vx::debugLog("Tree image of " + d_->tree->getLabelText() + " not drawn: no temporary file");
        return std::string();
    }
    OmHTMLAnswerTreeExporter* exporter = OmHTMLAnswerTreeExporter::GetInstance();
    exporter->SetLocaleCodePage(d_->procedureText3);
    if (!exporter->RenderXMLAtLocation(d_->tree->GetCompressedXml(), d_->tree->GetUncompressedDisplayXML(),
                                       name, d_->imageFormat)) {
        // No image rather than an empty or partial one.
        vx::debugLog("Tree image of " + d_->tree->getLabelText() + " not drawn: " + exporter->GetLastError());
        // The return value is ignored, so a file the renderer never created causes no second
        // failure.
        std::remove(name.c_str());
        return std::string();
    }
    return name;
}

int64_t viewerAnswerTree::getGuid() const {
    return d_->imageId;
}
std::string viewerAnswerTree::getName() const {
    return d_->tree->getLabelText();
}
OmHtmlUtility::ImageFormat viewerAnswerTree::getImageFormat() const {
    return d_->imageFormat;
}

// Builds a tree element under the current heading unless output selection excludes it. The
// document is created on first use. Storing the element in pendingTrees keeps it alive until
// procedure end. In image form the next object id is taken, and the log then reads, for example,
// "Creating Tree X - image # is: 12".
void vx::elements::addAnswerTree(viewerFactory::Data& d, OmAnswerTree& tree) {
    const std::string label = tree.getLabelText();
    if (d.isExcluded(128, d.procedureName, "", label)) return;
    if (!d.document) d.newDocument();
    std::string line = "Creating Tree " + label;
    std::shared_ptr<viewerAnswerTree> element;
    if (d.treeFormatSet) {
        const int64_t id = d.nextObjectId();
        element = std::make_shared<viewerAnswerTree>(d.currentHeading, tree, d.commandName, d.procedureText3,
                                                     d.imageFormat, id);
        line += " - image # is: " + std::to_string(id);
    } else {
        element = std::make_shared<viewerAnswerTree>(d.currentHeading, tree, d.commandName);
    }
    d.pendingTrees.push_back(std::move(element));
    vx::debugLog(line);
}
