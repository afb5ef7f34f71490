// A workbook written row by row through libxlsxwriter.
#include "WorkbookWriter.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>

#include "XlsxFormats.h"

namespace vxworkbook {
namespace {

std::size_t displayChars(const std::string& s) {
    std::size_t n = 0;
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

// Lines a cell's text takes in a column of `width` characters, its own
// line breaks kept; `longest` is set to its longest line.
std::size_t linesOf(const std::string& s, std::size_t width, std::size_t& longest) {
    const std::size_t room = width > 2 ? width - 2 : 1;
    std::size_t lines = 0, n = 0;
    longest = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\n') {
            longest = std::max(longest, n);
            lines += n == 0 ? 1 : (n + room - 1) / room;
            n = 0;
        } else if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            ++n;
        }
    }
    return lines;
}

}  // namespace

WorkbookWriter::WorkbookWriter() = default;

WorkbookWriter::~WorkbookWriter() {
    if (wb_) {
        // Abandoned: libxlsxwriter frees everything when it closes; the half
        // file lies in the caller's private folder and goes with it.
        workbook_close(wb_);
    }
}

bool WorkbookWriter::open(const std::string& path, const std::string& tmpdir, const Limits& limits,
                          std::string& error) {
    tmpdir_ = tmpdir;
    lxw_workbook_options opt = {};
    opt.constant_memory = LXW_TRUE;
    opt.tmpdir = tmpdir_.empty() ? nullptr : &tmpdir_[0];
    opt.use_zip64 = LXW_TRUE;  // a table of millions of cells can pass 4 GB of XML
    wb_ = workbook_new_opt(path.c_str(), &opt);
    if (!wb_) {
        error = "cannot start the workbook " + path;
        return false;
    }
    limits_ = limits;
    return true;
}

bool WorkbookWriter::addSheet(const std::string& name, std::size_t startRow, std::size_t startCol,
                              std::string& error) {
    finishSheet();
    if (lxw_error e = workbook_validate_sheet_name(wb_, name.c_str())) {
        error = "the sheet name \"" + name + "\" is refused: " + lxw_strerror(e);
        return false;
    }
    ws_ = workbook_add_worksheet(wb_, name.c_str());
    if (!ws_) {
        error = "cannot add the sheet \"" + name + "\"";
        return false;
    }
    startRow_ = row_ = std::min(startRow, limits_.rows);
    startCol_ = std::min(startCol, limits_.columns);
    widths_.clear();
    tables_.clear();
    return true;
}

std::size_t WorkbookWriter::rowsLeft() const {
    return ws_ ? limits_.rows - row_ : 0;
}

std::size_t WorkbookWriter::columnsAvailable() const {
    return limits_.columns - startCol_;
}

void WorkbookWriter::blankRow() {
    if (row_ < limits_.rows) ++row_;
}

bool WorkbookWriter::insertImage(const std::string& bytes, double height, double scale,
                                 const std::string& description, std::string& error) {
    // Rows keep the default height of 20 pixels (15 points).
    const double rows = std::ceil(std::max(1.0, height * scale) / 20.0);
    if (!ws_ || rows + 2 > static_cast<double>(rowsLeft())) {
        error = "the sheet has no room left for it";
        return false;
    }
    lxw_image_options opt = {};
    opt.x_scale = opt.y_scale = scale;
    std::string alt = dropControlChars(description);
    cutToCellLimit(alt, 255);
    opt.description = alt.empty() ? nullptr : &alt[0];
    const lxw_error e = worksheet_insert_image_buffer_opt(
        ws_, static_cast<lxw_row_t>(row_), static_cast<lxw_col_t>(startCol_),
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &opt);
    if (e != LXW_NO_ERROR) {
        error = std::string("the workbook library refused it: ") + lxw_strerror(e);
        return false;
    }
    row_ += static_cast<std::size_t>(rows);
    return true;
}

void WorkbookWriter::beginTable(std::size_t headerRows, std::size_t labelColumns, std::size_t columns) {
    if (ws_) tables_.push_back({row_, headerRows, labelColumns, columns});
}

lxw_format* WorkbookWriter::formatFor(const WorkCell& c, bool superscript, bool wrap, bool top) {
    const CellLook& l = c.look;
    // The key is built for every cell: plain bytes, no formatting.
    std::string key = c.numberFormat;
    const char bits[] = {'\x1f',
                         static_cast<char>(l.bold | l.italic << 1 | l.underline << 2 | l.hasColor << 3 |
                                           l.hasBackground << 4 | l.headerRule << 5 | superscript << 6 |
                                           wrap << 7),
                         static_cast<char>((c.colSpan > 1) | top << 1),
                         l.align,
                         static_cast<char>(l.color),
                         static_cast<char>(l.color >> 8),
                         static_cast<char>(l.color >> 16),
                         static_cast<char>(l.background),
                         static_cast<char>(l.background >> 8),
                         static_cast<char>(l.background >> 16)};
    key.append(bits, sizeof bits);
    auto it = formats_.find(key);
    if (it != formats_.end()) return it->second;
    lxw_format* f = workbook_add_format(wb_);
    if (!c.numberFormat.empty()) format_set_num_format(f, c.numberFormat.c_str());
    if (l.bold) format_set_bold(f);
    if (l.italic) format_set_italic(f);
    if (l.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (l.hasColor) format_set_font_color(f, l.color & 0xFFFFFF);
    if (l.hasBackground) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, l.background & 0xFFFFFF);
    }
    if (l.align == 'l') format_set_align(f, LXW_ALIGN_LEFT);
    if (l.align == 'r') format_set_align(f, LXW_ALIGN_RIGHT);
    if (l.align == 'c' || (c.colSpan > 1 && !l.align)) format_set_align(f, LXW_ALIGN_CENTER);
    if (l.headerRule) format_set_bottom(f, LXW_BORDER_THIN);
    if (superscript) format_set_font_script(f, LXW_FONT_SUPERSCRIPT);
    if (wrap) format_set_text_wrap(f);
    if (wrap || top) format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
    formats_.emplace(key, f);
    return f;
}

WorkbookWriter::RowResult WorkbookWriter::writeRow(const std::vector<WorkCell>& cells, bool table) {
    RowResult r;
    if (!ws_ || row_ >= limits_.rows) {
        r.written = false;
        return r;
    }
    const lxw_row_t row = static_cast<lxw_row_t>(row_);
    // A text wraps when it has line breaks, or when it is a table text
    // longer than the widest column; a cell over several columns wraps at
    // their joint width, so only its line breaks count there. The cells of a
    // row with a wrapped text stand at its top, level with its first line.
    std::size_t rowLines = 1;
    lines_.assign(cells.size(), {1, 0});
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const WorkCell& c = cells[i];
        if (c.kind != WorkCell::Kind::Text) continue;
        const bool wide = c.colSpan > 1 || !table;
        std::size_t longest = 0;
        const std::size_t lines = linesOf(c.text, wide ? std::size_t(1) << 30 : kMaxColumnWidth, longest);
        if (!c.superscript.empty() && !c.superscriptFirst) longest += displayChars(c.superscript) + 1;
        lines_[i] = {lines, longest};
        rowLines = std::max(rowLines, lines);
    }
    const bool top = rowLines > 1;
    std::size_t col = startCol_;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const WorkCell& c = cells[i];
        const std::size_t span = std::max<std::size_t>(1, c.colSpan);
        if (col >= limits_.columns) {
            r.dropped += cells.size() - i;
            break;
        }
        const lxw_col_t at = static_cast<lxw_col_t>(col);
        std::string text = dropControlChars(c.text);
        std::string sup = dropControlChars(c.superscript);
        if (c.kind == WorkCell::Kind::Text) {
            // The markers share the cell's limit with the text.
            const std::size_t supChars = displayChars(sup) + (sup.empty() ? 0 : 1);
            if (cutToCellLimit(text, limits_.cellChars > supChars ? limits_.cellChars - supChars : 0))
                r.cut.push_back(i);
        }
        const std::size_t lines = lines_[i].first, longest = lines_[i].second;
        const bool wrap = lines > 1;
        lxw_format* f = formatFor(c, false, wrap, top);
        const std::size_t last = std::min(col + span, limits_.columns) - 1;
        if (last > col && c.kind == WorkCell::Kind::Text && sup.empty()) {
            worksheet_merge_range(ws_, row, at, row, static_cast<lxw_col_t>(last), text.c_str(), f);
        } else {
            if (last > col) {
                // A merged cell holding a number or raised markers: merge a
                // blank range, then write the first cell over it.
                worksheet_merge_range(ws_, row, at, row, static_cast<lxw_col_t>(last), "", f);
            }
            switch (c.kind) {
                case WorkCell::Kind::Empty:
                    if (c.look.hasBackground || c.look.headerRule) worksheet_write_blank(ws_, row, at, f);
                    break;
                case WorkCell::Kind::Number:
                    worksheet_write_number(ws_, row, at, c.value, f);
                    break;
                case WorkCell::Kind::Text:
                    if (!sup.empty() && !text.empty()) {
                        lxw_format* raised = formatFor(c, true, wrap, top);
                        lxw_rich_string_tuple plain = {f, &text[0]};
                        lxw_rich_string_tuple mark = {raised, &sup[0]};
                        lxw_rich_string_tuple* parts[] = {c.superscriptFirst ? &mark : &plain,
                                                          c.superscriptFirst ? &plain : &mark, nullptr};
                        worksheet_write_rich_string(ws_, row, at, parts, f);
                    } else if (!sup.empty()) {
                        worksheet_write_string(ws_, row, at, sup.c_str(), formatFor(c, true, wrap, top));
                    } else if (!text.empty()) {
                        worksheet_write_string(ws_, row, at, text.c_str(), f);
                    }
                    break;
            }
        }
        // Column widths follow the table texts (spanning texts do not widen a column).
        const std::size_t chars = c.kind == WorkCell::Kind::Number ? c.shownChars
                                  : c.kind == WorkCell::Kind::Text ? longest
                                                                   : 0;
        if (table && span == 1 && chars > 0) {
            const std::size_t w = std::min(kMaxColumnWidth, std::max(kMinColumnWidth, chars + 2));
            const std::size_t k = col - startCol_;
            if (widths_.size() <= k) widths_.resize(k + 1, 0);
            widths_[k] = static_cast<uint16_t>(std::max<std::size_t>(widths_[k], w));
        }
        // Columns of a span beyond the last column are lost.
        if (col + span > limits_.columns) r.dropped += col + span - limits_.columns;
        col = last + 1;
    }
    // Rows keep the default height of 15 points a line; a row with wrapped
    // texts is as tall as its longest one.
    if (rowLines > 1)
        worksheet_set_row(ws_, row, 15.0 * static_cast<double>(std::min<std::size_t>(rowLines, 27)), nullptr);
    ++row_;
    return r;
}

void WorkbookWriter::finishSheet() {
    if (!ws_) return;
    for (std::size_t k = 0; k < widths_.size(); ++k)
        if (widths_[k] > 0)
            worksheet_set_column(ws_, static_cast<lxw_col_t>(startCol_ + k),
                                 static_cast<lxw_col_t>(startCol_ + k), widths_[k], nullptr);
    const std::size_t lastCol = limits_.columns - 1;
    // The first table with column headers: its headers and row labels stay
    // in view as the sheet scrolls, and head every printed page.
    for (const TableSpan& t : tables_) {
        if (t.headerRows == 0 || t.firstRow + t.headerRows > row_) continue;
        const std::size_t bodyRow = t.firstRow + t.headerRows;
        const std::size_t labelCol = std::min(startCol_ + t.labelColumns, lastCol);
        const std::size_t freezeRow = bodyRow <= kMaxFrozenRows ? bodyRow : 0;
        if (freezeRow > 0 || t.labelColumns > 0)
            worksheet_freeze_panes(ws_, static_cast<lxw_row_t>(freezeRow), static_cast<lxw_col_t>(labelCol));
        worksheet_repeat_rows(ws_, static_cast<lxw_row_t>(t.firstRow), static_cast<lxw_row_t>(bodyRow - 1));
        if (labelCol > startCol_)
            worksheet_repeat_columns(ws_, static_cast<lxw_col_t>(startCol_),
                                     static_cast<lxw_col_t>(labelCol - 1));
        break;
    }
    // A table wider than a portrait page prints the sheet landscape, as wide
    // as the page; its rows run on over as many pages as they need.
    for (const TableSpan& t : tables_) {
        std::size_t total = 0;
        const std::size_t n = std::min(t.labelColumns + t.columns, widths_.size());
        for (std::size_t k = 0; k < t.labelColumns + t.columns; ++k)
            total += k < n && widths_[k] > 0 ? widths_[k] : 9;  // 8.43 for an unsized column
        if (total > kPortraitWidth) {
            worksheet_set_landscape(ws_);
            worksheet_fit_to_pages(ws_, 1, 0);
            break;
        }
    }
    tables_.clear();
    ws_ = nullptr;
}

bool WorkbookWriter::close(std::string& error) {
    finishSheet();
    if (!wb_) {
        error = "no workbook was started";
        return false;
    }
    const lxw_error e = workbook_close(wb_);
    wb_ = nullptr;
    if (e != LXW_NO_ERROR) {
        error = std::string("libxlsxwriter could not write the workbook: ") + lxw_strerror(e);
        return false;
    }
    return true;
}

}  // namespace vxworkbook
