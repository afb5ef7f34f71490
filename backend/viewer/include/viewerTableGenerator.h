// viewerTableGenerator: describes one host pivot table as a lightweight-table
// visualization whose data goes into a data processor (source "tableData").
// All work happens in the constructor; afterwards the description is read
// with getXMLAsString.
#pragma once

#include <cstdint>
#include <string>

class OmPivotTable;
class VarDataProcessor;
class ViZDocument;

class viewerTableGenerator {
  public:
    // alphabeticMarkers goes to the footnote numbering; superscriptMarkers puts
    // footnote references in the superscript position; layerController adds a
    // layer controller to a layered table. A non-null message (UTF-8) replaces
    // the table by a one-cell table showing it.
    viewerTableGenerator(OmPivotTable& table, VarDataProcessor& dataProcessor, bool alphabeticMarkers,
                         bool superscriptMarkers, bool layerController, std::string* message);
    virtual ~viewerTableGenerator();
    viewerTableGenerator(const viewerTableGenerator&) = delete;
    viewerTableGenerator& operator=(const viewerTableGenerator&) = delete;

    // The description as UTF-8 (replacing xml's content); vdpId receives the
    // data processor id; returns the table id.
    long long getXMLAsString(std::string& xml, long long& vdpId) const;
    void setLanguage(const wchar_t* language);

    void setTableId(int64_t id);
    void setVdpId(int64_t id);
    int64_t getTableId() const;
    int64_t getVdpId() const;
    // Number of data cells gathered.
    uint64_t getNumCells() const;

    // The description itself (tests and tools).
    const ViZDocument& document() const;

    struct GeneratorState;

  private:
    GeneratorState* d_;
};
