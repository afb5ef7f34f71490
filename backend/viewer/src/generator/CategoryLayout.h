// categoryLayout: display positions of a table's categories.
//
// Per order position (the generator's order of the table's dimensions), the
// leaf categories of the dimension's tree get positions 0, 1, 2, ... in tree
// order, and each category's data index maps to its position. A group's
// position at a depth is the position of its first leaf; a category that no
// group of that depth holds stands for itself. So categories under one group
// share a number, different groups of one depth get different numbers, and
// the numbers follow the tree order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class OmPivotTable;
class OmDimensionNode;

namespace vx {

class categoryLayout {
  public:
    explicit categoryLayout(const std::vector<int16_t>& dimensionOrder);
    virtual ~categoryLayout();
    categoryLayout(const categoryLayout&) = delete;
    categoryLayout& operator=(const categoryLayout&) = delete;

    // Reads the category trees of the dimensions named in the order (call once).
    void build(const OmPivotTable& table);
    // -1 for an order position or data index the layout does not know.
    int32_t position(std::size_t p, int32_t dataIndex) const;
    int32_t groupPosition(std::size_t p, std::size_t depth, int32_t categoryPosition) const;
    // The positions by data index as an array of `count` entries (-1: no
    // category), or null when the data indexes are too sparse for one.
    const int32_t* positionArray(std::size_t p, std::size_t& count) const;
    // True when the positions of the data indexes that have a category rise
    // with the index (categories in index order).
    bool inIndexOrder(std::size_t p) const;

    // The walk's view of the trees.
    std::size_t leafCount(std::size_t p) const;
    const OmDimensionNode* leaf(std::size_t p, int32_t position) const;
    // Number of groups above the leaf (0 for a category directly under the root).
    int32_t leafDepth(std::size_t p, int32_t position) const;
    // The leaves and their depths by position, as arrays of leafCount(p)
    // entries (for the walk's inner loop).
    const OmDimensionNode* const* leafArray(std::size_t p) const;
    const int32_t* depthArray(std::size_t p) const;
    // Deepest group nesting of the dimension.
    int32_t maxDepth(std::size_t p) const;

    struct State;

  private:
    State* d_;
};

}  // namespace vx
