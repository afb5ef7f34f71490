// Chart drawing: the output's charts (Vega-Lite chart definitions with their
// data items) drawn to SVG by Vega and Vega-Lite under Node.
//
// One Node process draws every chart of one call (host/charts/draw.mjs, its
// packages installed there by `npm ci`). The process is started with an
// argument vector (no shell), under a heap limit, and killed when one chart
// takes longer than the time limit; that chart fails and a fresh process
// draws the rest. Charts load nothing but their own items: the drawing
// script's loader refuses every address and file and reports what was asked.
// The SVG that comes back is rebuilt from a fixed list of SVG elements and
// attributes, with no script, no event handler and no outside reference.
#pragma once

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
    unsigned timeLimitMs = 20000;  // per chart (the first one also gets the start-up time)
    unsigned memoryMb = 512;       // Node's heap limit
};

struct Batch {
    std::vector<Drawing> drawings;  // one per chart, in order
    // When Node or its packages are missing: what to install. Every drawing
    // then fails with the same text.
    std::string note;
    std::string versions;       // "Vega x.y.z, Vega-Lite x.y.z" of the engine that drew
    unsigned starts = 0;        // Node processes started
    double startupSeconds = 0;  // until the first process was ready
    double totalSeconds = 0;
    double engineCpuSeconds = 0;  // processor time Node used (user and system), whatever the machine's load
};

// Draws every chart; never throws for bad charts or a missing engine.
Batch drawCharts(const std::vector<Chart>& charts, const EngineOptions& options = EngineOptions());

// The SVG rebuilt from SVG elements and presentation attributes only: no
// script, foreignObject, event handler, style sheet, entity or reference
// outside the document (only "#..." and "url(#...)" stay). scale multiplies
// the root's width and height. Returns "" and sets why when the text is not
// an SVG document.
std::string sanitizeSvg(const std::string& svg, double scale, std::string& why);

// The folder the drawing script is looked for in (see EngineOptions::dir).
std::string chartsDir();

}  // namespace kovacharts
