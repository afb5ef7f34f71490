// Display positions of categories and groups.
#include "generator/CategoryLayout.h"

#include <unordered_map>

#include "OmPivotTable.h"

namespace vx {

namespace {
// Dense tables for data indexes up to this multiple of the leaf count; a
// sparser key space goes into a hash map.
constexpr std::size_t kDenseFactor = 4;
// A dimension uses a dense table when its largest key is below leaves * 4 + 1024. With 10 leaves,
// keys up to 1063 go into a vector; a larger key puts all keys in the map.
constexpr std::size_t kDenseSlack = 1024;
}  // namespace

// Keeps a reference to the order vector, so that vector must outlive the layout.
struct categoryLayout::State {
    struct Dimension {
        std::vector<const OmDimensionNode*> leaves;                     // by position
        std::vector<int32_t> depth;                                     // groups above each leaf
        // Entries are -1 for indexes that no leaf uses.
        std::vector<int32_t> byIndex;                                   // data index -> position (dense)
        std::unordered_map<int32_t, int32_t> byIndexMap;                // the same, for sparse keys
        // Holds the leaf count at the time the group was met; a group without leaves maps to the
        // position of the next leaf, or to leaves.size().
        std::unordered_map<const OmDimensionNode*, int32_t> firstLeaf;  // group -> its first leaf
        int32_t maxDepth = 0;
    };
    const std::vector<int16_t>& order;
    std::vector<Dimension> dims;
};

categoryLayout::categoryLayout(const std::vector<int16_t>& dimensionOrder)
    : d_(new State{dimensionOrder, {}}) {}

categoryLayout::~categoryLayout() {
    delete d_;
}

// Resets dims to one empty entry per order position. A dimension the table does not return keeps
// an empty entry, so its queries give -1, 0 or null.
void categoryLayout::build(const OmPivotTable& table) {
    d_->dims.assign(d_->order.size(), State::Dimension());
    for (std::size_t p = 0; p < d_->order.size(); ++p) {
        const OmDimension* dim = table.Dimension(d_->order[p]);
        if (!dim) continue;
        State::Dimension& out = d_->dims[p];
        // Iterative pre-order walk: nesting may be deep.
        struct Frame {
            const OmDimensionNode* node;
            int next;
            int32_t depth;  // groups above the node's children
        };
        std::vector<Frame> stack{{&dim->Root(), 0, 0}};
        int32_t maxKey = -1;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next >= f.node->NChildren()) {
                stack.pop_back();
                continue;
            }
            const OmDimensionNode* c = f.node->Child(f.next++);
            // Children of the root get depth 0; a leaf inside one group gets depth 1.
            int32_t depth = f.depth;
            if (c->IsGroup()) {
                // The group is recorded before any of its leaves are pushed, so its value is the
                // position of its first leaf.
                out.firstLeaf.emplace(c, static_cast<int32_t>(out.leaves.size()));
                if (depth + 1 > out.maxDepth) out.maxDepth = depth + 1;
                stack.push_back({c, 0, depth + 1});
            } else {
                out.leaves.push_back(c);
                out.depth.push_back(depth);
                if (c->Key() > maxKey) maxKey = c->Key();
            }
        }
        std::size_t n = out.leaves.size();
        // With no leaves, or only negative keys, maxKey stays -1 and neither table is filled, so
        // position() returns -1.
        bool dense = maxKey >= 0 && static_cast<std::size_t>(maxKey) < n * kDenseFactor + kDenseSlack;
        if (dense) out.byIndex.assign(static_cast<std::size_t>(maxKey) + 1, -1);
        for (std::size_t i = 0; i < n; ++i) {
            int32_t key = out.leaves[i]->Key();
            if (key < 0) continue;  // no cell can use a negative index
            if (dense) {
                // For a duplicated key, both branches keep the first leaf's position, since
                // emplace also leaves an existing entry alone.
                if (out.byIndex[static_cast<std::size_t>(key)] < 0)
                    out.byIndex[static_cast<std::size_t>(key)] = static_cast<int32_t>(i);
            } else {
                out.byIndexMap.emplace(key, static_cast<int32_t>(i));
            }
        }
    }
}

int32_t categoryLayout::position(std::size_t p, int32_t dataIndex) const {
    if (p >= d_->dims.size() || dataIndex < 0) return -1;
    const State::Dimension& d = d_->dims[p];
    // The map is consulted only when it is the only table filled; an empty dimension falls into
    // this branch and gets -1.
    if (!d.byIndex.empty() || d.byIndexMap.empty()) {
        return static_cast<std::size_t>(dataIndex) < d.byIndex.size()
                   ? d.byIndex[static_cast<std::size_t>(dataIndex)]
                   : -1;
    }
    auto it = d.byIndexMap.find(dataIndex);
    return it == d.byIndexMap.end() ? -1 : it->second;
}

const int32_t* categoryLayout::positionArray(std::size_t p, std::size_t& count) const {
    count = 0;
    if (p >= d_->dims.size()) return nullptr;
    const State::Dimension& d = d_->dims[p];
    // Null only for sparse keys; an empty dense table returns a zero count.
    if (d.byIndex.empty() && !d.byIndexMap.empty()) return nullptr;
    count = d.byIndex.size();
    return d.byIndex.data();
}

bool categoryLayout::inIndexOrder(std::size_t p) const {
    if (p >= d_->dims.size()) return false;
    const State::Dimension& d = d_->dims[p];
    if (d.byIndex.empty() && !d.byIndexMap.empty()) return false;
    int32_t last = -1;
    for (int32_t pos : d.byIndex) {
        if (pos < 0) continue;
        if (pos <= last) return false;
        last = pos;
    }
    return true;
}

// Climbs from the leaf to its ancestor that has depth groups above it. With two groups above a
// leaf, depth 0 climbs two parents to the outer group and returns that group's first leaf; depth 1
// climbs one. At or below the leaf's own depth, the leaf stands for itself.
int32_t categoryLayout::groupPosition(std::size_t p, std::size_t depth, int32_t categoryPosition) const {
    if (p >= d_->dims.size()) return -1;
    const State::Dimension& d = d_->dims[p];
    if (categoryPosition < 0 || static_cast<std::size_t>(categoryPosition) >= d.leaves.size()) return -1;
    // The group of level `depth` holding the leaf has `depth` groups above it.
    int32_t above = d.depth[static_cast<std::size_t>(categoryPosition)];
    if (static_cast<int32_t>(depth) >= above) return categoryPosition;
    const OmDimensionNode* n = d.leaves[static_cast<std::size_t>(categoryPosition)];
    for (int32_t k = above; k > static_cast<int32_t>(depth); --k) n = n->Parent();
    auto it = d.firstLeaf.find(n);
    return it == d.firstLeaf.end() ? categoryPosition : it->second;
}

std::size_t categoryLayout::leafCount(std::size_t p) const {
    return p < d_->dims.size() ? d_->dims[p].leaves.size() : 0;
}

const OmDimensionNode* categoryLayout::leaf(std::size_t p, int32_t position) const {
    if (p >= d_->dims.size() || position < 0 ||
        static_cast<std::size_t>(position) >= d_->dims[p].leaves.size())
        return nullptr;
    return d_->dims[p].leaves[static_cast<std::size_t>(position)];
}

int32_t categoryLayout::leafDepth(std::size_t p, int32_t position) const {
    // leaf() does the range checks, so an unknown position gives depth 0.
    if (!leaf(p, position)) return 0;
    return d_->dims[p].depth[static_cast<std::size_t>(position)];
}

const OmDimensionNode* const* categoryLayout::leafArray(std::size_t p) const {
    return p < d_->dims.size() ? d_->dims[p].leaves.data() : nullptr;
}

const int32_t* categoryLayout::depthArray(std::size_t p) const {
    return p < d_->dims.size() ? d_->dims[p].depth.data() : nullptr;
}

int32_t categoryLayout::maxDepth(std::size_t p) const {
    return p < d_->dims.size() ? d_->dims[p].maxDepth : 0;
}

}  // namespace vx
