// The tree-image renderer: the files it writes decode as real images that
// show the laid-out tree; what it cannot draw it refuses with a reason.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../../host/src/treerender/TreeRender.h"
#include "KovaZlib.h"
#include "OmHTMLAnswerTreeExporter.h"

namespace {

using treerender::Rgb;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string zip(const std::string& s) {
    std::string out;
    zlib1211kova1::compressString(s, out);
    return out;
}

uint32_t be32(const std::string& s, std::size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}
uint32_t le32(const std::string& s, std::size_t at) {
    return uint32_t(uint8_t(s[at])) | (uint32_t(uint8_t(s[at + 1])) << 8) |
           (uint32_t(uint8_t(s[at + 2])) << 16) | (uint32_t(uint8_t(s[at + 3])) << 24);
}

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        std::size_t i = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
        return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};
bool same(Rgb a, Rgb b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}
bool white(Rgb c) {
    return same(c, Rgb{255, 255, 255});
}

// A PNG reader for what the renderer writes (8-bit RGB, filter 0): checks
// the signature, every chunk's CRC and the image data's size.
::testing::AssertionResult decodePng(const std::string& png, Image& img) {
    if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0)
        return ::testing::AssertionFailure() << "signature";
    std::string idat;
    std::size_t at = 8;
    bool end = false;
    while (at + 12 <= png.size() && !end) {
        uint32_t len = be32(png, at);
        if (at + 12 + len > png.size()) return ::testing::AssertionFailure() << "chunk past the end";
        std::string type = png.substr(at + 4, 4);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
        if (crc != be32(png, at + 8 + len)) return ::testing::AssertionFailure() << "bad CRC in " << type;
        std::string data = png.substr(at + 8, len);
        if (type == "IHDR") {
            img.w = int(be32(data, 0));
            img.h = int(be32(data, 4));
            if (data.substr(8) != std::string("\x08\x02\x00\x00\x00", 5))
                return ::testing::AssertionFailure() << "not 8-bit RGB";
        } else if (type == "IDAT") {
            idat += data;
        } else if (type == "IEND") {
            end = true;
        }
        at += 12 + len;
    }
    if (!end || at != png.size()) return ::testing::AssertionFailure() << "no IEND at the end";
    std::string raw;
    if (!zlib1211kova1::decompressString(idat, raw))
        return ::testing::AssertionFailure() << "IDAT does not inflate";
    const std::size_t row = 1 + 3 * std::size_t(img.w);
    if (raw.size() != row * std::size_t(img.h))
        return ::testing::AssertionFailure() << "IDAT size " << raw.size();
    for (int y = 0; y < img.h; ++y) {
        if (raw[std::size_t(y) * row] != 0)
            return ::testing::AssertionFailure() << "filter byte of row " << y;
        img.rgb.insert(img.rgb.end(), raw.begin() + long(std::size_t(y) * row + 1),
                       raw.begin() + long((y + 1) * row));
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult decodeBmp(const std::string& bmp, Image& img) {
    if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0) return ::testing::AssertionFailure() << "header";
    if (le32(bmp, 2) != bmp.size()) return ::testing::AssertionFailure() << "file size field";
    img.w = int(le32(bmp, 18));
    img.h = int(le32(bmp, 22));
    const std::size_t stride = (std::size_t(img.w) * 3 + 3) & ~std::size_t(3);
    if (bmp.size() != le32(bmp, 10) + stride * std::size_t(img.h))
        return ::testing::AssertionFailure() << "size";
    img.rgb.assign(std::size_t(img.w) * std::size_t(img.h) * 3, 0);
    for (int y = 0; y < img.h; ++y) {
        const char* src = bmp.data() + le32(bmp, 10) + std::size_t(img.h - 1 - y) * stride;  // bottom-up
        for (int x = 0; x < img.w; ++x) {
            std::size_t o = (std::size_t(y) * std::size_t(img.w) + std::size_t(x)) * 3;
            img.rgb[o] = uint8_t(src[x * 3 + 2]);
            img.rgb[o + 1] = uint8_t(src[x * 3 + 1]);
            img.rgb[o + 2] = uint8_t(src[x * 3]);
        }
    }
    return ::testing::AssertionSuccess();
}

const char* const kTree =
    "<treeModel><node label=\"Node 0\"><line>Category: all</line><line>n = 400</line>"
    "<node label=\"Node 1\" split=\"Age &lt;= 40\"><line>n = 150</line></node>"
    "<node label=\"Node 2\" split=\"Age &gt; 40\"><line>n = 250</line>"
    "<node label=\"Node 3\"/></node></node></treeModel>";

class TreeRender : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vxrenderXXXXXX";
        dir_ = mkdtemp(tmpl);
        r_ = OmHTMLAnswerTreeExporter::GetInstance();
        r_->SetLocaleCodePage("");
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string render(const std::string& model, const std::string& display,
                       OmHtmlUtility::ImageFormat format, bool* ok = nullptr) {
        const std::string path = dir_ + "/image";
        bool done = r_->RenderXMLAtLocation(model, display, path, format);
        if (ok) *ok = done;
        return done ? readFile(path) : std::string();
    }
    std::string dir_;
    OmHTMLAnswerTreeExporter* r_ = nullptr;
};

TEST_F(TreeRender, PngAndBmpCarryTheSamePixels) {
    Image png, bmp;
    ASSERT_TRUE(decodePng(render(zip(kTree), "<d title=\"Risk\"/>", OmHtmlUtility::IMAGE_PNG), png));
    ASSERT_TRUE(decodeBmp(render(zip(kTree), "<d title=\"Risk\"/>", OmHtmlUtility::IMAGE_BMP), bmp));
    EXPECT_EQ(png.w, bmp.w);
    EXPECT_EQ(png.h, bmp.h);
    EXPECT_TRUE(png.rgb == bmp.rgb);
    Image dflt;
    ASSERT_TRUE(decodePng(render(zip(kTree), "<d title=\"Risk\"/>", OmHtmlUtility::IMAGE_NONE), dflt));
    EXPECT_TRUE(dflt.rgb == png.rgb) << "format 0 draws the default, PNG";
}

// The picture shows the layout: every box outlined where the layout put it,
// an edge below each parent, text inside every box, and boxes of one level
// side by side without overlap.
TEST_F(TreeRender, ImageShowsTheLaidOutTree) {
    Image img;
    ASSERT_TRUE(decodePng(render(zip(kTree), "", OmHtmlUtility::IMAGE_PNG), img));

    // The same tree, laid out by hand through the renderer's own steps.
    treerender::Tree t;
    t.nodes.resize(4);
    t.nodes[0].label = "Node 0";
    t.nodes[0].lines = {"Category: all", "n = 400"};
    t.nodes[0].children = {1, 2};
    t.nodes[1].label = "Node 1";
    t.nodes[1].lines = {"n = 150"};
    t.nodes[1].split = "Age <= 40";
    t.nodes[1].depth = 1;
    t.nodes[2].label = "Node 2";
    t.nodes[2].lines = {"n = 250"};
    t.nodes[2].split = "Age > 40";
    t.nodes[2].depth = 1;
    t.nodes[2].children = {3};
    t.nodes[3].label = "Node 3";
    t.nodes[3].depth = 2;
    int w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(treerender::layoutTree(t, 1000, 1000000, w, h, error)) << error;
    ASSERT_EQ(img.w, w);
    ASSERT_EQ(img.h, h);

    const Rgb border{64, 64, 64}, edge{96, 96, 96};
    for (const auto& n : t.nodes) {
        SCOPED_TRACE(n.label);
        ASSERT_GE(n.x, 0);
        ASSERT_LE(n.x + n.w, w);
        for (int x = n.x; x < n.x + n.w; ++x) {
            EXPECT_TRUE(same(img.at(x, n.y), border)) << x;
            EXPECT_TRUE(same(img.at(x, n.y + n.h - 1), border)) << x;
        }
        for (int y = n.y; y < n.y + n.h; ++y) {
            EXPECT_TRUE(same(img.at(n.x, y), border)) << y;
            EXPECT_TRUE(same(img.at(n.x + n.w - 1, y), border)) << y;
        }
        int ink = 0;
        for (int y = n.y + 1; y < n.y + n.h - 1; ++y)
            for (int x = n.x + 1; x < n.x + n.w - 1; ++x) ink += same(img.at(x, y), Rgb{0, 0, 0});
        EXPECT_GT(ink, 20 * int(1 + n.lines.size())) << "text drawn in the box";
        if (!n.children.empty()) {
            EXPECT_TRUE(same(img.at(n.x + n.w / 2, n.y + n.h + 1), edge));
        }
        for (int c : n.children) EXPECT_GT(t.nodes[std::size_t(c)].y, n.y + n.h);
    }
    EXPECT_LT(t.nodes[1].x + t.nodes[1].w, t.nodes[2].x) << "siblings side by side";
    // The root is centred over its two children.
    const int mid = (t.nodes[1].x + t.nodes[2].x + t.nodes[2].w) / 2;
    EXPECT_NEAR(t.nodes[0].x + t.nodes[0].w / 2, mid, treerender::kHGap);
    EXPECT_TRUE(white(img.at(0, 0)));
}

TEST_F(TreeRender, SvgIsWellFormedAndEscapesTexts) {
    const std::string svg = render(zip(kTree), "<d title=\"A &amp; B\"/>", OmHtmlUtility::IMAGE_SVG);
    ASSERT_EQ(svg.compare(0, 5, "<?xml"), 0);
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find(">Age &lt;= 40</text>"), std::string::npos);
    EXPECT_NE(svg.find(">A &amp; B</text>"), std::string::npos);
    std::size_t boxes = 0;
    for (std::size_t at = 0; (at = svg.find("<rect x=", at)) != std::string::npos; ++at) ++boxes;
    EXPECT_EQ(boxes, 4u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST_F(TreeRender, NodesMayComeFromTheDisplayText) {
    Image img;
    ASSERT_TRUE(decodePng(render("", "<d><node label=\"only\"/></d>", OmHtmlUtility::IMAGE_PNG), img));
    EXPECT_GT(img.w, 0);
}

TEST_F(TreeRender, RefusesWhatItCannotDraw) {
    std::string deep = "<t>", deepEnd;
    for (int i = 0; i <= OmHTMLAnswerTreeExporter::kMaxDepth + 1; ++i) {
        deep += "<node label=\"n\">";
        deepEnd += "</node>";
    }
    deep += deepEnd + "</t>";
    std::string wide = "<t><node label=\"root\">";
    for (int i = 0; i < OmHTMLAnswerTreeExporter::kMaxNodes; ++i) wide += "<node label=\"n\"/>";
    wide += "</node></t>";
    std::string huge = "<t><node label=\"root\">";
    for (int i = 0; i < 3000; ++i) huge += "<node label=\"" + std::string(100, 'w') + "\"/>";
    huge += "</node></t>";
    const struct {
        const char* what;
        std::string model, display;
        OmHtmlUtility::ImageFormat format;
        const char* error;
    } cases[] = {
        {"JPEG", zip(kTree), "", OmHtmlUtility::IMAGE_JPG, "not supported"},
        {"EMF", zip(kTree), "", OmHtmlUtility::IMAGE_EMF, "not supported"},
        {"VML", zip(kTree), "", OmHtmlUtility::IMAGE_VML, "not supported"},
        {"unknown", zip(kTree), "", static_cast<OmHtmlUtility::ImageFormat>(99), "not supported"},
        {"no nodes", zip("<t/>"), "", OmHtmlUtility::IMAGE_PNG, "no node element"},
        {"nothing at all", "", "", OmHtmlUtility::IMAGE_PNG, "no node element"},
        {"not zlib", kTree, "", OmHtmlUtility::IMAGE_PNG, "not a zlib stream"},
        {"broken", zip("<t><node></t>"), "", OmHtmlUtility::IMAGE_PNG, "does not parse"},
        {"broken display", zip(kTree), "<d", OmHtmlUtility::IMAGE_PNG, "does not parse"},
        {"document type", zip("<!DOCTYPE t [<!ENTITY e \"x\">]><t><node label=\"&e;\"/></t>"), "",
         OmHtmlUtility::IMAGE_PNG, "does not parse"},
        {"too deep", zip(deep), "", OmHtmlUtility::IMAGE_PNG, "deeper than"},
        {"too many nodes", zip(wide), "", OmHtmlUtility::IMAGE_PNG, "more than 5000 nodes"},
        {"too wide", zip(huge), "", OmHtmlUtility::IMAGE_PNG, "over the limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_ + "/kept";
        std::ofstream(path) << "kept";
        EXPECT_FALSE(r_->RenderXMLAtLocation(c.model, c.display, path, c.format));
        EXPECT_NE(r_->GetLastError().find(c.error), std::string::npos) << r_->GetLastError();
        EXPECT_EQ(readFile(path), "kept") << "the file is left as it was";
        EXPECT_NE(access((path + ".part").c_str(), F_OK), 0);
    }
    EXPECT_FALSE(r_->RenderXMLAtLocation(zip(kTree), "", dir_ + "/no/such/dir/x", OmHtmlUtility::IMAGE_PNG));
    EXPECT_NE(r_->GetLastError().find("cannot write"), std::string::npos);
}

// Texts without an encoding declaration are read in the locale code page.
TEST_F(TreeRender, LocaleCodePageDecidesHowUndeclaredTextIsRead) {
    const std::string cp1252 = zip("<t><node label=\"Caf\xE9\"/></t>");
    const struct {
        const char* codePage;
        const char* encoding;
        bool draws;
    } cases[] = {
        {"", "", false},  // read as UTF-8, where the byte E9 alone is malformed
        {"1252", "windows-1252", true},
        {"English_United States.1252", "windows-1252", true},
        {"ISO-8859-1", "ISO-8859-1", true},
        {"en_US.UTF-8", "UTF-8", false},
        {"no such code page", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        r_->SetLocaleCodePage(c.codePage);
        EXPECT_EQ(r_->GetLocaleEncoding(), c.encoding);
        bool ok = false;
        render(cp1252, "", OmHtmlUtility::IMAGE_PNG, &ok);
        EXPECT_EQ(ok, c.draws) << r_->GetLastError();
    }
    // A declaration wins over the code page.
    r_->SetLocaleCodePage("1252");
    bool ok = false;
    render(zip("<?xml version=\"1.0\" encoding=\"UTF-8\"?><t><node label=\"Caf\xC3\xA9\"/></t>"), "",
           OmHtmlUtility::IMAGE_PNG, &ok);
    EXPECT_TRUE(ok) << r_->GetLastError();
}

}  // namespace
