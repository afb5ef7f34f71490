// Export option records: one record per target format plus the general and
// contents records, gathered in ExportSpec. The records only hold values; the
// request writer (ExportXML.h) turns a filled ExportSpec into request text.
//
// Every record is a handle on one private implementation object that the
// constructor fills with the defaults and the destructor frees. Records are
// never copied or assigned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Holds the general settings: a name and a print option. setName takes a non-const reference, so
// it accepts only a named std::string and not a literal or a temporary. The same holds for each
// string setter below, except those declared with const std::string&, such as
// setJavascriptFileName and setInstallationPath.
class ExportGlobalSpec {
  public:
    // Stored and returned only; the request never carries it.
    enum PRINT_OPTION : std::int32_t { NO_PRINT = 0, PRINT_ALL = 1, PRINT_VISIBLE = 2 };

    ExportGlobalSpec();
    // The destructor is only declared here because Impl is incomplete in this header.
    // std::unique_ptr<Impl> needs the complete type where the destructor is defined, so it cannot
    // be defaulted inline. The same holds for every record below.
    ~ExportGlobalSpec();
    // Declaring the destructor and deleting the copy operations also suppresses the implicit move
    // operations, so a record can be neither copied nor moved. References to it, such as those the
    // converters in ExportXML.h keep, are therefore never invalidated by a move.
    ExportGlobalSpec(const ExportGlobalSpec&) = delete;
    ExportGlobalSpec& operator=(const ExportGlobalSpec&) = delete;

    const std::string& getName() const;
    void setName(std::string& name);
    PRINT_OPTION getPrintOption() const;
    void setPrintOption(PRINT_OPTION option);

  private:
    struct Impl;
    // This is the only data member, so Impl's fields can change without changing this class's size
    // or layout.
    std::unique_ptr<Impl> m_impl;
};

// Holds the three content choices: what to export, which layers and which model views.
class ExportContentsSpec {
  public:
    // Scoped because the three enumerations share member names.
    enum class EXPORT_TYPE : std::int32_t { ALL = 0, VISIBLE = 1 };
    // Same-named members differ in value across these enumerations. ALL is 0 in EXPORT_TYPE but 1
    // here and in MODELVIEWS_TYPE, so passing one through its integer into another changes the
    // choice: EXPORT_TYPE::ALL (0) becomes LAYERS_TYPE::PRINT_SETTING.
    enum class LAYERS_TYPE : std::int32_t { PRINT_SETTING = 0, ALL = 1, VISIBLE = 2 };
    // This type has the same members and values as LAYERS_TYPE, but both are distinct scoped
    // types. Neither converts implicitly to the other or to an integer, so static_cast is needed
    // for either.
    enum class MODELVIEWS_TYPE : std::int32_t { PRINT_SETTING = 0, ALL = 1, VISIBLE = 2 };

    ExportContentsSpec();
    ~ExportContentsSpec();
    ExportContentsSpec(const ExportContentsSpec&) = delete;
    ExportContentsSpec& operator=(const ExportContentsSpec&) = delete;

    EXPORT_TYPE getExport() const;
    void setExport(EXPORT_TYPE value);
    LAYERS_TYPE getLayers() const;
    void setLayers(LAYERS_TYPE value);
    // The argument-less overload reads the value; there is no getModelViews.
    MODELVIEWS_TYPE setModelViews() const;
    void setModelViews(MODELVIEWS_TYPE value);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The document record: a target file, notes and captions, page breaks and wide-table handling,
// plus page size and margins kept as measured values.
class ExportDocSpec {
  public:
    // The enumerators are unscoped and declared inside the class, so they are written
    // ExportDocSpec::MM. ExportPPTSpec declares its own enumerations with the same names and
    // values. The types are still distinct, and a value of one does not convert implicitly to the
    // other's enumeration type.
    enum MEASUREMENT_TYPE : std::int32_t { INCHES = 0, MM = 1 };
    enum WIDE_TABLES_TYPE : std::int32_t { ASIS = 0, SHRINK = 1, WRAP = 2 };

    ExportDocSpec();
    ~ExportDocSpec();
    ExportDocSpec(const ExportDocSpec&) = delete;
    ExportDocSpec& operator=(const ExportDocSpec&) = delete;

    // Returns a const reference, so the caller gets no copy; take one if the value must be kept.
    const std::string& getDocumentFile() const;
    void setDocumentFile(std::string& file);
    // Decides whether this record appears in the request at all. A converter returns an empty
    // string for a format record whose flag is false, so filling the other fields without setting
    // this flag leaves them all out.
    bool isOptionPresent() const;
    void setOptionPresent(bool present);
    bool getNotesAndCaptions() const;
    void setNotesAndCaptions(bool on);
    bool getPageBreaks() const;
    void setPageBreaks(bool on);
    WIDE_TABLES_TYPE getWideTables() const;
    void setWideTables(WIDE_TABLES_TYPE value);

    // Measured values: the getters fill all three outputs and return whether
    // the value was ever set; a setter marks its value set for good.
    bool getPageSizeWidth(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    // The unit is this class's own MEASUREMENT_TYPE. ExportDocToXML::addUnits quotes "mm" only for
    // MM, so any other value, even one cast in from 7, is written as inches.
    void setPageSizeWidth(MEASUREMENT_TYPE unit, double value, const std::string& text);
    bool getPageSizeHeight(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    void setPageSizeHeight(MEASUREMENT_TYPE unit, double value, const std::string& text);
    bool getTopMargin(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    void setTopMargin(MEASUREMENT_TYPE unit, double value, const std::string& text);
    bool getBottomMargin(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    void setBottomMargin(MEASUREMENT_TYPE unit, double value, const std::string& text);
    bool getLeftMargin(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    void setLeftMargin(MEASUREMENT_TYPE unit, double value, const std::string& text);
    bool getRightMargin(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    void setRightMargin(MEASUREMENT_TYPE unit, double value, const std::string& text);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The slide-presentation record. Like ExportDocSpec it keeps the document file, notes and captions
// and wide tables, but it has slide titles instead of page breaks and slide size instead of page
// size. Its measured getters and setters have the same signatures as ExportDocSpec's.
class ExportPPTSpec {
  public:
    // This type is distinct from ExportDocSpec::MEASUREMENT_TYPE despite equal names and values.
    // ExportPPTToXML::addUnits takes this type.
    enum MEASUREMENT_TYPE : std::int32_t { INCHES = 0, MM = 1 };
    enum WIDE_TABLES_TYPE : std::int32_t { ASIS = 0, SHRINK = 1, WRAP = 2 };

    ExportPPTSpec();
    ~ExportPPTSpec();
    ExportPPTSpec(const ExportPPTSpec&) = delete;
    ExportPPTSpec& operator=(const ExportPPTSpec&) = delete;

    const std::string& getDocumentFile() const;
    void setDocumentFile(std::string& file);
    bool getNotesAndCaptions() const;
    void setNotesAndCaptions(bool on);
    bool getSlideTitles() const;
    void setSlideTitles(bool on);
    WIDE_TABLES_TYPE getWideTables() const;
    void setWideTables(WIDE_TABLES_TYPE value);

    bool getSlideSizeWidth(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    void setSlideSizeWidth(MEASUREMENT_TYPE unit, double value, const std::string& text);
    bool getSlideSizeHeight(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    void setSlideSizeHeight(MEASUREMENT_TYPE unit, double value, const std::string& text);
    bool getTopMargin(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    void setTopMargin(MEASUREMENT_TYPE unit, double value, const std::string& text);
    bool getBottomMargin(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    void setBottomMargin(MEASUREMENT_TYPE unit, double value, const std::string& text);
    bool getLeftMargin(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    void setLeftMargin(MEASUREMENT_TYPE unit, double value, const std::string& text);
    bool getRightMargin(MEASUREMENT_TYPE& unit, double& value, std::string& text) const;
    void setRightMargin(MEASUREMENT_TYPE unit, double value, const std::string& text);

    // When false, ExportPPTToXML writes nothing for this record, as for the other format records.
    bool isOptionPresent() const;
    void setOptionPresent(bool present);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The HTML record: an image format, a document file, a table style, a script file name, a chart
// size and five on/off flags.
class ExportHTMLSpec {
  public:
    // JPG, PNG and BMP have the same values here as in ExportTextSpec::IMAGEFORMAT, which adds EMF
    // = 3, EPS = 4 and TIF = 5. The two are still separate types.
    enum IMAGEFORMAT : std::int32_t { JPG = 0, PNG = 1, BMP = 2 };

    ExportHTMLSpec();
    ~ExportHTMLSpec();
    ExportHTMLSpec(const ExportHTMLSpec&) = delete;
    ExportHTMLSpec& operator=(const ExportHTMLSpec&) = delete;

    IMAGEFORMAT getImageFormat() const;
    void setImageFormat(IMAGEFORMAT format);
    const std::string& getDocumentFile() const;
    void setDocumentFile(std::string& file);
    const std::string& getTableStyle() const;
    void setTableStyle(std::string& style);
    const std::string& getJavascriptFileName() const;
    // This setter takes a const reference, unlike setDocumentFile and setTableStyle, so a literal
    // or a temporary can be passed.
    void setJavascriptFileName(const std::string& name);
    double getChartSize() const;
    void setChartSize(double size);
    bool getNotesAndCaptions() const;
    void setNotesAndCaptions(bool on);
    bool getStyling() const;
    void setStyling(bool on);
    bool getExportImages() const;
    void setExportImages(bool on);
    bool getExportImageMaps() const;
    void setExportImageMaps(bool on);
    bool getInteractiveLayers() const;
    void setInteractiveLayers(bool on);
    bool isOptionPresent() const;
    void setOptionPresent(bool present);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The PDF record: a document file plus two embedding flags, one for bookmarks and one for fonts.
class ExportPDFSpec {
  public:
    ExportPDFSpec();
    ~ExportPDFSpec();
    ExportPDFSpec(const ExportPDFSpec&) = delete;
    ExportPDFSpec& operator=(const ExportPDFSpec&) = delete;

    const std::string& getDocumentFile() const;
    void setDocumentFile(std::string& file);
    bool getEmbedBookmarks() const;
    void setEmbedBookmarks(bool on);
    bool getEmbedFonts() const;
    void setEmbedFonts(bool on);
    bool isOptionPresent() const;
    void setOptionPresent(bool present);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The plain-text record: file, encoding, column width, separator, border characters and image
// format.
class ExportTextSpec {
  public:
    // LOCAL_ENCODING is value 0.
    enum ENCODING_TYPE : std::int32_t { LOCAL_ENCODING = 0, UTF8 = 1, UTF16 = 2 };
    enum SEPARATOR_TYPE : std::int32_t { SPACE = 0, TAB = 1 };
    enum IMAGEFORMAT : std::int32_t { JPG = 0, PNG = 1, BMP = 2, EMF = 3, EPS = 4, TIF = 5 };

    ExportTextSpec();
    ~ExportTextSpec();
    ExportTextSpec(const ExportTextSpec&) = delete;
    ExportTextSpec& operator=(const ExportTextSpec&) = delete;

    const std::string& getDocumentFile() const;
    void setDocumentFile(std::string& file);
    ENCODING_TYPE getEncoding() const;
    void setEncoding(ENCODING_TYPE encoding);
    bool getNotesAndCaptions() const;
    void setNotesAndCaptions(bool on);
    // Returns the auto-fit flag; the width and its text come back through the arguments.
    bool getColumnWidth(unsigned int& width, std::string& text) const;
    // The width, its text and the auto-fit flag are set in one call. getColumnWidth hands the flag
    // back as its result and the other two through its arguments, so reading the width always
    // reads the flag as well.
    void setColumnWidth(unsigned int width, const std::string& text, bool autoFit);
    SEPARATOR_TYPE getSeparator() const;
    void setSeparator(SEPARATOR_TYPE separator);
    // A border is a single char, so one multi-byte UTF-8 character cannot be stored here.
    char getRowBorder() const;
    void setRowBorder(char c);
    char getColumnBorder() const;
    void setColumnBorder(char c);
    IMAGEFORMAT getImageFormat() const;
    void setImageFormat(IMAGEFORMAT format);
    bool isOptionPresent() const;
    void setOptionPresent(bool present);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// One type serves three records in ExportSpec: xls, xlsx and xlsm. Each is written by its own
// converter, and those converters differ only in element names.
class ExportXLSSpec {
  public:
    enum OPERATION_TYPE : std::int32_t { CREATE_FILE = 0, CREATE_SHEET = 1, MODIFY_SHEET = 2 };
    enum LOCATION_TYPE : std::int32_t { LAST_COLUMN = 0, LAST_ROW = 1, START_CELL = 2 };

    ExportXLSSpec();
    ~ExportXLSSpec();
    ExportXLSSpec(const ExportXLSSpec&) = delete;
    ExportXLSSpec& operator=(const ExportXLSSpec&) = delete;

    const std::string& getDocumentFile() const;
    void setDocumentFile(std::string& file);
    OPERATION_TYPE getOperation() const;
    void setOperation(OPERATION_TYPE operation);
    const std::string& getSheet() const;
    void setSheet(std::string& sheet);
    LOCATION_TYPE getLocation() const;
    void setLocation(LOCATION_TYPE location);
    const std::string& getStartCell() const;
    void setStartCell(std::string& cell);
    bool getNotesAndCaptions() const;
    void setNotesAndCaptions(bool on);
    bool isOptionPresent() const;
    void setOptionPresent(bool present);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The report record. Its URLs live in two lists that addURL keeps in step; addURL is the only
// member that adds to them, and no member removes an entry.
class ExportReportSpec {
  public:
    ExportReportSpec();
    ~ExportReportSpec();
    ExportReportSpec(const ExportReportSpec&) = delete;
    ExportReportSpec& operator=(const ExportReportSpec&) = delete;

    const std::string& getDocumentFile() const;
    void setDocumentFile(std::string& file);
    const std::string& getTitle() const;
    void setTitle(std::string& title);
    const std::string& getInstallationPath() const;
    void setInstallationPath(const std::string& path);

    // Appends the label to the label list and the URL to the URL list, so the
    // two lists always have the same length.
    void addURL(const std::string& label, const std::string& url);
    std::size_t getNumURLs() const;
    // Copies; an empty string when the index is not below getNumURLs().
    const std::string getURL(std::size_t index) const;
    // Indexed like getURL: index i yields the label passed with the i-th URL. For example, after
    // addURL("a", "x") and addURL("b", "y"), getURLLabel(1) is "b" and getURL(1) is "y".
    const std::string getURLLabel(std::size_t index) const;

    bool isOptionPresent() const;
    void setOptionPresent(bool present);
    bool getMHT() const;
    void setMHT(bool on);
    // The exclusions can only be switched on.
    bool getExcludeTexts() const;
    void excludeTexts();
    bool getExcludeLogs() const;
    void excludeLogs();
    bool getExcludeNotes() const;
    void excludeNotes();
    bool getExcludeWarnings() const;
    void excludeWarnings();
    bool isRestyled() const;
    // Unlike the four exclusions, restyling takes a flag, so it can be switched back off.
    void restyle(bool on);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The BMP record: an image root, a percent size kept as both a number and a text, and a
// compression flag.
class ExportBMPSpec {
  public:
    ExportBMPSpec();
    ~ExportBMPSpec();
    ExportBMPSpec(const ExportBMPSpec&) = delete;
    ExportBMPSpec& operator=(const ExportBMPSpec&) = delete;

    const std::string& getImageRoot() const;
    void setImageRoot(std::string& root);
    // Returns the number and copies the text into the argument.
    double getPercentSize(std::string& text) const;
    // The number and the text are set together. getPercentSize returns the number and writes the
    // text into its argument.
    void setPercentSize(double size, const std::string& text);
    bool getCompress() const;
    void setCompress(bool on);
    bool isOptionPresent() const;
    void setOptionPresent(bool present);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Has the same image root and percent size as ExportBMPSpec, with a grayscale flag in place of
// compression.
class ExportJPGSpec {
  public:
    ExportJPGSpec();
    ~ExportJPGSpec();
    ExportJPGSpec(const ExportJPGSpec&) = delete;
    ExportJPGSpec& operator=(const ExportJPGSpec&) = delete;

    const std::string& getImageRoot() const;
    void setImageRoot(std::string& root);
    double getPercentSize(std::string& text) const;
    void setPercentSize(double size, const std::string& text);
    bool getGrayscale() const;
    void setGrayscale(bool on);
    bool isOptionPresent() const;
    void setOptionPresent(bool present);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Holds only an image root and a percent size; ExportTIFSpec has the same members.
class ExportEMFSpec {
  public:
    ExportEMFSpec();
    ~ExportEMFSpec();
    ExportEMFSpec(const ExportEMFSpec&) = delete;
    ExportEMFSpec& operator=(const ExportEMFSpec&) = delete;

    const std::string& getImageRoot() const;
    void setImageRoot(std::string& root);
    double getPercentSize(std::string& text) const;
    void setPercentSize(double size, const std::string& text);
    bool isOptionPresent() const;
    void setOptionPresent(bool present);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class ExportTIFSpec {
  public:
    ExportTIFSpec();
    ~ExportTIFSpec();
    ExportTIFSpec(const ExportTIFSpec&) = delete;
    ExportTIFSpec& operator=(const ExportTIFSpec&) = delete;

    const std::string& getImageRoot() const;
    void setImageRoot(std::string& root);
    double getPercentSize(std::string& text) const;
    void setPercentSize(double size, const std::string& text);
    bool isOptionPresent() const;
    void setOptionPresent(bool present);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class ExportPNGSpec {
  public:
    // SCREEN is 0, the first value.
    enum DEPTH : std::int32_t {
        SCREEN = 0,
        BLACK_WHITE = 1,
        GRAYS_256 = 2,
        COLORS_16 = 3,
        COLORS_256 = 4,
        TRUE_24BIT = 5,
        TRUE_32BIT = 6
    };

    ExportPNGSpec();
    ~ExportPNGSpec();
    ExportPNGSpec(const ExportPNGSpec&) = delete;
    ExportPNGSpec& operator=(const ExportPNGSpec&) = delete;

    const std::string& getImageRoot() const;
    void setImageRoot(std::string& root);
    double getPercentSize(std::string& text) const;
    void setPercentSize(double size, const std::string& text);
    DEPTH getDepth() const;
    void setDepth(DEPTH depth);
    bool isOptionPresent() const;
    void setOptionPresent(bool present);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class ExportEPSSpec {
  public:
    // PERCENT is 0, the first unit. setWidth takes the units, the width and a text; getWidth
    // returns the width and writes the other two into its arguments.
    enum UNITS : std::int32_t { PERCENT = 0, CM = 1, INCHES = 2, POINTS = 3 };
    enum FONTHANDLING : std::int32_t { REFERENCES = 0, CURVES = 1 };

    ExportEPSSpec();
    ~ExportEPSSpec();
    ExportEPSSpec(const ExportEPSSpec&) = delete;
    ExportEPSSpec& operator=(const ExportEPSSpec&) = delete;

    const std::string& getImageRoot() const;
    void setImageRoot(std::string& root);
    // The width has no set flag: it is always written.
    double getWidth(UNITS& units, std::string& text) const;
    void setWidth(UNITS units, double width, const std::string& text);
    bool getPreview() const;
    void setPreview(bool on);
    FONTHANDLING getFontHandling() const;
    void setFontHandling(FONTHANDLING handling);
    bool isOptionPresent() const;
    void setOptionPresent(bool present);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// One record of each kind, in the order the request writes them.
struct ExportSpec {
    // Members are constructed in declaration order, global first and tif last, and destroyed in
    // reverse. Since no record can be copied or moved, neither can an ExportSpec, and it must
    // outlive any converter built on one of its members.
    ExportGlobalSpec global;
    ExportContentsSpec contents;
    ExportDocSpec doc;
    ExportHTMLSpec html;
    ExportReportSpec report;
    ExportPDFSpec pdf;
    ExportPPTSpec ppt;
    ExportTextSpec text;
    ExportXLSSpec xls;
    // xls, xlsx and xlsm are three independent records of the same type. Each has its own
    // option-present flag, so each workbook element is switched on separately.
    ExportXLSSpec xlsx;
    ExportXLSSpec xlsm;
    ExportBMPSpec bmp;
    ExportEMFSpec emf;
    ExportEPSSpec eps;
    ExportJPGSpec jpg;
    ExportPNGSpec png;
    ExportTIFSpec tif;
};
