// PDF export: the laid-out output drawn page by page onto a cairo PDF surface
// through the drawing layer. Pages go to the file as they are finished.
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "../../draw/Draw.h"
#include "../../draw/Images.h"
#include "../../draw/TreeDraw.h"
#include "../ExporterInternal.h"
#include "../Formats.h"
#include "../layout/Markers.h"
#include "KovaServices.h"

double SCLOCK();

namespace kovaexport {
namespace {

using vxdraw::Box;
using vxdraw::Font;
using vxdraw::Rgb;
using vxlayout::Cell;
using vxlayout::Item;

// Cell texts longer than this are cut in the drawing (with an ellipsis and a
// warning in the response): a row must fit on a page.
constexpr std::size_t kCellChars = 2000;
// Column widths come from the header and this many rows, so that a long
// table is drawn as it is read rather than measured whole first.
constexpr std::size_t kSampleRows = 300;
constexpr double kPad = 2.5, kGap = 8;

const Rgb kBlack{0, 0, 0}, kGrid{0.6, 0.6, 0.6}, kNoteColor{0.6, 0, 0}, kHeadFill{0.94, 0.94, 0.94};

Font sans(double size, bool bold = false) {
    Font f;
    f.size = size;
    f.bold = bold;
    return f;
}
Font mono(double size) {
    Font f;
    f.family = "DejaVu Sans Mono";
    f.size = size;
    return f;
}
Font withLook(Font f, const vxlayout::Look& look) {
    f.bold = f.bold || look.bold;
    f.italic = look.italic;
    f.underline = look.underline;
    if (look.sizePt > 0) f.size = std::min(36.0, look.sizePt);
    if (look.family == "monospace" || look.family == "Monospaced") f.family = "DejaVu Sans Mono";
    if (look.family == "serif" || look.family == "Serif") f.family = "DejaVu Serif";
    return f;
}

std::string isoDate(double seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

class PdfSink : public vxlayout::Sink {
  public:
    PdfSink(const PageSetup& page, const PdfJob& job, Report& report, vxdraw::ByteWriter* out)
        : page_(page), job_(job), report_(report) {
        surface_ = vxdraw::pdfSurface(out, page.width, page.height);
        cr_ = cairo_create(surface_);
        painter_.reset(new vxdraw::Painter(cr_));
        contentW_ = page.width - page.left - page.right;
        bottom_ = page.height - page.bottom;
        y_ = page.top;
        openPage();
    }
    ~PdfSink() override {
        painter_.reset();
        if (cr_) cairo_destroy(cr_);
        if (surface_) cairo_surface_destroy(surface_);
    }

    // The output's title heads the first page and the bookmarks, and names the
    // document. The first procedure still starts on this page.
    bool begin(const std::string& title) override {
        if (title.empty()) return true;
        title_ = title;
        const double top = y_;
        y_ += painter_->text(title, sans(18, true), kBlack, page_.left, y_, contentW_, 'l', true) + 8;
        if (job_.bookmarks) mark(title, top);
        return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
    }

    bool item(const Item& it) override {
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return false;
        switch (it.kind) {
            case Item::Kind::HeadingStart: {
                // Each procedure starts on a page of its own.
                if (it.depth == 0 && used_) newPage();
                const double size = std::max(10.0, 14.0 - 2 * it.depth);
                room(size * 2);
                const double top = y_;
                y_ +=
                    painter_->text(it.label, sans(size, true), kBlack, page_.left, y_, contentW_, 'l', true) +
                    4;
                used_ = true;
                if (job_.bookmarks && !it.label.empty()) {
                    const int id = mark(it.label, top);
                    outline_.push_back(id);
                } else {
                    outline_.push_back(outline_.empty() ? CAIRO_PDF_OUTLINE_ROOT : outline_.back());
                }
                if (title_.empty() && !it.label.empty()) title_ = it.label;
                break;
            }
            case Item::Kind::HeadingEnd:
                if (!outline_.empty()) outline_.pop_back();
                break;
            case Item::Kind::PageTitle:
                header_ = it.text;
                if (!used_) runningHeader();
                if (title_.empty() && !it.text.empty()) title_ = it.text;
                break;
            case Item::Kind::Title:
                bookmark(it);
                room(20);
                y_ += painter_->text(it.text, withLook(sans(13, true), it.look), color(it.look), page_.left,
                                     y_, contentW_, 'l', true) +
                      kGap;
                used_ = true;
                break;
            case Item::Kind::Text:
            case Item::Kind::Log:
            case Item::Kind::Other:
                bookmark(it);
                if (it.kind == Item::Kind::Other) objectLabel(it);
                flowText(it.text, withLook(it.kind == Item::Kind::Other ? mono(8) : mono(9), it.look),
                         color(it.look));
                break;
            case Item::Kind::Missing:
                bookmark(it);
                note(it.label + ": " + it.text);
                break;
            case Item::Kind::Table:
                if (it.table->layerLabel().empty() || !sameTable(it)) bookmark(it);
                table(it);
                break;
            case Item::Kind::Image:
                bookmark(it);
                objectLabel(it);
                image(it);
                break;
            case Item::Kind::Tree:
                bookmark(it);
                objectLabel(it);
                tree(it);
                break;
            case Item::Kind::Chart:
                chart(it);
                break;
        }
        return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
    }

    std::string error() const override {
        return std::string("the PDF could not be made: ") +
               cairo_status_to_string(cairo_surface_status(surface_));
    }

    bool finish(std::string& error) {
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE,
                                       title_.empty() ? "Output" : title_.c_str());
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "viewerxml");
        const std::string date = isoDate(SCLOCK());
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
        painter_.reset();
        cairo_destroy(cr_);
        cr_ = nullptr;
        cairo_surface_finish(surface_);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            error = this->error();
            return false;
        }
        return true;
    }

    int pages() const { return pageNo_; }

  private:
    static Rgb color(const vxlayout::Look& l) { return l.hasColor ? Rgb::hex(l.color) : kBlack; }

    void openPage() {
        ++pageNo_;
        y_ = page_.top;
        used_ = false;
        runningHeader();
        // The page number in the bottom margin.
        const Font f = sans(7);
        painter_->text(std::to_string(pageNo_), f, Rgb{0.4, 0.4, 0.4}, page_.left, bottom_ + page_.bottom / 3,
                       contentW_, 'c');
    }
    void runningHeader() {
        if (header_.empty()) return;
        const Font f = sans(8, true);
        const double h = painter_->measure(header_, f).h;
        painter_->text(header_, f, Rgb{0.3, 0.3, 0.3}, page_.left, std::max(2.0, page_.top - h - 4),
                       contentW_, 'c');
    }
    void newPage() {
        cairo_show_page(cr_);
        openPage();
    }
    // Starts a new page unless h fits below y (an empty page takes anything).
    void room(double h) {
        if (y_ + h > bottom_ && used_) newPage();
    }

    int mark(const std::string& label, double y) {
        const std::string link = "page=" + std::to_string(pageNo_) + " pos=[" + std::to_string(page_.left) +
                                 " " + std::to_string(y) + "]";
        return cairo_pdf_surface_add_outline(
            surface_, outline_.empty() ? CAIRO_PDF_OUTLINE_ROOT : outline_.back(), label.c_str(),
            link.c_str(), static_cast<cairo_pdf_outline_flags_t>(0));
    }
    void bookmark(const Item& it) {
        if (!job_.bookmarks || !it.outlined || it.label.empty()) return;
        room(30);
        mark(it.label, y_);
    }
    bool sameTable(const Item& it) {
        const bool same = lastTableLabel_ == it.label && lastTableTitle_ == it.table->title();
        lastTableLabel_ = it.label;
        lastTableTitle_ = it.table->title();
        return same;
    }

    void flowText(const std::string& text, const Font& font, const Rgb& c) {
        std::size_t start = 0;
        bool firstPart = true;
        while (start <= text.size()) {
            std::size_t ff = text.find('\f', start);
            if (ff == std::string::npos) ff = text.size();
            if (!firstPart) newPage();
            room(font.size * 1.5);
            const std::string part = text.substr(start, ff - start);
            if (!part.empty())
                y_ = painter_->flow(part, font, c, page_.left, y_, contentW_, bottom_, [this] {
                    newPage();
                    used_ = true;
                    return y_;
                });
            used_ = true;
            firstPart = false;
            start = ff + 1;
        }
        y_ += kGap;
    }

    // Pictures, trees and other outputs are named by their label (texts and tables carry their own titles).
    void objectLabel(const Item& it) {
        if (it.label.empty()) return;
        room(40);
        y_ += painter_->text(it.label, sans(9, true), kBlack, page_.left, y_, contentW_, 'l', true) + 3;
        used_ = true;
    }

    void note(const std::string& text) {
        Font f = sans(8);
        f.italic = true;
        room(12);
        y_ += painter_->text(text, f, kNoteColor, page_.left, y_, contentW_, 'l', true) + 4;
        used_ = true;
    }

    // --- tables ---------------------------------------------------------------

    struct TableDraw {
        const vxlayout::TableLayout* t;
        std::vector<double> w;               // per column
        std::vector<std::size_t> fracChars;  // per column: widest part from the decimal point on
        std::vector<double> headH;           // per header row
        double digitW = 0;
    };

    std::string cellText(const Cell& c, const Item& it) {
        if (c.text.size() <= kCellChars) return c.text;
        report_.warn(it, "cellCharacterLimitExceeded");
        return c.text;  // cut by the painter's lay below
    }

    vxdraw::TextBox cellBox(const Cell& c, const Item& it, double width, char align) {
        Font f = withLook(sans(8), c.look);
        std::string text = cellText(c, it);
        if (text.size() > kCellChars) {
            std::size_t end = kCellChars;
            while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
            text = text.substr(0, end) + "\xE2\x80\xA6";
        }
        return painter_->lay(text, f, width, align, vxlayout::markerText(c.refs, c.markers));
    }

    void measureTable(TableDraw& d, const Item& it) {
        const vxlayout::TableLayout& t = *it.table;
        const std::size_t n = t.rowLabelColumns() + t.columns();
        d.w.assign(n, 16);
        d.fracChars.assign(n, 0);
        const double maxCol = contentW_ * 0.45;
        auto take = [&](std::size_t c, const Cell& cell) {
            if (cell.covered || cell.colSpan > 1) return;
            vxdraw::TextBox b = cellBox(cell, it, 0, 'l');
            d.w[c] = std::min(maxCol, std::max(d.w[c], b.width() + 2 * kPad + 1));
            if (cell.numeric) d.fracChars[c] = std::max(d.fracChars[c], cell.text.size() - cell.decimalAt);
        };
        for (std::size_t h = 0; h < t.headerRows(); ++h) {
            const auto& row = t.headerRow(h);
            for (std::size_t c = t.rowLabelColumns(); c < n; ++c) take(c, row[c]);
        }
        std::vector<Cell> cells;
        for (std::size_t r = 0; r < t.rows() && r < kSampleRows; ++r) {
            t.bodyRow(r, cells);
            for (std::size_t c = 0; c < cells.size() && c < n; ++c) take(c, cells[c]);
        }
        // Room for the decimal alignment: numbers right-aligned, their points in line.
        d.digitW = painter_->measure("0", sans(8)).w;
        // Row labels take at most half the width, so data columns always fit beside them.
        double labels = 0;
        for (std::size_t c = 0; c < t.rowLabelColumns(); ++c) labels += d.w[c];
        if (t.headerRows() > 0 && t.rowLabelColumns() > 0) {
            vxdraw::TextBox corner = cellBox(t.headerRow(0)[0], it, 0, 'l');
            if (corner.width() + 2 * kPad > labels && t.rowLabelColumns() > 0)
                d.w[t.rowLabelColumns() - 1] += std::min(maxCol, corner.width() + 2 * kPad) - labels;
        }
        labels = 0;
        for (std::size_t c = 0; c < t.rowLabelColumns(); ++c) labels += d.w[c];
        if (labels > contentW_ * 0.5)
            for (std::size_t c = 0; c < t.rowLabelColumns(); ++c) d.w[c] *= contentW_ * 0.5 / labels;
    }

    // Column blocks: as many data columns as fit beside the row labels.
    std::vector<std::pair<std::size_t, std::size_t>> blocks(const TableDraw& d) {
        const vxlayout::TableLayout& t = *d.t;
        double labels = 0;
        for (std::size_t c = 0; c < t.rowLabelColumns(); ++c) labels += d.w[c];
        std::vector<std::pair<std::size_t, std::size_t>> out;
        const std::size_t first = t.rowLabelColumns(), end = first + t.columns();
        std::size_t c = first;
        while (c < end) {
            double used = labels;
            std::size_t e = c;
            while (e < end && (e == c || used + d.w[e] <= contentW_)) used += d.w[e++];
            out.emplace_back(c, e);
            c = e;
        }
        if (out.empty()) out.emplace_back(first, first);
        return out;
    }

    double spanWidth(const TableDraw& d, std::size_t from, std::size_t to) {
        double w = 0;
        for (std::size_t c = from; c < to && c < d.w.size(); ++c) w += d.w[c];
        return w;
    }

    // The header rows over the columns of one block; positions follow the row labels.
    void drawHeader(TableDraw& d, const Item& it, std::size_t b0, std::size_t b1, bool measureOnly,
                    double& height) {
        const vxlayout::TableLayout& t = *d.t;
        const std::size_t labels = t.rowLabelColumns();
        auto columnsOf = [&](std::vector<std::size_t>& cols) {
            cols.clear();
            for (std::size_t c = 0; c < labels; ++c) cols.push_back(c);
            for (std::size_t c = b0; c < b1; ++c) cols.push_back(c);
        };
        std::vector<std::size_t> cols;
        columnsOf(cols);
        // The box a header position starts within the block: its span clipped to the block.
        auto boxAt = [&](std::size_t h, std::size_t k, std::size_t& end, const Cell*& origin) -> bool {
            const auto& row = t.headerRow(h);
            const std::size_t c = cols[k];
            const Cell& cell = row[c];
            if (cell.below) return false;
            if (cell.covered) {
                const bool firstInBlock = c == b0 && cell.spanStart < b0 && cell.spanStart >= labels;
                if (!firstInBlock) return false;
                origin = &row[cell.spanStart];
            } else {
                origin = &cell;
            }
            const std::size_t spanStart = cell.covered ? cell.spanStart : c;
            std::size_t stop = spanStart + static_cast<std::size_t>(std::max(1, origin->colSpan));
            if (c < labels)
                stop = std::min(stop, labels);
            else
                stop = std::min(stop, b1);
            end = stop;
            return true;
        };
        if (measureOnly) {
            d.headH.assign(t.headerRows(), 0);
            for (std::size_t h = 0; h < t.headerRows(); ++h)
                for (std::size_t k = 0; k < cols.size(); ++k) {
                    std::size_t end = 0;
                    const Cell* o = nullptr;
                    if (!boxAt(h, k, end, o) || o->rowSpan > 1) continue;
                    vxdraw::TextBox box = cellBox(*o, it, spanWidth(d, cols[k], end) - 2 * kPad, 'c');
                    d.headH[h] = std::max(d.headH[h], box.height() + 2 * kPad);
                }
            for (std::size_t h = 0; h < t.headerRows(); ++h)
                if (d.headH[h] == 0) d.headH[h] = sans(8).size * 1.2 + 2 * kPad;
            height = 0;
            for (double v : d.headH) height += v;
            return;
        }
        double y = y_;
        for (std::size_t h = 0; h < t.headerRows(); ++h) {
            double x = page_.left;
            for (std::size_t k = 0; k < cols.size(); ++k) {
                const std::size_t c = cols[k];
                std::size_t end = 0;
                const Cell* o = nullptr;
                if (boxAt(h, k, end, o)) {
                    double w = 0;
                    for (std::size_t j = k; j < cols.size() && cols[j] < end; ++j) w += d.w[cols[j]];
                    double hh = 0;
                    for (std::size_t r = h;
                         r < t.headerRows() && r < h + static_cast<std::size_t>(std::max(1, o->rowSpan)); ++r)
                        hh += d.headH[r];
                    const Box box{x, y, w, hh};
                    painter_->fill(box, o->look.hasBackground ? Rgb::hex(o->look.background) : kHeadFill);
                    painter_->stroke(box, kGrid, 0.4);
                    vxdraw::TextBox text =
                        cellBox(*o, it, w - 2 * kPad, o->role == Cell::Role::Corner ? 'l' : 'c');
                    painter_->show(text, color(o->look), x + kPad, y + kPad);
                }
                x += d.w[c];
            }
            y += d.headH[h];
        }
        y_ = y;
        height = 0;
    }

    void tableTitle(const Item& it, const std::string& extra) {
        const vxlayout::TableLayout& t = *it.table;
        std::string title = t.title();
        if (!t.layerLabel().empty()) title += " \xE2\x80\x94 " + t.layerLabel();
        title += extra;
        vxdraw::TextBox box = painter_->lay(title, sans(9, true), contentW_, 'l', t.titleRefs());
        painter_->show(box, kBlack, page_.left, y_);
        y_ += box.height() + 3;
        used_ = true;
    }

    void table(const Item& it) {
        const vxlayout::TableLayout& t = *it.table;
        if (t.totalColumns() > t.columns()) report_.warn(it, "maxColLimitExceeded");
        TableDraw d;
        d.t = &t;
        measureTable(d, it);
        double headHeight = 0;
        drawHeader(d, it, 0, 0, true, headHeight);
        const auto bl = blocks(d);
        std::vector<Cell> cells;
        for (std::size_t bi = 0; bi < bl.size(); ++bi) {
            const std::size_t b0 = bl[bi].first, b1 = bl[bi].second;
            const std::string part = bl.size() > 1
                                         ? " (columns " + std::to_string(b0 - t.rowLabelColumns() + 1) +
                                               "\xE2\x80\x93" + std::to_string(b1 - t.rowLabelColumns()) +
                                               " of " + std::to_string(t.columns()) + ")"
                                         : std::string();
            // Title, header and a first row together.
            room(headHeight + 40);
            tableTitle(it, part);
            double dummy = 0;
            if (t.headerRows() > 0) drawHeader(d, it, b0, b1, false, dummy);
            bool firstOnPage = true;
            for (std::size_t r = 0; r < t.rows(); ++r) {
                t.bodyRow(r, cells, b0, b1);  // this block's columns only
                std::vector<vxdraw::TextBox> boxes;
                std::vector<std::size_t> cols;
                for (std::size_t c = 0; c < t.rowLabelColumns(); ++c) cols.push_back(c);
                for (std::size_t c = b0; c < b1; ++c) cols.push_back(c);
                auto layRow = [&](bool showRepeated) {
                    boxes.clear();
                    double rowH = sans(8).size * 1.2 + 2 * kPad;
                    for (std::size_t c : cols) {
                        const Cell& cell = cells[c];
                        double inner = d.w[c] - 2 * kPad;
                        char align = 'l';
                        if (cell.numeric) {
                            align = 'r';
                            const std::size_t frac = cell.text.size() - cell.decimalAt;
                            if (d.fracChars[c] > frac)
                                inner -= static_cast<double>(d.fracChars[c] - frac) * d.digitW;
                        }
                        if (cell.repeated && !showRepeated) {
                            boxes.emplace_back();
                            continue;
                        }
                        boxes.push_back(cellBox(cell, it, std::max(4.0, inner), align));
                        rowH = std::max(rowH, boxes.back().height() + 2 * kPad);
                    }
                    return rowH;
                };
                double rowH = layRow(firstOnPage);
                if (y_ + rowH > bottom_ && !firstOnPage) {
                    newPage();
                    used_ = true;
                    tableTitle(it, part + " (continued)");
                    if (t.headerRows() > 0) drawHeader(d, it, b0, b1, false, dummy);
                    firstOnPage = true;
                    rowH = layRow(true);
                }
                double x = page_.left;
                for (std::size_t k = 0; k < cols.size(); ++k) {
                    const std::size_t c = cols[k];
                    const Cell& cell = cells[c];
                    const Box box{x, y_, d.w[c], rowH};
                    if (cell.look.hasBackground)
                        painter_->fill(box, Rgb::hex(cell.look.background));
                    else if (cell.role == Cell::Role::RowHeader)
                        painter_->fill(box, kHeadFill);
                    painter_->stroke(box, kGrid, 0.4);
                    painter_->show(boxes[k], color(cell.look), x + kPad, y_ + kPad);
                    x += d.w[c];
                }
                y_ += rowH;
                firstOnPage = false;
            }
            y_ += 4;
        }
        if (!t.cutNote().empty()) note(t.cutNote());
        Font small = sans(7.5);
        if (!t.caption().empty()) {
            room(12);
            y_ += painter_->text(t.caption(), small, kBlack, page_.left, y_, contentW_, 'l', true) + 2;
        }
        for (const auto& f : t.footnotes()) {
            room(12);
            // The marker stands at the start edge of its footnote, beside the
            // text: on the left of a left-to-right text, on the right of a
            // right-to-left one (whose lines Pango sets against the right
            // edge of their box).
            vxdraw::TextBox b = painter_->lay(f.second, small, contentW_ - 10, 'l');
            vxdraw::TextBox m = painter_->lay("", small, 0, 'l', f.first);
            if (b.rightToLeft()) {
                painter_->show(m, kBlack, page_.left + contentW_ - m.width(), y_);
                painter_->show(b, kBlack, page_.left, y_);
            } else {
                painter_->show(m, kBlack, page_.left, y_);
                painter_->show(b, kBlack, page_.left + 10, y_);
            }
            y_ += b.height() + 1;
        }
        y_ += kGap;
    }

    // --- pictures --------------------------------------------------------------

    // Places a picture of natural size (w, h) points, scaled to fit the page.
    Box place(double w, double h) {
        const double maxH = bottom_ - page_.top;
        double s = 1;
        if (w > contentW_) s = contentW_ / w;
        if (h * s > maxH) s = maxH / h;
        const double bw = w * s, bh = h * s;
        room(bh);
        const Box b{page_.left, y_, bw, bh};
        y_ += bh + kGap;
        used_ = true;
        return b;
    }

    void image(const Item& it) {
        vxdraw::Extent size;
        std::string why;
        if (!vxdraw::imageSize(*it.imageBytes, it.imageType, size, why)) {
            note(it.label + ": " + why);
            return;
        }
        // Pixels at 96 per inch.
        const Box b = place(size.w * 0.75, size.h * 0.75);
        if (!painter_->drawImage(*it.imageBytes, it.imageType, b, why)) note(it.label + ": " + why);
    }

    // A chart as Vega drew it, at its own size (CSS pixels, 96 to the inch, as
    // the page shows it) or smaller to fit the page; a chart that could not be
    // drawn shows why, and its data.
    void chart(const Item& it) {
        std::string why;
        vxdraw::Extent size;
        const bool drawn = it.imageBytes && vxdraw::imageSize(*it.imageBytes, "svg", size, why);
        if (drawn) {
            // The label stays on the page of its chart.
            const double w = size.w * 0.75, h = size.h * 0.75, maxH = bottom_ - page_.top - 40;
            room(40 + std::min(maxH, h * std::min(1.0, contentW_ / w)));
        }
        bookmark(it);
        objectLabel(it);
        if (drawn) {
            const Box b = place(size.w * 0.75, size.h * 0.75);
            if (painter_->drawSvg(*it.imageBytes, b, why)) return;
        } else if (!it.imageBytes) {
            why = it.text;
        }
        note("This chart could not be drawn: " + why);
        if (it.chartData) flowText(vxlayout::chartDataText(*it.chartData), mono(7), kBlack);
    }

    void tree(const Item& it) {
        vxdraw::TreeShape shape;
        toShape(*it.tree, shape);
        vxdraw::TreeDrawing drawing;
        std::string why;
        if (!drawing.plan(*painter_, shape, sans(8), why)) {
            note(it.label + ": " + why);
            return;
        }
        const vxdraw::Extent e = drawing.size();
        const Box b = place(e.w, e.h);
        cairo_save(cr_);
        cairo_translate(cr_, b.x, b.y);
        cairo_scale(cr_, b.w / e.w, b.h / e.h);
        drawing.draw(*painter_, 0, 0);
        cairo_restore(cr_);
    }

  public:
    static void toShape(const vxlayout::TreeNode& n, vxdraw::TreeShape& out) {
        out.label = n.label;
        out.split = n.split;
        out.lines = n.lines;
        out.children.resize(n.children.size());
        for (std::size_t i = 0; i < n.children.size(); ++i) toShape(n.children[i], out.children[i]);
    }

  private:
    const PageSetup page_;
    const PdfJob& job_;
    Report& report_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::unique_ptr<vxdraw::Painter> painter_;
    double contentW_ = 0, bottom_ = 0, y_ = 0;
    int pageNo_ = 0;
    bool used_ = false;
    std::string header_, title_, lastTableLabel_, lastTableTitle_;
    std::vector<int> outline_;
};

}  // namespace

bool exportPdf(const kovarender::RenderInput& input, const PdfJob& job, Report& report, std::string& error) {
    const PageSetup page = pageSetupOf(input.document);
    if (page.width - page.left - page.right < 72 || page.height - page.top - page.bottom < 72) {
        error = "the page setup leaves less than an inch for the output";
        return false;
    }
    OutputFile file(job.file);
    if (!openOutput(file, error)) return false;
    BufferedOutput buffered(file);
    vxdraw::ByteWriter out = [&buffered](const unsigned char* data, std::size_t n) {
        return buffered.write(data, n);
    };
    PdfSink sink(page, job, report, &out);
    vxlayout::Options layout = job.layout;
    layout.drawCharts = true;
    // cairo says no more than "error while writing to output stream": the file's own failure
    // names the file and the system's reason.
    const bool made = vxlayout::layOut(input, layout, sink, error) && sink.finish(error);
    buffered.flush();  // a failed write shows in the commit
    if (!file.writeError().empty()) {
        error = "cannot write " + file.writeError();
        return false;
    }
    if (!made) return false;
    return commitOutput(file, error);
}

}  // namespace kovaexport
