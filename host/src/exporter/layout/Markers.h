// How every export format writes a cell's markers. Footnote markers and
// significance markers are often both letters, so "a" alone could be either:
// significance markers always stand in parentheses, after the footnote
// markers ("1,234.50" raised "a(A)"), in every format that shows markers,
// including those that can only write plain text (text files, a workbook
// number's format).
#pragma once

#include <string>

namespace vxlayout {

// Significance markers ("A,B") as they are shown: "(A,B)"; "" when none.
inline std::string significanceText(const std::string& markers) {
    return markers.empty() ? std::string() : "(" + markers + ")";
}

// A cell's footnote markers (refs, comma-separated) and significance markers
// as one raised text.
inline std::string markerText(const std::string& refs, const std::string& markers) {
    return refs + significanceText(markers);
}

}  // namespace vxlayout
