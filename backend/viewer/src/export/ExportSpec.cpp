// Export option records: plain value holders with their documented defaults.
#include "ExportSpec.h"

#include <vector>

namespace {

// A page or slide measure: unit, number, the number as the caller wrote it,
// and whether it was ever set (only set measures reach the request).
template <typename Unit>
struct Measured {
    // unit, value and text have no default initialisers; every Impl below fills them through
    // measure().
    Unit unit;
    double value;
    std::string text;
    bool set = false;

    // All three values are always copied out, so the caller receives the defaults even when the
    // result is false. The result reports only whether put has been called.
    bool get(Unit& u, double& v, std::string& t) const {
        u = unit;
        v = value;
        t = text;
        return set;
    }
    // Replaces all three values together and marks the measure as set. Nothing checks that text
    // agrees with value.
    void put(Unit u, double v, const std::string& t) {
        unit = u;
        value = v;
        text = t;
        set = true;
    }
};

// Makes an unset measure holding the defaults. For example, measure(INCHES, 0.5, "0.5") makes get
// fill INCHES, 0.5 and "0.5" and return false until a put.
template <typename Unit>
Measured<Unit> measure(Unit unit, double value, const char* text) {
    return Measured<Unit>{unit, value, text, false};
}

// The image records' percent size: the request uses the text only.
struct Percent {
    // The number and the text start out matching, 100 and "100". setPercentSize replaces both
    // without checking that they still match.
    double value = 100.0;
    std::string text = "100";
};

}  // namespace

// ---------------------------------------------------------------------------

struct ExportGlobalSpec::Impl {
    // The name starts empty and printing starts at NO_PRINT.
    std::string name;
    PRINT_OPTION printOption = NO_PRINT;
};

ExportGlobalSpec::ExportGlobalSpec() : m_impl(new Impl) {}
ExportGlobalSpec::~ExportGlobalSpec() = default;
const std::string& ExportGlobalSpec::getName() const {
    return m_impl->name;
}
// Copies the name; the reference argument itself is left unchanged.
void ExportGlobalSpec::setName(std::string& name) {
    m_impl->name = name;
}
ExportGlobalSpec::PRINT_OPTION ExportGlobalSpec::getPrintOption() const {
    return m_impl->printOption;
}
void ExportGlobalSpec::setPrintOption(PRINT_OPTION option) {
    m_impl->printOption = option;
}

// ---------------------------------------------------------------------------

struct ExportContentsSpec::Impl {
    // Defaults: every item exported, layers as the print setting says, and all model views.
    EXPORT_TYPE exportType = EXPORT_TYPE::ALL;
    LAYERS_TYPE layers = LAYERS_TYPE::PRINT_SETTING;
    MODELVIEWS_TYPE modelViews = MODELVIEWS_TYPE::ALL;
};

ExportContentsSpec::ExportContentsSpec() : m_impl(new Impl) {}
ExportContentsSpec::~ExportContentsSpec() = default;
ExportContentsSpec::EXPORT_TYPE ExportContentsSpec::getExport() const {
    return m_impl->exportType;
}
void ExportContentsSpec::setExport(EXPORT_TYPE value) {
    m_impl->exportType = value;
}
ExportContentsSpec::LAYERS_TYPE ExportContentsSpec::getLayers() const {
    return m_impl->layers;
}
void ExportContentsSpec::setLayers(LAYERS_TYPE value) {
    m_impl->layers = value;
}
// This const overload takes no argument and returns the stored model-views value; the overload
// below stores one.
ExportContentsSpec::MODELVIEWS_TYPE ExportContentsSpec::setModelViews() const {
    return m_impl->modelViews;
}
void ExportContentsSpec::setModelViews(MODELVIEWS_TYPE value) {
    m_impl->modelViews = value;
}

// ---------------------------------------------------------------------------

struct ExportDocSpec::Impl {
    // Defaults: a page 8.5 by 11 inches with half-inch margins, notes, captions and page breaks
    // on, and wide tables wrapped. The getters return these defaults even before any setter is
    // called.
    std::string documentFile;
    bool optionPresent = false;
    bool notesAndCaptions = true;
    bool pageBreaks = true;
    WIDE_TABLES_TYPE wideTables = WRAP;
    Measured<MEASUREMENT_TYPE> pageWidth = measure(INCHES, 8.5, "8.5");
    Measured<MEASUREMENT_TYPE> pageHeight = measure(INCHES, 11.0, "11.0");
    Measured<MEASUREMENT_TYPE> topMargin = measure(INCHES, 0.5, "0.5");
    Measured<MEASUREMENT_TYPE> bottomMargin = measure(INCHES, 0.5, "0.5");
    Measured<MEASUREMENT_TYPE> leftMargin = measure(INCHES, 0.5, "0.5");
    Measured<MEASUREMENT_TYPE> rightMargin = measure(INCHES, 0.5, "0.5");
};

ExportDocSpec::ExportDocSpec() : m_impl(new Impl) {}
ExportDocSpec::~ExportDocSpec() = default;
const std::string& ExportDocSpec::getDocumentFile() const {
    return m_impl->documentFile;
}
// Copies the name. The export driver passes the name already escaped for the request.
void ExportDocSpec::setDocumentFile(std::string& file) {
    m_impl->documentFile = file;
}
bool ExportDocSpec::isOptionPresent() const {
    return m_impl->optionPresent;
}
// The export driver sets this to true on the record of the chosen format only; every other record
// keeps false.
void ExportDocSpec::setOptionPresent(bool present) {
    m_impl->optionPresent = present;
}
bool ExportDocSpec::getNotesAndCaptions() const {
    return m_impl->notesAndCaptions;
}
void ExportDocSpec::setNotesAndCaptions(bool on) {
    m_impl->notesAndCaptions = on;
}
bool ExportDocSpec::getPageBreaks() const {
    return m_impl->pageBreaks;
}
void ExportDocSpec::setPageBreaks(bool on) {
    m_impl->pageBreaks = on;
}
ExportDocSpec::WIDE_TABLES_TYPE ExportDocSpec::getWideTables() const {
    return m_impl->wideTables;
}
void ExportDocSpec::setWideTables(WIDE_TABLES_TYPE value) {
    m_impl->wideTables = value;
}

// Generates a getter and setter pair for one Measured field. For example, getTopMargin returns
// false with INCHES, 0.5 and "0.5" until setTopMargin(INCHES, 1.0, "1") is called, and true with
// those three values after it.
#define VX_MEASURED_ACCESSORS(Class, Name, field)                                           \
    bool Class::get##Name(MEASUREMENT_TYPE& unit, double& value, std::string& text) const { \
        return m_impl->field.get(unit, value, text);                                        \
    }                                                                                       \
    void Class::set##Name(MEASUREMENT_TYPE unit, double value, const std::string& text) {   \
        m_impl->field.put(unit, value, text);                                               \
    }

// The page width and height and the four margins of the document record.
VX_MEASURED_ACCESSORS(ExportDocSpec, PageSizeWidth, pageWidth)
VX_MEASURED_ACCESSORS(ExportDocSpec, PageSizeHeight, pageHeight)
VX_MEASURED_ACCESSORS(ExportDocSpec, TopMargin, topMargin)
VX_MEASURED_ACCESSORS(ExportDocSpec, BottomMargin, bottomMargin)
VX_MEASURED_ACCESSORS(ExportDocSpec, LeftMargin, leftMargin)
VX_MEASURED_ACCESSORS(ExportDocSpec, RightMargin, rightMargin)

// ---------------------------------------------------------------------------

struct ExportPPTSpec::Impl {
    // Starts with the same defaults as the document record, applied to the slide size and margins,
    // with slide titles on.
    std::string documentFile;
    bool notesAndCaptions = true;
    bool slideTitles = true;
    WIDE_TABLES_TYPE wideTables = WRAP;
    Measured<MEASUREMENT_TYPE> slideWidth = measure(INCHES, 8.5, "8.5");
    Measured<MEASUREMENT_TYPE> slideHeight = measure(INCHES, 11.0, "11.0");
    Measured<MEASUREMENT_TYPE> topMargin = measure(INCHES, 0.5, "0.5");
    Measured<MEASUREMENT_TYPE> bottomMargin = measure(INCHES, 0.5, "0.5");
    Measured<MEASUREMENT_TYPE> leftMargin = measure(INCHES, 0.5, "0.5");
    Measured<MEASUREMENT_TYPE> rightMargin = measure(INCHES, 0.5, "0.5");
    bool optionPresent = false;
};

ExportPPTSpec::ExportPPTSpec() : m_impl(new Impl) {}
ExportPPTSpec::~ExportPPTSpec() = default;
const std::string& ExportPPTSpec::getDocumentFile() const {
    return m_impl->documentFile;
}
void ExportPPTSpec::setDocumentFile(std::string& file) {
    m_impl->documentFile = file;
}
bool ExportPPTSpec::getNotesAndCaptions() const {
    return m_impl->notesAndCaptions;
}
void ExportPPTSpec::setNotesAndCaptions(bool on) {
    m_impl->notesAndCaptions = on;
}
bool ExportPPTSpec::getSlideTitles() const {
    return m_impl->slideTitles;
}
void ExportPPTSpec::setSlideTitles(bool on) {
    m_impl->slideTitles = on;
}
ExportPPTSpec::WIDE_TABLES_TYPE ExportPPTSpec::getWideTables() const {
    return m_impl->wideTables;
}
void ExportPPTSpec::setWideTables(WIDE_TABLES_TYPE value) {
    m_impl->wideTables = value;
}
bool ExportPPTSpec::isOptionPresent() const {
    return m_impl->optionPresent;
}
void ExportPPTSpec::setOptionPresent(bool present) {
    m_impl->optionPresent = present;
}

// The slide width and height and the four margins of the slide record.
VX_MEASURED_ACCESSORS(ExportPPTSpec, SlideSizeWidth, slideWidth)
VX_MEASURED_ACCESSORS(ExportPPTSpec, SlideSizeHeight, slideHeight)
VX_MEASURED_ACCESSORS(ExportPPTSpec, TopMargin, topMargin)
VX_MEASURED_ACCESSORS(ExportPPTSpec, BottomMargin, bottomMargin)
VX_MEASURED_ACCESSORS(ExportPPTSpec, LeftMargin, leftMargin)
VX_MEASURED_ACCESSORS(ExportPPTSpec, RightMargin, rightMargin)

#undef VX_MEASURED_ACCESSORS

// ---------------------------------------------------------------------------

struct ExportHTMLSpec::Impl {
    // Defaults: JPG images at chart size 100, styling and notes on, image export on, image maps
    // and interactive layers off. The export driver overwrites the file, the image flags, the
    // chart size, the table style and the script file.
    IMAGEFORMAT imageFormat = JPG;
    std::string documentFile;
    std::string tableStyle;
    std::string javascriptFileName;
    double chartSize = 100.0;
    bool notesAndCaptions = true;
    bool styling = true;
    bool exportImages = true;
    bool exportImageMaps = false;
    bool interactiveLayers = false;
    bool optionPresent = false;
};

ExportHTMLSpec::ExportHTMLSpec() : m_impl(new Impl) {}
ExportHTMLSpec::~ExportHTMLSpec() = default;
ExportHTMLSpec::IMAGEFORMAT ExportHTMLSpec::getImageFormat() const {
    return m_impl->imageFormat;
}
void ExportHTMLSpec::setImageFormat(IMAGEFORMAT format) {
    m_impl->imageFormat = format;
}
const std::string& ExportHTMLSpec::getDocumentFile() const {
    return m_impl->documentFile;
}
void ExportHTMLSpec::setDocumentFile(std::string& file) {
    m_impl->documentFile = file;
}
const std::string& ExportHTMLSpec::getTableStyle() const {
    return m_impl->tableStyle;
}
// Copies the style as given. The export driver escapes it for XML before calling this.
void ExportHTMLSpec::setTableStyle(std::string& style) {
    m_impl->tableStyle = style;
}
const std::string& ExportHTMLSpec::getJavascriptFileName() const {
    return m_impl->javascriptFileName;
}
// Takes a const reference, unlike the other string setters; the value is still copied.
void ExportHTMLSpec::setJavascriptFileName(const std::string& name) {
    m_impl->javascriptFileName = name;
}
double ExportHTMLSpec::getChartSize() const {
    return m_impl->chartSize;
}
// Stored as given, with no range check.
void ExportHTMLSpec::setChartSize(double size) {
    m_impl->chartSize = size;
}
bool ExportHTMLSpec::getNotesAndCaptions() const {
    return m_impl->notesAndCaptions;
}
void ExportHTMLSpec::setNotesAndCaptions(bool on) {
    m_impl->notesAndCaptions = on;
}
bool ExportHTMLSpec::getStyling() const {
    return m_impl->styling;
}
void ExportHTMLSpec::setStyling(bool on) {
    m_impl->styling = on;
}
bool ExportHTMLSpec::getExportImages() const {
    return m_impl->exportImages;
}
void ExportHTMLSpec::setExportImages(bool on) {
    m_impl->exportImages = on;
}
bool ExportHTMLSpec::getExportImageMaps() const {
    return m_impl->exportImageMaps;
}
void ExportHTMLSpec::setExportImageMaps(bool on) {
    m_impl->exportImageMaps = on;
}
bool ExportHTMLSpec::getInteractiveLayers() const {
    return m_impl->interactiveLayers;
}
void ExportHTMLSpec::setInteractiveLayers(bool on) {
    m_impl->interactiveLayers = on;
}
bool ExportHTMLSpec::isOptionPresent() const {
    return m_impl->optionPresent;
}
void ExportHTMLSpec::setOptionPresent(bool present) {
    m_impl->optionPresent = present;
}

// ---------------------------------------------------------------------------

struct ExportPDFSpec::Impl {
    // Bookmarks and fonts are embedded by default.
    std::string documentFile;
    bool embedBookmarks = true;
    bool embedFonts = true;
    bool optionPresent = false;
};

ExportPDFSpec::ExportPDFSpec() : m_impl(new Impl) {}
ExportPDFSpec::~ExportPDFSpec() = default;
const std::string& ExportPDFSpec::getDocumentFile() const {
    return m_impl->documentFile;
}
void ExportPDFSpec::setDocumentFile(std::string& file) {
    m_impl->documentFile = file;
}
bool ExportPDFSpec::getEmbedBookmarks() const {
    return m_impl->embedBookmarks;
}
void ExportPDFSpec::setEmbedBookmarks(bool on) {
    m_impl->embedBookmarks = on;
}
bool ExportPDFSpec::getEmbedFonts() const {
    return m_impl->embedFonts;
}
void ExportPDFSpec::setEmbedFonts(bool on) {
    m_impl->embedFonts = on;
}
bool ExportPDFSpec::isOptionPresent() const {
    return m_impl->optionPresent;
}
void ExportPDFSpec::setOptionPresent(bool present) {
    m_impl->optionPresent = present;
}

// ---------------------------------------------------------------------------

struct ExportTextSpec::Impl {
    // Column width starts at 0 with text "0", and auto-fit starts on. Borders default to '-'
    // between rows and '|' between columns.
    std::string documentFile;
    ENCODING_TYPE encoding = LOCAL_ENCODING;
    bool notesAndCaptions = true;
    bool autoFit = true;
    unsigned int columnWidth = 0;
    std::string columnWidthText = "0";
    SEPARATOR_TYPE separator = SPACE;
    char rowBorder = '-';
    char columnBorder = '|';
    IMAGEFORMAT imageFormat = JPG;
    bool optionPresent = false;
};

ExportTextSpec::ExportTextSpec() : m_impl(new Impl) {}
ExportTextSpec::~ExportTextSpec() = default;
const std::string& ExportTextSpec::getDocumentFile() const {
    return m_impl->documentFile;
}
void ExportTextSpec::setDocumentFile(std::string& file) {
    m_impl->documentFile = file;
}
ExportTextSpec::ENCODING_TYPE ExportTextSpec::getEncoding() const {
    return m_impl->encoding;
}
void ExportTextSpec::setEncoding(ENCODING_TYPE encoding) {
    m_impl->encoding = encoding;
}
bool ExportTextSpec::getNotesAndCaptions() const {
    return m_impl->notesAndCaptions;
}
void ExportTextSpec::setNotesAndCaptions(bool on) {
    m_impl->notesAndCaptions = on;
}
// Returns the auto-fit flag, not the width. The width and its text are always copied out; the
// defaults give true, 0 and "0".
bool ExportTextSpec::getColumnWidth(unsigned int& width, std::string& text) const {
    width = m_impl->columnWidth;
    text = m_impl->columnWidthText;
    return m_impl->autoFit;
}
// Replaces the width, its text and the auto-fit flag in one call. The flag given here is what
// getColumnWidth returns afterwards.
void ExportTextSpec::setColumnWidth(unsigned int width, const std::string& text, bool autoFit) {
    m_impl->columnWidth = width;
    m_impl->columnWidthText = text;
    m_impl->autoFit = autoFit;
}
ExportTextSpec::SEPARATOR_TYPE ExportTextSpec::getSeparator() const {
    return m_impl->separator;
}
void ExportTextSpec::setSeparator(SEPARATOR_TYPE separator) {
    m_impl->separator = separator;
}
char ExportTextSpec::getRowBorder() const {
    return m_impl->rowBorder;
}
void ExportTextSpec::setRowBorder(char c) {
    m_impl->rowBorder = c;
}
char ExportTextSpec::getColumnBorder() const {
    return m_impl->columnBorder;
}
void ExportTextSpec::setColumnBorder(char c) {
    m_impl->columnBorder = c;
}
ExportTextSpec::IMAGEFORMAT ExportTextSpec::getImageFormat() const {
    return m_impl->imageFormat;
}
void ExportTextSpec::setImageFormat(IMAGEFORMAT format) {
    m_impl->imageFormat = format;
}
bool ExportTextSpec::isOptionPresent() const {
    return m_impl->optionPresent;
}
void ExportTextSpec::setOptionPresent(bool present) {
    m_impl->optionPresent = present;
}

// ---------------------------------------------------------------------------

struct ExportXLSSpec::Impl {
    // A new file is created by default, with the output placed at the last column; sheet and start
    // cell start empty.
    std::string documentFile;
    OPERATION_TYPE operation = CREATE_FILE;
    std::string sheet;
    LOCATION_TYPE location = LAST_COLUMN;
    std::string startCell;
    bool notesAndCaptions = true;
    bool optionPresent = false;
};

ExportXLSSpec::ExportXLSSpec() : m_impl(new Impl) {}
ExportXLSSpec::~ExportXLSSpec() = default;
const std::string& ExportXLSSpec::getDocumentFile() const {
    return m_impl->documentFile;
}
void ExportXLSSpec::setDocumentFile(std::string& file) {
    m_impl->documentFile = file;
}
ExportXLSSpec::OPERATION_TYPE ExportXLSSpec::getOperation() const {
    return m_impl->operation;
}
void ExportXLSSpec::setOperation(OPERATION_TYPE operation) {
    m_impl->operation = operation;
}
const std::string& ExportXLSSpec::getSheet() const {
    return m_impl->sheet;
}
void ExportXLSSpec::setSheet(std::string& sheet) {
    m_impl->sheet = sheet;
}
ExportXLSSpec::LOCATION_TYPE ExportXLSSpec::getLocation() const {
    return m_impl->location;
}
void ExportXLSSpec::setLocation(LOCATION_TYPE location) {
    m_impl->location = location;
}
const std::string& ExportXLSSpec::getStartCell() const {
    return m_impl->startCell;
}
void ExportXLSSpec::setStartCell(std::string& cell) {
    m_impl->startCell = cell;
}
bool ExportXLSSpec::getNotesAndCaptions() const {
    return m_impl->notesAndCaptions;
}
void ExportXLSSpec::setNotesAndCaptions(bool on) {
    m_impl->notesAndCaptions = on;
}
bool ExportXLSSpec::isOptionPresent() const {
    return m_impl->optionPresent;
}
void ExportXLSSpec::setOptionPresent(bool present) {
    m_impl->optionPresent = present;
}

// ---------------------------------------------------------------------------

struct ExportReportSpec::Impl {
    // urlLabels and urls are parallel lists in which equal indices belong together. Only addURL
    // grows them, always both at once, so their lengths stay equal.
    std::string documentFile;
    std::string title;
    std::string installationPath;
    std::vector<std::string> urlLabels;
    std::vector<std::string> urls;
    bool optionPresent = false;
    bool mht = false;
    bool excludeTexts = false;
    bool excludeLogs = false;
    bool excludeNotes = false;
    bool excludeWarnings = false;
    bool restyle = true;
};

ExportReportSpec::ExportReportSpec() : m_impl(new Impl) {}
ExportReportSpec::~ExportReportSpec() = default;
const std::string& ExportReportSpec::getDocumentFile() const {
    return m_impl->documentFile;
}
void ExportReportSpec::setDocumentFile(std::string& file) {
    m_impl->documentFile = file;
}
const std::string& ExportReportSpec::getTitle() const {
    return m_impl->title;
}
void ExportReportSpec::setTitle(std::string& title) {
    m_impl->title = title;
}
const std::string& ExportReportSpec::getInstallationPath() const {
    return m_impl->installationPath;
}
void ExportReportSpec::setInstallationPath(const std::string& path) {
    m_impl->installationPath = path;
}
// Appends one label and its URL at the same index. Order is kept, and duplicates are stored again.
void ExportReportSpec::addURL(const std::string& label, const std::string& url) {
    m_impl->urlLabels.push_back(label);
    m_impl->urls.push_back(url);
}
// Counted from urls, which matches urlLabels because addURL grows both together.
std::size_t ExportReportSpec::getNumURLs() const {
    return m_impl->urls.size();
}
// Returns a copy of the URL. An index past the end gives an empty string rather than an error:
// with two URLs, getURL(2) returns "".
const std::string ExportReportSpec::getURL(std::size_t index) const {
    return index < m_impl->urls.size() ? m_impl->urls[index] : std::string();
}
// The same bounds rule as getURL, applied to the label list.
const std::string ExportReportSpec::getURLLabel(std::size_t index) const {
    return index < m_impl->urlLabels.size() ? m_impl->urlLabels[index] : std::string();
}
bool ExportReportSpec::isOptionPresent() const {
    return m_impl->optionPresent;
}
void ExportReportSpec::setOptionPresent(bool present) {
    m_impl->optionPresent = present;
}
bool ExportReportSpec::getMHT() const {
    return m_impl->mht;
}
void ExportReportSpec::setMHT(bool on) {
    m_impl->mht = on;
}
bool ExportReportSpec::getExcludeTexts() const {
    return m_impl->excludeTexts;
}
// Each exclude call here can only switch its flag on; nothing on the record switches it back off.
void ExportReportSpec::excludeTexts() {
    m_impl->excludeTexts = true;
}
bool ExportReportSpec::getExcludeLogs() const {
    return m_impl->excludeLogs;
}
void ExportReportSpec::excludeLogs() {
    m_impl->excludeLogs = true;
}
bool ExportReportSpec::getExcludeNotes() const {
    return m_impl->excludeNotes;
}
void ExportReportSpec::excludeNotes() {
    m_impl->excludeNotes = true;
}
bool ExportReportSpec::getExcludeWarnings() const {
    return m_impl->excludeWarnings;
}
void ExportReportSpec::excludeWarnings() {
    m_impl->excludeWarnings = true;
}
bool ExportReportSpec::isRestyled() const {
    return m_impl->restyle;
}
// Restyling starts on and, unlike the exclude flags, can be turned either way.
void ExportReportSpec::restyle(bool on) {
    m_impl->restyle = on;
}

// ---------------------------------------------------------------------------
// Image records.

#define VX_IMAGE_COMMON_ACCESSORS(Class)             \
    Class::Class() : m_impl(new Impl) {}             \
    Class::~Class() = default;                       \
    const std::string& Class::getImageRoot() const { \
        return m_impl->imageRoot;                    \
    }                                                \
    void Class::setImageRoot(std::string& root) {    \
        m_impl->imageRoot = root;                    \
    }                                                \
    bool Class::isOptionPresent() const {            \
        return m_impl->optionPresent;                \
    }                                                \
    void Class::setOptionPresent(bool present) {     \
        m_impl->optionPresent = present;             \
    }

// Generates the percent-size pair of an image record. The getter returns the number and fills the
// text; the setter replaces both, so after setPercentSize(50, "50") the getter returns 50 and
// fills "50".
#define VX_PERCENT_ACCESSORS(Class)                                    \
    double Class::getPercentSize(std::string& text) const {            \
        text = m_impl->percent.text;                                   \
        return m_impl->percent.value;                                  \
    }                                                                  \
    void Class::setPercentSize(double size, const std::string& text) { \
        m_impl->percent.value = size;                                  \
        m_impl->percent.text = text;                                   \
    }

// Compression starts off; otherwise the record has only the shared image fields.
struct ExportBMPSpec::Impl {
    std::string imageRoot;
    Percent percent;
    bool compress = false;
    bool optionPresent = false;
};
VX_IMAGE_COMMON_ACCESSORS(ExportBMPSpec)
VX_PERCENT_ACCESSORS(ExportBMPSpec)
bool ExportBMPSpec::getCompress() const {
    return m_impl->compress;
}
void ExportBMPSpec::setCompress(bool on) {
    m_impl->compress = on;
}

// Grayscale starts off.
struct ExportJPGSpec::Impl {
    std::string imageRoot;
    Percent percent;
    bool grayscale = false;
    bool optionPresent = false;
};
VX_IMAGE_COMMON_ACCESSORS(ExportJPGSpec)
VX_PERCENT_ACCESSORS(ExportJPGSpec)
bool ExportJPGSpec::getGrayscale() const {
    return m_impl->grayscale;
}
void ExportJPGSpec::setGrayscale(bool on) {
    m_impl->grayscale = on;
}

// Holds only the shared image fields and the percent size.
struct ExportEMFSpec::Impl {
    std::string imageRoot;
    Percent percent;
    bool optionPresent = false;
};
VX_IMAGE_COMMON_ACCESSORS(ExportEMFSpec)
VX_PERCENT_ACCESSORS(ExportEMFSpec)

struct ExportTIFSpec::Impl {
    std::string imageRoot;
    Percent percent;
    bool optionPresent = false;
};
VX_IMAGE_COMMON_ACCESSORS(ExportTIFSpec)
VX_PERCENT_ACCESSORS(ExportTIFSpec)

struct ExportPNGSpec::Impl {
    std::string imageRoot;
    Percent percent;
    // Depth starts at SCREEN.
    DEPTH depth = SCREEN;
    bool optionPresent = false;
};
VX_IMAGE_COMMON_ACCESSORS(ExportPNGSpec)
VX_PERCENT_ACCESSORS(ExportPNGSpec)
ExportPNGSpec::DEPTH ExportPNGSpec::getDepth() const {
    return m_impl->depth;
}
void ExportPNGSpec::setDepth(DEPTH depth) {
    m_impl->depth = depth;
}

// Width is kept in its own fields rather than a Percent because it carries a unit. It defaults to
// PERCENT, 100 and "100"; preview starts on, and fonts are handled as REFERENCES.
struct ExportEPSSpec::Impl {
    std::string imageRoot;
    UNITS widthUnits = PERCENT;
    double width = 100.0;
    std::string widthText = "100";
    bool preview = true;
    FONTHANDLING fontHandling = REFERENCES;
    bool optionPresent = false;
};
VX_IMAGE_COMMON_ACCESSORS(ExportEPSSpec)
double ExportEPSSpec::getWidth(UNITS& units, std::string& text) const {
    units = m_impl->widthUnits;
    text = m_impl->widthText;
    return m_impl->width;
}
void ExportEPSSpec::setWidth(UNITS units, double width, const std::string& text) {
    m_impl->widthUnits = units;
    m_impl->width = width;
    m_impl->widthText = text;
}
bool ExportEPSSpec::getPreview() const {
    return m_impl->preview;
}
void ExportEPSSpec::setPreview(bool on) {
    m_impl->preview = on;
}
ExportEPSSpec::FONTHANDLING ExportEPSSpec::getFontHandling() const {
    return m_impl->fontHandling;
}
void ExportEPSSpec::setFontHandling(FONTHANDLING handling) {
    m_impl->fontHandling = handling;
}

#undef VX_IMAGE_COMMON_ACCESSORS
#undef VX_PERCENT_ACCESSORS
