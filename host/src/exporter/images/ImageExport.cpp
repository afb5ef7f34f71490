// Image export: every chart and tree of the output as one picture file under
// the image root, numbered in output order. Charts with a template are drawn
// by Vega-Lite (one engine run per export) and their SVG drawn here at the
// size asked; a chart that could not be drawn becomes a picture of its label,
// the reason and its data, so that image<N> stays the N-th picture.
#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "../../draw/Draw.h"
#include "../../draw/Images.h"
#include "../../draw/TreeDraw.h"
#include "../ExporterInternal.h"
#include "../Formats.h"

namespace kovaexport {
namespace {

using vxlayout::Item;

// Pixel pictures are kept to sizes cairo and the encoders handle.
constexpr double kMaxSide = 30000, kMaxPixels = 1.2e8;

void toShape(const vxlayout::TreeNode& n, vxdraw::TreeShape& out) {
    out.label = n.label;
    out.split = n.split;
    out.lines = n.lines;
    out.children.resize(n.children.size());
    for (std::size_t i = 0; i < n.children.size(); ++i) toShape(n.children[i], out.children[i]);
}

class ImageSink : public vxlayout::Sink {
  public:
    ImageSink(const ImageJob& job, Report& report) : job_(job), report_(report) {}

    bool item(const Item& it) override {
        if (it.kind != Item::Kind::Image && it.kind != Item::Kind::Tree && it.kind != Item::Kind::Chart)
            return true;
        const std::string name =
            job_.root + "/image" + std::to_string(report_.images + 1) + "." + job_.format;
        std::string why;
        if (!one(it, name, why)) {
            error_ = name + " (" + it.label + "): " + why;
            return false;
        }
        ++report_.images;
        return true;
    }
    std::string error() const override { return error_; }

  private:
    // What is drawn and how large it is naturally (pixels, or points for vector files).
    struct Picture {
        const Item* item = nullptr;
        vxdraw::Extent size;
        vxdraw::TreeDrawing tree;
        std::string note, data;  // a chart that could not be drawn
    };

    // The fonts and width of the picture that stands for a chart that could not be drawn.
    static constexpr double kNoteWidth = 480, kNotePad = 10;
    static vxdraw::Font noteFont(int part) {
        vxdraw::Font f;
        f.size = part == 0 ? 13 : part == 1 ? 11 : 9;
        f.bold = part == 0;
        if (part == 2) f.family = "DejaVu Sans Mono";
        return f;
    }

    // Draws (or, with draw false, measures) the note picture; returns its height.
    double noteLines(vxdraw::Painter& painter, const Picture& p, bool draw) {
        const std::string texts[3] = {p.item->label, p.note, p.data};
        const vxdraw::Rgb colors[3] = {{0, 0, 0}, {0.6, 0, 0}, {0, 0, 0}};
        const double w = kNoteWidth - 2 * kNotePad;
        double y = kNotePad;
        for (int i = 0; i < 3; ++i) {
            if (texts[i].empty()) continue;
            y += (draw ? painter.text(texts[i], noteFont(i), colors[i], kNotePad, y, w, 'l', true)
                       : painter.measure(texts[i], noteFont(i), w).h) +
                 6;
        }
        return y + kNotePad;
    }

    bool prepare(const Item& it, Picture& p, std::string& why) {
        p.item = &it;
        if (it.kind == Item::Kind::Image) return vxdraw::imageSize(*it.imageBytes, it.imageType, p.size, why);
        if (it.kind == Item::Kind::Chart && it.imageBytes) {
            if (vxdraw::imageSize(*it.imageBytes, "svg", p.size, why)) return true;
            p.note = "This chart could not be drawn: " + why;  // librsvg refused Vega's SVG
        } else if (it.kind == Item::Kind::Chart) {
            p.note = "This chart could not be drawn: " + it.text;
        }
        if (!p.note.empty()) {
            if (it.chartData) p.data = vxlayout::chartDataText(*it.chartData, 50);
        }
        // Trees are measured on a scratch surface with the real fonts.
        cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(scratch);
        bool ok = true;
        {
            vxdraw::Painter painter(cr);
            if (!p.note.empty()) {
                p.size = vxdraw::Extent{kNoteWidth, noteLines(painter, p, false)};
            } else {
                vxdraw::TreeShape shape;
                toShape(*it.tree, shape);
                vxdraw::Font f;
                f.size = 11;
                ok = p.tree.plan(painter, shape, f, why);
                p.size = p.tree.size();
            }
        }
        cairo_destroy(cr);
        cairo_surface_destroy(scratch);
        return ok;
    }

    void draw(const Picture& p, cairo_t* cr, double w, double h) {
        vxdraw::Painter painter(cr);
        painter.setTextAsCurves(job_.fontsAsCurves);
        painter.onMissingGlyphs([this, &p](const std::string& text) { report_.warn(*p.item, kMissingGlyphs, text); });
        std::string why;
        if (!p.note.empty()) {
            painter.fill(vxdraw::Box{0, 0, w, h}, vxdraw::Rgb{1, 1, 1});
            cairo_save(cr);
            cairo_scale(cr, w / p.size.w, h / p.size.h);
            noteLines(painter, p, true);
            cairo_restore(cr);
        } else if (p.item->kind != Item::Kind::Tree) {
            // Pictures and drawn charts (SVG through librsvg, at the size asked).
            painter.fill(vxdraw::Box{0, 0, w, h}, vxdraw::Rgb{1, 1, 1});
            painter.drawImage(*p.item->imageBytes, p.item->imageType, vxdraw::Box{0, 0, w, h}, why);
        } else {
            cairo_save(cr);
            cairo_scale(cr, w / p.size.w, h / p.size.h);
            p.tree.draw(painter, 0, 0);
            cairo_restore(cr);
        }
    }

    bool one(const Item& it, const std::string& name, std::string& why) {
        Picture p;
        if (!prepare(it, p, why)) return false;
        double scale = job_.percent / 100.0;
        if (job_.format == "eps") {
            // The width the request gives, in points.
            const double k = job_.epsUnits == "cm" ? 72 / 2.54 : job_.epsUnits == "inches" ? 72 : 1;
            scale = job_.epsUnits == "percent" ? job_.epsWidth / 100.0 : job_.epsWidth * k / p.size.w;
        }
        double w = p.size.w * scale, h = p.size.h * scale;
        const bool vector = job_.format == "eps" || job_.format == "svg";
        if (!vector) {
            double s = 1;
            if (w > kMaxSide || h > kMaxSide) s = std::min(kMaxSide / w, kMaxSide / h);
            if (w * s * h * s > kMaxPixels) s = std::min(s, std::sqrt(kMaxPixels / (w * h)));
            if (s < 1) {
                w *= s, h *= s;
                report_.warn(it, "imageScaledDown");
            }
        }
        w = std::max(1.0, std::round(w));
        h = std::max(1.0, std::round(h));
        OutputFile file(name);
        if (!openOutput(file, why)) return false;
        BufferedOutput buffered(file);
        vxdraw::ByteWriter out = [&buffered](const unsigned char* d, std::size_t n) {
            return buffered.write(d, n);
        };
        if (vector) {
            cairo_surface_t* s =
                job_.format == "eps" ? vxdraw::epsSurface(&out, w, h) : vxdraw::svgSurface(&out, w, h);
            cairo_t* cr = cairo_create(s);
            draw(p, cr, w, h);
            cairo_destroy(cr);
            cairo_surface_finish(s);
            const cairo_status_t st = cairo_surface_status(s);
            cairo_surface_destroy(s);
            if (st != CAIRO_STATUS_SUCCESS) {
                why = cairo_status_to_string(st);
                return false;
            }
        } else {
            cairo_surface_t* s =
                cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
            if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(s);
                why = "not enough memory for a picture of " + std::to_string(static_cast<long>(w)) + " by " +
                      std::to_string(static_cast<long>(h)) + " pixels";
                return false;
            }
            cairo_t* cr = cairo_create(s);
            draw(p, cr, w, h);
            cairo_destroy(cr);
            bool ok;
            if (job_.format == "png")
                ok = vxdraw::writePng(s, job_.depth, out, why);
            else if (job_.format == "jpg")
                ok = vxdraw::writeJpeg(s, job_.grayscale, out, why);
            else if (job_.format == "tif")
                ok = vxdraw::writeTiff(s, out, why);
            else
                ok = vxdraw::writeBmp(s, out, why);
            cairo_surface_destroy(s);
            if (!ok) return false;
        }
        buffered.flush();  // a failed write shows in the commit
        return commitOutput(file, why);
    }

    const ImageJob& job_;
    Report& report_;
    std::string error_;
};

}  // namespace

bool exportImages(const kovarender::RenderInput& input, const ImageJob& job, Report& report,
                  std::string& error) {
    struct stat st;
    if (job.root.empty() || ::stat(job.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "the image root " + job.root + " is not a folder";
        return false;
    }
    if (::access(job.root.c_str(), W_OK | X_OK) != 0) {
        error = "the image root " + job.root + " cannot be written: " + std::strerror(errno);
        return false;
    }
    ImageSink sink(job, report);
    vxlayout::Options layout = job.layout;
    layout.drawCharts = true;
    return vxlayout::layOut(input, layout, sink, error);
}

}  // namespace kovaexport
