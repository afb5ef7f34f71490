// A recording or channel file in the form the output renderer reads: the
// payloads as an output document, the fast tables read from their streams
// as they are shown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ExAccessor.h"
#include "OmPivotTable.h"
#include "OutputRenderer.h"
#include "Recording.h"

namespace vxml {

struct RenderSource {
    ExOutputDocument document;
    kovarender::RenderInput input;  // points into document and tables
    // The fast tables, each kept as its stream and read a cell at a time.
    std::vector<std::unique_ptr<kovarender::TableCells>> tables;

    RenderSource() = default;
    RenderSource(const RenderSource&) = delete;
    RenderSource& operator=(const RenderSource&) = delete;
};

// Fills `out` from the recording; a fast-table stream that cannot be read
// becomes a note naming the reason.
void renderSourceFromRecording(const Recording& rec, RenderSource& out);
// The same taking the recording's bytes over rather than copying them.
void renderSourceFromRecording(Recording&& rec, RenderSource& out);

// The page of a recording.
std::string renderRecording(const Recording& rec,
                            const kovarender::RenderOptions& options = kovarender::RenderOptions());

}  // namespace vxml
