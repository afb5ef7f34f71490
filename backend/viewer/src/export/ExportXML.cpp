// The export request writer. Layout, attribute order and quoting are part of
// the format the exporter reads, so everything is written by hand.
#include "ExportXML.h"

#include <cmath>
#include <cstddef>
#include <locale>
#include <sstream>

#include "KovaPlatform.h"
#include "export/ExportNames.h"

namespace vx {

// Copies the value byte by byte and escapes the five characters XML reserves in attribute values.
// A sequence the platform call reports as multi-byte is copied whole, so a trail byte that equals
// one of those characters is never rewritten. For example, "a<b&c" becomes "a&lt;b&amp;c".
std::string escapeForXML(const std::string& value) {
    std::string out;
    // Reserving the input length avoids reallocation when nothing needs escaping; each escape
    // lengthens the result beyond it.
    out.reserve(value.size());
    const char* p = value.c_str();
    const std::size_t size = value.size();
    std::size_t i = 0;
    while (i < size) {
        // A length of 0 (an embedded NUL) still advances by one byte, and a
        // length is never allowed past the end of the value.
        const int len = KOVAMBmbclen_A(p + i);
        std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 1;
        if (n > size - i) n = size - i;
        // Only a one-byte character reaches the switch below.
        if (n > 1) {
            out.append(p + i, n);
            i += n;
            continue;
        }
        switch (p[i]) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                // Every other single byte is copied unchanged, including control bytes and an
                // embedded NUL.
                out += p[i];
                break;
        }
        ++i;
    }
    return out;
}

}  // namespace vx

namespace {

using vx::escapeForXML;

// Texts of enumeration members by stored number; a number outside the
// enumeration writes an empty value, which the request schema refuses.
template <std::size_t N, typename E>
const char* enumText(const char* const (&texts)[N], E value) {
    // Converting through long long lets a negative enumerator be range-checked the same way as a
    // large one. For kWideTables, value 2 gives "wrap" and value 3 gives "".
    const auto i = static_cast<long long>(value);
    return i >= 0 && static_cast<std::size_t>(i) < N ? texts[i] : "";
}

// Each table is indexed by an enumeration's stored number, so its order must follow that
// enumeration's declaration order.
const char* const kWideTables[] = {"asis", "shrink", "wrap"};
const char* const kHtmlImageFormats[] = {"JPG", "PNG", "BMP"};
const char* const kTextImageFormats[] = {"JPG", "PNG", "BMP", "EMF", "EPS", "TIF"};
const char* const kEncodings[] = {"localEncoding", "utf8", "utf16"};
const char* const kSeparators[] = {"space", "tab"};
const char* const kDepths[] = {"screen",    "blackWhite", "256grays", "16colors",
                               "256colors", "true24bit",  "true32bit"};
const char* const kEpsUnits[] = {"percent", "cm", "inches", "points"};
const char* const kFontHandling[] = {"references", "curves"};
const char* const kExportTypes[] = {"all", "visible"};
// This one table supplies the texts for both the layers and the modelviews attributes.
const char* const kLayerTypes[] = {"printSetting", "all", "visible"};
const char* const kOperations[] = {"createFile", "createSheet", "modifySheet"};
const char* const kLocations[] = {"lastColumn", "lastRow", "startCell"};

// One attribute: a space, the name, "=", and the value in double quotes.
void attr(std::string& out, const char* name, const std::string& value) {
    // The value is written exactly as given. Callers that may hold reserved characters pass it
    // through escapeForXML first.
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}
void attr(std::string& out, const char* name, const char* value) {
    // The std::string copy sends literal values through the single writer above.
    attr(out, name, std::string(value));
}
void attr(std::string& out, const char* name, bool value) {
    // Booleans are written as the lowercase words true and false.
    attr(out, name, value ? "true" : "false");
}
// Keeps a char from converting to bool through the overloads above.
void attr(std::string& out, const char* name, char value) {
    attr(out, name, std::string(1, value));
}

// A default output string stream's rendering of a double, independent of the
// process's global locale.
std::string formatDouble(double value) {
    // The classic locale keeps a period as the decimal mark and adds no digit grouping. At the
    // default precision of six significant digits, 150.5 gives "150.5" and 1234567 gives
    // "1.23457e+06".
    std::ostringstream ss;
    ss.imbue(std::locale::classic());
    ss << value;
    return ss.str();
}

// A units attribute and its measure, written only when the measure was set.
template <typename Converter, typename Unit>
void measured(std::string& out, const Converter& conv, const char* unitsName, const char* valueName, bool set,
              Unit unit, const std::string& text) {
    // An unset measure writes neither attribute, so a units attribute never appears without its
    // value.
    if (!set) return;
    out += ' ';
    out += unitsName;
    out += '=';
    // addUnits returns the unit already wrapped in double quotes, so it is appended directly
    // rather than through attr, giving for example topMarginUnits="mm".
    out += conv.addUnits(unit);
    // Only the text form of the measure is written; the numeric value that the getters also fill
    // is not used.
    attr(out, valueName, text);
}

// The four margin pairs shared by the doc and ppt elements.
template <typename Converter, typename Options>
void margins(std::string& out, const Converter& conv, const Options& opts) {
    // All four getters reuse these locals. Each getter's return value alone decides whether its
    // pair is written, so a value left over from an earlier margin is never emitted.
    typename Options::MEASUREMENT_TYPE unit;
    double value;
    std::string text;
    // The pairs come out in the order top, bottom, left, right.
    bool set = opts.getTopMargin(unit, value, text);
    measured(out, conv, "topMarginUnits", "topMargin", set, unit, text);
    set = opts.getBottomMargin(unit, value, text);
    measured(out, conv, "bottomMarginUnits", "bottomMargin", set, unit, text);
    set = opts.getLeftMargin(unit, value, text);
    measured(out, conv, "leftMarginUnits", "leftMargin", set, unit, text);
    set = opts.getRightMargin(unit, value, text);
    measured(out, conv, "rightMarginUnits", "rightMargin", set, unit, text);
}

std::string openElement(const char* name) {
    // Child elements are indented four spaces, below the request element at two. The caller
    // appends the attributes and closes the tag.
    std::string out = "    <";
    out += name;
    return out;
}

std::string workbook(const char* name, const ExportXLSSpec& opts) {
    // A workbook format with no options contributes an empty string, so its element is absent from
    // the request.
    if (!opts.isOptionPresent()) return std::string();
    std::string out = openElement(name);
    attr(out, "documentfile", opts.getDocumentFile());
    attr(out, "operation", enumText(kOperations, opts.getOperation()));
    // An empty sheet name leaves the attribute out, and a non-empty one is escaped.
    if (!opts.getSheet().empty()) attr(out, "sheet", escapeForXML(opts.getSheet()));
    attr(out, "location", enumText(kLocations, opts.getLocation()));
    // startCell is written only for the START_CELL location; for the other locations the cell is
    // not emitted.
    if (opts.getLocation() == ExportXLSSpec::START_CELL) attr(out, "startCell", opts.getStartCell());
    attr(out, "notesCaptions", opts.getNotesAndCaptions());
    out += "/>\n";
    return out;
}

// The image root and percent size that every image element but eps starts with.
template <typename Options>
std::string imageStart(const char* name, const Options& opts) {
    std::string out = openElement(name);
    // The image root passes through escapeForXML, while the percent size is written as the getter
    // fills it.
    attr(out, "imageRoot", escapeForXML(opts.getImageRoot()));
    std::string percent;
    // The getter's return value is not checked, so percentSize is always written, and it is empty
    // if the getter leaves the string untouched.
    opts.getPercentSize(percent);
    attr(out, "percentSize", percent);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

ExportXML::ExportXML() = default;
ExportXML::~ExportXML() = default;

bool ExportXML::convertToXML(const ExportSpec& opts, std::string& out) const {
    // The namespace serves as the default namespace. It is also the first half of the schema
    // location pair, whose second half is the namespace, a slash and the schema name.
    const std::string ns = vx::kOutputExportNamespace;
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<outputExport\n";
    out += "xmlns=\"" + ns + "\"\n";
    out += "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n";
    out += "xsi:schemaLocation=\"" + ns + " " + ns + "/" + vx::kOutputExportSchemaName + "\">\n";
    // The global section writes the opening outputExportRequest tag that the fixed closing tag
    // below ends, so it must come first. Contents is always written. Each later section returns an
    // empty string when its options are absent and drops out of the request.
    out += ExportGlobalToXML(opts.global).convert();
    out += ExportContentsToXML(opts.contents).convert();
    out += ExportDocToXML(opts.doc).convert();
    out += ExportHTMLToXML(opts.html).convert();
    out += ExportReportToXML(opts.report).convert();
    out += ExportPDFToXML(opts.pdf).convert();
    out += ExportPPTToXML(opts.ppt).convert();
    out += ExportTextToXML(opts.text).convert();
    // The three workbook formats share one writer and differ only in element name.
    out += ExportXLSToXML(opts.xls).convert();
    out += ExportXLSXToXML(opts.xlsx).convert();
    out += ExportXLSMToXML(opts.xlsm).convert();
    out += ExportBMPToXML(opts.bmp).convert();
    out += ExportEMFToXML(opts.emf).convert();
    out += ExportEPSToXML(opts.eps).convert();
    out += ExportJPGToXML(opts.jpg).convert();
    out += ExportPNGToXML(opts.png).convert();
    out += ExportTIFToXML(opts.tif).convert();
    out += "  </outputExportRequest>\n";
    out += "</outputExport>\n";
    // Every path returns true; failures are not reported here.
    return true;
}

// ---------------------------------------------------------------------------

ExportGlobalToXML::ExportGlobalToXML(const ExportGlobalSpec& opts) : m_spec(opts) {}
ExportGlobalToXML::~ExportGlobalToXML() = default;
std::string ExportGlobalToXML::convert() const {
    // Opens the request element that convertToXML closes. The name attribute is left out when it
    // is empty.
    std::string out = "  <outputExportRequest";
    if (!m_spec.getName().empty()) attr(out, "name", m_spec.getName());
    out += ">\n";
    return out;
}

ExportContentsToXML::ExportContentsToXML(const ExportContentsSpec& opts) : m_spec(opts) {}
ExportContentsToXML::~ExportContentsToXML() = default;
std::string ExportContentsToXML::convert() const {
    // Contents has no presence check, unlike the other sections, and appears in every request.
    std::string out = openElement("contents");
    attr(out, "export", enumText(kExportTypes, m_spec.getExport()));
    attr(out, "layers", enumText(kLayerTypes, m_spec.getLayers()));
    attr(out, "modelviews", enumText(kLayerTypes, m_spec.setModelViews()));
    out += "/>\n";
    return out;
}

ExportDocToXML::ExportDocToXML(const ExportDocSpec& opts) : m_spec(opts) {}
ExportDocToXML::~ExportDocToXML() = default;
std::string ExportDocToXML::addUnits(ExportDocSpec::MEASUREMENT_TYPE unit) const {
    // Any unit other than MM is written as inches. The quotes are part of the returned value, as
    // measured expects.
    return unit == ExportDocSpec::MM ? "\"mm\"" : "\"inches\"";
}
std::string ExportDocToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    std::string out = openElement("doc");
    attr(out, "documentfile", m_spec.getDocumentFile());
    attr(out, "notesCaptions", m_spec.getNotesAndCaptions());
    attr(out, "wideTables", enumText(kWideTables, m_spec.getWideTables()));
    ExportDocSpec::MEASUREMENT_TYPE unit;
    double value;
    std::string text;
    // The width getter's flag alone decides whether pageSizeUnits and pageSizeWidth appear.
    bool set = m_spec.getPageSizeWidth(unit, value, text);
    measured(out, *this, "pageSizeUnits", "pageSizeWidth", set, unit, text);
    // The height has no units attribute of its own. It is written whenever its getter reports it
    // set, even when the width is not.
    if (m_spec.getPageSizeHeight(unit, value, text)) attr(out, "pageSizeHeight", text);
    // Margins follow the page size, and page breaks come last.
    margins(out, *this, m_spec);
    attr(out, "pageBreaks", m_spec.getPageBreaks());
    out += "/>\n";
    return out;
}

ExportHTMLToXML::ExportHTMLToXML(const ExportHTMLSpec& opts) : m_spec(opts) {}
ExportHTMLToXML::~ExportHTMLToXML() = default;
std::string ExportHTMLToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    std::string out = openElement("html");
    attr(out, "documentfile", m_spec.getDocumentFile());
    attr(out, "notesCaptions", m_spec.getNotesAndCaptions());
    attr(out, "imageFormat", enumText(kHtmlImageFormats, m_spec.getImageFormat()));
    attr(out, "styling", m_spec.getStyling());
    attr(out, "exportImages", m_spec.getExportImages());
    attr(out, "exportImageMaps", m_spec.getExportImageMaps());
    // Written whenever it is not exactly 100; a NaN compares unequal and is written.
    const double chartSize = m_spec.getChartSize();
    if (!(chartSize == 100.0)) attr(out, "chartSize", formatDouble(chartSize));
    // An empty table style or script name is omitted rather than written as an empty attribute.
    if (!m_spec.getTableStyle().empty()) attr(out, "tableStyle", m_spec.getTableStyle());
    if (!m_spec.getJavascriptFileName().empty())
        attr(out, "javaScriptFileName", m_spec.getJavascriptFileName());
    out += "/>\n";
    return out;
}

ExportReportToXML::ExportReportToXML(const ExportReportSpec& opts) : m_spec(opts) {}
ExportReportToXML::~ExportReportToXML() = default;
std::string ExportReportToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    std::string out = openElement("report");
    attr(out, "documentfile", m_spec.getDocumentFile());
    // An empty title is omitted.
    if (!m_spec.getTitle().empty()) attr(out, "title", m_spec.getTitle());
    attr(out, "mht", m_spec.getMHT());
    // Each exclusion flag appears only when true and is never written as false.
    if (m_spec.getExcludeTexts()) attr(out, "excludeTexts", true);
    if (m_spec.getExcludeLogs()) attr(out, "excludeLogs", true);
    if (m_spec.getExcludeNotes()) attr(out, "excludeNotes", true);
    if (m_spec.getExcludeWarnings()) attr(out, "excludeWarnings", true);
    attr(out, "restyle", m_spec.isRestyled());
    // The installation path is escaped before it is written.
    attr(out, "installationPath", escapeForXML(m_spec.getInstallationPath()));
    const std::size_t count = m_spec.getNumURLs();
    // With no URLs the element closes itself. Otherwise it becomes a container, and its url
    // children and closing tag follow.
    if (count == 0) {
        out += "/>\n";
        return out;
    }
    out += ">\n";
    for (std::size_t i = 0; i < count; ++i) {
        // Each URL is its own empty element with an escaped name. An escaped label is added only
        // when it is non-empty.
        out += "<url";
        attr(out, "name", escapeForXML(m_spec.getURL(i)));
        const std::string label = m_spec.getURLLabel(i);
        if (!label.empty()) attr(out, "label", escapeForXML(label));
        out += "/>\n";
    }
    out += "</report>\n";
    return out;
}

ExportPDFToXML::ExportPDFToXML(const ExportPDFSpec& opts) : m_spec(opts) {}
ExportPDFToXML::~ExportPDFToXML() = default;
std::string ExportPDFToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    std::string out = openElement("pdf");
    attr(out, "documentfile", m_spec.getDocumentFile());
    attr(out, "embedBookmarks", m_spec.getEmbedBookmarks());
    attr(out, "embedFonts", m_spec.getEmbedFonts());
    out += "/>\n";
    return out;
}

ExportPPTToXML::ExportPPTToXML(const ExportPPTSpec& opts) : m_spec(opts) {}
ExportPPTToXML::~ExportPPTToXML() = default;
std::string ExportPPTToXML::addUnits(ExportPPTSpec::MEASUREMENT_TYPE unit) const {
    // As for doc, any unit other than MM is written as quoted inches.
    return unit == ExportPPTSpec::MM ? "\"mm\"" : "\"inches\"";
}
std::string ExportPPTToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    std::string out = openElement("ppt");
    attr(out, "documentfile", m_spec.getDocumentFile());
    attr(out, "notesCaptions", m_spec.getNotesAndCaptions());
    attr(out, "slideTitles", m_spec.getSlideTitles());
    attr(out, "wideTables", enumText(kWideTables, m_spec.getWideTables()));
    ExportPPTSpec::MEASUREMENT_TYPE unit;
    double value;
    std::string text;
    // The slide size follows the same rules as the doc page size: units and width depend on the
    // width flag, and the height is written on its own flag.
    bool set = m_spec.getSlideSizeWidth(unit, value, text);
    measured(out, *this, "slideSizeUnits", "slideSizeWidth", set, unit, text);
    if (m_spec.getSlideSizeHeight(unit, value, text)) attr(out, "slideSizeHeight", text);
    margins(out, *this, m_spec);
    out += "/>\n";
    return out;
}

ExportTextToXML::ExportTextToXML(const ExportTextSpec& opts) : m_spec(opts) {}
ExportTextToXML::~ExportTextToXML() = default;
std::string ExportTextToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    std::string out = openElement("text");
    attr(out, "documentfile", m_spec.getDocumentFile());
    attr(out, "encoding", enumText(kEncodings, m_spec.getEncoding()));
    attr(out, "notesCaptions", m_spec.getNotesAndCaptions());
    unsigned int width;
    std::string widthText;
    // A true return means auto-fit, and then no column width is written. The numeric width is
    // unused; only its text form is emitted.
    const bool autoFit = m_spec.getColumnWidth(width, widthText);
    attr(out, "autoFit", autoFit);
    if (!autoFit) attr(out, "columnWidth", widthText);
    attr(out, "separator", enumText(kSeparators, m_spec.getSeparator()));
    attr(out, "rowBorder", m_spec.getRowBorder());
    attr(out, "columnBorder", m_spec.getColumnBorder());
    attr(out, "imageFormat", enumText(kTextImageFormats, m_spec.getImageFormat()));
    out += "/>\n";
    return out;
}

ExportXLSToXML::ExportXLSToXML(const ExportXLSSpec& opts) : m_spec(opts) {}
ExportXLSToXML::~ExportXLSToXML() = default;
std::string ExportXLSToXML::convert() const {
    // The xls, xlsx and xlsm writers all take the same spec type and build their element through
    // workbook.
    return workbook("xls", m_spec);
}

ExportXLSXToXML::ExportXLSXToXML(const ExportXLSSpec& opts) : m_spec(opts) {}
ExportXLSXToXML::~ExportXLSXToXML() = default;
std::string ExportXLSXToXML::convert() const {
    return workbook("xlsx", m_spec);
}

ExportXLSMToXML::ExportXLSMToXML(const ExportXLSSpec& opts) : m_spec(opts) {}
ExportXLSMToXML::~ExportXLSMToXML() = default;
std::string ExportXLSMToXML::convert() const {
    return workbook("xlsm", m_spec);
}

ExportBMPToXML::ExportBMPToXML(const ExportBMPSpec& opts) : m_spec(opts) {}
ExportBMPToXML::~ExportBMPToXML() = default;
std::string ExportBMPToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    std::string out = imageStart("bmp", m_spec);
    attr(out, "compress", m_spec.getCompress());
    out += "/>\n";
    return out;
}

ExportEMFToXML::ExportEMFToXML(const ExportEMFSpec& opts) : m_spec(opts) {}
ExportEMFToXML::~ExportEMFToXML() = default;
std::string ExportEMFToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    // EMF carries only the shared image root and percent size.
    return imageStart("emf", m_spec) + "/>\n";
}

ExportEPSToXML::ExportEPSToXML(const ExportEPSSpec& opts) : m_spec(opts) {}
ExportEPSToXML::~ExportEPSToXML() = default;
std::string ExportEPSToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    // EPS writes the escaped image root like the other image elements. Instead of a percent size,
    // it writes a width with units.
    std::string out = openElement("eps");
    attr(out, "imageRoot", escapeForXML(m_spec.getImageRoot()));
    ExportEPSSpec::UNITS units;
    std::string width;
    // The getter's return value is ignored, so widthUnits and width are always written.
    m_spec.getWidth(units, width);
    attr(out, "widthUnits", enumText(kEpsUnits, units));
    attr(out, "width", width);
    attr(out, "preview", m_spec.getPreview());
    attr(out, "fontHandling", enumText(kFontHandling, m_spec.getFontHandling()));
    out += "/>\n";
    return out;
}

ExportJPGToXML::ExportJPGToXML(const ExportJPGSpec& opts) : m_spec(opts) {}
ExportJPGToXML::~ExportJPGToXML() = default;
std::string ExportJPGToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    std::string out = imageStart("jpg", m_spec);
    attr(out, "grayscale", m_spec.getGrayscale());
    out += "/>\n";
    return out;
}

ExportPNGToXML::ExportPNGToXML(const ExportPNGSpec& opts) : m_spec(opts) {}
ExportPNGToXML::~ExportPNGToXML() = default;
std::string ExportPNGToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    std::string out = imageStart("png", m_spec);
    // The depth is written as one of the seven kDepths texts, or as empty when the stored number
    // is out of range.
    attr(out, "depth", enumText(kDepths, m_spec.getDepth()));
    out += "/>\n";
    return out;
}

ExportTIFToXML::ExportTIFToXML(const ExportTIFSpec& opts) : m_spec(opts) {}
ExportTIFToXML::~ExportTIFToXML() = default;
std::string ExportTIFToXML::convert() const {
    if (!m_spec.isOptionPresent()) return std::string();
    // TIF, like EMF, writes only the image root and percent size.
    return imageStart("tif", m_spec) + "/>\n";
}
