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
#include "../layout/TableMeasure.h"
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
// A table too wide for its page is set in a smaller type down to this size
// (points; the body of a table is 8) before it is turned or cut into blocks.
constexpr double kMinType = 6.5;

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
        painter_->onMissingGlyphs([this](const std::string& text) {
            const vxlayout::Item none;
            report_.warn(current_ ? *current_ : none, kMissingGlyphs, text);
        });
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
    // (Drawn with the first item, so that the first page can still be turned for it.)
    bool begin(const std::string& title) override {
        if (title.empty()) return true;
        title_ = title;
        titlePending_ = true;
        return true;
    }

    bool item(const Item& it) override {
        current_ = &it;
        const bool ok = draw(it);
        current_ = nullptr;
        return ok;
    }

    bool draw(const Item& it) {
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return false;
        switch (it.kind) {
            case Item::Kind::HeadingStart:
                // Drawn with what follows it, on the page (upright or
                // turned) that the next item needs.
                pending_.push_back({it.label, it.depth});
                break;
            case Item::Kind::HeadingEnd:
                flushHeadings(landscape_);
                if (!outline_.empty()) outline_.pop_back();
                break;
            case Item::Kind::PageTitle:
                header_ = it.text;
                if (!used_) pageHeader_ = header_;
                if (title_.empty() && !it.text.empty()) title_ = it.text;
                break;
            case Item::Kind::Title:
                flushHeadings(false);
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
                flushHeadings(false);
                bookmark(it);
                if (it.kind == Item::Kind::Other) objectLabel(it);
                flowText(it.text, withLook(it.kind == Item::Kind::Other ? mono(8) : mono(9), it.look),
                         color(it.look));
                break;
            case Item::Kind::Missing:
                flushHeadings(false);
                bookmark(it);
                note(it.label + ": " + it.text);
                break;
            case Item::Kind::Table: {
                TableDraw d;
                planTable(d, it);
                flushHeadings(d.plan.landscape);
                if (d.plan.landscape != landscape_) turnPage(d.plan.landscape);
                if (it.table->layerLabel().empty() || !sameTable(it)) bookmark(it);
                table(it, d);
                break;
            }
            case Item::Kind::Image:
                flushHeadings(false);
                bookmark(it);
                objectLabel(it);
                image(it);
                break;
            case Item::Kind::Tree:
                flushHeadings(false);
                bookmark(it);
                objectLabel(it);
                tree(it);
                break;
            case Item::Kind::Chart:
                flushHeadings(false);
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
        flushHeadings(landscape_);
        decoratePage();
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

    // Nothing is drawn on this page yet.
    bool blank() const { return !used_ && y_ <= page_.top; }
    void openPage() {
        ++pageNo_;
        y_ = page_.top;
        used_ = false;
        pageHeader_ = header_;
    }
    // The running header and the page number, drawn when the page is done
    // (so that a page nothing was drawn on yet can still be turned).
    void decoratePage() {
        const double width = landscape_ ? page_.height : page_.width;
        const double height = landscape_ ? page_.width : page_.height;
        const double contentW = width - page_.left - page_.right;
        if (!pageHeader_.empty()) {
            const Font f = sans(8, true);
            const double h = painter_->measure(pageHeader_, f).h;
            painter_->text(pageHeader_, f, Rgb{0.3, 0.3, 0.3}, page_.left, std::max(2.0, page_.top - h - 4),
                           contentW, 'c');
        }
        painter_->text(std::to_string(pageNo_), sans(7), Rgb{0.4, 0.4, 0.4}, page_.left,
                       height - page_.bottom + page_.bottom / 3, contentW, 'c');
    }
    void newPage() {
        decoratePage();
        cairo_show_page(cr_);
        openPage();
    }
    // Pages of a table too wide to stand upright are turned; the page after
    // it stands upright again. A page nothing is drawn on yet is turned as it is.
    void turnPage(bool landscape) {
        if (landscape == landscape_) return;
        if (!blank()) {
            decoratePage();
            cairo_show_page(cr_);
        } else {
            --pageNo_;
        }
        landscape_ = landscape;
        const double w = landscape ? page_.height : page_.width, h = landscape ? page_.width : page_.height;
        cairo_pdf_surface_set_size(surface_, w, h);
        contentW_ = w - page_.left - page_.right;
        bottom_ = h - page_.bottom;
        openPage();
    }
    // Headings waiting for what they head: a procedure's heading starts a page.
    void flushHeadings(bool landscape) {
        if (landscape != landscape_) turnPage(landscape);
        if (titlePending_) {
            titlePending_ = false;
            const double top = y_;
            y_ += painter_->text(title_, sans(18, true), kBlack, page_.left, y_, contentW_, 'l', true) + 8;
            if (job_.bookmarks) mark(title_, top);
        }
        for (const auto& h : pending_) {
            if (h.second == 0 && used_) newPage();
            const double size = std::max(10.0, 14.0 - 2 * h.second);
            room(size * 2);
            const double top = y_;
            y_ += painter_->text(h.first, sans(size, true), kBlack, page_.left, y_, contentW_, 'l', true) + 4;
            used_ = true;
            if (job_.bookmarks && !h.first.empty()) {
                const int id = mark(h.first, top);
                outline_.push_back(id);
            } else {
                outline_.push_back(outline_.empty() ? CAIRO_PDF_OUTLINE_ROOT : outline_.back());
            }
            if (title_.empty() && !h.first.empty()) title_ = h.first;
        }
        pending_.clear();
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
        const vxlayout::TableLayout* t = nullptr;
        vxlayout::TableMeasure m;
        vxlayout::PlanFrame frame;
        vxlayout::ColumnPlan plan;
        std::vector<double> headH;  // per header row, for the block being drawn
    };

    static Font cellFont(const Cell& c, double scale = 1) {
        Font f = withLook(sans(8), c.look);
        f.size *= scale;
        return f;
    }

    std::string cellText(const Cell& c, const Item& it) {
        if (c.text.size() <= kCellChars) return c.text;
        report_.warn(it, "cellCharacterLimitExceeded");
        std::size_t end = kCellChars;
        while (end > 0 && (static_cast<unsigned char>(c.text[end]) & 0xC0) == 0x80) --end;
        return c.text.substr(0, end) + "\xE2\x80\xA6";
    }

    // A cell's text laid out: wrapped at width when width > 0, else on one line.
    vxdraw::TextBox cellBox(const Cell& c, const Item& it, double scale, double width, char align) {
        return painter_->lay(cellText(c, it), cellFont(c, scale), width, align,
                             vxlayout::markerText(c.refs, c.markers));
    }

    // Measures the table and chooses its widths, type size, orientation and blocks.
    void planTable(TableDraw& d, const Item& it) {
        d.t = it.table;
        vxlayout::TableMeasurer measurer(
            *painter_, [](const Cell& c) { return cellFont(c); }, kSampleRows, kCellChars);
        d.m = measurer.measure(*d.t);
        d.frame.portrait = page_.width - page_.left - page_.right;
        // A turned page keeps the margins of the sides it is read from.
        d.frame.landscape = page_.height > page_.width ? page_.height - page_.left - page_.right : 0;
        d.frame.minScale = kMinType / 8;
        d.frame.pad = kPad;
        d.frame.rule = 1;
        d.plan = vxlayout::planColumns(*d.t, d.m, d.frame);
    }

    // The columns a block shows: the row labels, then its data columns.
    static std::vector<std::size_t> blockColumns(const TableDraw& d, std::size_t b0, std::size_t b1) {
        std::vector<std::size_t> cols;
        for (std::size_t c = 0; c < d.t->rowLabelColumns(); ++c) cols.push_back(c);
        for (std::size_t c = b0; c < b1; ++c) cols.push_back(c);
        return cols;
    }

    // The header cell that starts at block position k of header row h, with
    // the end of its span clipped to the block (a spanning header cut by a
    // block boundary is drawn in each block it covers); false when a header
    // of an earlier position or row covers it.
    bool headerAt(const TableDraw& d, const std::vector<std::size_t>& cols, std::size_t b0, std::size_t b1,
                  std::size_t h, std::size_t k, std::size_t& end, const Cell*& origin) const {
        const vxlayout::TableLayout& t = *d.t;
        const std::size_t labels = t.rowLabelColumns();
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
        end = c < labels ? std::min(stop, labels) : std::min(stop, b1);
        return true;
    }

    double boxWidth(const TableDraw& d, const std::vector<std::size_t>& cols, std::size_t k, std::size_t end) {
        double w = 0;
        for (std::size_t j = k; j < cols.size() && cols[j] < end; ++j) w += d.plan.width[cols[j]];
        return w;
    }

    // The common baseline of the one-row headers of header row h in a block.
    double headerBase(TableDraw& d, const Item& it, const std::vector<std::size_t>& cols, std::size_t b0,
                      std::size_t b1, std::size_t h) {
        double base = 0;
        for (std::size_t k = 0; k < cols.size(); ++k) {
            std::size_t end = 0;
            const Cell* o = nullptr;
            if (!headerAt(d, cols, b0, b1, h, k, end, o) || o->rowSpan > 1) continue;
            const double w = boxWidth(d, cols, k, end);
            base = std::max(base, cellBox(*o, it, d.plan.scale, std::max(4.0, w - 2 * kPad), 'c').baseline());
        }
        return base;
    }

    // The heights of the header rows over one block: every header's text
    // wrapped in its box, a header over several rows taking them together.
    double measureHeader(TableDraw& d, const Item& it, std::size_t b0, std::size_t b1) {
        const vxlayout::TableLayout& t = *d.t;
        const std::vector<std::size_t> cols = blockColumns(d, b0, b1);
        const double minH = 8 * d.plan.scale * 1.2 + 2 * kPad;
        d.headH.assign(t.headerRows(), minH);
        struct Tall {
            std::size_t h, rows;
            double need;
        };
        std::vector<Tall> tall;
        for (std::size_t h = 0; h < t.headerRows(); ++h) {
            const double base = headerBase(d, it, cols, b0, b1, h);
            for (std::size_t k = 0; k < cols.size(); ++k) {
                std::size_t end = 0;
                const Cell* o = nullptr;
                if (!headerAt(d, cols, b0, b1, h, k, end, o)) continue;
                const double w = boxWidth(d, cols, k, end);
                vxdraw::TextBox box = cellBox(*o, it, d.plan.scale, std::max(4.0, w - 2 * kPad), 'c');
                const double dy = o->rowSpan > 1 ? 0 : base - box.baseline();
                const double need = dy + box.height() + 2 * kPad;
                const std::size_t rows = std::min<std::size_t>(std::max(1, o->rowSpan), t.headerRows() - h);
                if (rows > 1)
                    tall.push_back({h, rows, need});
                else
                    d.headH[h] = std::max(d.headH[h], need);
            }
        }
        // A header over several rows that needs more than they give grows the last of them.
        for (const Tall& x : tall) {
            double have = 0;
            for (std::size_t r = x.h; r < x.h + x.rows; ++r) have += d.headH[r];
            if (x.need > have) d.headH[x.h + x.rows - 1] += x.need - have;
        }
        double total = 0;
        for (double v : d.headH) total += v;
        return total;
    }

    void drawHeader(TableDraw& d, const Item& it, std::size_t b0, std::size_t b1) {
        const vxlayout::TableLayout& t = *d.t;
        const std::vector<std::size_t> cols = blockColumns(d, b0, b1);
        double y = y_;
        for (std::size_t h = 0; h < t.headerRows(); ++h) {
            const double base = headerBase(d, it, cols, b0, b1, h);
            double x = page_.left;
            for (std::size_t k = 0; k < cols.size(); ++k) {
                std::size_t end = 0;
                const Cell* o = nullptr;
                if (headerAt(d, cols, b0, b1, h, k, end, o)) {
                    const double w = boxWidth(d, cols, k, end);
                    double hh = 0;
                    for (std::size_t r = h;
                         r < t.headerRows() && r < h + static_cast<std::size_t>(std::max(1, o->rowSpan)); ++r)
                        hh += d.headH[r];
                    const Box box{x, y, w, hh};
                    painter_->fill(box, o->look.hasBackground ? Rgb::hex(o->look.background) : kHeadFill);
                    painter_->stroke(box, kGrid, 0.4);
                    vxdraw::TextBox text = cellBox(*o, it, d.plan.scale, std::max(4.0, w - 2 * kPad),
                                                   o->role == Cell::Role::Corner ? 'l' : 'c');
                    const double dy = o->rowSpan > 1 ? 0 : base - text.baseline();
                    painter_->show(text, color(o->look), x + kPad, y + kPad + dy);
                }
                x += d.plan.width[cols[k]];
            }
            y += d.headH[h];
        }
        y_ = y;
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

    // One body row of a block laid out: its boxes, where each is drawn from
    // the cell's left edge, and the row's height. A number is laid out on one
    // line and placed so that its decimal point stands where the column's do.
    struct RowBoxes {
        std::vector<vxdraw::TextBox> boxes;
        // A number without markers is set from shaped glyphs (plain[k] used when isPlain[k]).
        std::vector<vxdraw::Painter::PlainRun> plain;
        std::vector<char> isPlain;
        std::vector<double> dx, dy;
        double height = 0;
    };
    void layRow(const TableDraw& d, const Item& it, const std::vector<Cell>& cells,
                const std::vector<std::size_t>& cols, bool showRepeated, RowBoxes& row) {
        row.boxes.clear();
        row.dx.clear();
        if (row.plain.size() < cols.size()) row.plain.resize(cols.size());
        row.isPlain.assign(cols.size(), 0);
        row.height = 8 * d.plan.scale * 1.2 + 2 * kPad;
        for (std::size_t k = 0; k < cols.size(); ++k) {
            const std::size_t c = cols[k];
            const Cell& cell = cells[c];
            const double w = d.plan.width[c];
            if (cell.repeated && !showRepeated) {
                row.boxes.emplace_back();
                row.dx.push_back(kPad);
                continue;
            }
            if (cell.numeric) {
                double point = 0;
                if (cell.refs.empty() && cell.markers.empty() && cell.text.size() <= kCellChars &&
                    painter_->layPlain(cell.text, cellFont(cell, d.plan.scale), row.plain[k])) {
                    row.isPlain[k] = 1;
                    row.boxes.emplace_back();
                    point = row.plain[k].xAt(cell.decimalAt);
                } else {
                    row.boxes.push_back(cellBox(cell, it, d.plan.scale, 0, 'l'));
                    point = row.boxes.back().xAt(cell.decimalAt);
                }
                row.dx.push_back(w - d.plan.pointFromRight(d.m, c, d.frame) - point);
            } else {
                const char align = cell.look.align == 'c' || cell.look.align == 'r' ? cell.look.align : 'l';
                row.boxes.push_back(cellBox(cell, it, d.plan.scale, std::max(4.0, w - 2 * kPad), align));
                row.dx.push_back(kPad);
            }
        }
        // One baseline for the row: a text in a script whose font sits
        // lower (Chinese, Korean) does not stand lower than its neighbours.
        auto baseline = [&](std::size_t k) {
            return row.isPlain[k] ? row.plain[k].baseline : row.boxes[k].baseline();
        };
        auto height = [&](std::size_t k) { return row.isPlain[k] ? row.plain[k].height : row.boxes[k].height(); };
        double base = 0;
        for (std::size_t k = 0; k < row.boxes.size(); ++k) base = std::max(base, baseline(k));
        row.dy.assign(row.boxes.size(), 0);
        for (std::size_t k = 0; k < row.boxes.size(); ++k) {
            if (height(k) > 0) row.dy[k] = base - baseline(k);
            row.height = std::max(row.height, row.dy[k] + height(k) + 2 * kPad);
        }
    }

    // The grid of the body rows drawn on this page so far: one path for all
    // its lines (a rectangle per cell would write each line twice).
    void strokeGrid(const TableDraw& d, const std::vector<std::size_t>& cols, double top,
                    const std::vector<double>& rowBottoms) {
        if (rowBottoms.empty()) return;
        double width = 0;
        for (std::size_t c : cols) width += d.plan.width[c];
        const double x0 = page_.left, bottom = rowBottoms.back();
        std::vector<double> seg;
        seg.reserve(4 * (rowBottoms.size() + cols.size() + 2));
        for (double y : {top}) seg.insert(seg.end(), {x0, y, x0 + width, y});
        for (double y : rowBottoms) seg.insert(seg.end(), {x0, y, x0 + width, y});
        double x = x0;
        seg.insert(seg.end(), {x, top, x, bottom});
        for (std::size_t c : cols) {
            x += d.plan.width[c];
            seg.insert(seg.end(), {x, top, x, bottom});
        }
        painter_->lines(seg, kGrid, 0.4);
    }

    // Draws a table whose plan is made (planTable): block by block, each
    // block's rows going on over as many pages as they need, the title and
    // the header rows again on each.
    void table(const Item& it, TableDraw& d) {
        const vxlayout::TableLayout& t = *it.table;
        if (t.totalColumns() > t.columns()) report_.warn(it, "maxColLimitExceeded");
        const auto& bl = d.plan.blocks;
        std::vector<Cell> cells;
        RowBoxes row;
        for (std::size_t bi = 0; bi < bl.size(); ++bi) {
            const std::size_t b0 = bl[bi].first, b1 = bl[bi].second;
            const std::string part = bl.size() > 1
                                         ? " (columns " + std::to_string(b0 - t.rowLabelColumns() + 1) +
                                               "\xE2\x80\x93" + std::to_string(b1 - t.rowLabelColumns()) +
                                               " of " + std::to_string(t.columns()) + ")"
                                         : std::string();
            const double headHeight = measureHeader(d, it, b0, b1);
            // Title, header and a first row together.
            room(headHeight + 40);
            tableTitle(it, part);
            if (t.headerRows() > 0) drawHeader(d, it, b0, b1);
            const std::vector<std::size_t> cols = blockColumns(d, b0, b1);
            bool firstOnPage = true;
            double gridTop = y_;
            std::vector<double> rowBottoms;
            for (std::size_t r = 0; r < t.rows(); ++r) {
                t.bodyRow(r, cells, b0, b1);  // this block's columns only
                layRow(d, it, cells, cols, firstOnPage, row);
                if (y_ + row.height > bottom_ && !firstOnPage) {
                    strokeGrid(d, cols, gridTop, rowBottoms);
                    rowBottoms.clear();
                    newPage();
                    used_ = true;
                    tableTitle(it, part + " (continued)");
                    if (t.headerRows() > 0) drawHeader(d, it, b0, b1);
                    gridTop = y_;
                    firstOnPage = true;
                    layRow(d, it, cells, cols, true, row);
                }
                double x = page_.left;
                for (std::size_t k = 0; k < cols.size(); ++k) {
                    const std::size_t c = cols[k];
                    const Cell& cell = cells[c];
                    const Box box{x, y_, d.plan.width[c], row.height};
                    if (cell.look.hasBackground)
                        painter_->fill(box, Rgb::hex(cell.look.background));
                    else if (cell.role == Cell::Role::RowHeader)
                        painter_->fill(box, kHeadFill);
                    if (row.isPlain[k])
                        painter_->showPlain(row.plain[k], color(cell.look), x + row.dx[k], y_ + kPad + row.dy[k]);
                    else
                        painter_->show(row.boxes[k], color(cell.look), x + row.dx[k], y_ + kPad + row.dy[k]);
                    x += d.plan.width[c];
                }
                y_ += row.height;
                rowBottoms.push_back(y_);
                firstOnPage = false;
            }
            strokeGrid(d, cols, gridTop, rowBottoms);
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
    bool landscape_ = false;  // this page is turned
    bool titlePending_ = false;  // the output's title is still to be drawn
    std::vector<std::pair<std::string, int>> pending_;  // headings not drawn yet: label, depth
    const Item* current_ = nullptr;                     // the item being drawn, for warnings
    std::string header_, pageHeader_, title_, lastTableLabel_, lastTableTitle_;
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
