// Styles and formats of the lightweight table.
//
// The styles the construction needs are made here. Column widths, the
// dimension-label formats, the cell formats and the category-label formats
// with their cell-property sets are the next steps of this module; the
// generator already calls them at their places in construction, walk and
// assembly, and until they are written they add nothing.
#include "generator/GeneratorState.h"

using GeneratorState = viewerTableGenerator::GeneratorState;

void GeneratorState::baseStyles() {
    visualization->setStyle(newStyle(ChartString(u"visualizationStyle")));
    graph->setStyle(newStyle(ChartString(u"graphStyle")));
    ViZStyle& cells = newStyle(ChartString(u"cellStyle"));
    cells.setBorderTop(1);
    cells.setBorderBottom(1);
    cells.setBorderLeft(1);
    cells.setBorderRight(1);
    cellStyle = &cells;
}

// Construction step: the table's column widths on "cellStyle" (sets widthsSet).
void GeneratorState::columnWidths() {}

// Walk: the format of a dimension's title variable, from its label cell.
void GeneratorState::dimensionLabelFormat(vx::DimensionRecord&, const cellExportRecord&) {}

// Assembly step 8: the labeling's default format and the per-key format mappings.
void GeneratorState::cellFormats() {}

// Assembly step 9: category and group label formats and the cell-property sets.
void GeneratorState::categoryFormats() {}
