// The generator's private state and the pieces its modules share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ChartString.h"
#include "OmPivotTable.h"
#include "VarDataProcessor.h"
#include "ViZDocument.h"
#include "generator/CategoryLayout.h"
#include "generator/VariableManager.h"
#include "viewerExportCell.h"
#include "viewerTableGenerator.h"

namespace vx {

// One group instance.
struct GroupNode {
    ChartString text;
    double value = -1.7976931348623157e308;
    uint8_t isNumeric = 0;
    ChartString altText;
    FootnoteList footnotes;
    uint8_t visible = 0;
    int32_t position = -1;
    uint32_t format = 0x10028;
    double offset = 0.0;
    uint8_t bold = 0;
    std::string textColor;
    std::string backgroundColor;

    double number() const { return position + offset; }
};

// One grouping depth inside a dimension.
struct GroupLevel {
    ChartString name;
    ChartString labelName;
    CTVariableType* variable = nullptr;
    std::vector<GroupNode*> nodes;     // distinct instances, in order of appearance
    std::vector<GroupNode*> rowNodes;  // one per data row
    std::unordered_map<int32_t, GroupNode*> nodesByPosition;
    uint8_t fresh = 0;
    uint8_t inherited = 0;
    PositionsByStyle positionsByStyle;
    std::set<CategoryLabelStyle> styles;
    ViZMajorTicks* majorTicks = nullptr;
    GroupNode* justPassed = nullptr;      // the instance made for the group the walk just passed
    std::vector<int32_t> groupPositions;  // by category position, once looked up
    int32_t lastPosition = 0;             // the last row's group position and its instance
    GroupNode* lastInstance = nullptr;
};

struct DimensionRecord {
    CTVariableType* titleVariable = nullptr;
    std::vector<GroupLevel> groupLevels;
    uint64_t groupDepth = 0;
    // The record of the current category's label (cached per position: label
    // cells do not change while the table is described).
    const cellExportRecord* categoryRecord = nullptr;
    uint32_t position = 0;
    uint32_t kind = 0;  // 1 layer, 2 row, 3 column
    uint8_t lastCategoryShown = 0;
    uint8_t labelHidden = 0;
    uint8_t categoriesHidden = 0;
    uint32_t facetLevelNumber = 0;
    uint64_t orderPosition = 0;
    FootnoteList labelFootnotes;
    ViZMajorTicks* majorTicks = nullptr;
    ChartString label;  // the dimension's label text, shown as its title level's axis label
    std::vector<std::unique_ptr<cellExportRecord>> labelRecords;  // by category position
};

}  // namespace vx

struct viewerTableGenerator::GeneratorState {
    GeneratorState() : layout(dimensionOrder) {}

    std::unique_ptr<ViZDocument> document;
    ViZVisualization* visualization = nullptr;
    int64_t tableId = 0;
    int64_t vdpId = 0;
    OmPivotTable* table = nullptr;
    VarDataProcessor* dataProcessor = nullptr;
    std::vector<int32_t> coordinates;
    std::unique_ptr<viewerExportCell> cellVisitor;
    std::vector<vx::DimensionRecord> dimensions;
    uint64_t layerCount = 0, rowCount = 0, columnCount = 0;
    std::vector<int16_t> dimensionOrder;
    ViZContainer* captionContainer = nullptr;
    cellExportRecord cellRecord;
    uint64_t cellCount = 0;  // data cells written (one row each)
    vx::variableManager variables;
    ViZLabeling* labeling = nullptr;
    ViZInterval* interval = nullptr;
    std::unique_ptr<OmFootnoter> footnoter;
    ViZLabelFrame* titleFrame = nullptr;
    std::vector<std::unique_ptr<vx::GroupNode>> groupNodes;
    uint8_t footnoterFlag = 0;
    uint8_t superscriptMarkers = 0;
    uint8_t widthsSet = 0;
    uint8_t layerController = 0;
    uint32_t cellPropertiesCounter = 0;
    uint32_t styleCounter = 0;
    // Data cells with a look of their own (text colour, bold, background):
    // per look, the category positions of its cells, one per dimension each.
    struct CellLook {
        uint8_t bold = 0;
        std::string textColor, backgroundColor;
        bool operator<(const CellLook& o) const {
            return std::tie(bold, textColor, backgroundColor) < std::tie(o.bold, o.textColor, o.backgroundColor);
        }
    };
    std::map<CellLook, std::vector<int32_t>> cellLooks;
    std::size_t lookedCells = 0;
    const std::string* message = nullptr;
    uint32_t facetLevel = 0;
    vx::categoryLayout layout;

    // Elements the assembly steps reach again.
    ViZGraph* graph = nullptr;
    ViZLocation* widthLocation = nullptr;
    ViZStyle* cellStyle = nullptr;
    ViZFaceting* faceting = nullptr;
    bool assembled = false;

    // ---- modules (each defined where it is built) ----
    // Finds the cells that exist and walks them (assembling at the end);
    // false, doing nothing, when no cell lies below the table's categories.
    bool walk();
    void messageTable();
    void assemble();
    ViZFacetLayout& facetLayout();
    ViZMajorTicks* facetLevelFor(const ChartString& id, bool hideTicks, const ChartString* axisLabel,
                                 bool hideLabel, const vx::DimensionRecord* record, uint32_t n);
    void buildFaceting();
    void buildLayers(uint32_t n);

    // Groups.
    void passGroup(vx::DimensionRecord& d, std::size_t p, const OmDimensionNode& group, uint64_t level);
    void writeRowGroups(vx::DimensionRecord& d, std::size_t p);
    void cleanUpGroups();
    void groupVariables();
    void groupValues();
    vx::GroupNode* newNode();

    // Styles and formats: construction styles, widths, formats.
    void baseStyles();
    void columnWidths();
    void dimensionLabelFormat(vx::DimensionRecord& d, const cellExportRecord& label);
    void cellFormats();
    void categoryFormats();
    void recordCellLook(const cellExportRecord& r);
    void cellLookSets();
    // Titles, caption, corner text, markers and footnotes.
    void title();
    void caption();
    void cornerText(ViZTableLayout& layout);
    void significanceMarkers();
    void footnotes();
    // Footnote references of a host cell appended to a label.
    void cellFootnoteReferences(ViZLabel& label, const OmCellText& cell);

    ViZStyle& newStyle(const ChartString& id);
};
