// Recording and channel-file decoder: any bytes give records or a DecodeError;
// whatever decodes is then rendered as a page, as `vxml render` would.
#include <string>

#include "Recording.h"
#include "Render.h"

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
