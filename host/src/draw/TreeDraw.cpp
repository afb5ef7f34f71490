// Tree layout: leaves side by side, each parent centred over its children,
// one row per depth as tall as its tallest box. A node's edge label stands
// just above the node, and the node's slot is at least as wide as its label,
// so that the labels of siblings never run into each other.
#include "TreeDraw.h"

#include <algorithm>
#include <vector>

namespace vxdraw {
namespace {
constexpr double kPad = 4, kHGap = 14, kVGap = 30, kMargin = 10;
Font splitFont(const Font& f) {
    Font small = f;
    small.size = f.size * 0.85;
    return small;
}
}

bool TreeDrawing::plan(Painter& painter, const TreeShape& root, const Font& font, std::string& why,
                       std::size_t maxNodes, int maxDepth) {
    nodes_.clear();
    font_ = font;
    // Flatten depth first (children in order), without recursion.
    struct Pending {
        const TreeShape* shape;
        int parent, depth;
    };
    std::vector<Pending> stack = {{&root, -1, 0}};
    std::vector<std::vector<int>> children;
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        if (nodes_.size() >= maxNodes) {
            why = "the tree has more than " + std::to_string(maxNodes) + " nodes";
            return false;
        }
        if (p.depth > maxDepth) {
            why = "the tree is deeper than " + std::to_string(maxDepth) + " levels";
            return false;
        }
        Node n;
        n.label = p.shape->label;
        n.split = p.shape->split;
        n.lines = p.shape->lines;
        n.parent = p.parent;
        n.depth = p.depth;
        const int index = static_cast<int>(nodes_.size());
        nodes_.push_back(std::move(n));
        children.emplace_back();
        if (p.parent >= 0) children[static_cast<std::size_t>(p.parent)].push_back(index);
        for (auto it = p.shape->children.rbegin(); it != p.shape->children.rend(); ++it)
            stack.push_back({&*it, index, p.depth + 1});
    }
    // Box sizes from the real text extents.
    Font bold = font;
    bold.bold = true;
    int depths = 0;
    for (Node& n : nodes_) {
        Extent e = painter.measure(n.label, bold);
        double w = e.w, h = e.h;
        for (const auto& l : n.lines) {
            Extent le = painter.measure(l, font);
            w = std::max(w, le.w);
            h += le.h;
        }
        n.w = w + 2 * kPad;
        n.h = h + 2 * kPad;
        if (!n.split.empty()) {
            const Extent se = painter.measure(n.split, splitFont(font));
            n.splitW = se.w + 4;
            n.splitH = se.h;
        }
        depths = std::max(depths, n.depth + 1);
    }
    std::vector<double> rowH(static_cast<std::size_t>(depths), 0);
    for (const Node& n : nodes_)
        rowH[static_cast<std::size_t>(n.depth)] = std::max(rowH[static_cast<std::size_t>(n.depth)], n.h);
    // Room between rows for the edge labels above the lower row's boxes.
    std::vector<double> labelH(static_cast<std::size_t>(depths), 0);
    for (const Node& n : nodes_)
        labelH[static_cast<std::size_t>(n.depth)] = std::max(labelH[static_cast<std::size_t>(n.depth)], n.splitH);
    std::vector<double> rowY(static_cast<std::size_t>(depths), kMargin);
    for (int d = 1; d < depths; ++d)
        rowY[static_cast<std::size_t>(d)] = rowY[static_cast<std::size_t>(d) - 1] +
                                            rowH[static_cast<std::size_t>(d) - 1] +
                                            std::max(kVGap, labelH[static_cast<std::size_t>(d)] + 18);
    // Subtree widths bottom-up (children always follow their parent in nodes_).
    std::vector<double> sub(nodes_.size(), 0);
    for (std::size_t i = nodes_.size(); i-- > 0;) {
        double sum = 0;
        for (int c : children[i]) sum += sub[static_cast<std::size_t>(c)];
        if (!children[i].empty()) sum += kHGap * static_cast<double>(children[i].size() - 1);
        sub[i] = std::max({nodes_[i].w, nodes_[i].splitW, sum});
    }
    // Positions top-down: each subtree gets its slot, its root centred in it.
    std::vector<double> left(nodes_.size(), kMargin);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        Node& n = nodes_[i];
        n.x = left[i] + (sub[i] - n.w) / 2;
        n.y = rowY[static_cast<std::size_t>(n.depth)];
        double sum = 0;
        for (int c : children[i]) sum += sub[static_cast<std::size_t>(c)];
        if (!children[i].empty()) sum += kHGap * static_cast<double>(children[i].size() - 1);
        double x = left[i] + (sub[i] - sum) / 2;
        for (int c : children[i]) {
            left[static_cast<std::size_t>(c)] = x;
            x += sub[static_cast<std::size_t>(c)] + kHGap;
        }
    }
    size_.w = (nodes_.empty() ? 0 : sub[0]) + 2 * kMargin;
    size_.h = depths > 0 ? rowY.back() + rowH.back() + kMargin : 2 * kMargin;
    return true;
}

void TreeDrawing::draw(Painter& p, double ox, double oy) const {
    const Rgb black{0, 0, 0}, edge{0.35, 0.35, 0.35}, box{0.93, 0.95, 1.0}, splitColor{0.1, 0.1, 0.55};
    Font bold = font_;
    bold.bold = true;
    const Font small = splitFont(font_);
    p.fill(Box{ox, oy, size_.w, size_.h}, Rgb{1, 1, 1});
    for (const Node& n : nodes_) {
        if (n.parent < 0) continue;
        const Node& up = nodes_[static_cast<std::size_t>(n.parent)];
        const double x0 = ox + up.x + up.w / 2, y0 = oy + up.y + up.h, x1 = ox + n.x + n.w / 2, y1 = oy + n.y;
        p.line(x0, y0, x1, y1, edge, 0.8);
        if (!n.split.empty()) {
            // Just above the child, inside the child's slot.
            const double w = n.splitW - 4, h = n.splitH;
            const double mx = x1, top = y1 - h - 2;
            p.fill(Box{mx - w / 2 - 1, top, w + 2, h}, Rgb{1, 1, 1});
            p.text(n.split, small, splitColor, mx - w / 2, top);
        }
    }
    for (const Node& n : nodes_) {
        const Box b{ox + n.x, oy + n.y, n.w, n.h};
        p.fill(b, box);
        p.stroke(b, black, 0.8);
        double y = b.y + kPad;
        y += p.text(n.label, bold, black, b.x + kPad, y, n.w - 2 * kPad, 'c');
        for (const auto& l : n.lines) y += p.text(l, font_, black, b.x + kPad, y, n.w - 2 * kPad, 'c');
    }
}

}  // namespace vxdraw
