// Pieces the exporter's file formats share: the page setup, and the entry for
// callers holding decoded output.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "../render/RenderInternal.h"
#include "ExporterInternal.h"
#include "Formats.h"
#include "VxExport.h"

namespace kovaexport {

namespace {
// "8.5in", "21cm", "210mm", "612pt" or a plain number of points.
bool length(const std::string& v, double& points) {
    // Reads the leading number with strtod and takes whatever follows as the unit, so "8.5in"
    // gives 612 points, "210mm" about 595.3 and "16px" gives 12.
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    // Refuses text with no digits, a negative value, NaN (which fails x >= 0) and anything over
    // 100000 in any unit.
    if (end == v.c_str() || !(x >= 0) || x > 1e5) return false;
    const std::string unit(end);
    if (unit == "in")
        points = x * 72;
    else if (unit == "cm")
        points = x * 72 / 2.54;
    else if (unit == "mm")
        points = x * 72 / 25.4;
    else if (unit == "pt" || unit.empty())
        points = x;
    else if (unit == "px")
        points = x * 0.75;
    else
        return false;
    return true;
}
}  // namespace

// Looks only at documents of kind 1 and searches each one depth first. It returns at the first
// pageSetup element it finds. A document that does not parse is passed over. With no doc or no
// such element, the PageSetup defaults stand.
PageSetup pageSetupOf(const ExOutputDocument* doc) {
    PageSetup p;
    if (!doc) return p;
    for (const auto& d : doc->documents) {
        if (d.kind != 1) continue;
        kovarender::Parsed x = kovarender::parseXml(d.xml);
        if (!x.doc) continue;
        std::vector<const xercesc::DOMElement*> stack = {x.doc->getDocumentElement()};
        while (!stack.empty()) {
            const xercesc::DOMElement* e = stack.back();
            stack.pop_back();
            if (kovarender::localName(e) == "pageSetup") {
                // The attributes go into a copy, so a setup with any bad length leaves the
                // defaults whole.
                PageSetup q = p;
                bool ok = true;
                auto take = [&](const char* name, double& into) {
                    const std::string v = kovarender::attr(e, name);
                    if (!v.empty()) ok = ok && length(v, into);
                };
                take("paper-width", q.width);
                take("paper-height", q.height);
                take("margin-top", q.top);
                take("margin-bottom", q.bottom);
                take("margin-left", q.left);
                take("margin-right", q.right);
                // Landscape swaps the sides only when the page is taller than wide, so a page
                // already given wide stays as it is.
                if (kovarender::attr(e, "orientation") == "landscape" && q.width < q.height)
                    std::swap(q.width, q.height);
                // A page setup that does not leave an inch each way is not used.
                if (ok && q.width - q.left - q.right >= 72 && q.height - q.top - q.bottom >= 72 &&
                    q.width <= 14400 && q.height <= 14400)
                    p = q;
                // The first pageSetup decides even when it is refused; later ones are never looked
                // at.
                return p;
            }
            for (const auto* c : kovarender::childElements(e)) stack.push_back(c);
        }
    }
    return p;
}

}  // namespace kovaexport

namespace kovahost {
bool exportOutput(const kovarender::RenderInput& input, const std::string& request, std::string& response,
                  std::string& error) {
    // Any std::exception from the export becomes an error text and a false return; response holds
    // whatever exportRequest left in it.
    try {
        return kovaexport::exportRequest(request, input, error, &response);
    } catch (const std::exception& e) {
        error = std::string("export failed: ") + e.what();
        return false;
    }
}
}  // namespace kovahost
