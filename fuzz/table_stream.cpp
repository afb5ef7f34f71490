// Table stream reader over arbitrary bytes; a table that reads back also has
// to write again and to lay out on a page, so hostile-but-readable tables
// (odd dimensions, cells outside them, dangling footnotes) reach the renderer.
#include <cstdlib>
#include <memory>
#include <string>

#include "ExAccessor.h"
#include "OmPivotTable.h"
#include "OutputRenderer.h"
#include "TableStream.h"

// Charts would start Node for every input: point the renderer at no drawing
// script, so that each chart takes the not-drawn path (its note and data tables).
[[maybe_unused]] static const int kNoChartEngine = setenv("VX_CHARTS_DIR", "/nonexistent", 1);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vx::fuzzTableStream(data, size);
    std::unique_ptr<OmPivotTable> table = vx::readTableStream(data, size);
    if (!table) return 0;
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml =
        "<heading xmlns=\"http://viewerxml.org/kova/viewer/viewer-tree\"><label>Output</label>"
        "<container visibility=\"visible\"><label>T</label>"
        "<table xmlns=\"http://viewerxml.org/kova/viewer/viewer-table\" tableId=\"1\"/></container></heading>";
    doc.documents.push_back(d);
    kovarender::RenderInput in;
    in.document = &doc;
    in.tables[1] = table.get();
    kovarender::RenderOptions opt;
    opt.pageRows = 7;
    opt.maxTableRows = 50;
    kovarender::renderPage(in, opt);
    return 0;
}
