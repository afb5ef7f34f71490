// Output renderer: the recorded output (an exporter's output document and the
// fast tables that came with it) as one self-contained HTML page, as a viewer
// shows it: the outline as a navigation tree, page titles, titles and text
// blocks, pivot tables (from their lightweight description and data source,
// or straight from the host's table object for fast tables), warnings and
// notes, charts, models, interactive outputs and tree images.
//
// Both `vxml render` and the exporter's html and report formats use it.
// Every text from the output is escaped; the only CSS taken from it is the
// text blocks' own, reduced to a fixed list of plain declarations. The page
// loads nothing from outside: images are inlined as data addresses, and
// pages carry a Content-Security-Policy that allows no script unless the
// caller hands one over (the exporter's JavaScript file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ExAccessor.h"

class OmCellText;
class OmPivotTable;

namespace kovacharts {
class DrawingCache;
}

namespace kovarender {

struct RenderOptions {
    // The page's title; "" for the output's label (the label the whole output
    // is named by), else titleFallback, else "Output".
    std::string pageTitle;
    std::string titleFallback;
    // Table size: rows go in pages of pageRows (a table body each, all shown,
    // in a box that scrolls under the headers); beyond maxTableRows rows or
    // maxTableCells cells a table is cut and the total is noted.
    std::size_t pageRows = 200;
    std::size_t maxTableRows = 100000;
    std::size_t maxTableCells = 500000;
    // The whole page: once maxPageCells table cells are shown, or the page
    // holds maxPageBytes bytes, tables are cut and later objects are left
    // out, each noted with what it leaves out and the page with how many
    // objects it left out. (Defaults: 2,000,000 cells and 128 MiB; a
    // 1000 x 1000 table shows 500,000 cells in about 26 MB.)
    std::size_t maxPageCells = 2000000;
    uint64_t maxPageBytes = uint64_t(128) << 20;
    // What an export request can ask for.
    bool notesAndCaptions = true;  // table captions and footnote lists
    bool images = true;            // charts and tree images; else a note stands for each
    double chartSize = 100.0;      // percent of an image's own size
    bool excludeTexts = false, excludeLogs = false, excludeNotes = false, excludeWarnings = false;
    std::string extraCss;  // a table style sheet, already checked by the caller
    std::string script;    // script text to inline; "" for none (the page then allows none)
    // A report: a title heading and the list of links above the output.
    bool reportHeader = false;
    std::vector<std::pair<std::string, std::string>> urls;  // (label, address)
    // Drawings shared by the elements of one export request (see
    // kovacharts::DrawingCache); none: the page's charts are drawn for it alone.
    std::shared_ptr<kovacharts::DrawingCache> chartCache;
};

// A table whose cells stay where the caller keeps them (a fast table's
// stream) and are read one at a time, so that showing or exporting a big
// table never holds all of its cell objects at once.
class TableCells {
  public:
    virtual ~TableCells() = default;
    // The table without its cells: dimensions, titles, footnotes, placement.
    virtual const OmPivotTable& shape() const = 0;
    // How many cells forEachCell hands over (replaced ones included).
    virtual std::size_t cellCount() const = 0;
    // Hands every cell to `each` with its index (a category key per
    // dimension, as OmPivotTable::Cell takes it), in any order; a later cell
    // at the same index replaces an earlier one. False with the reason when
    // the cells cannot all be read (`each` may have seen some of them).
    virtual bool forEachCell(const std::function<void(const std::vector<int>&, const OmCellText&)>& each,
                             std::string& why) const = 0;
    // Makes cell() ready: false with the reason when the cells cannot all be
    // read, in which case cell() finds none.
    virtual bool prepareLookup(std::string& why) const = 0;
    // The cell at `index`, or null; valid until the next call.
    virtual const OmCellText* cell(const std::vector<int>& index) const = 0;
};

// What the renderer is given. Tables are looked up by the tableId of their
// table elements, in tableCells first and then in tables; a fast table that
// is absent shows as a note, with the reason from tableNotes when one is
// given.
struct RenderInput {
    const ExOutputDocument* document = nullptr;
    std::map<uint64_t, const OmPivotTable*> tables;
    std::map<uint64_t, const TableCells*> tableCells;
    std::map<uint64_t, std::string> tableNotes;
    // Why a fast table without a note is absent.
    std::string missingTable = "the fast table is missing from the output";
};

// The page. Never throws for bad output: parts that cannot be shown become
// notes on the page naming why.
std::string renderPage(const RenderInput& input, const RenderOptions& options = RenderOptions());

// The same page handed to `write` in pieces as it is made, so that a big
// page costs no memory: what goes below the outline waits in a temporary
// file (past a few megabytes) until the outline is complete. False when
// `write` returns false (the rest is not made) or no temporary file can be
// made.
bool renderPage(const RenderInput& input, const RenderOptions& options,
                const std::function<bool(const char*, std::size_t)>& write);

// Keeps the declarations of a CSS text that are plain looks (fonts, colours,
// alignment, white space) with values of letters, digits, spaces, '#', '.',
// ',', '%', '-' and quotes; drops the rest. Output: "prop:value;..." .
std::string safeDeclarations(const std::string& css);

// Links may be relative or use a web, mail or file scheme.
bool safeUrl(const std::string& url);

}  // namespace kovarender
