// Pieces of the output renderer shared between its source files.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OutputRenderer.h"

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

// --- tables ------------------------------------------------------------------

struct Dim {
    std::string label;
    bool labelShown = true;
    std::vector<std::string> cats;    // display order
    std::vector<std::string> groups;  // outermost group label per category ("" when none)
    std::vector<std::string> refs;    // footnote markers per category label ("" when none)
    std::vector<std::string> styles;  // safe inline CSS per category label ("" when none)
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
};

// A table laid out for display: dimensions with categories in display order,
// cells keyed by the display position in every dimension.
struct Grid {
    std::string kind;  // "table", "warning" or "note"
    std::string title, titleRefs, caption, corner;
    std::vector<Dim> dims;
    std::vector<int> rowDims, colDims, layerDims;
    std::vector<int> layerSel;  // per dimension: the layer category shown first, -1 when not a layer
    std::map<std::vector<int>, GridCell> cells;
    std::vector<std::pair<std::string, std::string>> footnotes;  // (marker, text)
};

bool gridFromDescription(const std::string& description, const std::string& data, Grid& g, std::string& why);
// Cells beyond what the options let a page show are not taken in, so that a
// huge table costs no more than the part that is shown.
bool gridFromPivotTable(const OmPivotTable& t, const RenderOptions& opt, Grid& g, std::string& why);

// How many column tuples, and rows, the options let one layer show.
constexpr std::size_t kMaxColumns = 1000;
std::size_t rowLimit(const Grid& g, const RenderOptions& opt);

// Writes the grid as HTML tables (one per layer shown, rows paged) into out;
// ids are made unique with the counter.
void gridHtml(const Grid& g, const RenderOptions& opt, unsigned long& ids, std::string& out);

}  // namespace kovarender
