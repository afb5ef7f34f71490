// A workbook written row by row through libxlsxwriter in its constant-memory
// mode: each row goes to disk when the next one starts, so memory does not
// grow with the number of cells. Rows therefore come strictly in order, and a
// cell may span columns of its own row (merged) but never later rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace vxworkbook {

struct CellLook {
    bool bold = false, italic = false, underline = false;
    bool hasColor = false, hasBackground = false;
    uint32_t color = 0, background = 0;  // 0xRRGGBB
    char align = 0;                      // 0 default, 'l', 'c', 'r'
    bool headerRule = false;             // a thin rule under the cell (column headers)
};

struct WorkCell {
    enum class Kind { Empty, Number, Text };
    Kind kind = Kind::Empty;
    double value = 0;
    std::string numberFormat;  // Excel number format ("" General)
    std::string text;          // UTF-8
    std::string superscript;   // footnote markers shown raised after the text
    bool superscriptFirst = false;  // raised before the text (a footnote's marker)
    CellLook look;
    std::size_t colSpan = 1;  // merged over this many columns of its row
    // A number's width as displayed (its formatted text and markers), in
    // characters, for sizing its column; 0 leaves the column to the others.
    std::size_t shownChars = 0;
};

// Column widths follow the table cells: the longest text of a column (a
// number as displayed) plus two characters, at least kMinColumnWidth and at
// most kMaxColumnWidth. A table text longer than the widest column wraps
// (its row made tall enough for its lines), as does any text with a line
// break. Titles, notes and other lines never size a column: they run on to
// the right over the empty cells.
constexpr std::size_t kMinColumnWidth = 6, kMaxColumnWidth = 50;
// A table whose columns add up to more than this many characters does not
// fit a portrait page: the sheet is printed landscape, fitted to the page's
// width.
constexpr std::size_t kPortraitWidth = 90;
// Panes are frozen below a table's header rows only when they end within
// this many rows of the sheet's top, so that the frozen part leaves room to
// scroll; otherwise only the row label columns are frozen.
constexpr std::size_t kMaxFrozenRows = 30;

class WorkbookWriter {
  public:
    struct Limits {
        std::size_t rows, columns, cellChars;
    };
    WorkbookWriter();
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Starts the workbook at path; libxlsxwriter's own temporary files go to tmpdir.
    bool open(const std::string& path, const std::string& tmpdir, const Limits& limits, std::string& error);
    // A new sheet (name already cleaned); rows then start at startRow and
    // cells at startCol.
    bool addSheet(const std::string& name, std::size_t startRow, std::size_t startCol, std::string& error);

    // What writing a row had to change to stay within the limits.
    struct RowResult {
        bool written = true;           // false: the sheet has no row left
        std::size_t dropped = 0;       // cells beyond the last column
        std::vector<std::size_t> cut;  // positions (in the given row) of texts cut to the cell limit
    };
    // Writes cells as the next row, from the sheet's start column. Cells of
    // a table (`table`) size their columns and wrap when longer than the
    // widest column; other rows leave the widths alone.
    RowResult writeRow(const std::vector<WorkCell>& cells, bool table = false);
    // A table starts at the next row: `headerRows` rows of column headers,
    // then its body, `labelColumns` row label columns then `columns` data
    // columns. The sheet's first table with headers gets the frozen panes and
    // print titles; any table wider than a portrait page turns the sheet's
    // printing to landscape, fitted to the page width.
    void beginTable(std::size_t headerRows, std::size_t labelColumns, std::size_t columns);
    void blankRow();
    // A picture (PNG or JPEG bytes, `height` pixels high) placed at the next
    // row, shown at `scale`; the rows it covers are passed over. False with
    // the reason (the sheet has no room for it, or the picture is refused),
    // nothing placed.
    bool insertImage(const std::string& bytes, double height, double scale, const std::string& description,
                     std::string& error);
    std::size_t rowsLeft() const;
    std::size_t columnsAvailable() const;  // from the start column to the last column

    // Finishes the file; false with the reason.
    bool close(std::string& error);

  private:
    lxw_format* formatFor(const WorkCell& c, bool superscript, bool wrap = false, bool top = false);
    void finishSheet();

    struct TableSpan {
        std::size_t firstRow, headerRows, labelColumns, columns;
    };

    lxw_workbook* wb_ = nullptr;
    lxw_worksheet* ws_ = nullptr;
    Limits limits_{};
    std::size_t startRow_ = 0, startCol_ = 0, row_ = 0;
    std::map<std::string, lxw_format*> formats_;
    std::vector<uint16_t> widths_;  // widest table text per column of the current sheet (characters)
    std::vector<TableSpan> tables_;  // the current sheet's tables
    std::vector<std::pair<std::size_t, std::size_t>> lines_;  // scratch: per cell of a row its lines and longest line
    std::string tmpdir_;
};

}  // namespace vxworkbook
