// Which recorded document each top-level heading of the rendered page comes
// from, so that a viewer can ask for one procedure by the heading it shows.
#pragma once

#include <cstddef>
#include <vector>

#include "ExAccessor.h"

namespace kovarender {

// For every top-level heading section renderPage makes of `output` (a
// <section class="heading"> straight under <main>), in page order, the index
// in output.documents of the document it shows.
std::vector<std::size_t> topLevelSectionDocuments(const ExOutputDocument& output);

}  // namespace kovarender
