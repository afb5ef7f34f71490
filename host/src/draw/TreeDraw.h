// Trees drawn through the drawing layer: each node a box with its label and
// lines, edges from parent to children labelled with the split. Used by the
// exporter (PDF pages, image files) and by the tree-image renderer.
#pragma once

#include <string>
#include <vector>

#include "Draw.h"

namespace vxdraw {

struct TreeShape {
    std::string label, split;
    std::vector<std::string> lines;
    std::vector<TreeShape> children;
};

class TreeDrawing {
  public:
    // Lays the tree out with the font's real text sizes; false with the reason
    // when it has more than maxNodes nodes or is deeper than maxDepth.
    bool plan(Painter& painter, const TreeShape& root, const Font& font, std::string& why,
              std::size_t maxNodes = 200000, int maxDepth = 200);
    // Size of the whole drawing, margins included, in the painter's units.
    Extent size() const { return size_; }
    // Draws it with its top-left corner at (x, y).
    void draw(Painter& painter, double x, double y) const;

  private:
    struct Node {
        std::string label, split;
        std::vector<std::string> lines;
        int parent = -1, depth = 0;
        double x = 0, y = 0, w = 0, h = 0;
        double splitW = 0, splitH = 0;  // the edge label's size
    };
    std::vector<Node> nodes_;
    Font font_;
    Extent size_;
};

}  // namespace vxdraw
