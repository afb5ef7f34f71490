// Chart drawing: the output's charts (Vega-Lite chart definitions with their
// data items) drawn to SVG by Vega and Vega-Lite under Node.
//
// Node processes draw the charts of one call (host/charts/draw.mjs, its
// packages installed there by `npm ci`): one, or two side by side when the
// machine has a processor to spare and the call enough charts, each sent several
// charts at a time; the drawings come back in order. Each process is started
// with an argument vector (no shell), under a heap limit and kernel limits on
// its processor time and address space, dies with the process that started
// it, and is killed when one chart takes longer than the time limit; that
// chart fails and a fresh process draws the rest, until the output's own time
// limit, past which the rest are not drawn. Charts load nothing but their own items: the drawing
// script's loader refuses every address and file and reports what was asked.
// The SVG that comes back is rebuilt from a fixed list of SVG elements and
// attributes, with no script, no event handler and no outside reference.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kovacharts {

// One data item of a chart, reachable from the template by its name.
struct Source {
    std::string name;
    std::string kind;  // "csv", "json" (the chart's JSON data) or "geojson"
    std::string content;
};

struct Chart {
    std::string label;
    std::string spec;  // the template text: a Vega-Lite chart definition
    std::vector<Source> sources;
};

struct Drawing {
    bool ok = false;
    std::string svg;                 // sanitized, when ok
    std::string description;         // what the chart shows, for a text alternative
    std::string error;               // why not, when !ok
    std::vector<std::string> asked;  // addresses and files the template asked for (all refused)
};

struct EngineOptions {
    std::string node;  // the Node program; "" for $VX_NODE, else "node" on the PATH
    std::string dir;  // the folder of draw.mjs and node_modules; "" for $VX_CHARTS_DIR, else the built-in one
    unsigned timeLimitMs = 20000;         // per chart (the first of each process gets twice that)
    unsigned outputTimeLimitMs = 120000;  // all charts of one call, from the engine's start
    unsigned memoryMb = 512;              // Node's heap limit, per process
    // Node processes at once; 0: two when there are two processors and one
    // of them is idle as the call starts (and the call has four charts or more), else one.
    unsigned workers = 0;
    // Called with each drawing as it is done, in order. It may take the SVG
    // (leave it empty) so that a call never holds every drawing at once.
    std::function<void(std::size_t, Drawing&)> onDrawing;
};

struct Batch {
    std::vector<Drawing> drawings;  // one per chart, in order
    // When Node or its packages are missing: what to install. Every drawing
    // then fails with the same text.
    std::string note;
    std::string versions;       // "Vega x.y.z, Vega-Lite x.y.z" of the engine that drew
    unsigned starts = 0;        // Node processes started
    unsigned workers = 0;       // the most that ran at once
    double startupSeconds = 0;  // until the first process was ready
    double totalSeconds = 0;
    double engineCpuSeconds = 0;  // processor time Node used (user and system), whatever the machine's load
};

// Draws every chart; never throws for bad charts or a missing engine.
Batch drawCharts(const std::vector<Chart>& charts, const EngineOptions& options = EngineOptions());

// Drawings kept for the length of one export request, so that each chart is
// drawn once however many of the request's elements show it (the PDF and the
// pictures of one output share the SVG). A chart is known by what is drawn
// from it: its template and its items, byte for byte. Not for use by two
// threads at once.
class DrawingCache {
  public:
    DrawingCache() = default;
    ~DrawingCache();
    DrawingCache(const DrawingCache&) = delete;
    DrawingCache& operator=(const DrawingCache&) = delete;

    // As drawCharts, but charts drawn before are not drawn again: only the
    // new ones go to the engine, in one run. onDrawing is called for every
    // chart the engine or the cache answered, in order; a drawing it takes
    // (leaves empty) is not in the batch, so that a caller that takes them
    // never holds every drawing at once. The batch's figures (starts, times)
    // are those of this call's run, zero when nothing was drawn.
    Batch draw(const std::vector<Chart>& charts, const EngineOptions& options = EngineOptions());

    // Engine runs so far (calls that had charts to draw).
    unsigned runs() const { return runs_; }

  private:
    // Drawings are kept in a temporary file (without one, or room in it,
    // in memory) and read back when asked for.
    struct Held {
        Drawing drawing;        // its svg empty when spooled
        bool answered = false;  // by the engine (onDrawing is called for it)
        long long at = -1;      // where its SVG is in the spool
        std::size_t size = 0;
    };
    void keep(Held& h);
    std::string svgOf(const Held& h) const;

    std::map<std::string, Held> held_;
    std::string versions_, note_;
    unsigned runs_ = 0;
    std::FILE* spool_ = nullptr;
};

// The SVG rebuilt from SVG elements and presentation attributes only: no
// script, foreignObject, event handler, style sheet, entity or reference
// outside the document (only "#..." and "url(#...)" stay). scale multiplies
// the root's width and height. Returns "" and sets why when the text is not
// an SVG document.
std::string sanitizeSvg(const std::string& svg, double scale, std::string& why);

// How deep JSON data may nest (arrays and objects in one another), for the
// engine and for every reader of chart data on this side: deeper data would
// cost a recursion per level when it is copied or written out.
constexpr std::size_t kMaxJsonDepth = 64;

// Whether the JSON text nests no deeper than maxDepth, found by one scan of
// its brackets outside strings (no parse, no recursion), so that it can be
// asked before the text is parsed. Text that is not JSON may pass; its parse
// then fails as usual.
bool jsonNestingWithin(const std::string& text, std::size_t maxDepth = kMaxJsonDepth);

// The folder the drawing script is looked for in (see EngineOptions::dir).
std::string chartsDir();

}  // namespace kovacharts
