// Column widths for formats that draw tables on pages (PDF, and the measured
// widths of word-processor and slide documents): measured from the texts
// themselves with Pango, so that
//   - a number is never broken: its column is as wide as its widest number,
//     with numbers aligned on their decimal point and footnote markers in a
//     gutter of their own to the right of it;
//   - a label is broken only where text may break (spaces, after a hyphen it
//     has, between ideographs): its column is at least as wide as its widest
//     word;
//   - what is left of the width goes to the columns whose texts would
//     otherwise wrap, in proportion to what they lack.
//
// When even the narrowest widths do not fit, planColumns chooses, in this
// order (docs/export.md, "Wide tables"):
//   1. a smaller type, down to a floor (fit to width);
//   2. a landscape page, at the full type size and then down to the floor,
//      when the format offers one;
//   3. blocks of columns beside the row labels, on the orientation that needs
//      fewer of them (a block that cuts through a spanning header counting as
//      one more), cut between header groups where they can and balanced so
//      that no block is a lone column when a few would fit.
// Measuring reads the header rows and a sample of the body rows, so that a
// table of millions of cells is measured in the time of a few hundred rows.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "../../draw/Draw.h"
#include "ExportLayout.h"

namespace vxlayout {

// What the texts of one column need, at the base type size, without padding.
struct ColumnNeeds {
    double narrowest = 0;  // the widest piece that may not be broken
    double natural = 0;    // the widest text on one line
    double beforePoint = 0;  // numbers: the widest part before the decimal point
    double fromPoint = 0;    // numbers: the widest part from the decimal point on
    double gutter = 0;       // the widest footnote or significance marker
};

struct TableMeasure {
    std::vector<ColumnNeeds> columns;  // rowLabelColumns() + columns() of the layout
    // Header boundaries: per data column boundary b (between b-1 and b), how
    // many header rows have a spanning header across it.
    std::vector<int> cuts;
};

class TableMeasurer {
  public:
    // fontOf gives a cell's font at the base size; pad is the space on each
    // side of a cell's text (the cell's grid line comes on top of it).
    using FontOf = std::function<vxdraw::Font(const Cell&)>;
    TableMeasurer(vxdraw::Painter& painter, FontOf fontOf, std::size_t sampleRows = 300,
                  std::size_t maxChars = 2000);
    TableMeasure measure(const TableLayout& t) const;

  private:
    vxdraw::Painter& painter_;
    FontOf fontOf_;
    std::size_t sampleRows_, maxChars_;
};

struct PlanFrame {
    double portrait = 0;   // width for the table on an upright page
    double landscape = 0;  // on a turned page; 0 when the format has none
    double minScale = 0.8;  // the smallest type, as a share of the base size
    double pad = 2.5;       // each side of a cell's text
    double rule = 1;        // a cell's grid line
};

struct ColumnPlan {
    double scale = 1;        // type size as a share of the base size
    bool landscape = false;  // the table goes on turned pages
    std::vector<double> width;  // per column, grid line included
    // Blocks of data columns [first, end) shown beside the row labels, in order.
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    // Where a number's decimal point stands, from its cell's right edge, and
    // where its markers start (the gutter), at the plan's scale.
    double pointFromRight(const TableMeasure& m, std::size_t c, const PlanFrame& f) const;
};

ColumnPlan planColumns(const TableLayout& t, const TableMeasure& m, const PlanFrame& frame);

}  // namespace vxlayout
