// The exporter's file formats made through the layout step and the drawing
// layer: PDF, plain text and image files. Each takes the recorded output, its
// own options and a Report to note what the response must say.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "OutputRenderer.h"
#include "layout/ExportLayout.h"

namespace kovaexport {

// What an export tells its response besides success: warnings naming the
// command and label of each affected object, and the images written.
struct Report {
    struct Warning {
        std::string command, label, code;
        std::string text;  // what the warning is about, where it names one
    };
    std::vector<Warning> warnings;
    std::size_t images = 0;
    void warn(const vxlayout::Item& item, const std::string& code, const std::string& text = std::string()) {
        std::size_t sameCode = 0;
        for (auto& w : warnings) {
            if (w.command == item.command && w.label == item.label && w.code == code) {
                // A text may be measured whole and word by word: a word of a
                // text already named is not named again (nor the other way round).
                if (w.text.find(text) != std::string::npos) return;
                if (!w.text.empty() && text.find(w.text) != std::string::npos) {
                    w.text = text.size() > 200 ? text.substr(0, 200) : text;
                    return;
                }
            }
            sameCode += w.code == code;
        }
        // Texts drawn without their glyphs are named one by one, up to a point.
        if (!text.empty() && sameCode >= kMaxNamed) return;
        warnings.push_back({item.command, item.label, code, text.size() > 200 ? text.substr(0, 200) : text});
    }
    static constexpr std::size_t kMaxNamed = 50;
};

// Text drawn with characters no installed font has (they show as empty
// boxes) is named in the response under this code, once per text.
constexpr const char* kMissingGlyphs = "missingGlyphs";

struct PageSetup {
    double width = 612, height = 792;                     // points: Letter
    double top = 36, bottom = 36, left = 36, right = 36;  // half an inch
};
// The page setup the back end recorded (its page-setup document), else the default above.
PageSetup pageSetupOf(const ExOutputDocument* doc);

struct PdfJob {
    std::string file;
    bool bookmarks = true;
    bool embedFonts = true;  // fonts are always embedded as subsets (docs/export.md)
    vxlayout::Options layout;
};
bool exportPdf(const kovarender::RenderInput& input, const PdfJob& job, Report& report, std::string& error);

struct TextJob {
    std::string file;
    std::string encoding = "utf8";  // "utf8", "utf16" or "localEncoding"
    std::string localEncoding;      // the back end's code page ("" = UTF-8)
    bool autoFit = true;
    std::size_t columnWidth = 0;  // characters, when not autoFit
    bool tabs = false;            // separator: tab, else space
    char rowBorder = '-', columnBorder = '|';
    vxlayout::Options layout;
};
bool exportText(const kovarender::RenderInput& input, const TextJob& job, Report& report, std::string& error);

struct ImageJob {
    std::string format;  // "png", "jpg", "bmp", "tif", "eps", "svg"
    std::string root;    // folder the images go into
    double percent = 100;
    std::string depth = "screen";  // png
    bool grayscale = false;        // jpg
    bool compress = false;         // bmp
    bool preview = true;           // eps
    std::string epsUnits = "percent";
    double epsWidth = 100;
    bool fontsAsCurves = false;  // eps
    vxlayout::Options layout;
};
// Every chart and tree of the output as one file each under the root, named
// image<N>.<format> in output order; report.images counts them.
bool exportImages(const kovarender::RenderInput& input, const ImageJob& job, Report& report,
                  std::string& error);

}  // namespace kovaexport
