// The exporter's layout step: one model of what goes into an exported file and
// in which order, shared by every file format (PDF, text, images, workbooks,
// word-processor and slide documents, charts).
//
// How a format uses it
// --------------------
//   vxlayout::Options opt;               // from the request: contents record,
//   opt.notesAndCaptions = ...;          // notes/captions flag, report exclusions
//   MySink sink;                         // derives from vxlayout::Sink
//   std::string error;
//   if (!vxlayout::layOut(input, opt, sink, error)) ...;
//
// layOut walks the recorded output (the same ExOutputDocument and fast tables
// that `vxml render` shows; kovarender::RenderInput) in outline order and hands
// the sink one Item at a time. Nothing is collected first: an Item, and every
// pointer in it, lives only for the length of the Sink::item call, so a format
// writes (pages, sheets, slides) as it goes and memory does not grow with the
// length of the output. A sink may stop the walk early by returning false.
//
// The order and the choices are the same as on the rendered page:
//   - the output's title comes first (Sink::begin); headings open and close
//     around what they hold (HeadingStart/HeadingEnd, depth 0 is a procedure:
//     formats that page put a page break before it), each procedure's items
//     under its own heading;
//   - log texts stand where they were recorded (Kind::Log);
//   - containers become one Item each: page titles, titles, text blocks, tables,
//     warnings and notes (tables too), images and charts with images, trees,
//     models and other outputs (Kind::Other, their data as text); with
//     Options::drawCharts, charts with a template as Kind::Chart (the SVG
//     Vega-Lite drew, or why not with the chart's data);
//   - items the request leaves out never reach the sink: hidden items when the
//     contents record says "visible", and a report's excluded texts, logs,
//     notes and warnings;
//   - a part of the output that cannot be shown becomes Kind::Missing with the
//     reason, so that no format silently drops output.
//
// Tables are laid out by the HTML renderer's own grid (RenderInternal.h:
// categories in display order, groups, layers, footnotes, looks); TableLayout
// turns one layer of that grid into rows of cells with spanning headers. A
// host table (a fast table) gives the grid only its shape: its cells are read
// from the table itself as each body row is made, so that laying out a table
// of millions of cells holds no copy of them. A light table (a description
// with its data stream) is read once and its cells kept as a few numbers
// each (position, value and format; texts and footnote and significance
// markers only where a cell has them); a body row's texts are made when the
// row is. The layout of a table holds its
// header rows, which grow with the columns, never with the rows:
//   - headerRows() rows of column headers, each of width rowLabelColumns() +
//     columns(); a header that spans several columns or rows is given once,
//     at its first position, with colSpan/rowSpan; the positions it covers are
//     cells with `covered` set (and their `text` repeats the spanning text, so
//     a format that splits columns into blocks can repeat it in each block;
//     spanStart names the column where the span starts, `below` marks a
//     position covered by a header reaching down from the row above);
//   - the corner cell sits at row 0, column 0 and spans the row-label columns
//     and every header row;
//   - body rows are made on demand (bodyRow), one at a time: the row labels
//     (one cell per group level and one per row dimension's categories) and
//     the data cells. An outer row label that
//     is the same as the row above has `repeated` set; rowSpan gives how many
//     rows from here on share it (formats blank it, or repeat it after a page
//     break);
//   - numbers in data cells are marked `numeric` with the byte offset of the
//     decimal point (decimalAt), for decimal alignment; with
//     Options::numberTexts false, a number shown as its value in its format
//     comes without its text (valueText), for formats that store numbers;
//   - a table larger than the limits is cut (shownRows/totalRows,
//     shownColumns/totalColumns) and `cutNote` says so in words.
// Layers: with Options::allLayers every layer combination (up to maxLayers)
// comes as its own TableLayout, labelled ("Gender: Female"); otherwise only
// the layer the table shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChartEngine.h"
#include "OutputRenderer.h"

namespace kovarender {
struct Grid;
struct GridCell;
}  // namespace kovarender

namespace vxlayout {

struct PivotCells;
struct LightCells;

// What the request asks to be shown.
struct Options {
    bool visibleOnly = false;      // contents export="visible": hidden items are left out
    bool allLayers = false;        // contents layers="all": every layer, else the one shown
    bool notesAndCaptions = true;  // table captions and footnote lists
    bool excludeTexts = false, excludeLogs = false, excludeNotes = false, excludeWarnings = false;
    // Table limits: beyond them a table is cut and TableLayout::cutNote says so.
    std::size_t maxTableRows = 1000000;
    std::size_t maxTableCells = 500000;
    std::size_t maxColumns = 1000;
    std::size_t maxLayers = 100;
    // False: a data cell whose text is its number in its format (OmFormatNumber
    // of value and format) comes with hasValue and valueText and an empty
    // text; a format that writes numbers makes the text only where it needs it.
    bool numberTexts = true;
    // Charts with a template are drawn (all of them by one engine run before
    // the walk starts) and come as Kind::Chart; otherwise such a chart comes
    // as Kind::Other with its template and data as text.
    bool drawCharts = false;
    // Drawings shared by the elements of one export request: with it, a
    // chart another element drew already is not drawn again.
    std::shared_ptr<kovacharts::DrawingCache> chartCache;
};

// A look taken from the output's styles (only plain, checked values).
struct Look {
    bool bold = false, italic = false, underline = false;
    double sizePt = 0;   // 0: the format's default
    std::string family;  // "" default, else a font family name ("monospace", "serif", ...)
    uint32_t color = 0;  // 0xRRGGBB
    bool hasColor = false;
    uint32_t background = 0;
    bool hasBackground = false;
    char align = 0;  // 0 default, 'l', 'c', 'r'
};
// Reads "prop:value;..." declarations (as kovarender::safeDeclarations gives them).
Look lookFromCss(const std::string& css);

struct Cell {
    enum class Role { Corner, ColumnHeader, RowHeader, Data };
    Role role = Role::Data;
    std::string text;     // UTF-8
    std::string refs;     // footnote markers, comma-separated ("" none)
    std::string markers;  // significance markers ("" none)
    Look look;
    int colSpan = 1, rowSpan = 1;
    bool covered = false;       // inside a span that starts at an earlier position
    bool below = false;         // covered by a header of an earlier row that reaches down over this one
    std::size_t spanStart = 0;  // in header rows: the column where this cell's span starts
    bool repeated = false;      // a row label equal to the one in the row above
    bool numeric = false;       // a number: align on decimalAt
    std::size_t decimalAt = 0;  // byte offset of the decimal point (text.size() when none)
    // A number's value and format (OmFormatSpec::packed()) when the output
    // kept them: formats that store numbers (workbooks) write the number.
    bool hasValue = false;
    double value = 0;
    uint32_t format = 0;
    bool valueText = false;  // text left empty: it is the value in its format (Options::numberTexts)
};

// One layer of a table, as rows of cells.
class TableLayout {
  public:
    // kind: "table", "warning" or "note"; a warning or note without layers is a
    // list of texts (no headers, one data column, no row labels).
    const std::string& kind() const { return kind_; }
    const std::string& title() const { return title_; }
    const std::string& titleRefs() const { return titleRefs_; }
    const std::string& layerLabel() const { return layerLabel_; }  // "" when the table has no layers
    // Caption and footnotes: empty unless Options::notesAndCaptions.
    const std::string& caption() const { return caption_; }
    const std::vector<std::pair<std::string, std::string>>& footnotes() const { return footnotes_; }

    std::size_t headerRows() const { return head_.size(); }
    std::size_t rowLabelColumns() const { return rowLabelColumns_; }
    std::size_t columns() const { return cols_; }  // data columns shown
    std::size_t rows() const { return rows_; }     // body rows shown
    std::size_t totalRows() const { return totalRows_; }
    std::size_t totalColumns() const { return totalCols_; }
    const std::string& cutNote() const { return cutNote_; }  // "" when whole

    // Header row h: rowLabelColumns() + columns() cells.
    const std::vector<Cell>& headerRow(std::size_t h) const { return head_[h]; }
    // Body row r (r < rows()): rowLabelColumns() + columns() cells. The
    // cells of `out` are reused (their strings keep their room), so a caller
    // that passes the same vector for every row allocates nothing per cell
    // (one table is read by one thread at a time). A caller that shows the
    // row in blocks of columns may ask for the data cells at positions
    // [from, to) only: the others are left blank (the row labels are always
    // made), so that a block costs what it shows (for that, a caller that
    // passes the same vector again must not have written to its cells).
    void bodyRow(std::size_t r, std::vector<Cell>& out, std::size_t from = 0,
                 std::size_t to = SIZE_MAX) const;

    TableLayout(const TableLayout&) = delete;
    TableLayout& operator=(const TableLayout&) = delete;
    ~TableLayout();

  private:
    friend class TableMaker;
    TableLayout();
    std::vector<int> rowTuple(std::size_t r) const;
    std::vector<int> colTuple(std::size_t c) const;

    const kovarender::Grid* g_ = nullptr;
    const PivotCells* pivot_ = nullptr;  // the host table the cells come from; null: the grid's cells
    const LightCells* light_ = nullptr;  // or the light table's cells, kept compactly
    uint64_t lightLayer_ = 0;            // this layer's number among the light table's layers
    bool numberTexts_ = true;
    std::vector<int> colKeys_;      // per shown column its category per column dimension
    // Per row label column that shows a group level: per category, the first
    // and last category of the group holding it (empty for category columns).
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> groupRuns_;
    mutable std::vector<int> key_;  // scratch: a cell's position in every dimension
    // The row vector bodyRow filled last and its data cells [lastFirst_,
    // lastEnd_): a block of a wide table re-blanks only what it filled before
    // rather than every column of the table for every row.
    mutable const Cell* lastOut_ = nullptr;
    mutable std::size_t lastFirst_ = 0, lastEnd_ = 0;
    std::vector<int> layer_;        // category per dimension for layer dimensions, -1 otherwise
    bool list_ = false;             // warning or note shown as a list of texts
    std::vector<const kovarender::GridCell*> listCells_;
    std::string kind_, title_, titleRefs_, layerLabel_, caption_, cutNote_;
    std::vector<std::pair<std::string, std::string>> footnotes_;
    std::vector<std::vector<Cell>> head_;
    std::size_t rowLabelColumns_ = 1, cols_ = 0, rows_ = 0, totalRows_ = 0, totalCols_ = 0;
};

struct TreeNode {
    std::string label, split;
    std::vector<std::string> lines;
    std::vector<TreeNode> children;
};

struct Item {
    enum class Kind {
        HeadingStart,  // label; depth 0 is a procedure
        HeadingEnd,
        PageTitle,  // text: a running header for the pages that follow
        Title,      // text
        Text,       // text ('\n' line breaks, '\f' a forced page break), look
        Log,        // text, monospaced
        Table,      // table (warnings and notes too: table->kind())
        Image,      // imageBytes with imageType "png", "jpg", "bmp", "svg" or "" (unknown)
        Tree,       // tree
        Other,      // text: the data an output carries, as text (models, charts without images)
        Missing,    // text: why this part of the output cannot be shown
        Chart,      // chart: drawn (imageBytes is its SVG) or not (text: why; chartData)
    };
    Kind kind = Kind::Text;
    int depth = 0;         // outline depth of the heading or of the object
    std::string label;     // outline label (the container's, or the heading's)
    std::string command;   // the command name of the procedure it belongs to ("" none)
    bool outlined = true;  // shown in the outline (bookmarks); false for hidden items
    std::string text;
    Look look;
    const TableLayout* table = nullptr;
    const std::string* imageBytes = nullptr;
    std::string imageType;
    const TreeNode* tree = nullptr;
    // Kind::Chart: the chart's data items (its JSON data, CSV and GeoJSON
    // files), which a chart that could not be drawn shows in its place.
    const std::vector<kovacharts::Source>* chartData = nullptr;
};

class Sink {
  public:
    virtual ~Sink() = default;
    // Called once before the first item with the output's title: the label
    // the whole output is named by ("" when it has none). Procedures come as
    // headings of their own labels; the title is never one of them.
    virtual bool begin(const std::string& title) {
        (void)title;
        return true;
    }
    // False stops the walk (layOut then returns false with the sink's error).
    virtual bool item(const Item& item) = 0;
    // Why the sink stopped.
    virtual std::string error() const { return "the export stopped"; }
};

// Walks the output in order; false with the reason when a recorded document
// is not well-formed XML (nothing is laid out then) or the sink stopped.
bool layOut(const kovarender::RenderInput& input, const Options& options, Sink& sink, std::string& error);

// A chart's data items as text, for a chart that could not be drawn: each
// item's name, then its rows (CSV lines; JSON rows and GeoJSON features one
// per line), at most maxRows of each, with a line saying how many more there are.
std::string chartDataText(const std::vector<kovacharts::Source>& sources, std::size_t maxRows = 200);

// Splits a number's text at its decimal point: true when text is a number
// (digits with an optional sign, grouping, decimal point, exponent or percent).
bool numberText(const std::string& text, std::size_t& decimalAt);

}  // namespace vxlayout
