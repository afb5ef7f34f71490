// Small host tables for the generator tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OmPivotTable.h"

namespace gentest {

// Wraps plain text in a string cell, used here for names, titles and category labels.
inline OmStringCell s(const std::string& t) {
    return OmStringCell(t);
}

// The defaults give type 5, width 8 and 2 decimals, the F8.2 look the other tests expect.
inline OmNumber num(double v, int type = 5, int width = 8, int decimals = 2) {
    return OmNumber(v, OmFormatSpec(type, width, decimals));
}

// A table whose dimension d has sizes[d] categories named <dim><i>, keys 0..n-1.
inline std::unique_ptr<OmPivotTable> grid(const std::vector<int>& sizes, const std::vector<int16_t>& rows,
                                          const std::vector<int16_t>& columns,
                                          const std::vector<int16_t>& layers = {}) {
    auto t = std::make_unique<OmPivotTable>(s("Table"), nullptr);
    t->SetTableTitle(s("Title"));
    // Dimension d is named "D<d>" and its i-th category "D<d>c<i>" with key i, so sizes {2,3}
    // gives D0c0, D0c1 and D1c0 to D1c2.
    for (std::size_t d = 0; d < sizes.size(); ++d) {
        std::string name = "D" + std::to_string(d);
        OmDimension& dim = t->AddDimension(s(name));
        for (int i = 0; i < sizes[d]; ++i) dim.AddNewChild(nullptr, s(name + "c" + std::to_string(i)), i, 0);
    }
    // Rows, columns and layers hold dimension indices.
    t->Rows() = rows;
    t->Columns() = columns;
    t->Layers() = layers;
    return t;
}

}  // namespace gentest
