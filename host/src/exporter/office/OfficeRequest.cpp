// The request's workbook, doc and ppt elements read into jobs.
#include <cstdlib>
#include <string>

#include "OfficeFormats.h"

namespace kovaexport {
namespace {

// Only the exact strings "true" and "1" count as true, so "TRUE" or "yes" give false; callers test
// for an empty attribute first, so an absent one keeps the job's default.
bool isTrue(const std::string& v) {
    return v == "true" || v == "1";
}

// A measure of the request ("8.5" with units "inches" or "mm") in points.
bool measure(const std::string& element, const char* name, const std::string& value, const std::string& units,
             double& points, std::string& error) {
    // An empty value returns before the units are looked at, so bad units beside an unset measure
    // raise no error.
    if (value.empty()) return true;  // not set: the default stands
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // A nonzero *end means text after the number; !(v >= 0) rejects negatives and NaN; the 10000
    // cap applies in the request's own units, before conversion.
    if (*end || !(v >= 0) || v > 10000) {
        error = "the " + element + " element's " + name + " \"" + value + "\" is not a measure";
        return false;
    }
    if (!units.empty() && units != "inches" && units != "mm") {
        error = "the " + element + " element's units \"" + units + "\" are not inches or mm";
        return false;
    }
    // Empty units count as inches: "8.5" gives 612 points, and "210" mm gives about 595.3.
    points = units == "mm" ? v * 72.0 / 25.4 : v * 72.0;
    return true;
}

}  // namespace

bool workbookJobFrom(const std::string& element, const AttributeReader& attr, WorkbookJob& job,
                     std::string& error) {
    // The element name becomes the format as it stands; it is not checked against xlsx, xlsm or
    // xls here.
    job.format = element;
    job.file = attr("documentfile");
    if (!attr("operation").empty()) job.operation = attr("operation");
    job.sheet = attr("sheet");
    if (!attr("location").empty()) job.location = attr("location");
    job.startCell = attr("startCell");
    if (!attr("notesCaptions").empty()) job.layout.notesAndCaptions = isTrue(attr("notesCaptions"));
    // The file is checked only after every field is read, so a failing job still has its other
    // fields filled in.
    if (job.file.empty()) {
        error = "the export request gives no document file for " + element;
        return false;
    }
    return true;
}

bool documentJobFrom(const std::string& element, const AttributeReader& attr, DocumentJob& job,
                     std::string& error) {
    job.format = element;
    job.file = attr("documentfile");
    if (!attr("notesCaptions").empty()) job.layout.notesAndCaptions = isTrue(attr("notesCaptions"));
    const std::string wide = attr("wideTables");
    if (!wide.empty()) {
        if (wide != "wrap" && wide != "shrink" && wide != "asis") {
            error = "the " + element + " element's wideTables \"" + wide + "\" is not wrap, shrink or asis";
            return false;
        }
        job.wideTables = wide;
    }
    // Any element other than "doc" takes the slide path.
    const bool doc = element == "doc";
    if (doc) {
        if (!attr("pageBreaks").empty()) job.pageBreaks = isTrue(attr("pageBreaks"));
    } else {
        if (!attr("slideTitles").empty()) job.slideTitles = isTrue(attr("slideTitles"));
        // Slides default to the usual 10 by 7.5 inches, with half-inch margins.
        job.page.width = 720;
        // The slide defaults are set before the size attributes are read, so a slideSize in the
        // request replaces them.
        job.page.height = 540;
    }
    const std::string size = doc ? "pageSize" : "slideSize";
    // The height has no units attribute of its own: it shares the width's.
    const std::string sizeUnits = attr((size + "Units").c_str());
    OfficePage& p = job.page;
    // The || chain stops at the first bad measure, leaving its error; measures read before it have
    // already been written into job.page.
    if (!measure(element, (size + "Width").c_str(), attr((size + "Width").c_str()), sizeUnits, p.width,
                 error) ||
        !measure(element, (size + "Height").c_str(), attr((size + "Height").c_str()), sizeUnits, p.height,
                 error) ||
        !measure(element, "topMargin", attr("topMargin"), attr("topMarginUnits"), p.top, error) ||
        !measure(element, "bottomMargin", attr("bottomMargin"), attr("bottomMarginUnits"), p.bottom, error) ||
        !measure(element, "leftMargin", attr("leftMargin"), attr("leftMarginUnits"), p.left, error) ||
        !measure(element, "rightMargin", attr("rightMargin"), attr("rightMarginUnits"), p.right, error))
        return false;
    // Room for at least an inch of content each way.
    if (p.width - p.left - p.right < 72 || p.height - p.top - p.bottom < 72) {
        // With the default letter page, 612 - 36 - 36 = 540 points is left across, well above 72;
        // margins of 300 each on that width leave 12 and fail.
        error = "the " + element + " element's " + (doc ? "page" : "slide") +
                " leaves less than an inch inside its margins";
        return false;
    }
    // A missing file is reported only once the page measures have passed.
    if (job.file.empty()) {
        error = "the export request gives no document file for " + element;
        return false;
    }
    return true;
}

}  // namespace kovaexport
