// Enumerations of the back end's output libraries that the factory's settings take.
#pragma once

#include <cstdint>

namespace OMSDestination {
// Destination formats. 7 is the back end's own output document (the default);
// 2 html, 8 the viewer, 9 doc, 10 pdf, 11 xls, 12 xlsx, 13 xlsm, 14 report,
// 15 report as MHT. Other values are carried as they are.
enum DestinationFormat : int32_t {
    FORMAT_NONE = 0,
    FORMAT_HTML = 2,
    FORMAT_NATIVE = 7,
    FORMAT_VIEWER = 8,
    FORMAT_DOC = 9,
    FORMAT_PDF = 10,
    FORMAT_XLS = 11,
    FORMAT_XLSX = 12,
    FORMAT_XLSM = 13,
    FORMAT_REPORT = 14,
    FORMAT_REPORT_MHT = 15,
};
}  // namespace OMSDestination

namespace OmHtmlUtility {
// Image formats of tree images and exported charts.
enum ImageFormat : int32_t {
    IMAGE_NONE = 0,
    IMAGE_JPG = 1,
    IMAGE_PNG = 2,
    IMAGE_BMP = 3,
    IMAGE_EMF = 4,
    IMAGE_SVG = 5,
    IMAGE_VML = 6,
};
}  // namespace OmHtmlUtility
