// Chart data and drawings from outside: the data readers of the page and the
// exports, the SVG rebuild and the CSS filters take any bytes without a crash
// or a recursion as deep as the input. The first byte picks the reader.
#include <xercesc/util/PlatformUtils.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../host/src/exporter/layout/ExportLayout.h"
#include "ChartEngine.h"
#include "CssFilter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xercesc::XMLPlatformUtils::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string why;
    switch (data[0] % 4) {
        case 0:
            kovacharts::sanitizeSvg(text, 1.5, why);
            break;
        case 1:
            vxlayout::chartDataText({{"data", "json", text}, {"map.geojson", "geojson", text}, {"t.csv", "csv", text}});
            break;
        case 2:
            kovacharts::cssValue(text, why);
            kovacharts::cssDeclarations(text);
            kovacharts::styleSheetRefusal(text);
            break;
        default:
            kovacharts::jsonNestingWithin(text);
            break;
    }
    return 0;
}
