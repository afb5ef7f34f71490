// Recording and channel-file decoder: any bytes give records or a DecodeError;
// whatever decodes is then rendered as a page, as `vxml render` would.
#include <cstdlib>
#include <string>

#include "Recording.h"
#include "Render.h"

// Charts would start Node for every input: point the renderer at no drawing
// script, so that each chart takes the not-drawn path (its note and data tables).
[[maybe_unused]] static const int kNoChartEngine = setenv("VX_CHARTS_DIR", "/nonexistent", 1);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const vxml::Recording rec =
            vxml::decodeRecording(std::string(reinterpret_cast<const char*>(data), size));
        kovarender::RenderOptions options;
        options.maxTableRows = 2000;
        options.maxTableCells = 20000;
        vxml::renderRecording(rec, options);
    } catch (const vxml::DecodeError&) {
    }
    return 0;
}
