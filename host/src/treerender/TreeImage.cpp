// Layout, drawing and the PNG, BMP and SVG writers of the tree renderer.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "KovaZlib.h"
#include "TreeRender.h"

namespace treerender {
namespace {

const Rgb kWhite{255, 255, 255};
const Rgb kInk{0, 0, 0};
const Rgb kBorder{64, 64, 64};
const Rgb kEdge{96, 96, 96};
const Rgb kHeader{224, 232, 244};

// Code points of UTF-8 text; malformed bytes read as "?".
std::vector<char32_t> codePoints(const std::string& s) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte announces: 0 for ASCII, 1 for
        // 110xxxxx, 2 for 1110xxxx, 3 for 11110xxx, and -1 for a continuation byte or any other
        // lead.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A sequence cut off by the end counts as one bad byte. For a string ending in 0xE2 0x82,
        // i + 2 == size, so 0xE2 gives "?" and 0x82, read next as a stray continuation byte, gives
        // another.
        if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) {
            out.push_back(U'?');
            ++i;
            continue;
        }
        // 0x3F >> n keeps the payload bits of the lead: 5 bits for n = 1, 4 for n = 2 and 3 for n
        // = 3.
        char32_t cp = n == 0 ? c : static_cast<char32_t>(c & (0x3F >> n));
        bool ok = true;
        for (int k = 1; k <= n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(ok ? cp : U'?');
        i += ok ? static_cast<std::size_t>(n) + 1 : 1;
    }
    return out;
}

// What is drawn of a text: at most kMaxChars characters.
std::vector<char32_t> drawnText(const std::string& utf8) {
    std::vector<char32_t> cps = codePoints(utf8);
    // Over the limit, the first 117 code points are kept and "..." is added, 120 in all, so no
    // drawn text is wider than 120 * kCharW = 720 pixels.
    if (cps.size() > kMaxChars) {
        cps.resize(kMaxChars - 3);
        cps.insert(cps.end(), {U'.', U'.', U'.'});
    }
    return cps;
}

void put32be(std::string& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put32le(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16le(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// Chunk layout is the big-endian length of the data alone, then the four-byte type and the data,
// then a CRC-32 taken over type and data but not over the length.
void pngChunk(std::string& out, const char type[4], const std::string& data) {
    put32be(out, static_cast<uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    put32be(out, static_cast<uint32_t>(crc));
}

// Works byte by byte. Bytes of multi-byte UTF-8 are 0x80 or more and pass unchanged, while newline
// and every other byte below 0x20 except tab becomes a space.
std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control characters are not allowed in XML 1.0 text.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                    out += ' ';
                else
                    out += c;
        }
    }
    return out;
}

// The text re-encoded from its code points, so that malformed bytes become "?".
std::string cleanUtf8(const std::vector<char32_t>& cps) {
    std::string out;
    for (char32_t c : cps) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A title takes one text line with padding above and below, 10 + 2 * 4 = 18 pixels; an empty title
// takes no height.
int titleHeight(const Tree& t) {
    return t.title.empty() ? 0 : kLineH + kPad * 2;
}

}  // namespace

// Measures the truncated code points, so it matches what Canvas::text draws: "abc" is 18 pixels,
// and no text measures more than 720.
long long textWidth(const std::string& utf8) {
    return static_cast<long long>(drawnText(utf8).size()) * kCharW;
}

// Makes three passes over the nodes: sizes, then subtree widths bottom-up, then positions
// top-down. Box sizes and subtree widths are written even when the limit check then fails; x, y,
// width and height are written only when it passes.
bool layoutTree(Tree& tree, int maxSide, long long maxPixels, int& width, int& height, std::string& error) {
    if (tree.nodes.empty()) {
        error = "the tree has no nodes";
        return false;
    }
    // Box sizes, and the tallest box of each level.
    std::vector<int> levelHeight;
    for (Node& n : tree.nodes) {
        long long w = textWidth(n.label);
        for (const std::string& l : n.lines) w = std::max(w, textWidth(l));
        // For example, label "Age" with no lines gives w = 18 + 8 + 2 = 28 and h = 10 + 8 = 18;
        // the 2 is the one-pixel border on each side.
        n.w = static_cast<int>(w) + 2 * kPad + 2;
        n.h = static_cast<int>(1 + n.lines.size()) * kLineH + 2 * kPad;
        if (static_cast<std::size_t>(n.depth) >= levelHeight.size())
            levelHeight.resize(static_cast<std::size_t>(n.depth) + 1, 0);
        levelHeight[static_cast<std::size_t>(n.depth)] =
            std::max(levelHeight[static_cast<std::size_t>(n.depth)], n.h);
    }
    // Subtree widths, children before parents: nodes are stored in preorder,
    // so a reverse walk sees every child first.
    for (std::size_t i = tree.nodes.size(); i-- > 0;) {
        Node& n = tree.nodes[i];
        long long children = 0;
        // Children sit side by side with kHGap between neighbours, so subtree widths 40 and 60
        // give 40 + 16 + 60 = 116.
        for (std::size_t k = 0; k < n.children.size(); ++k)
            children += tree.nodes[static_cast<std::size_t>(n.children[k])].subtreeWidth + (k ? kHGap : 0);
        // A subtree is as wide as the widest of three things: its box, its padded split label
        // (drawn above the box) and its row of children.
        n.subtreeWidth = std::max({static_cast<long long>(n.w), textWidth(n.split) + 2 * kPad, children});
    }
    long long w = std::max(tree.nodes[0].subtreeWidth, textWidth(tree.title)) + 2 * kMargin;
    long long h = kMargin + titleHeight(tree);
    std::vector<long long> levelTop;
    for (int lh : levelHeight) {
        levelTop.push_back(h);
        h += lh + kVGap;
    }
    // Takes back the gap after the last level and adds the bottom margin. A title and one level of
    // 18-pixel boxes give 10 + 18 + 18 + 32 - 32 + 10 = 56.
    h = h - kVGap + kMargin;
    // The product is formed only when both sides are within maxSide, so it fits in long long; the
    // int casts below depend on this check.
    if (w > maxSide || h > maxSide || w * h > maxPixels) {
        error = "the tree image would be " + std::to_string(w) + " x " + std::to_string(h) +
                " pixels, over the limit";
        return false;
    }
    // Place boxes: each subtree gets its width from the left edge given to
    // it, its box centred over it and its children centred below. Preorder
    // means every parent is placed before its children.
    std::vector<long long> left(tree.nodes.size(), 0);
    // Centres the root subtree when the title is wider. Title 300 and root subtree 200 give w =
    // 320 and left[0] = 10 + (320 - 20 - 200) / 2 = 60.
    left[0] = kMargin + (w - 2 * kMargin - tree.nodes[0].subtreeWidth) / 2;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        Node& n = tree.nodes[i];
        n.x = static_cast<int>(left[i] + (n.subtreeWidth - n.w) / 2);
        n.y = static_cast<int>(levelTop[static_cast<std::size_t>(n.depth)]);
        long long children = 0;
        for (std::size_t k = 0; k < n.children.size(); ++k)
            children += tree.nodes[static_cast<std::size_t>(n.children[k])].subtreeWidth + (k ? kHGap : 0);
        // The children row is centred in the same span, which shifts it right when the box or
        // split label is wider: a span of 150 over a row of 116 starts 17 pixels in.
        long long at = left[i] + (n.subtreeWidth - children) / 2;
        for (int c : n.children) {
            left[static_cast<std::size_t>(c)] = at;
            at += tree.nodes[static_cast<std::size_t>(c)].subtreeWidth + kHGap;
        }
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// ------------------------------------------------------------------ canvas

Canvas::Canvas(int w, int h, Rgb background)
    : w_(w), h_(h), px_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {
    // Pixels are packed as R, G, B bytes, row by row from the top-left; the encoders read this
    // layout through rgb().
    for (std::size_t i = 0; i < px_.size(); i += 3) {
        px_[i] = background.r;
        px_[i + 1] = background.g;
        px_[i + 2] = background.b;
    }
}

void Canvas::set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x)) * 3;
    px_[i] = c.r;
    px_[i + 1] = c.g;
    px_[i + 2] = c.b;
}

Rgb Canvas::get(int x, int y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return kWhite;
    std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x)) * 3;
    return Rgb{px_[i], px_[i + 1], px_[i + 2]};
}

// The loops are clipped to the canvas first, and a zero or negative w or h draws nothing.
void Canvas::fillRect(int x, int y, int w, int h, Rgb c) {
    for (int yy = std::max(y, 0); yy < std::min(y + h, h_); ++yy)
        for (int xx = std::max(x, 0); xx < std::min(x + w, w_); ++xx) set(xx, yy, c);
}

void Canvas::hline(int x0, int x1, int y, Rgb c) {
    if (x0 > x1) std::swap(x0, x1);
    for (int x = x0; x <= x1; ++x) set(x, y, c);
}

void Canvas::vline(int x, int y0, int y1, Rgb c) {
    if (y0 > y1) std::swap(y0, y1);
    for (int y = y0; y <= y1; ++y) set(x, y, c);
}

// The right and bottom lines sit at x + w - 1 and y + h - 1, so the outline covers exactly the
// area fillRect fills with the same arguments.
void Canvas::rect(int x, int y, int w, int h, Rgb c) {
    hline(x, x + w - 1, y, c);
    hline(x, x + w - 1, y + h - 1, c);
    vline(x, y, y + h - 1, c);
    vline(x + w - 1, y, y + h - 1, c);
}

void Canvas::text(int x, int y, const std::string& utf8, Rgb c) {
    for (char32_t cp : drawnText(utf8)) {
        // Characters with no glyph are drawn as "?". Each glyph byte is one column, and bit row
        // lights the pixel that many rows below y.
        const uint8_t* g = glyph(cp);
        if (!g) g = glyph(U'?');
        for (int col = 0; col < 5; ++col)
            for (int row = 0; row < 8; ++row)
                if (g[col] & (1u << row)) set(x + col, y + row, c);
        x += kCharW;
    }
}

// Visits nodes in preorder, drawing each node's outgoing edges and split labels before its box.
// The edges start one row below that box, and each child's box, drawn later, covers the end of the
// edge into it.
void drawTree(const Tree& tree, Canvas& canvas) {
    if (!tree.title.empty()) canvas.text(kMargin, kMargin + kPad, tree.title, kInk);
    for (const Node& n : tree.nodes) {
        // Edges as elbows: down from the parent, across, down to the child.
        const int px = n.x + n.w / 2, bottom = n.y + n.h;
        for (int c : n.children) {
            const Node& child = tree.nodes[static_cast<std::size_t>(c)];
            // The elbow runs kVGap / 4 = 8 pixels below the parent. Since child.y is at least
            // bottom + 32, the split label at child.y - 11 to child.y - 2 stays below the elbow.
            const int cx = child.x + child.w / 2, mid = bottom + kVGap / 4;
            canvas.vline(px, bottom, mid, kEdge);
            canvas.hline(px, cx, mid, kEdge);
            canvas.vline(cx, mid, child.y, kEdge);
            if (!child.split.empty()) {
                const int tw = static_cast<int>(textWidth(child.split));
                const int tx = cx - tw / 2, ty = child.y - kLineH - 1;
                canvas.fillRect(tx - 1, ty - 1, tw + 2, kLineH, kWhite);
                canvas.text(tx, ty, child.split, kInk);
            }
        }
        canvas.fillRect(n.x, n.y, n.w, n.h, kWhite);
        // The header band sits inside the border, kLineH + kPad = 14 rows tall, behind the label
        // line.
        canvas.fillRect(n.x + 1, n.y + 1, n.w - 2, kLineH + kPad, kHeader);
        canvas.rect(n.x, n.y, n.w, n.h, kBorder);
        int ty = n.y + kPad + 1;
        canvas.text(n.x + 1 + kPad, ty, n.label, kInk);
        for (const std::string& l : n.lines) {
            ty += kLineH;
            canvas.text(n.x + 1 + kPad, ty, l, kInk);
        }
    }
}

// ------------------------------------------------------------------ encoders

bool encodePng(const Canvas& canvas, std::string& out) {
    // Builds unfiltered scanlines, deflates them, then writes the signature and the IHDR, IDAT and
    // IEND chunks. out is left as it was when compression fails.
    const std::size_t w = static_cast<std::size_t>(canvas.width()),
                      h = static_cast<std::size_t>(canvas.height());
    // Each row: filter type 0 (none), then the RGB bytes.
    std::string raw;
    raw.reserve(h * (1 + 3 * w));
    const std::vector<uint8_t>& px = canvas.rgb();
    for (std::size_t y = 0; y < h; ++y) {
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char*>(px.data() + y * w * 3), w * 3);
    }
    std::string packed;
    if (!zlib1211kova1::compressString(raw, packed, 6)) return false;

    out.assign("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32be(ihdr, static_cast<uint32_t>(w));
    put32be(ihdr, static_cast<uint32_t>(h));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter choice, no interlace
    pngChunk(out, "IHDR", ihdr);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", std::string());
    return true;
}

// Writes a 24-bit uncompressed BMP: a 14-byte file header and a 40-byte info header, 54 bytes
// together, then padded BGR rows.
std::string encodeBmp(const Canvas& canvas) {
    const uint32_t w = static_cast<uint32_t>(canvas.width()), h = static_cast<uint32_t>(canvas.height());
    // Rows are padded to a multiple of 4 bytes, so w = 5 gives 15 pixel bytes rounded up to 16.
    const uint32_t rowBytes = (w * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * h;
    std::string out = "BM";
    out.reserve(54 + static_cast<std::size_t>(imageBytes));
    put32le(out, 54 + imageBytes);
    put32le(out, 0);
    put32le(out, 54);
    put32le(out, 40);
    put32le(out, w);
    put32le(out, h);  // positive: rows bottom-up
    put16le(out, 1);
    put16le(out, 24);
    put32le(out, 0);
    put32le(out, imageBytes);
    put32le(out, 2835);  // 72 dpi
    put32le(out, 2835);
    put32le(out, 0);
    put32le(out, 0);
    const std::vector<uint8_t>& px = canvas.rgb();
    // row-- > 0 visits h - 1 down to 0 and stops without unsigned wraparound, putting the bottom
    // canvas row first as the positive height requires.
    for (uint32_t row = h; row-- > 0;) {
        const uint8_t* p = px.data() + static_cast<std::size_t>(row) * w * 3;
        for (uint32_t x = 0; x < w; ++x) {
            out.push_back(static_cast<char>(p[x * 3 + 2]));
            out.push_back(static_cast<char>(p[x * 3 + 1]));
            out.push_back(static_cast<char>(p[x * 3]));
        }
        out.append(rowBytes - w * 3, '\0');
    }
    return out;
}

// Mirrors drawTree from the same layout: all edges and split labels first, then all boxes, so
// boxes lie over edge ends as in the raster image.
std::string renderSvg(const Tree& tree, int width, int height) {
    auto num = [](long long v) { return std::to_string(v); };
    // y + 7 turns the top-left position used by Canvas::text into a baseline under the 7-row
    // glyph. Text is truncated, re-encoded and then escaped, so "..." and "?" match the raster
    // output.
    auto text = [&](int x, int y, const std::string& s, const char* anchor) {
        return "<text x=\"" + num(x) + "\" y=\"" + num(y + 7) + "\" text-anchor=\"" + anchor + "\">" +
               xmlEscape(cleanUtf8(drawnText(s))) + "</text>\n";
    };
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
           "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
           "\" font-family=\"monospace\" font-size=\"9\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    if (!tree.title.empty()) out += text(kMargin, kMargin + kPad, tree.title, "start");
    for (const Node& n : tree.nodes) {
        const int px = n.x + n.w / 2, bottom = n.y + n.h;
        for (int c : n.children) {
            const Node& child = tree.nodes[static_cast<std::size_t>(c)];
            const int cx = child.x + child.w / 2, mid = bottom + kVGap / 4;
            out += "<polyline fill=\"none\" stroke=\"#606060\" points=\"" + num(px) + "," + num(bottom) +
                   " " + num(px) + "," + num(mid) + " " + num(cx) + "," + num(mid) + " " + num(cx) + "," +
                   num(child.y) + "\"/>\n";
            if (!child.split.empty()) out += text(cx, child.y - kLineH - 1, child.split, "middle");
        }
    }
    for (const Node& n : tree.nodes) {
        out += "<rect x=\"" + num(n.x) + "\" y=\"" + num(n.y) + "\" width=\"" + num(n.w) + "\" height=\"" +
               num(n.h) + "\" fill=\"#ffffff\" stroke=\"#404040\"/>\n";
        int ty = n.y + kPad + 1;
        out += text(n.x + 1 + kPad, ty, n.label, "start");
        for (const std::string& l : n.lines) {
            ty += kLineH;
            out += text(n.x + 1 + kPad, ty, l, "start");
        }
    }
    out += "</svg>\n";
    return out;
}

}  // namespace treerender
