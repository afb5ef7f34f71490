// Workbooks from the layout step: the output down one sheet, in output order,
// each table as a block of cells (title, layer label, corner and column
// headers with merged spans, row labels, data, caption, footnotes), pictures
// placed where they stand.
#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../draw/Draw.h"
#include "../../draw/Images.h"
#include "../layout/Markers.h"
#include "../office/OfficeFormats.h"
#include "../office/OfficeRunner.h"
#include "WorkbookWriter.h"
#include "XlsxFormats.h"

namespace kovaexport {
namespace {

using vxworkbook::CellLook;
using vxworkbook::WorkCell;

CellLook lookOf(const vxlayout::Look& l) {
    CellLook c;
    c.bold = l.bold;
    c.italic = l.italic;
    c.underline = l.underline;
    c.hasColor = l.hasColor;
    c.color = l.color;
    c.hasBackground = l.hasBackground;
    c.background = l.background;
    c.align = l.align;
    return c;
}

WorkCell textCell(const std::string& text, bool bold = false, bool italic = false) {
    WorkCell c;
    c.kind = WorkCell::Kind::Text;
    c.text = text;
    c.look.bold = bold;
    c.look.italic = italic;
    return c;
}

std::size_t displayChars(const std::string& s) {
    std::size_t n = 0;
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

// Markers a number format can carry as literal text: no quotes or backslashes.
std::string literal(const std::string& s) {
    std::string out;
    for (char ch : s)
        if (ch != '"' && ch != '\\') out += ch;
    return out;
}

// A cell of the layout as a workbook cell. A number whose value and format
// the output kept becomes a number with the matching Excel format, as long
// as that format shows what the output shows; everything else is its text.
// sizeNumbers: a number's display text is made to size its column (texts
// size theirs always).
WorkCell workCell(const vxlayout::Cell& c, bool sizeNumbers) {
    WorkCell w;
    w.look = lookOf(c.look);
    w.colSpan = c.covered ? 1 : static_cast<std::size_t>(c.colSpan < 1 ? 1 : c.colSpan);
    const std::string markers = vxlayout::markerText(c.refs, c.markers);
    if (c.hasValue) {
        const OmFormatSpec f = OmFormatSpec::fromPacked(c.format);
        const vxworkbook::ExcelNumber n = vxworkbook::excelNumber(c.value, f);
        if (n.number && (c.valueText || OmFormatNumber(c.value, f) == c.text)) {
            w.kind = WorkCell::Kind::Number;
            w.value = n.value;
            w.numberFormat = n.format.empty() ? "General" : n.format;
            // A number keeps its markers as text its format shows after it,
            // so that it stays a number a user can compute with.
            if (!markers.empty()) w.numberFormat += "\" " + literal(markers) + "\"";
            if (!w.look.align) w.look.align = 'r';
            // Its column is as wide as the output shows it.
            if (sizeNumbers) {
                const std::string shown = c.valueText ? OmFormatNumber(c.value, f) : c.text;
                w.shownChars = displayChars(shown) + (markers.empty() ? 0 : displayChars(markers) + 1);
            }
            return w;
        }
    }
    w.text = c.valueText ? OmFormatNumber(c.value, OmFormatSpec::fromPacked(c.format)) : c.text;
    w.kind = w.text.empty() && markers.empty() ? WorkCell::Kind::Empty : WorkCell::Kind::Text;
    w.superscript = markers;
    std::size_t point;
    if ((c.valueText ? vxlayout::numberText(w.text, point) : c.numeric) && !w.look.align) w.look.align = 'r';
    return w;
}

// Numbers size their columns from a table's first rows only: making the
// display text of every number of a table of millions of cells would cost
// as much as writing it. Texts size their columns from every row.
constexpr std::size_t kSizingRows = 5000;

class WorkbookSink : public vxlayout::Sink {
  public:
    WorkbookSink(vxworkbook::WorkbookWriter& w, OfficeReport& report) : w_(w), report_(report) {}
    bool full() const { return full_; }

    // The output's title heads the first sheet.
    bool begin(const std::string& title) override {
        return title.empty() || row({textCell(title, true)});
    }

    bool item(const vxlayout::Item& item) override {
        using K = vxlayout::Item::Kind;
        switch (item.kind) {
            case K::HeadingStart:
                return row({textCell(item.label, true)});
            case K::HeadingEnd:
                return true;
            // A title of several lines takes a row for each, so that no
            // line lies over the next row.
            case K::PageTitle:
                return textRows(item.text, false, true);
            case K::Title:
                return textRows(item.text, true, false);
            case K::Text:
            case K::Log:
                return lines(item, item.text);
            case K::Other:
                // Models and other outputs under their label, as pictures and charts.
                return label(item) && lines(item, item.text);
            case K::Missing:
                return lines(item, item.label.empty() ? item.text : item.label + ": " + item.text);
            case K::Chart:
                return label(item) && chart(item);
            case K::Table:
                return item.table ? table(item, *item.table) : true;
            case K::Image:
                return item.imageBytes ? label(item) && image(item, *item.imageBytes) : true;
            case K::Tree:
                if (item.tree) {
                    if (!row({textCell(item.label, true)})) return false;
                    return tree(*item.tree, 0);
                }
                return true;
        }
        return true;
    }
    std::string error() const override { return error_; }

  private:
    bool textRows(const std::string& text, bool bold, bool italic) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (!row({textCell(text.substr(start, end - start), bold, italic)})) return false;
            start = end + 1;
        }
        return true;
    }

    // `labels`: a body row, whose first labelCells cells are row labels;
    // `tableRow`: a table's row (header or body), which sizes its columns.
    bool row(const std::vector<WorkCell>& cells, const vxlayout::Item* owner = nullptr, bool labels = false,
             std::size_t labelCells = 0, bool tableRow = false) {
        if (full_) return false;
        if (w_.rowsLeft() <= 1) {
            // The sheet is full: its last row says that the rest of the
            // output is not in the workbook, and the file stays valid.
            w_.writeRow({textCell("The sheet is full: the output from " +
                                      (owner ? owner->label : current_.label) + " on is not in this workbook",
                                  false, true)});
            full_ = true;
            return false;
        }
        const auto r = w_.writeRow(cells, tableRow);
        if (owner && r.dropped) report_.warn(*owner, "maxColLimitExceeded");
        for (std::size_t i : r.cut)
            report_.warn(owner ? *owner : current_,
                         labels && i < labelCells ? "longRowLabels" : "cellCharacterLimitExceeded");
        return true;
    }

    // An object's label in bold on the row above it.
    bool label(const vxlayout::Item& item) {
        current_ = item;
        return item.label.empty() || row({textCell(item.label, true)}, &item);
    }

    bool lines(const vxlayout::Item& item, const std::string& text) {
        current_ = item;
        std::size_t start = 0;
        const bool mono = item.kind == vxlayout::Item::Kind::Log;
        while (start <= text.size()) {
            std::size_t end = text.find_first_of("\n\f", start);
            if (end == std::string::npos) end = text.size();
            WorkCell c = textCell(text.substr(start, end - start), item.look.bold, item.look.italic || mono);
            if (item.kind == vxlayout::Item::Kind::Text) c.look = lookOf(item.look);
            if (!row({c}, &item)) return false;
            start = end + 1;
        }
        return true;
    }

    // A picture placed on the sheet where it stands in the output. PNG and
    // JPEG go in as they are; other kinds (vector drawings, other bitmaps)
    // are drawn to PNG first. One that cannot be read or placed leaves a note
    // that says why, in its place.
    bool image(const vxlayout::Item& item, const std::string& bytes) {
        current_ = item;
        std::string why;
        std::string png;
        double w = 0, h = 0;
        bool ok = vxdraw::pngOrJpeg(bytes, item.imageType, png, w, h, why);
        // Shown at most 960 pixels wide and high, as a page would show it.
        const double scale = std::min({1.0, 960.0 / std::max(1.0, w), 960.0 / std::max(1.0, h)});
        if (ok) ok = w_.insertImage(png.empty() ? bytes : png, h, scale, item.label, why);
        if (!ok)
            return row({textCell(item.label + ": the picture cannot be shown: " + why, false, true)}, &item);
        w_.blankRow();
        return true;
    }

    // A chart as Vega drew it, placed as a picture; one that could not be
    // drawn says why, then its data.
    bool chart(const vxlayout::Item& item) {
        if (item.imageBytes) return image(item, *item.imageBytes);
        current_ = item;
        if (!row({textCell("This chart could not be drawn: " + item.text, false, true)}, &item)) return false;
        if (!item.chartData) return true;
        vxlayout::Item data = item;
        data.kind = vxlayout::Item::Kind::Other;  // its rows as plain lines
        std::string text = vxlayout::chartDataText(*item.chartData);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return lines(data, text);
    }

    bool tree(const vxlayout::TreeNode& n, int depth) {
        std::string text(static_cast<std::size_t>(depth) * 2, ' ');
        text += n.label;
        if (!n.split.empty()) text += " (" + n.split + ")";
        for (const auto& l : n.lines) text += "; " + l;
        if (!row({textCell(text)})) return false;
        for (const auto& c : n.children)
            if (!tree(c, depth + 1)) return false;
        return true;
    }

    bool table(const vxlayout::Item& item, const vxlayout::TableLayout& t) {
        current_ = item;
        WorkCell title = textCell(t.title(), true);
        title.superscript = t.titleRefs();
        if (!row({title}, &item)) return false;
        if (!t.layerLabel().empty() && !row({textCell(t.layerLabel(), false, true)}, &item)) return false;
        std::vector<WorkCell> cells;
        w_.beginTable(t.headerRows(), t.rowLabelColumns(), t.columns());
        for (std::size_t h = 0; h < t.headerRows(); ++h) {
            cells.clear();
            const auto& hr = t.headerRow(h);
            for (std::size_t i = 0; i < hr.size(); ++i) {
                const vxlayout::Cell& c = hr[i];
                if (c.covered) {
                    // Positions a span from the left covers are part of its
                    // merge; those a header above reaches down over are blank
                    // (a merge never reaches into a later row here).
                    if (c.below) cells.push_back(WorkCell());
                    continue;
                }
                WorkCell w = workCell(c, true);
                w.look.headerRule = true;
                if (c.role == vxlayout::Cell::Role::ColumnHeader && !w.look.align) w.look.align = 'c';
                cells.push_back(w);
            }
            if (!row(cells, &item, false, 0, true)) return false;
        }
        std::vector<vxlayout::Cell> body;
        for (std::size_t r = 0; r < t.rows(); ++r) {
            body.clear();
            t.bodyRow(r, body);
            cells.clear();
            for (std::size_t i = 0; i < body.size(); ++i) {
                // An outer row label the row above already shows stays blank,
                // as on the page.
                if (body[i].repeated || body[i].covered)
                    cells.push_back(WorkCell());
                else
                    cells.push_back(workCell(body[i], r < kSizingRows));
            }
            if (!row(cells, &item, true, t.rowLabelColumns(), true)) return false;
        }
        if (t.totalColumns() > t.columns()) report_.warn(item, "maxColLimitExceeded");
        if (!t.cutNote().empty() && !row({textCell(t.cutNote(), false, true)}, &item)) return false;
        if (!t.caption().empty() && !row({textCell(t.caption())}, &item)) return false;
        for (const auto& f : t.footnotes()) {
            // The marker leads the footnote, raised as in the table, a
            // space apart from its text.
            WorkCell c = textCell(f.first.empty() ? f.second : " " + f.second);
            c.superscript = f.first;
            c.superscriptFirst = true;
            if (!row({c}, &item)) return false;
        }
        w_.blankRow();
        return true;
    }

    vxworkbook::WorkbookWriter& w_;
    OfficeReport& report_;
    vxlayout::Item current_;
    bool full_ = false;
    std::string error_ = "the sheet is full";
};

bool fileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool exportWorkbook(const kovarender::RenderInput& input, const WorkbookJob& job, OfficeReport& report,
                    std::string& error) {
    if (job.file.empty()) {
        error = "the export request gives no document file for " + job.format;
        return false;
    }
    // Adding a sheet to a workbook, or changing one, needs an engine that
    // reads workbooks as well as writing them; none is used here, and writing
    // a fresh workbook over the file would lose its other sheets.
    if (job.operation != "createFile" && fileExists(job.file)) {
        error = "the " + job.format + " operation " + job.operation + " on the existing workbook " +
                job.file +
                " is not supported: it would need to read the workbook; the file is left as it was "
                "(export with operation createFile to a new file instead)";
        return false;
    }
    if (job.operation != "createFile" && job.operation != "createSheet" && job.operation != "modifySheet") {
        error = "the " + job.format + " operation \"" + job.operation +
                "\" is not one of createFile, "
                "createSheet, modifySheet";
        return false;
    }
    std::size_t startRow = 0, startCol = 0;
    if (job.location == "startCell") {
        if (!vxworkbook::parseCell(job.startCell, startRow, startCol, error)) return false;
    } else if (job.location != "lastColumn" && job.location != "lastRow" && !job.location.empty()) {
        error = "the " + job.format + " location \"" + job.location +
                "\" is not one of lastColumn, lastRow, "
                "startCell";
        return false;
    }
    const bool xls = job.format == "xls";
    // Excel 97 sheets are smaller: 65,536 rows of 256 columns.
    const vxworkbook::WorkbookWriter::Limits limits = {xls ? std::size_t(65536) : vxworkbook::kMaxRows,
                                                       xls ? std::size_t(256) : vxworkbook::kMaxColumns,
                                                       vxworkbook::kMaxCellChars};
    if (startRow >= limits.rows || startCol >= limits.columns) {
        error = "the start cell \"" + job.startCell +
                "\" lies outside an Excel 97 sheet (256 columns, 65536 rows)";
        return false;
    }
    // The converted forms need LibreOffice: without it nothing is written for nothing.
    std::string program;
    if (job.format != "xlsx" && !vxoffice::findOffice(program, error)) {
        error = "the " + job.format + " file " + job.file + " was not written: " + error;
        return false;
    }
    vxoffice::TempDir tmp;
    if (!tmp.create(error)) return false;
    const std::string book = tmp.path() + "/output.xlsx";
    {
        vxworkbook::WorkbookWriter w;
        if (!w.open(book, tmp.path(), limits, error)) return false;
        const std::string sheet = vxworkbook::cleanSheetName(job.sheet.empty() ? "Output" : job.sheet);
        if (!w.addSheet(sheet, startRow, startCol, error)) return false;
        vxlayout::Options opt = job.layout;
        opt.numberTexts = false;  // numbers go in as numbers; their texts are made only where one is written
        opt.drawCharts = true;
        // A sheet holds whole tables up to its own limits; the cut is then
        // the sheet's, and the response says so.
        opt.maxColumns = limits.columns;
        opt.maxTableRows = limits.rows;
        opt.maxTableCells = std::max<std::size_t>(opt.maxTableCells, 2000000);
        WorkbookSink sink(w, report);
        std::string walkError;
        const bool walked = vxlayout::layOut(input, opt, sink, walkError);
        if (!walked && !sink.full()) {
            error = walkError;
            return false;
        }
        if (!w.close(error)) return false;
    }
    if (job.format == "xlsx") return vxoffice::installFile(book, job.file, error);
    vxoffice::Conversion c;
    c.program = program;
    c.input = book;
    if (xls) {
        c.target = "xls:MS Excel 97";
        c.extension = "xls";
        c.type = vxoffice::FileType::Ole2;
    } else {
        // LibreOffice writes a workbook of the macro-enabled type (with no
        // macros in it) through its VBA-aware export filter.
        c.target = "xlsm:Calc MS Excel 2007 VBA XML";
        c.extension = "xlsm";
        c.type = vxoffice::FileType::Xlsx;
    }
    std::string out;
    if (!vxoffice::convert(c, tmp.path(), out, error)) {
        error = "the " + job.format + " file " + job.file + " was not written: " + error;
        return false;
    }
    return vxoffice::installFile(out, job.file, error);
}

}  // namespace kovaexport
