// The tree-image renderer: the files it writes are real images (read back by
// gdk-pixbuf and `file`) that show the laid-out tree; what it cannot draw it
// refuses with a reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../../host/src/draw/Draw.h"
#include "KovaZlib.h"
#include "OmHTMLAnswerTreeExporter.h"
#include "common/CommandRun.h"

namespace {

// Reads the file as raw bytes into a string, so binary image data comes back unchanged. A file
// that was never written reads back as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the zlib-compressed form that the renderer's model argument expects. The "not zlib"
// refusal case passes kTree unzipped to show what happens otherwise.
std::string zip(const std::string& s) {
    std::string out;
    zlib1211kova1::compressString(s, out);
    return out;
}

// A picture decoded by gdk-pixbuf: its size and its pixels as 0xRRGGBB.
struct Image {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    // A pixel counts as ink when any one of its red, green or blue bytes is below 200. For
    // example, 0xC8C8C8 (200 in each channel) is not ink, but 0xC7FFFF is ink. Light anti-aliasing
    // near white therefore does not count.
    std::size_t ink() const {  // pixels that are not near white
        std::size_t n = 0;
        for (uint32_t p : px) n += ((p >> 16) & 0xFF) < 200 || ((p >> 8) & 0xFF) < 200 || (p & 0xFF) < 200;
        return n;
    }
};
::testing::AssertionResult decode(const std::string& bytes, Image& img) {
    // Returning an AssertionResult lets ASSERT_TRUE print the decoder's reason when the bytes are
    // not a readable picture. The same decoder also reads SVG text.
    std::string why;
    if (!vxdraw::decodePixels(bytes, "", img.w, img.h, img.px, why))
        return ::testing::AssertionFailure() << why;
    return ::testing::AssertionSuccess();
}

// Root Node 0 has two children, and Node 2 has a child of its own, so the tree has three levels.
// The split texts are escaped and must be unescaped when drawn.
const char* const kTree =
    "<treeModel><node label=\"Node 0\"><line>Category: all</line><line>n = 400</line>"
    "<node label=\"Node 1\" split=\"Age &lt;= 40\"><line>n = 150</line></node>"
    "<node label=\"Node 2\" split=\"Age &gt; 40\"><line>n = 250</line>"
    "<node label=\"Node 3\"/></node></node></treeModel>";

class TreeRender : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so each test gets its own directory, which
        // TearDown removes.
        char tmpl[] = "/tmp/vxrenderXXXXXX";
        dir_ = mkdtemp(tmpl);
        // The renderer comes from GetInstance, so its code page is reset here. Every test then
        // starts from "", whatever an earlier test set.
        r_ = OmHTMLAnswerTreeExporter::GetInstance();
        r_->SetLocaleCodePage("");
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    // Every call writes to the same file, dir_/image. The result is the bytes written, or an empty
    // string when the renderer refuses, with ok receiving the renderer's own result.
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

TEST_F(TreeRender, PngBmpAndJpegAreRealPicturesOfTheTree) {
    Image png, bmp, jpg;
    const std::string pngBytes = render(zip(kTree), "<d title=\"Risk\"/>", OmHtmlUtility::IMAGE_PNG);
    ASSERT_TRUE(decode(pngBytes, png));
    ASSERT_TRUE(decode(render(zip(kTree), "<d title=\"Risk\"/>", OmHtmlUtility::IMAGE_BMP), bmp));
    ASSERT_TRUE(decode(render(zip(kTree), "<d title=\"Risk\"/>", OmHtmlUtility::IMAGE_JPG), jpg));
    // PNG and BMP are both lossless, so their sizes and every pixel must match. JPEG is lossy, so
    // only its width is compared.
    EXPECT_EQ(png.w, bmp.w);
    EXPECT_EQ(png.h, bmp.h);
    EXPECT_TRUE(png.px == bmp.px);
    EXPECT_EQ(png.w, jpg.w);
    Image dflt;
    // IMAGE_NONE must be drawn in the default format, PNG, pixel for pixel.
    ASSERT_TRUE(decode(render(zip(kTree), "<d title=\"Risk\"/>", OmHtmlUtility::IMAGE_NONE), dflt));
    EXPECT_TRUE(dflt.px == png.px) << "format 0 draws the default, PNG";
    // The file on disk is now the one from the IMAGE_NONE render, since each render overwrote the
    // last. `file` must report it as a PNG with the same w x h that gdk-pixbuf decoded.
    const std::string type = vxtest::runCommand("file -b '" + dir_ + "/image'").out;
    EXPECT_NE(type.find("PNG image data, " + std::to_string(png.w) + " x " + std::to_string(png.h)),
              std::string::npos)
        << type;
    // Boxes, edges and text leave ink; the corners stay white.
    EXPECT_GT(png.ink(), 1000u);
    // px[0] is one corner and px.back() the opposite one; both must be pure white margin.
    EXPECT_EQ(png.px[0], 0xFFFFFFu);
    EXPECT_EQ(png.px.back(), 0xFFFFFFu);
}

// More nodes side by side make a wider picture; deeper trees a taller one;
// any script is drawn with a real font (no glyph is missing from the fonts).
TEST_F(TreeRender, PictureGrowsWithTheTreeAndDrawsEveryScript) {
    // small has one child, wide has three children side by side, and deep adds a third level under
    // b.
    Image small, wide, deep, scripts;
    ASSERT_TRUE(decode(
        render(zip("<t><node label=\"a\"><node label=\"b\"/></node></t>"), "", OmHtmlUtility::IMAGE_PNG),
        small));
    ASSERT_TRUE(decode(render(zip("<t><node label=\"a\"><node label=\"b\"/><node label=\"c\"/>"
                                  "<node label=\"d\"/></node></t>"),
                              "", OmHtmlUtility::IMAGE_PNG),
                       wide));
    ASSERT_TRUE(
        decode(render(zip("<t><node label=\"a\"><node label=\"b\"><node label=\"c\"/></node></node></t>"), "",
                      OmHtmlUtility::IMAGE_PNG),
               deep));
    EXPECT_GT(wide.w, small.w);
    EXPECT_GT(deep.h, small.h);
    // The labels use three non-Latin scripts and the text declares UTF-8 explicitly.
    ASSERT_TRUE(decode(
        render(zip("<?xml version=\"1.0\" encoding=\"UTF-8\"?><t><node label=\""
                   "\xCE\x91\xCE\xBD\xCE\xB4\xCF\x81\xCE\xB1\xCF\x82\"><node label=\""
                   "\xD8\xA7\xD9\x85\xD8\xB1\xD8\xA3\xD8\xA9\"/><node label=\"\xE5\xAF\xB9\xE7\x85\xA7\"/>"
                   "</node></t>"),
               "", OmHtmlUtility::IMAGE_PNG),
        scripts));
    // The bound is relative to wide, whose labels go through the same layout. A change in font
    // size therefore shifts both sides together.
    EXPECT_GT(scripts.ink(), wide.ink() / 2);
}

TEST_F(TreeRender, SvgIsWellFormed) {
    // The title's escaped ampersand must come out escaped again in the SVG, or the decode below
    // could not read it back.
    const std::string svg = render(zip(kTree), "<d title=\"A &amp; B\"/>", OmHtmlUtility::IMAGE_SVG);
    ASSERT_EQ(svg.compare(0, 5, "<?xml"), 0);
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    Image img;
    ASSERT_TRUE(decode(svg, img)) << "librsvg reads it back";
    // The threshold is lower than the 1000 used for PNG.
    EXPECT_GT(img.ink(), 500u);
}

TEST_F(TreeRender, NodesMayComeFromTheDisplayText) {
    Image img;
    // The model is empty, yet nodes found in the display text are enough to draw. Contrast the
    // "nothing at all" case, which has no node anywhere.
    ASSERT_TRUE(decode(render("", "<d><node label=\"only\"/></d>", OmHtmlUtility::IMAGE_PNG), img));
    EXPECT_GT(img.w, 0);
}

TEST_F(TreeRender, RefusesWhatItCannotDraw) {
    std::string deep = "<t>", deepEnd;
    // i runs from 0 to kMaxDepth + 1, so the chain nests kMaxDepth + 2 nodes.
    for (int i = 0; i <= OmHTMLAnswerTreeExporter::kMaxDepth + 1; ++i) {
        deep += "<node label=\"n\">";
        deepEnd += "</node>";
    }
    deep += deepEnd + "</t>";
    std::string wide = "<t><node label=\"root\">";
    // The root plus kMaxNodes children makes kMaxNodes + 1 nodes in all.
    for (int i = 0; i < OmHTMLAnswerTreeExporter::kMaxNodes; ++i) wide += "<node label=\"n\"/>";
    wide += "</node></t>";
    std::string huge = "<t><node label=\"root\">";
    // 3001 nodes stays below the node count named in the "too many nodes" error. Only the size of
    // the picture from 3000 hundred-character labels trips a limit.
    for (int i = 0; i < 3000; ++i) huge += "<node label=\"" + std::string(100, 'w') + "\"/>";
    huge += "</node></t>";
    const struct {
        const char* what;
        std::string model, display;
        OmHtmlUtility::ImageFormat format;
        const char* error;
    } cases[] = {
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
    // Each case first writes "kept" at the target path. A refusal must leave those bytes alone and
    // must not leave a path.part file behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_ + "/kept";
        std::ofstream(path) << "kept";
        EXPECT_FALSE(r_->RenderXMLAtLocation(c.model, c.display, path, c.format));
        EXPECT_NE(r_->GetLastError().find(c.error), std::string::npos) << r_->GetLastError();
        EXPECT_EQ(readFile(path), "kept") << "the file is left as it was";
        EXPECT_NE(access((path + ".part").c_str(), F_OK), 0);
    }
    // The tree is valid here; only the parent directory is missing, so the failure comes from
    // writing.
    EXPECT_FALSE(r_->RenderXMLAtLocation(zip(kTree), "", dir_ + "/no/such/dir/x", OmHtmlUtility::IMAGE_PNG));
    EXPECT_NE(r_->GetLastError().find("cannot write"), std::string::npos);
}

// Texts without an encoding declaration are read in the locale code page.
TEST_F(TreeRender, LocaleCodePageDecidesHowUndeclaredTextIsRead) {
    // The byte E9 stands alone, valid as a single-byte character but malformed as UTF-8.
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
        // Both a bare "1252" and a locale name ending in ".1252" map to windows-1252. An unknown
        // name maps to "", and then the text is read as UTF-8 and fails like the first case.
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
