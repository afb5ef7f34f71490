// Golden pictures of a few PDF pages of the layout example (examples/layout.json),
// so that a change to how tables are laid out or drawn is seen: each page is
// drawn by pdftoppm at 40 dots per inch and compared with its picture in
// tests/export/golden. Anti-aliasing may differ a little between builds of
// the same libraries; a page differs when more than 0.5% of its pixels move
// by more than a quarter of the scale in any channel.
//
// After an intended change: look at the new pages (scripts/gallery.sh), then
// write them as the new golden pictures with VX_UPDATE_GOLDEN=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../host/src/draw/Draw.h"
#include "common/CommandRun.h"

namespace {

using vxtest::runCommand;

const std::string kScenario = std::string(VX_SOURCE_DIR) + "/examples/layout.json";
const std::string kGolden = std::string(VX_SOURCE_DIR) + "/tests/export/golden";

std::string vxml() {
    const char* env = std::getenv("VXML");
    return env && *env ? env : std::string(VX_BINARY_DIR) + "/bin/vxml";
}

struct Pages {
    vxtest::TempDir dir{"vx_golden"};
    std::string error, pdf;
    Pages() {
        const std::string rec = dir.file("layout.vxr");
        auto r = runCommand(vxml() + " run '" + kScenario + "' --recording '" + rec + "' 2>&1");
        if (r.status != 0) {
            error = "vxml run: " + r.out;
            return;
        }
        pdf = dir.file("layout.pdf");
        const std::string spec = dir.write(
            "spec.json", "{\"pdf\": {\"optionPresent\": true, \"documentFile\": \"" + pdf + "\"}}");
        r = runCommand(vxml() + " export '" + rec + "' '" + spec + "' 2>&1");
        if (r.status != 0) error = "vxml export: " + r.out;
    }
    // Page n drawn as PNG bytes.
    std::string page(int n) const {
        const std::string base = dir.file("page" + std::to_string(n));
        runCommand("pdftoppm -r 40 -png -singlefile -f " + std::to_string(n) + " -l " + std::to_string(n) + " '" +
                   pdf + "' '" + base + "'");
        return vxtest::readFile(base + ".png");
    }
};

const Pages& pages() {
    static Pages p;
    return p;
}

struct Golden {
    int page;
    const char* name;
    const char* shows;
};

class GoldenPages : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenPages, MatchTheirPictures) {
    if (runCommand("command -v pdftoppm >/dev/null 2>&1").status != 0) GTEST_SKIP() << "no poppler";
    const Pages& p = pages();
    ASSERT_TRUE(p.error.empty()) << p.error;
    const std::string now = p.page(GetParam().page);
    ASSERT_FALSE(now.empty());
    const std::string file = kGolden + "/" + GetParam().name + ".png";
    const char* update = std::getenv("VX_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::ofstream(file, std::ios::binary) << now;
        GTEST_SKIP() << "wrote " << file;
    }
    const std::string was = vxtest::readFile(file);
    ASSERT_FALSE(was.empty()) << "no golden picture " << file << " (VX_UPDATE_GOLDEN=1 writes it)";
    int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    std::vector<uint32_t> a, b;
    std::string why;
    ASSERT_TRUE(vxdraw::decodePixels(was, "png", w0, h0, a, why)) << why;
    ASSERT_TRUE(vxdraw::decodePixels(now, "png", w1, h1, b, why)) << why;
    ASSERT_EQ(w0, w1) << GetParam().shows;
    ASSERT_EQ(h0, h1) << GetParam().shows;
    std::size_t moved = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int x = static_cast<int>((a[i] >> shift) & 0xFF), y = static_cast<int>((b[i] >> shift) & 0xFF);
            if (std::abs(x - y) > 64) {
                ++moved;
                break;
            }
        }
    EXPECT_LE(static_cast<double>(moved), 0.005 * static_cast<double>(a.size()))
        << moved << " of " << a.size() << " pixels differ on page " << GetParam().page << " ("
        << GetParam().shows << "); look at scripts/gallery.sh's pages, and if the change is meant, "
        << "VX_UPDATE_GOLDEN=1 writes the new pictures";
}

INSTANTIATE_TEST_SUITE_P(
    Layout, GoldenPages,
    ::testing::Values(Golden{1, "layout-p1", "wrapped headers, large numbers, a footnote, a smaller type"},
                      Golden{10, "layout-p10", "40 columns in blocks cut between years"},
                      Golden{12, "layout-p12", "Chinese, Japanese, Korean, Hebrew and Arabic labels"}),
    [](const auto& info) { return std::string(info.param.name).replace(6, 1, "_"); });

}  // namespace
