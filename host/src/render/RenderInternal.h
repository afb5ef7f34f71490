// Pieces of the output renderer shared between its source files.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChartEngine.h"
#include "OutputRenderer.h"

class OmCellText;
class OmFootnoter;

namespace kovarender {

// --- XML ---------------------------------------------------------------------

std::string utf8(const XMLCh* s);
std::string localName(const xercesc::DOMNode* n);
std::string attr(const xercesc::DOMElement* e, const char* name);
std::vector<const xercesc::DOMElement*> childElements(const xercesc::DOMNode* n);
const xercesc::DOMElement* firstChild(const xercesc::DOMNode* n, const std::string& name);
std::string textOf(const xercesc::DOMNode* n);

// A parsed document; doc is null when the text is not well-formed XML (or
// declares a DTD: recorded output never does, and refusing it keeps entity
// expansion out).
class NoDtdParser : public xercesc::XercesDOMParser {
  public:
    NoDtdParser();
};
struct Parsed {
    std::unique_ptr<NoDtdParser> parser;
    const xercesc::DOMDocument* doc = nullptr;
};
Parsed parseXml(const std::string& text);

std::string escape(const std::string& s);
// out += escape(s), without a new string for a text that needs no escapes.
void escapeAppend(std::string& out, const std::string& s);

// --- the outline -------------------------------------------------------------

// Where each recorded document stands in the outline that every reader (the
// page, the exporter's layout step) shows.
//
// The factory names the whole output after the first heading that meets a
// new document ("the output's label") and writes that label as the root label
// of every procedure document made afterwards; a procedure started while none
// is running (the first one, or one after an explicit end) adds no heading
// element of its own: its heading's label becomes the output's label, and its
// objects stand directly under its document's root, whose label is still the
// one in force when the document was made. So a root label never names the
// objects under it. That procedure's own label is what the next document
// recorded after it holds as its root label (documents are recorded in the
// order they were made, and only such a heading changes the output's label);
// for the last document of a recording nothing holds it, and its objects'
// command name stands in.
struct DocumentPlace {
    bool shown = false;      // a procedure or page-title document (the others are not output)
    bool pageTitle = false;  // a page-title document: its root holds two labels
    // The root's children stand under a heading of this label (the procedure
    // that named the output); false: they stand at the top of the outline.
    bool wrap = false;
    std::string heading;
};
struct OutlinePlan {
    std::string title;  // the output's label: the whole output's title ("" when the output has none)
    std::vector<DocumentPlace> docs;  // one per recorded document, in order
};
// A document that is not well-formed XML is planned as not shown (its
// readers say so when they reach it).
OutlinePlan planOutline(const ExOutputDocument& output);

// --- tables ------------------------------------------------------------------

// One level of a dimension's groups: per category (display order), the group
// that holds it at this level.
struct GroupLevel {
    std::vector<std::string> labels;  // its label ("" when none holds the category here)
    std::vector<long long> ids;       // which group: equal ids are one group; -1 none
    std::vector<std::string> styles;  // safe inline CSS of its label ("" when none)
};

struct Dim {
    std::string label;
    bool labelShown = true;
    std::vector<std::string> cats;     // display order
    std::vector<GroupLevel> groups;    // the levels of groups with a label shown, outermost first
    std::vector<std::string> refs;     // footnote markers per category label ("" when none)
    std::vector<std::string> styles;   // safe inline CSS per category label ("" when none)
};


struct GridCell {
    std::string text;
    std::string refs;     // footnote markers, comma-separated
    std::string markers;  // significance markers
    std::string style;    // safe inline CSS
    // A number's value and format (OmFormatSpec::packed()), kept so that
    // formats that store numbers (workbooks) can write the number itself.
    bool hasValue = false;
    double value = 0;
    uint32_t format = 0;
    bool valueText = false;  // text left empty: it is the value in its format (gridCellOf)
};

// A grid's cells keyed by their display position in every dimension. Kept
// flat (all keys in one array, the cells in another, sorted once when
// loading ends) rather than one tree node and one key vector per cell; looks
// up and walks like a map from key to cell.
class GridCells {
  public:
    // One stored cell as the walk and find() show it.
    struct Entry {
        const int* first;  // the key, one position per dimension
        const GridCell& second;
    };
    class const_iterator {
      public:
        Entry operator*() const { return {c_->keys_.data() + i_ * c_->width_, c_->cells_[i_]}; }
        struct Arrow {
            Entry e;
            const Entry* operator->() const { return &e; }
        };
        Arrow operator->() const { return {**this}; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

      private:
        friend class GridCells;
        const_iterator(const GridCells* c, std::size_t i) : c_(c), i_(i) {}
        const GridCells* c_;
        std::size_t i_;
    };

    // A new cell at `key` (one position per dimension); a later cell at the
    // same key replaces an earlier one when loading ends.
    GridCell& add(const std::vector<int>& key);
    // Room for n cells of keys `width` long.
    void reserve(std::size_t n, std::size_t width);
    // Sorts by key and drops replaced cells; find() and the walk need it.
    void finish();
    const_iterator find(const std::vector<int>& key) const { return find(key.data(), key.size()); }
    const_iterator find(const int* key, std::size_t n) const;
    // The same, trying the cell at `hint` first; leaves hint just past the cell found.
    const_iterator find(const int* key, std::size_t n, std::size_t& hint) const;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, cells_.size()); }
    std::size_t size() const { return cells_.size(); }
    bool empty() const { return cells_.empty(); }

  private:
    std::size_t width_ = 0;
    std::vector<int> keys_;
    std::vector<GridCell> cells_;
};

// A table laid out for display: dimensions with categories in display order,
// cells keyed by the display position in every dimension.
struct Grid {
    std::string kind;  // "table", "warning" or "note"
    std::string title, titleRefs, caption, corner;
    std::vector<Dim> dims;
    std::vector<int> rowDims, colDims, layerDims;
    std::vector<int> layerSel;  // per dimension: the layer category shown first, -1 when not a layer
    GridCells cells;
    std::size_t cellsLeftOut = 0;  // cells past what the options let a page show, not taken in
    std::vector<std::pair<std::string, std::string>> footnotes;  // (marker, text)
};
// Row labels take one column per group level and one for the categories of
// each row dimension (at least one column, for a table without row dimensions).
std::size_t rowLabelColumns(const Grid& g);


bool gridFromDescription(const std::string& description, const std::string& data, Grid& g, std::string& why);
// The same, taking in only the cells the options let a page show.
bool gridFromDescription(const std::string& description, const std::string& data, const RenderOptions& opt,
                         Grid& g, std::string& why);
// A light table's cells one at a time, for a caller that keeps them its own
// way rather than as GridCells (the exporter: a few numbers a cell).
struct DescribedCell {
    const std::vector<int>& key;  // the display position in every dimension
    std::size_t row, column;      // the position among the row tuples and among the column tuples
    const std::string* value;     // the data's value for the cell; null: none (the text is empty)
    const std::string* format;    // its cell format; null: none
    std::string refs, markers;    // footnote and significance markers shown ("" none)
    const std::string* style;     // safe inline CSS of the cell's own look; null: none
};
class DescribedCells {
  public:
    virtual ~DescribedCells() = default;
    // Called once, the grid's shape made, before the cells: at most `cells` follow.
    virtual void expect(const Grid& g, std::size_t cells) = 0;
    // Each cell a page would take in, in the data's order: a later cell at the
    // same key replaces an earlier one. The text the grid shows for it is its
    // value in its format when describedNumber says so, else the value itself.
    virtual void cell(const DescribedCell& c) = 0;
};
// The same as gridFromDescription with options, the cells handed to `cells`
// (the grid gets none; cellsLeftOut still counts those not taken in).
bool gridShapeFromDescription(const std::string& description, const std::string& data,
                              const RenderOptions& opt, Grid& g, DescribedCells& cells, std::string& why);
// True when the grid shows a light table's value as a number: `value` in the
// format `packedFormat` (OmFormatSpec::packed()), formatted by OmFormatNumber.
bool describedNumber(const std::string& value, const std::string* format, double& number,
                     uint32_t& packedFormat);

// Cells beyond what the options let a page show are not taken in, so that a
// huge table costs no more than the part that is shown.
bool gridFromPivotTable(const OmPivotTable& t, const RenderOptions& opt, Grid& g, std::string& why);
// The same for a table whose cells are read one at a time; false with the
// reason when they cannot all be read.
bool gridFromTableCells(const TableCells& t, const RenderOptions& opt, Grid& g, std::string& why);
// The same without the cells, for a caller that reads them itself one at a
// time (the exporter): keys (when given) gets each dimension's category keys
// in the table's own terms, in display order (as Dim::cats).
bool gridShapeFromPivotTable(const OmPivotTable& t, Grid& g, std::vector<std::vector<int32_t>>* keys,
                             std::string& why);
// How the grid numbers a table's footnotes, and one cell of the table as the
// grid shows it. With numberText false, a number shown as its value in its
// format gets no text but valueText, so that a caller that stores numbers
// makes that text only where it needs it.
OmFootnoter gridFootnoter(const OmPivotTable& t);
void gridCellOf(const OmCellText& c, const OmFootnoter& footnoter, GridCell& out, bool numberText = true);

// How many column tuples, and rows, the options let one layer show.
constexpr std::size_t kMaxColumns = 1000;
std::size_t rowLimit(const Grid& g, const RenderOptions& opt);

// A count that may be too large to show exactly: past 2^53 it reads "more
// than 9007199254740992", as no reader of the page could tell those apart.
struct Count {
    static constexpr uint64_t kExact = uint64_t(1) << 53;
    uint64_t n = 1;
    bool over = false;
    void times(uint64_t k);
    std::string text() const;
};

// What is left of the page's budget as tables are written (RenderOptions'
// maxPageCells and maxPageBytes): `written` is the page's size so far.
struct PageBudget {
    std::size_t cellsLeft = SIZE_MAX;
    uint64_t bytesLimit = UINT64_MAX;
    const uint64_t* written = nullptr;  // null: no byte limit is checked
    bool cellsCut = false;              // a table was cut to the cells left
    bool bytesCut = false;              // a table was cut at the byte limit
    bool bytesLeft(std::size_t pending) const { return !written || *written + pending < bytesLimit; }
};

// Writes the grid as HTML tables (one per layer shown, rows paged) into out;
// ids are made unique with the counter. With a budget, the cells it shows
// are taken from it, and rows stop where the page reaches its byte limit.
// `flush` (when given) is called between rows so that a caller can move
// what `out` holds elsewhere.
void gridHtml(const Grid& g, const RenderOptions& opt, unsigned long& ids, std::string& out,
              PageBudget* budget = nullptr, const std::function<void()>& flush = nullptr);

// --- charts (Charts.cpp) -----------------------------------------------------

// The style rules of chart figures and data tables.
std::string chartCss();

// Every chart template of the output, in order and once each (keyed by its
// templateId), with its JSON data, CSV and GeoJSON files as named sources.
struct OutputCharts {
    std::vector<std::string> keys;
    std::vector<kovacharts::Chart> charts;
};
OutputCharts chartsOf(const ExOutputDocument* doc);

// The charts of one page: every chart template of the output is drawn when
// this is made (one engine run for the page), before the page is written.
//
// Each drawing is moved to a temporary file as the engine hands it over and
// read back when its chart is written, so that a page holds one drawing at a
// time however many charts it has.
class ChartParts {
  public:
    ChartParts(const ExOutputDocument* doc, const RenderOptions& opt);
    ~ChartParts();
    ChartParts(const ChartParts&) = delete;
    ChartParts& operator=(const ChartParts&) = delete;
    // Writes the chart part e of a container whose label is label: a drawn
    // chart, or the data of a chart without a template. False when e is no
    // such part (the caller shows it as before).
    bool write(const xercesc::DOMElement* e, const std::string& label, unsigned long& ids, std::string& out);
    // The size of e's drawing when e is a drawn chart, for the page's budget; else 0.
    uint64_t drawingBytes(const xercesc::DOMElement* e) const;

  private:
    void dataDisclosure(std::size_t chart, bool open, std::string& out) const;
    std::string svgOf(std::size_t chart) const;

    const RenderOptions& opt_;
    std::map<uint64_t, const std::string*> data_;
    std::map<std::string, std::size_t> index_;  // templateId -> chart
    std::vector<std::vector<kovacharts::Source>> sources_;
    std::vector<std::string> specs_;
    kovacharts::Batch batch_;
    bool drawn_ = false;
    std::FILE* svgSpool_ = nullptr;  // the drawings, one after another
    uint64_t svgSpooled_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> svgAt_;  // per chart: offset and size in the spool (size 0: none)
};

}  // namespace kovarender
