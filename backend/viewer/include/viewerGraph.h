// viewerGraph: the element of a chart (`vgr:graph`, `graphService`, `image`,
// `vizJSON`, `vizJSONTemplate`) and the chart's data items, each sent under
// an identifier that the element refers to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChartString.h"

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END
class OmChart;

class viewerGraph {
  public:
    // Builds the container, its label and (by chart subtype) the chart's own
    // element under parent; a null parent builds nothing. The chart must
    // outlive the object.
    viewerGraph(xercesc::DOMElement* parent, int64_t graphId, int64_t sourceId, int64_t dataMapId,
                int64_t refMapId, OmChart& chart, ChartString& commandName);
    ~viewerGraph();
    viewerGraph(const viewerGraph&) = delete;
    viewerGraph& operator=(const viewerGraph&) = delete;

    int getCSVFileCount() const;
    // Records a CSV file sent under id in the `vgr:graph` element's
    // csvFileNames / csvFileIds lists.
    void addCSVFileInfo(int index, int64_t id);
    std::string getCSVFileData(int index) const;
    std::string getCSVFileName(int index) const;

    // Adds the `vizJSON` element when the chart has JSON data.
    void addBrioData(int64_t id);
    // The chart's data item and its identifier; null when there is none. The
    // pointer refers to the chart's own text: do not free it.
    const char* getCompressedData(unsigned int& size, int64_t& id);
    // The chart description (still compressed) for a description chart; id
    // receives the graph id, the result is the source id.
    int64_t getXMLAsString(std::string& xml, int64_t& id);
    int64_t getDataMapAsString(std::string& text);
    int64_t getReferenceMapAsString(std::string& text);

    // Adds the `vizJSONTemplate` element; false when the chart has no
    // template or there is no container.
    bool addVizJSONTemplate(int64_t id);
    std::string getVizJSONTemplate() const;

    int getGeoJSONCount() const;
    std::string getGeoJSONName(int index) const;
    std::string getGeoJsonData(int index) const;
    // Lists the GeoJSON files under the template element, when the counts agree.
    void addGeoJSONData(const std::vector<int64_t>& ids);

    std::string getName() const;  // the label text, multibyte

    // Identifiers as they stand (the graph id is 0 after a failed user-source test).
    int64_t getGraphId() const;
    int64_t getTemplateId() const;  // 0 until a template element was added

    struct Impl;

  private:
    Impl* d_;
};
