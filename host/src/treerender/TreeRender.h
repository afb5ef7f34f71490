// Internals of the tree-image renderer: the tree as read from its XML, its
// layout, a small RGB canvas and the image encoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace treerender {

struct Node {
    std::string label;               // UTF-8
    std::vector<std::string> lines;  // UTF-8
    std::string split;               // UTF-8, drawn on the edge from the parent
    std::vector<int> children;       // indexes into Tree::nodes
    int depth = 0;
    // Layout (pixels): the box, and the width its subtree takes.
    int x = 0, y = 0, w = 0, h = 0;
    long long subtreeWidth = 0;
};

struct Tree {
    std::string title;        // UTF-8
    std::vector<Node> nodes;  // nodes[0] is the root
};

// Sizes of the drawing, in pixels.
constexpr int kCharW = 6;   // 5 columns and a space
constexpr int kLineH = 10;  // 7 rows, a descender row and the leading
constexpr int kPad = 4;
constexpr int kHGap = 16;
constexpr int kVGap = 32;
constexpr int kMargin = 10;
// Longest text line drawn; longer ones end in "..." (a drawing limit, not data).
constexpr std::size_t kMaxChars = 120;

// Width of a text in pixels when drawn with the built-in font.
long long textWidth(const std::string& utf8);

// Places every node and returns the image size; false (with a reason) when
// the image would exceed the given limits.
bool layoutTree(Tree& tree, int maxSide, long long maxPixels, int& width, int& height, std::string& error);

struct Rgb {
    uint8_t r, g, b;
};

class Canvas {
  public:
    Canvas(int w, int h, Rgb background);
    int width() const { return w_; }
    int height() const { return h_; }
    void set(int x, int y, Rgb c);
    Rgb get(int x, int y) const;
    void fillRect(int x, int y, int w, int h, Rgb c);
    void hline(int x0, int x1, int y, Rgb c);
    void vline(int x, int y0, int y1, Rgb c);
    void rect(int x, int y, int w, int h, Rgb c);  // outline
    // Draws UTF-8 text with its top-left corner at (x, y).
    void text(int x, int y, const std::string& utf8, Rgb c);
    const std::vector<uint8_t>& rgb() const { return px_; }

  private:
    int w_, h_;
    std::vector<uint8_t> px_;
};

// Draws a laid-out tree.
void drawTree(const Tree& tree, Canvas& canvas);

// Encoders: a whole file's bytes.
bool encodePng(const Canvas& canvas, std::string& out);
std::string encodeBmp(const Canvas& canvas);
std::string renderSvg(const Tree& tree, int width, int height);

// The 5x7 glyph of an ASCII character (32..126), five column bytes with bit 0
// at the top and bit 7 a descender; null for anything else.
const uint8_t* glyph(char32_t c);

}  // namespace treerender
