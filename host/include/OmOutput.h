// Object-model library: output objects other than pivot tables.
//
// Every output object carries a label cell whose AsString() names it. Texts
// the host keeps compressed (a chart's XML description, a model's PMML and
// PMML container, a tree's XML) are stored compressed; their setters take the
// plain text and compress it, the Set...Compressed setters store bytes as given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OmCellText.h"

class OmOutputObject {
  public:
    OmOutputObject();
    explicit OmOutputObject(const OmCellText& label) : label_(label.Clone()) {}
    OmOutputObject(const OmOutputObject& o) : label_(o.label_->Clone()) {}
    OmOutputObject& operator=(const OmOutputObject& o);
    virtual ~OmOutputObject();

    const OmCellText& Label() const { return *label_; }
    OmCellText& Label() { return *label_; }
    void SetLabel(const OmCellText& label) { label_ = label.Clone(); }
    void SetLabel(std::unique_ptr<OmCellText> label);
    // The label's text, multibyte.
    std::string getLabelText() const { return label_->AsString(); }

  private:
    std::unique_ptr<OmCellText> label_;
};

// A heading: its label and the title flag that lets its title text be written.
class OmHeading : public OmOutputObject {
  public:
    OmHeading() = default;
    explicit OmHeading(const OmCellText& label, bool titleFlag = true)
        : OmOutputObject(label), titleFlag_(titleFlag) {}
    bool getTitleFlag() const { return titleFlag_; }
    void setTitleFlag(bool v) { titleFlag_ = v; }

  private:
    bool titleFlag_ = true;
};

// A procedure: a heading with the procedure's name and two further texts
// (all multibyte).
class OmProcedure : public OmHeading {
  public:
    OmProcedure() = default;
    OmProcedure(const std::string& name, const OmCellText& label, bool titleFlag = true)
        : OmHeading(label, titleFlag), name_(name) {}
    const std::string& getName() const { return name_; }
    void setName(const std::string& v) { name_ = v; }
    const std::string& getText2() const { return text2_; }
    void setText2(const std::string& v) { text2_ = v; }
    const std::string& getText3() const { return text3_; }
    void setText3(const std::string& v) { text3_ = v; }

  private:
    std::string name_, text2_, text3_;
};

// A block of text lines (multibyte); with the log flag its lines are log lines.
class OmTextBlock : public OmOutputObject {
  public:
    OmTextBlock() = default;
    explicit OmTextBlock(const OmCellText& label) : OmOutputObject(label) {}
    const std::vector<std::string>& getLines() const { return lines_; }
    void setLines(const std::vector<std::string>& v) { lines_ = v; }
    void addLine(const std::string& line) { lines_.push_back(line); }
    int getNumLines() const { return static_cast<int>(lines_.size()); }
    // The line at i, or "" when the block has no such line.
    std::string getLine(int i) const {
        return i >= 0 && i < static_cast<int>(lines_.size()) ? lines_[static_cast<std::size_t>(i)]
                                                             : std::string();
    }
    bool getLogFlag() const { return log_; }
    void setLogFlag(bool v) { log_ = v; }

  private:
    std::vector<std::string> lines_;
    bool log_ = false;
};

// A page title: line 0 is the title, line 1 the second title line.
class OmPageTitle : public OmTextBlock {
  public:
    OmPageTitle() = default;
    explicit OmPageTitle(const OmCellText& label) : OmTextBlock(label) {}
    std::string getTitle() const { return getLine(0); }
    std::string getSecondLine() const { return getLine(1); }
};

// A named file carried by a chart or an interactive output.
struct OmNamedFile {
    std::string name;
    std::string content;
};

class OmChart : public OmOutputObject {
  public:
    OmChart() = default;
    explicit OmChart(const OmCellText& label) : OmOutputObject(label) {}

    int64_t getChartId() const { return chartId_; }
    void setChartId(int64_t v) { chartId_ = v; }
    // 0 chart description, 1 png, 2 bmp, 3 jpg image, 4 graph service.
    int GetChartSubType() const { return subType_; }
    void SetChartSubType(int v) { subType_ = v; }
    // Compressed (zlib).
    const std::string& GetXmlDescription() const { return xmlDescription_; }
    void SetXmlDescription(const std::string& plain);
    void SetXmlDescriptionCompressed(const std::string& bytes) { xmlDescription_ = bytes; }
    const std::string& GetXmlData() const { return xmlData_; }
    void SetXmlData(const std::string& v) { xmlData_ = v; }
    const std::string& GetImageData() const { return imageData_; }
    void SetImageData(const std::string& v) { imageData_ = v; }
    const std::string& GetViZJSONData() const { return vizJSONData_; }
    void SetViZJSONData(const std::string& v) { vizJSONData_ = v; }
    const std::string& getVizJSONTemplate() const { return vizJSONTemplate_; }
    void setVizJSONTemplate(const std::string& v) { vizJSONTemplate_ = v; }
    const std::string& getOptions() const { return options_; }
    void setOptions(const std::string& v) { options_ = v; }
    // 1 not editable, 2 styles only, anything else editable.
    int GetEditable() const { return editable_; }
    void SetEditable(int v) { editable_ = v; }
    // 2 and 3 name the two alternative editors; anything else the default one.
    int GetEditor() const { return editor_; }
    void SetEditor(int v) { editor_ = v; }

    bool hasCSVFile() const { return !csvFiles_.empty(); }
    std::vector<std::string> getCSVFiles() const;      // contents, in file order
    std::vector<std::string> getCSVFileNames() const;  // names, in file order
    const std::vector<OmNamedFile>& getCSVFileList() const { return csvFiles_; }
    void setCSVFiles(const std::vector<OmNamedFile>& v) { csvFiles_ = v; }
    std::vector<std::string> getGeoJSONFileNames() const;
    std::vector<std::string> getGeoJSONContent() const;
    const std::vector<OmNamedFile>& getGeoJSONList() const { return geoJSON_; }
    void setGeoJSON(const std::vector<OmNamedFile>& v) { geoJSON_ = v; }

    bool hasMap() const { return hasMap_; }
    void getMapInfo(std::string& dataMap, std::string& dataMapURI, std::string& refMap,
                    std::string& refMapURI) const;
    void setMapInfo(const std::string& dataMap, const std::string& dataMapURI, const std::string& refMap,
                    const std::string& refMapURI);
    void clearMap();

    const std::string& getGraphServiceOptions() const { return graphServiceOptions_; }
    void setGraphServiceOptions(const std::string& v) { graphServiceOptions_ = v; }
    const std::string& getGraphServiceVariables() const { return graphServiceVariables_; }
    void setGraphServiceVariables(const std::string& v) { graphServiceVariables_ = v; }

  private:
    int64_t chartId_ = 0;
    int subType_ = 0;
    int editable_ = 0;
    int editor_ = 0;
    bool hasMap_ = false;
    std::string xmlDescription_, xmlData_, imageData_, vizJSONData_, vizJSONTemplate_, options_;
    std::vector<OmNamedFile> csvFiles_, geoJSON_;
    std::string dataMap_, dataMapURI_, refMap_, refMapURI_;
    std::string graphServiceOptions_, graphServiceVariables_;
};

class OmModel : public OmOutputObject {
  public:
    OmModel() = default;
    explicit OmModel(const OmCellText& label) : OmOutputObject(label) {}
    int GetModelType() const { return modelType_; }
    void SetModelType(int v) { modelType_ = v; }
    // Compressed (zlib).
    const std::string& GetPMML() const { return pmml_; }
    void SetPMML(const std::string& plain);
    void SetPMMLCompressed(const std::string& bytes) { pmml_ = bytes; }
    const std::string& GetPMMLContainer() const { return pmmlContainer_; }
    void SetPMMLContainer(const std::string& plain);
    void SetPMMLContainerCompressed(const std::string& bytes) { pmmlContainer_ = bytes; }
    const std::string& GetStatXMLContainer() const { return statXMLContainer_; }
    void SetStatXMLContainer(const std::string& v) { statXMLContainer_ = v; }
    // The testing data, binary.
    const std::string& GetBinaryDataStream() const { return testingData_; }
    void SetBinaryDataStream(const std::string& v) { testingData_ = v; }

  private:
    int modelType_ = 0;
    std::string pmml_, pmmlContainer_, statXMLContainer_, testingData_;
};

class OmInteractive : public OmOutputObject {
  public:
    OmInteractive() = default;
    explicit OmInteractive(const OmCellText& label) : OmOutputObject(label) {}
    const std::string& getInteractiveJSON() const { return json_; }
    void setInteractiveJSON(const std::string& v) { json_ = v; }
    const std::string& getProcedureName() const { return procedureName_; }
    void setProcedureName(const std::string& v) { procedureName_ = v; }
    const std::string& getJSONPath() const { return jsonPath_; }
    void setJSONPath(const std::string& v) { jsonPath_ = v; }
    const std::string& getOptions() const { return options_; }
    void setOptions(const std::string& v) { options_ = v; }
    std::vector<std::string> getGeoJSONFileNames() const;
    std::vector<std::string> getGeoJSONContent() const;
    const std::vector<OmNamedFile>& getGeoJSONList() const { return geoJSON_; }
    void setGeoJSON(const std::vector<OmNamedFile>& v) { geoJSON_ = v; }

  private:
    std::string json_, procedureName_, jsonPath_, options_;
    std::vector<OmNamedFile> geoJSON_;
};

class OmAnswerTree : public OmOutputObject {
  public:
    OmAnswerTree() = default;
    explicit OmAnswerTree(const OmCellText& label) : OmOutputObject(label) {}
    const std::string& GetUncompressedDisplayXML() const { return displayXML_; }
    void SetUncompressedDisplayXML(const std::string& v) { displayXML_ = v; }
    // Compressed (zlib).
    const std::string& GetCompressedXml() const { return xml_; }
    void SetXml(const std::string& plain);
    void SetCompressedXml(const std::string& bytes) { xml_ = bytes; }

  private:
    std::string displayXML_, xml_;
};
