// The exporter's two readers of outside bytes: the recorded message stream
// and the native output document. The first byte picks the reader; any
// bytes give a document or a reason, never a crash or a read past the end.
// Whatever was read is then rendered as a page, as the exporter would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ExAccessor.h"
#include "OutputRenderer.h"

// Charts would start Node for every input: point the renderer at no drawing
// script, so that each chart takes the not-drawn path (its note and data tables).
[[maybe_unused]] static const int kNoChartEngine = setenv("VX_CHARTS_DIR", "/nonexistent", 1);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    ExOutputDocument doc;
    if (data[0] & 1) {
        std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
        if (!ex) return 0;
        ex->CreateOutputDocument(bytes, "UTF-8");
        doc = ex->outputDocument();
    } else {
        std::string error;
        if (!ExAccessor::ReadOutputDocument(bytes, doc, error)) return 0;
    }
    kovarender::RenderInput in;
    in.document = &doc;
    kovarender::renderPage(in);
    return 0;
}
