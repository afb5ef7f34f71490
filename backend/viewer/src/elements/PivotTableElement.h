// The pivot-table element's private record, for the procedure-end step and
// white-box tests.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "ChartString.h"
#include "VarDataProcessor.h"
#include "viewerPivotTable.h"
#include "viewerTableGenerator.h"

class OmPivotTable;

struct viewerPivotTable::Impl {
    Impl();

    xercesc::DOMElement* parent = nullptr;
    int64_t vdpId = 0;
    int64_t tableId = 0;
    xercesc::DOMDocument* document = nullptr;
    OmPivotTable* table = nullptr;
    VarDataProcessor dataProcessor;
    std::unique_ptr<VarDataProcessor> extraDataProcessor;  // only for the retry with a message
    xercesc::DOMElement* labelElement = nullptr;
    xercesc::DOMElement* tableElement = nullptr;
    xercesc::DOMElement* structureElement = nullptr;
    std::unique_ptr<viewerTableGenerator> generator;
    xercesc::XercesDOMParser parser;  // kept with the element; nothing reads it
    ChartString commandName;
    ChartString label;
    bool visible = true;
};

namespace vx {
// The language tag of the host's default locale: "en_US.UTF-8" gives
// "en-US"; empty when the host gives no name or only an encoding.
std::wstring tableLanguageTag();
}  // namespace vx
