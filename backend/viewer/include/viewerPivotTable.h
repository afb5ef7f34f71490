// viewerPivotTable: the table element of the viewer-tree document. It builds
// the `container` with `label` and `vtb:table` at once; at procedure end
// createTable generates the table's lightweight visualization and data.
#pragma once

#include <cstdint>
#include <string>

#include "ChartString.h"

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END
class OmPivotTable;

class viewerPivotTable {
public:
    enum TABLE_STORAGE_TYPE { STORAGE_NONE = 0, STORAGE_VIZML = 1, STORAGE_FAST = 2 };

    viewerPivotTable(xercesc::DOMElement* parent, OmPivotTable& table, ChartString& commandName, int64_t vdpId,
                     int64_t tableId, int64_t tableLookId, TABLE_STORAGE_TYPE& storage);
    ~viewerPivotTable();
    viewerPivotTable(const viewerPivotTable&) = delete;
    viewerPivotTable& operator=(const viewerPivotTable&) = delete;

    // Makes the generator; message (UTF-8) replaces the table by a one-cell
    // table showing it. Always true.
    bool createTable(bool alphabeticMarkers, bool superscriptMarkers, bool viewerOutput, std::string* message);
    // The data stream; the caller frees the block with free().
    const char* getCompressedData(unsigned int& size, int64_t& vdpId);
    int64_t getXMLAsString(std::string& xml, int64_t& id);
    uint64_t getTableSize() const;
    uint64_t getNumCells() const;
    std::string getTableName();
    bool isVisible() const;

    struct Impl;

private:
    Impl* d_;
};
