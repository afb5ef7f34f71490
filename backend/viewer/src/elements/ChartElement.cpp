// The chart element and the chart's data items.
#include <xercesc/dom/DOM.hpp>

#include "KovaZlib.h"
#include "OmOutput.h"
#include "elements/ModelTreeElements.h"

using namespace xercesc;
using vx::elements::decimal;
using vx::elements::fromBackend;

// Holds everything one viewerGraph builds and hands out: the chart it reads, the DOM nodes it has
// made, and the identifiers the adder assigned. The public methods read and fill these members.
struct viewerGraph::Impl {
    // Not owned; it points at the chart given to the constructor, which must outlive the graph.
    OmChart* chart = nullptr;
    DOMElement* parent = nullptr;
    // The labelled container appended under parent, and the home of the elements created here.
    // When there is no parent it stays null, and the add methods then write nothing.
    DOMElement* container = nullptr;
    DOMDocument* document = nullptr;
    // Set only by buildGraph. addCSVFileInfo writes the file lists onto it.
    DOMElement* graphElement = nullptr;
    // Set once addVizJSONTemplate has attached the template. addGeoJSONData requires it.
    DOMElement* templateElement = nullptr;
    // buildGraph may reset graphId to 0 when the description reads no user source.
    int64_t graphId = 0, sourceId = 0, dataMapId = 0, refMapId = 0;
    int64_t dataId = 0;
    int64_t templateId = 0;
    std::vector<int64_t> csvIds, geoIds;
    // CSV files of a chart drawn from a template: (index, id), listed under
    // the template element so that the template can name them.
    std::vector<std::pair<int, int64_t>> templateCsv;
    ChartString commandName;
    // Filled by getMapInfo in buildGraph and returned by the map getters; both stay empty when the
    // chart has no map.
    std::string dataMap, refMap;

    // Creates a child of the container carrying the command name and creator version, as the graph
    // and graph-service elements need.
    DOMElement* element(const char16_t* name) {
        DOMElement* e = vx::appendElement(container, name);
        vx::setAttr(e, u"commandName", commandName);
        vx::setAttr(e, u"creator-version", ChartString::ascii(vx::kCreatorVersion));
        return e;
    }
    void buildGraph();
    void buildGraphService();
    void buildImage();
};

namespace {

// The largest chart description we inflate for the user-source test.
constexpr std::size_t kMaxDescription = std::size_t(256) << 20;

bool describesUserSource(const std::string& text) {
    static const char kTag[] = "<userSource ";
    // True when the tag text appears anywhere. The length test only cuts short strings shorter
    // than the tag's 12 characters.
    return text.size() >= sizeof kTag - 1 && text.find(kTag) != std::string::npos;
}

}  // namespace

void viewerGraph::Impl::buildGraph() {
    DOMElement* e = element(u"vgr:graph");
    graphElement = e;
    const std::string& description = chart->GetXmlDescription();
    // The source id is written only when there is a description to send under it.
    if (!description.empty()) vx::setAttr(e, u"ViZmlSource", decimal(sourceId));
    // A description that does not read its data from a user source has no
    // data item of its own: the chart data then goes out under identifier 0.
    std::string plain;
    // If decompression fails, graphId keeps its value. Only a readable description without a user
    // source clears it, which also leaves out VDPId below and makes getCompressedData and
    // getXMLAsString report id 0.
    if (zlib1211kova1::decompressString(description, plain, kMaxDescription) && !describesUserSource(plain))
        graphId = 0;
    if (graphId != 0) vx::setAttr(e, u"VDPId", decimal(graphId));
    const int editable = chart->GetEditable();
    // Code 1 gives "no", 2 gives "stylesOnly", and any other value gives "yes".
    vx::setAttr(e, u"editable",
                ChartString::ascii(editable == 1   ? "no"
                                   : editable == 2 ? "stylesOnly"
                                                   : "yes"));
    const int editor = chart->GetEditor();
    // Code 2 gives "Chartdesk", 3 gives "brioEditor", and any other value gives "ChartEditor".
    vx::setAttr(e, u"editor",
                ChartString::ascii(editor == 2   ? "Chartdesk"
                                   : editor == 3 ? "brioEditor"
                                                 : "ChartEditor"));
    if (chart->hasMap()) {
        std::string dataMapURI, refMapURI;
        // Keeps the map texts in dataMap and refMap for sending later. An id attribute is written
        // only for a non-empty map, and a URI only when one is given.
        chart->getMapInfo(dataMap, dataMapURI, refMap, refMapURI);
        if (!dataMap.empty()) vx::setAttr(e, u"dataMapId", decimal(dataMapId));
        if (!dataMapURI.empty()) vx::setAttr(e, u"dataMapURI", fromBackend(dataMapURI));
        if (!refMap.empty()) vx::setAttr(e, u"refMapId", decimal(refMapId));
        if (!refMapURI.empty()) vx::setAttr(e, u"refMapURI", fromBackend(refMapURI));
    }
}

void viewerGraph::Impl::buildGraphService() {
    DOMElement* e = element(u"graphService");
    if (!chart->GetXmlDescription().empty()) vx::setAttr(e, u"ViZmlSource", decimal(sourceId));
    vx::setAttr(e, u"VDPId", decimal(graphId));
    DOMElement* options = vx::appendElement(e, u"chartOptions");
    vx::appendText(options, fromBackend(chart->getGraphServiceOptions()));
    const std::string& variables = chart->getGraphServiceVariables();
    // The variables text is parsed as XML with its own handler and appended under e as ChartVars.
    if (!variables.empty()) {
        vx::elements::ElementErrorHandler handler;
        std::unique_ptr<XercesDOMParser> parser = vx::elements::makeSafeParser(handler);
        vx::elements::parseAndAppend(*parser, variables, u"ChartVars", e);
    }
}

void viewerGraph::Impl::buildImage() {
    DOMElement* e = vx::appendElement(container, u"image");
    // Index 0 is unused so the subtype can index the table directly. Subtypes outside 1..3 get no
    // type attribute.
    static const char* const kTypes[] = {nullptr, "png", "bmp", "jpg"};
    const int subType = chart->GetChartSubType();
    if (subType >= 1 && subType <= 3) vx::setAttr(e, u"type", ChartString::ascii(kTypes[subType]));
    vx::setAttr(e, u"VDPId", decimal(graphId));
}

viewerGraph::viewerGraph(DOMElement* parent, int64_t graphId, int64_t sourceId, int64_t dataMapId,
                         int64_t refMapId, OmChart& chart, ChartString& commandName)
    : d_(new Impl) {
    d_->chart = &chart;
    d_->parent = parent;
    d_->graphId = graphId;
    d_->sourceId = sourceId;
    d_->dataMapId = dataMapId;
    d_->refMapId = refMapId;
    d_->commandName = commandName;
    try {
        // Without a parent the graph keeps only its ids and chart. The getters still work, but
        // nothing is added to a document.
        if (!parent) return;
        d_->document = parent->getOwnerDocument();
        d_->container =
            vx::elements::appendContainer(parent, chart.getLabelText(), vx::elements::ContainerKind::Graph);
        const int subType = chart.GetChartSubType();
        // Subtype 0 builds the graph element, 4 builds the graph-service element, and every other
        // value builds the image element.
        if (subType == 0) {
            // With JSON data or a template the element comes later, from
            // addBrioData or addVizJSONTemplate.
            if (chart.GetViZJSONData().empty() && chart.getVizJSONTemplate().empty()) d_->buildGraph();
        } else if (subType == 4) {
            d_->buildGraphService();
        } else {
            d_->buildImage();
        }
    } catch (...) {
        // A destructor does not run when a constructor throws, so d_ is freed here before the
        // exception continues.
        delete d_;
        throw;
    }
}

viewerGraph::~viewerGraph() {
    delete d_;
}

int viewerGraph::getCSVFileCount() const {
    return static_cast<int>(d_->chart->getCSVFileList().size());
}

void viewerGraph::addCSVFileInfo(int index, int64_t id) {
    const std::vector<OmNamedFile>& files = d_->chart->getCSVFileList();
    // Ignores indices out of range and charts that report no CSV file.
    if (!d_->chart->hasCSVFile() || index < 0 || static_cast<std::size_t>(index) >= files.size()) return;
    if (!d_->graphElement) {
        // Without a graph element, a template chart records the file for addVizJSONTemplate to
        // list. Any other chart leaves the file out of the document.
        if (d_->container && !d_->chart->getVizJSONTemplate().empty())
            d_->templateCsv.emplace_back(index, id);
        return;
    }
    d_->csvIds.push_back(id);
    // Extends a semicolon-separated list attribute. For example, files a.csv then b.csv give
    // "a.csv;b.csv", with the ids listed in the same order.
    auto appendTo = [&](const char16_t* attr, const ChartString& item) {
        ChartString v(d_->graphElement->getAttribute(attr));
        if (!v.empty()) v.append(u';');
        v.append(item);
        vx::setAttr(d_->graphElement, attr, v);
    };
    appendTo(u"csvFileNames", fromBackend(files[static_cast<std::size_t>(index)].name));
    appendTo(u"csvFileIds", decimal(id));
}

std::string viewerGraph::getCSVFileData(int index) const {
    const std::vector<OmNamedFile>& files = d_->chart->getCSVFileList();
    return index >= 0 && static_cast<std::size_t>(index) < files.size()
               ? files[static_cast<std::size_t>(index)].content
               : std::string();
}

std::string viewerGraph::getCSVFileName(int index) const {
    const std::vector<OmNamedFile>& files = d_->chart->getCSVFileList();
    return index >= 0 && static_cast<std::size_t>(index) < files.size()
               ? files[static_cast<std::size_t>(index)].name
               : std::string();
}

void viewerGraph::addBrioData(int64_t id) {
    // Only charts with JSON data get the element. The id is kept so that getCompressedData reports
    // the JSON data under it.
    if (d_->chart->GetViZJSONData().empty() || !d_->container) return;
    d_->dataId = id;
    DOMElement* e = vx::appendElement(d_->container, u"vizJSON");
    vx::setAttr(e, u"JSONId", decimal(id));
    vx::setAttr(e, u"commandName", d_->commandName);
    vx::setAttr(e, u"creator-version", ChartString::ascii(vx::kCreatorVersion));
}

// Returns the data item for the subtype and sets id to the identifier it is sent under. Null with
// size 0 means there is nothing to send. The pointer refers into the chart's own strings.
const char* viewerGraph::getCompressedData(unsigned int& size, int64_t& id) {
    id = d_->graphId;
    const std::string* item = nullptr;
    switch (d_->chart->GetChartSubType()) {
        case 0:
            // JSON data takes precedence over the XML data and is reported under dataId instead of
            // graphId.
            if (!d_->chart->GetViZJSONData().empty()) {
                item = &d_->chart->GetViZJSONData();
                id = d_->dataId;
            } else {
                item = &d_->chart->GetXmlData();
            }
            break;
        case 4:
            item = &d_->chart->GetXmlData();
            break;
        default:
            item = &d_->chart->GetImageData();
            break;
    }
    size = static_cast<unsigned int>(item->size());
    return item->empty() ? nullptr : item->data();
}

// Fills xml only for a subtype-0 chart without JSON data; otherwise xml keeps what the caller
// passed in. The return value is always the source id.
int64_t viewerGraph::getXMLAsString(std::string& xml, int64_t& id) {
    id = d_->graphId;
    if (d_->chart->GetChartSubType() == 0 && d_->chart->GetViZJSONData().empty())
        xml = d_->chart->GetXmlDescription();
    return d_->sourceId;
}

int64_t viewerGraph::getDataMapAsString(std::string& text) {
    text = d_->dataMap;
    return d_->dataMapId;
}

int64_t viewerGraph::getReferenceMapAsString(std::string& text) {
    text = d_->refMap;
    return d_->refMapId;
}

bool viewerGraph::addVizJSONTemplate(int64_t id) {
    if (d_->chart->getVizJSONTemplate().empty() || !d_->container) return false;
    d_->templateId = id;
    // The element is filled first and appended to the container at the end.
    DOMElement* e = d_->document->createElement(u"vizJSONTemplate");
    vx::setAttr(e, u"templateId", decimal(id));
    vx::setAttr(e, u"commandName", d_->commandName);
    vx::setAttr(e, u"creator-version", ChartString::ascii(vx::kCreatorVersion));
    vx::setAttr(e, u"editable", ChartString::ascii("yes"));
    vx::setAttr(e, u"editor", ChartString::ascii("brioEditor"));
    vx::elements::addOptionAttributes(e, d_->chart->getOptions());
    if (!d_->templateCsv.empty()) {
        // Without a graph element the files' names would be nowhere in the document.
        const std::vector<OmNamedFile>& files = d_->chart->getCSVFileList();
        DOMElement* list = vx::appendElement(e, u"csvFiles");
        for (const auto& f : d_->templateCsv) {
            DOMElement* file = vx::appendElement(list, u"csvFile");
            vx::setAttr(file, u"id", decimal(f.second));
            // Each recorded index passed the range check in addCSVFileInfo against this same list.
            vx::setAttr(file, u"name", fromBackend(files[static_cast<std::size_t>(f.first)].name));
        }
    }
    d_->container->appendChild(e);
    d_->templateElement = e;
    return true;
}

std::string viewerGraph::getVizJSONTemplate() const {
    return d_->chart->getVizJSONTemplate();
}

int viewerGraph::getGeoJSONCount() const {
    return static_cast<int>(d_->chart->getGeoJSONList().size());
}

std::string viewerGraph::getGeoJSONName(int index) const {
    const std::vector<OmNamedFile>& files = d_->chart->getGeoJSONList();
    return index >= 0 && static_cast<std::size_t>(index) < files.size()
               ? files[static_cast<std::size_t>(index)].name
               : std::string();
}

std::string viewerGraph::getGeoJsonData(int index) const {
    const std::vector<OmNamedFile>& files = d_->chart->getGeoJSONList();
    return index >= 0 && static_cast<std::size_t>(index) < files.size()
               ? files[static_cast<std::size_t>(index)].content
               : std::string();
}

void viewerGraph::addGeoJSONData(const std::vector<int64_t>& ids) {
    const std::vector<std::string> names = d_->chart->getGeoJSONFileNames();
    const std::vector<std::string> contents = d_->chart->getGeoJSONContent();
    // Names, contents and ids must match in count, and the template must already be attached;
    // otherwise nothing is written. This means addVizJSONTemplate has to run first.
    if (names.empty() || names.size() != contents.size() || names.size() != ids.size() ||
        !d_->templateElement)
        return;
    d_->geoIds = ids;
    DOMElement* geo = d_->document->createElement(u"geoJSON");
    for (std::size_t i = 0; i < names.size(); ++i) {
        DOMElement* f = vx::appendElement(geo, u"geoJSONFile");
        vx::setAttr(f, u"id", decimal(ids[i]));
        vx::setAttr(f, u"name", fromBackend(names[i]));
    }
    // The geoJSON list goes inside the template element, not the container.
    d_->templateElement->appendChild(geo);
}

std::string viewerGraph::getName() const {
    return d_->chart->getLabelText();
}
int64_t viewerGraph::getGraphId() const {
    return d_->graphId;
}
int64_t viewerGraph::getTemplateId() const {
    return d_->templateId;
}

// ------------------------------------------------------------------ the adder

void vx::elements::addChart(viewerFactory::Data& d, OmChart& chart) {
    const std::string label = chart.getLabelText();
    // An excluded chart is skipped before any document or identifier work is done.
    if (d.isExcluded(1, d.procedureName, "", label)) return;
    if (!d.document) d.newDocument();
    vx::debugLog("addChart() -- " + label);

    // Identifiers: the chart id in the high bits, four fixed items, then a
    // running counter for the CSV files, the data, the template and GeoJSON.
    const uint64_t base = static_cast<uint64_t>(chart.getChartId()) << 16;
    // For example, chart id 3 gives base 0x30000. The graph, source, data map and reference map
    // then get 0x30001..0x30004, and the counter starts after 0x30004.
    const int64_t graphId = static_cast<int64_t>(base + 1), sourceId = static_cast<int64_t>(base + 2);
    const int64_t dataMapId = static_cast<int64_t>(base + 3), refMapId = static_cast<int64_t>(base + 4);
    uint64_t counter = base + 4;
    // Pre-increment hands out base+5, base+6 and so on, so the order of the next() calls below
    // fixes every id. With two CSV files they take base+5 and base+6, the data gets base+7 and the
    // template base+8.
    auto next = [&counter] { return static_cast<int64_t>(++counter); };

    // graph lives only for this call; the elements it created stay in the document.
    viewerGraph graph(d.currentHeading, graphId, sourceId, dataMapId, refMapId, chart, d.commandName);
    const std::string name = graph.getName();

    std::vector<int64_t> csvIds;
    for (int i = 0; i < graph.getCSVFileCount(); ++i) {
        const int64_t id = next();
        csvIds.push_back(id);
        graph.addCSVFileInfo(i, id);
        const std::string content = graph.getCSVFileData(i), fileName = graph.getCSVFileName(i);
        // The file is sent under the same id that addCSVFileInfo may have written into the
        // document.
        d.sendBinaryData(content.data(), content.size(), static_cast<uint64_t>(id), fileName);
        vx::debugLog("    Sending csv file " + fileName);
        d.dumpToFile(content, "CSVFile", ".csv");
    }

    // An id is drawn even when the chart has no JSON data, so the ids that follow do not depend on
    // it.
    graph.addBrioData(next());
    unsigned int size = 0;
    int64_t itemId = 0;
    // itemId comes back as graphId or dataId, depending on which item is sent.
    if (const char* data = graph.getCompressedData(size, itemId))
        d.sendBinaryData(data, size, static_cast<uint64_t>(itemId), name);

    std::string xml;
    int64_t reportedGraphId = 0;
    const int64_t reportedSourceId = graph.getXMLAsString(xml, reportedGraphId);
    // The description is sent only when getXMLAsString filled it, tagged with both the graph id
    // and the source id.
    if (!xml.empty())
        d.sendItem(xml, false, static_cast<uint64_t>(reportedGraphId),
                   static_cast<uint64_t>(reportedSourceId), 0);

    // Takes a member pointer so that one body can send either map. An empty map sends nothing;
    // otherwise the label carries a prefix, e.g. DataMap_ plus the chart name.
    auto sendMap = [&](int64_t (viewerGraph::*get)(std::string&), const char* prefix, const char* logText) {
        std::string text;
        const int64_t id = (graph.*get)(text);
        if (text.empty()) return;
        d.sendBinaryData(text.data(), text.size(), static_cast<uint64_t>(id), prefix + name);
        vx::debugLog(logText + std::to_string(text.size()) + " bytes");
    };
    sendMap(&viewerGraph::getDataMapAsString, "DataMap_", "    Sending data map file with ");
    sendMap(&viewerGraph::getReferenceMapAsString, "RefMap_", "    Sending reference map file with ");

    // The template's identifier is used up whether or not there is a template.
    const int64_t templateId = next();
    // This must run before addGeoJSONData, which needs the template element.
    const bool hasTemplate = graph.addVizJSONTemplate(templateId);
    if (hasTemplate) {
        const std::string text = graph.getVizJSONTemplate();
        d.sendBinaryData(text.data(), text.size(), static_cast<uint64_t>(templateId), "BrioTemplate_" + name);
        vx::debugLog("    Sending brio template with " + std::to_string(text.size()) + " bytes");
    }

    std::vector<int64_t> geoIds;
    // GeoJSON files are sent even without a template; only their listing in the document needs
    // one.
    for (int i = 0; i < graph.getGeoJSONCount(); ++i) {
        const int64_t id = next();
        geoIds.push_back(id);
        const std::string content = graph.getGeoJsonData(i);
        d.sendBinaryData(content.data(), content.size(), static_cast<uint64_t>(id),
                         "geo_" + graph.getGeoJSONName(i));
    }
    graph.addGeoJSONData(geoIds);

    const uint64_t values[5] = {static_cast<uint64_t>(graphId), static_cast<uint64_t>(sourceId),
                                static_cast<uint64_t>(dataMapId), static_cast<uint64_t>(refMapId),
                                hasTemplate ? static_cast<uint64_t>(templateId) : 0};
    std::vector<uint64_t> csv(csvIds.begin(), csvIds.end()), geo(geoIds.begin(), geoIds.end());
    d.sendChartFiles(values, csv, geo);
}
