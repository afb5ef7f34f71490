// Renders decoded output (a recording or a channel file) as one
// self-contained HTML page: the outline as a navigation tree, text blocks,
// pivot tables, charts, models, interactive outputs and trees.
#pragma once

#include <cstddef>
#include <string>

#include "Recording.h"

namespace vxml {

struct RenderOptions {
    std::string pageTitle = "Output";
    std::size_t maxTableRows = 1000;    // body rows rendered per table; the rest is noted
    std::size_t maxTableCells = 50000;  // and no more rows than keep a table within this many cells
};

// Every text from the recording is escaped; no markup from it reaches the page.
std::string renderHtml(const Recording& rec, const RenderOptions& options = RenderOptions());

// HTML text and attribute escaping (& < > " ').
std::string htmlEscape(const std::string& s);

}  // namespace vxml
