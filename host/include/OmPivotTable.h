// Object-model library: pivot tables, their dimensions, footnotes, format
// areas and the back end's locale settings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OmCellText.h"
#include "OmOutput.h"

// ---------------------------------------------------------------------------
// Footnotes

class OmFootnote {
  public:
    OmFootnote() = default;
    explicit OmFootnote(std::unique_ptr<OmCellText> text, std::unique_ptr<OmCellText> marker = nullptr,
                        int32_t value = 0)
        : text_(std::move(text)), marker_(std::move(marker)), value_(value) {}
    OmFootnote(const OmFootnote& o);
    OmFootnote& operator=(const OmFootnote& o);
    OmFootnote(OmFootnote&&) = default;
    OmFootnote& operator=(OmFootnote&&) = default;

    // The note's text; null only for a default-constructed footnote.
    const OmCellText* Text() const { return text_.get(); }
    OmCellText* Text() { return text_.get(); }
    void SetText(std::unique_ptr<OmCellText> t) { text_ = std::move(t); }
    // A custom marker replacing the generated one; null when none.
    const OmCellText* Marker() const { return marker_.get(); }
    void SetMarker(std::unique_ptr<OmCellText> m) { marker_ = std::move(m); }
    int32_t Value() const { return value_; }
    void SetValue(int32_t v) { value_ = v; }

  private:
    std::unique_ptr<OmCellText> text_;
    std::unique_ptr<OmCellText> marker_;
    int32_t value_ = 0;
};

// Numbers a table's footnotes for display: footnote i gets its custom marker
// when it has one, else a generated one: "a", "b", ..., "z", "aa", ... with
// alphabetic markers, "1", "2", ... without.
class OmFootnoter {
  public:
    OmFootnoter(const std::vector<OmFootnote>& footnotes, bool alphabetic);
    int Size() const { return static_cast<int>(markers_.size()); }
    // The marker of footnote `index`; `position` receives its position in the
    // list (the index itself), or -1 for an index the table does not have,
    // whose marker is then generated all the same.
    std::string CellMarker(int index, int& position) const;
    std::string CellMarker(int index) const {
        int p;
        return CellMarker(index, p);
    }
    std::string NoteMarker(int i) const;  // "" out of range
    std::string Note(int i) const;        // the note's text; "" out of range
    static std::string GeneratedMarker(int index, bool alphabetic);

  private:
    bool alphabetic_;
    std::vector<std::string> markers_;
    std::vector<std::string> notes_;
};

// ---------------------------------------------------------------------------
// Table looks: one format area (1 title, 2 layers, 3 corner, 4 row labels,
// 5 column labels, 6 data, 7 caption, 8 footnotes).

class FormatArea {
  public:
    explicit FormatArea(int area) : area_(static_cast<uint8_t>(area)) {}
    int getArea() const { return area_; }

    const std::string& getFontName() const { return fontName_; }
    void setFontName(const std::string& v) { fontName_ = v; }
    float getFontSize() const { return fontSize_; }
    void setFontSize(float v) { fontSize_ = v; }
    uint32_t getFontStyle() const { return fontStyle_; }
    void setFontStyle(uint32_t v) { fontStyle_ = v; }
    uint8_t getUnderline() const { return underline_; }
    void setUnderline(uint8_t v) { underline_ = v; }
    uint32_t getHorizontalAlignment() const { return hAlign_; }
    void setHorizontalAlignment(uint32_t v) { hAlign_ = v; }
    uint32_t getVerticalAlignment() const { return vAlign_; }
    void setVerticalAlignment(uint32_t v) { vAlign_ = v; }
    const std::string& getTextColor() const { return textColor_; }
    void setTextColor(const std::string& v) { textColor_ = v; }
    const std::string& getBackgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const std::string& v) { backgroundColor_ = v; }
    uint8_t getUseAlternateRowColors() const { return useAlternate_; }
    void setUseAlternateRowColors(uint8_t v) { useAlternate_ = v; }
    const std::string& getAlternateTextColor() const { return altTextColor_; }
    void setAlternateTextColor(const std::string& v) { altTextColor_ = v; }
    const std::string& getAlternateBackgroundColor() const { return altBackgroundColor_; }
    void setAlternateBackgroundColor(const std::string& v) { altBackgroundColor_ = v; }
    uint32_t getLeftMargin() const { return left_; }
    void setLeftMargin(uint32_t v) { left_ = v; }
    uint32_t getRightMargin() const { return right_; }
    void setRightMargin(uint32_t v) { right_ = v; }
    uint32_t getTopMargin() const { return top_; }
    void setTopMargin(uint32_t v) { top_ = v; }
    uint32_t getBottomMargin() const { return bottom_; }
    void setBottomMargin(uint32_t v) { bottom_ = v; }

  private:
    uint8_t area_;
    std::string fontName_;
    float fontSize_ = 0.0f;
    uint32_t fontStyle_ = 0;
    uint8_t underline_ = 0;
    uint32_t hAlign_ = 0, vAlign_ = 0;
    std::string textColor_, backgroundColor_;
    uint8_t useAlternate_ = 0;
    std::string altTextColor_, altBackgroundColor_;
    uint32_t left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
};

// ---------------------------------------------------------------------------
// The back end's number and locale settings as a table carries them.

class BackendSettings {
  public:
    bool getDigitGrouping() const { return digitGrouping_; }
    void setDigitGrouping(bool v) { digitGrouping_ = v; }
    bool getLeadingZero() const { return leadingZero_; }
    void setLeadingZero(bool v) { leadingZero_ = v; }
    bool getUnicode() const { return unicode_; }
    void setUnicode(bool v) { unicode_ = v; }
    int32_t getEpochBeginYear() const { return epochBeginYear_; }
    void setEpochBeginYear(int32_t v) { epochBeginYear_ = v; }
    char getDecimalPoint() const { return decimalPoint_; }
    void setDecimalPoint(char v) { decimalPoint_ = v; }
    char getSeparator() const { return separator_; }
    void setSeparator(char v) { separator_ = v; }
    const std::vector<std::string>& getCustomCurrencies() const { return currencies_; }
    void setCustomCurrencies(const std::vector<std::string>& v) { currencies_ = v; }
    const std::string& getLocale() const { return locale_; }
    void setLocale(const std::string& v) { locale_ = v; }

    // All settings as text: one "name=value" line per setting (names
    // digitGrouping, leadingZero, unicode, epochBeginYear, decimalPoint,
    // separator, locale, and one "currency" line per custom currency, in
    // order). In values, backslash, line feed and carriage return are written
    // as \\, \n and \r. Booleans are 0 or 1; the two characters are written
    // as their byte value in decimal.
    std::string getSettings() const;
    // Restores what getSettings wrote. Settings the text does not name keep
    // their values; on a malformed text nothing changes and the result is false.
    bool setSettings(const std::string& text);

    bool operator==(const BackendSettings& o) const;
    bool operator!=(const BackendSettings& o) const { return !(*this == o); }

  private:
    bool digitGrouping_ = false;
    bool leadingZero_ = false;
    bool unicode_ = true;
    int32_t epochBeginYear_ = 1954;  // two-digit years count from here
    char decimalPoint_ = '.';
    char separator_ = ',';
    std::vector<std::string> currencies_;
    std::string locale_;
};

// ---------------------------------------------------------------------------
// Per-cell look entries kept beside the table.

struct OmCellProperties {
    std::optional<OmCellStyle> style;
    std::optional<OmCellAlignment> alignment;
};

// ---------------------------------------------------------------------------
// Dimensions and their category trees

// A node of a dimension's category tree: the root, a group (a node with
// children) or a category (a leaf). A category's key is its data index, the
// index cells use for this dimension.
class OmDimensionNode {
  public:
    OmDimensionNode(std::unique_ptr<OmCellText> label, int32_t key, uint8_t flag, OmDimensionNode* parent)
        : label_(std::move(label)), parent_(parent), key_(key), flag_(flag) {}
    ~OmDimensionNode();
    OmDimensionNode(const OmDimensionNode&) = delete;
    OmDimensionNode& operator=(const OmDimensionNode&) = delete;

    const OmCellText& Label() const { return *label_; }
    OmCellText& Label() { return *label_; }
    void SetLabel(const OmCellText& label) { label_ = label.Clone(); }
    OmDimensionNode* Parent() const { return parent_; }
    int NChildren() const { return static_cast<int>(children_.size()); }
    const OmDimensionNode* Child(int i) const { return children_[static_cast<std::size_t>(i)].get(); }
    OmDimensionNode* Child(int i) { return children_[static_cast<std::size_t>(i)].get(); }
    bool IsGroup() const { return !children_.empty(); }

    int32_t Key() const { return key_; }
    void SetKey(int32_t v) { key_ = v; }
    uint8_t Flag() const { return flag_; }
    void SetFlag(uint8_t v) { flag_ = v; }
    uint32_t Number() const { return number_; }
    void SetNumber(uint32_t v) { number_ = v; }
    uint8_t ByteA() const { return byteA_; }
    void SetByteA(uint8_t v) { byteA_ = v; }
    uint8_t ByteB() const { return byteB_; }
    void SetByteB(uint8_t v) { byteB_ = v; }
    // A group whose label is not shown.
    bool IsShown() const { return shown_; }
    void SetShown(bool v) { shown_ = v; }
    // Depth below the dimension's root (the root is 0).
    int Depth() const;

  private:
    friend class OmDimension;
    std::unique_ptr<OmCellText> label_;
    OmDimensionNode* parent_;
    std::vector<std::unique_ptr<OmDimensionNode>> children_;
    int32_t key_;
    uint32_t number_ = 0;
    uint8_t flag_;
    uint8_t byteA_ = 0, byteB_ = 0;
    bool shown_ = true;
};

class OmDimension {
  public:
    explicit OmDimension(const OmCellText& label);
    OmDimension(const OmDimension&) = delete;
    OmDimension& operator=(const OmDimension&) = delete;

    const OmCellText& Label() const { return root_->Label(); }
    OmCellText& Label() { return root_->Label(); }
    OmDimensionNode& Root() { return *root_; }
    const OmDimensionNode& Root() const { return *root_; }

    // Adds a node under `parent` (the root when null) and returns it; its
    // parent becomes a group if it was a category.
    OmDimensionNode* AddNewChild(OmDimensionNode* parent, const OmCellText& label, int32_t key, uint8_t flag);
    OmDimensionNode* AddNewChild(OmDimensionNode* parent, std::unique_ptr<OmCellText> label, int32_t key,
                                 uint8_t flag);
    // The number of categories (leaves): the size of the dimension's index.
    int NCategories() const { return categories_; }

    uint8_t Flag() const { return flag_; }
    void SetFlag(uint8_t v) { flag_ = v; }
    bool IsLabelHidden() const { return labelHidden_; }
    void SetLabelHidden(bool v) { labelHidden_ = v; }
    bool IsCategoriesHidden() const { return categoriesHidden_; }
    void SetCategoriesHidden(bool v) { categoriesHidden_ = v; }
    // For a layer: show the last category rather than the first.
    bool IsLastCategoryShown() const { return lastCategoryShown_; }
    void SetLastCategoryShown(bool v) { lastCategoryShown_ = v; }

  private:
    std::unique_ptr<OmDimensionNode> root_;
    int categories_ = 0;
    uint8_t flag_ = 0;
    bool labelHidden_ = false, categoriesHidden_ = false, lastCategoryShown_ = false;
};

// A growable list of dimension numbers (rows, columns or layers).
using OmDimensionList = std::vector<int16_t>;

// ---------------------------------------------------------------------------
// The pivot table

class OmPivotTable : public OmOutputObject {
  public:
    // `templateName` may be null.
    OmPivotTable(const OmCellText& label, const OmCellText* templateName, bool hasSplits = false);
    OmPivotTable();
    ~OmPivotTable() override;
    OmPivotTable(const OmPivotTable&) = delete;
    OmPivotTable& operator=(const OmPivotTable&) = delete;

    // --- texts
    const OmCellText* TemplateName() const { return templateName_.get(); }
    void SetTemplateName(const OmCellText* c) { templateName_ = c ? c->Clone() : nullptr; }
    // The title always exists (an empty text until set).
    const OmCellText& TableTitle() const { return *title_; }
    const OmCellText& GetTableTitle() const { return *title_; }
    void SetTableTitle(const OmCellText& c) { title_ = c.Clone(); }
    bool TitleVisible() const { return titleVisible_; }
    void setTitleVisible(bool v) { titleVisible_ = v; }
    const OmCellText* CornerText() const { return corner_.get(); }
    OmCellText* CornerText() { return corner_.get(); }
    void CornerText(const OmCellText* c) { corner_ = c ? c->Clone() : nullptr; }
    const OmCellText* Caption() const { return caption_.get(); }
    OmCellText* Caption() { return caption_.get(); }
    void Caption(const OmCellText* c) { caption_ = c ? c->Clone() : nullptr; }

    // --- footnotes
    const std::vector<OmFootnote>& Footnotes() const { return footnotes_; }
    std::vector<OmFootnote>& Footnotes() { return footnotes_; }
    // Adds a footnote and returns its index. With `always` false a footnote
    // whose text equals an existing one's is not added again; that one's
    // index is returned.
    int Footnote(OmFootnote footnote, bool always);

    // --- flags and numbers carried by the table stream
    bool Show() const { return show_; }
    void Show(bool v) { show_ = v; }
    bool hasMarkers() const { return hasMarkers_; }
    void setHasMarkers(bool v = true) { hasMarkers_ = v; }
    bool RotateRowLabels() const { return rotateRows_; }
    void RotateRowLabels(bool v) { rotateRows_ = v; }
    bool RotateColumnLabels() const { return rotateColumns_; }
    void RotateColumnLabels(bool v) { rotateColumns_ = v; }
    bool HasSplits() const { return hasSplits_; }
    void setHasSplits(bool v) { hasSplits_ = v; }
    uint32_t OptionNumber() const { return optionNumber_; }
    void OptionNumber(uint32_t v) { optionNumber_ = v; }
    // Widths in points; -1 when not set.
    int32_t MinColumnWidth() const { return minColumnWidth_; }
    void MinColumnWidth(int32_t v) { minColumnWidth_ = v; }
    int32_t MaxColumnWidth() const { return maxColumnWidth_; }
    void MaxColumnWidth(int32_t v) { maxColumnWidth_ = v; }
    int32_t MinRowWidth() const { return minRowWidth_; }
    void MinRowWidth(int32_t v) { minRowWidth_ = v; }
    int32_t MaxRowWidth() const { return maxRowWidth_; }
    void MaxRowWidth(int32_t v) { maxRowWidth_ = v; }
    int64_t TableId() const { return tableId_; }
    void TableId(int64_t v) { tableId_ = v; }

    // Format areas 1 to 8; null when the table has none for the area (or
    // the area is out of range).
    const FormatArea* getAreaFormat(int area) const;
    void setAreaFormat(int area, std::unique_ptr<FormatArea> format);

    const std::string& getBorderInfo() const { return borderInfo_; }
    void setBorderInfo(const std::string& v) { borderInfo_ = v; }
    const std::string& getTableLookInfo() const { return tableLookInfo_; }
    void setTableLookInfo(const std::string& v) { tableLookInfo_ = v; }
    const std::string& getTablePropertiesInfo() const { return tablePropertiesInfo_; }
    void setTablePropertiesInfo(const std::string& v) { tablePropertiesInfo_ = v; }
    const std::vector<uint32_t>& getTableCustomWidths() const { return customWidths_; }
    void setTableCustomWidths(const std::vector<uint32_t>& v) { customWidths_ = v; }
    const std::vector<uint32_t>& getTableCustomHeights() const { return customHeights_; }
    void setTableCustomHeights(const std::vector<uint32_t>& v) { customHeights_ = v; }
    const std::string& TableLocale() const { return tableLocale_; }
    void setTableLocale(const std::string& v) { tableLocale_ = v; }
    int32_t getLayerLoc() const { return layerLoc_; }
    void setLayerLoc(int32_t v) { layerLoc_ = v; }
    const BackendSettings& getBackendSettings() const { return backendSettings_; }
    void setBackendSettings(const BackendSettings& v) { backendSettings_ = v; }

    bool getLabelsOnly() const { return labelsOnly_; }
    void setLabelsOnly(bool v) { labelsOnly_ = v; }
    // The table's auxiliary flag (no meaning of its own here; carried as is).
    bool auxiliaryFlag() const { return auxiliaryFlag_; }
    void setAuxiliaryFlag(bool v) { auxiliaryFlag_ = v; }
    bool HasRemovedFootnotes() const { return removedFootnotes_; }
    void RemovedFootnotes(bool v) { removedFootnotes_ = v; }
    int32_t getLang() const { return lang_; }
    void setLang(int32_t v) { lang_ = v; }
    int32_t getVariableMode() const { return variableMode_; }
    void setVariableMode(int32_t v) { variableMode_ = v; }
    int32_t getValueMode() const { return valueMode_; }
    void setValueMode(int32_t v) { valueMode_ = v; }
    uint32_t getStartColor() const { return startColor_; }
    void setStartColor(uint32_t v) { startColor_ = v; }
    uint32_t getEndColor() const { return endColor_; }
    void setEndColor(uint32_t v) { endColor_ = v; }
    bool showCaption() const { return showCaption_; }
    void showCaption(bool v) { showCaption_ = v; }

    // Styles of empty cells by 64-bit key.
    std::map<uint64_t, uint16_t>& emptyCellStyles() { return emptyCellStyles_; }
    const std::map<uint64_t, uint16_t>& emptyCellStyles() const { return emptyCellStyles_; }
    std::vector<OmCellProperties>& cellStyles() { return cellStyles_; }
    const std::vector<OmCellProperties>& cellStyles() const { return cellStyles_; }

    // Misc properties: one text; addMiscProperty appends a property on a new line.
    const std::string& getMiscProperties() const { return miscProperties_; }
    void addMiscProperty(const std::string& p);
    void setMiscProperties(const std::string& v) { miscProperties_ = v; }

    // --- kind and ownership
    bool IsScratched() const { return scratched_; }
    void setScratched(bool v) { scratched_ = v; }
    bool IsWarnings() const { return warnings_; }
    void setWarnings(bool v) { warnings_ = v; }
    bool IsNotes() const { return notes_; }
    void setNotes(bool v) { notes_ = v; }
    bool fastTable() const { return fastTable_; }
    void setFastTable(bool v) { fastTable_ = v; }
    bool backendOwns() const { return backendOwns_; }
    void setBackendOwns(bool v) { backendOwns_ = v; }

    // Lets the table finish a cell that refers to it (corner text, caption,
    // footnote texts): composites inside it work out their text now.
    void setHelper(OmCellText* cell);

    // --- dimensions
    // Adds a dimension at the end of the table order. Existing cells get
    // index 0 in it.
    OmDimension& AddDimension(const OmCellText& label);
    int NDimensions() const { return static_cast<int>(dimensions_.size()); }
    // Null when i is out of range.
    OmDimension* Dimension(int i);
    const OmDimension* Dimension(int i) const;
    OmDimensionList& Rows() { return rows_; }
    OmDimensionList& Columns() { return columns_; }
    OmDimensionList& Layers() { return layers_; }
    const OmDimensionList& Rows() const { return rows_; }
    const OmDimensionList& Columns() const { return columns_; }
    const OmDimensionList& Layers() const { return layers_; }
    // The category count of each dimension, in table order.
    std::vector<int> SizeVector() const;

    // --- cells
    // Cells are kept sparsely, sorted by their index vectors (first dimension
    // most significant): memory grows with the cells that exist.
    //
    // The cell at `indexes` (one per dimension), or null.
    const OmCellText* Cell(const std::vector<int>& indexes) const;
    OmCellText* Cell(const std::vector<int>& indexes);
    // Stores a copy of `cell` (or adopts it), replacing any cell there.
    // False, storing nothing, when the vector's length is not NDimensions()
    // or an index is negative.
    bool Cell(const std::vector<int>& indexes, const OmCellText& cell);
    bool Cell(const std::vector<int>& indexes, std::unique_ptr<OmCellText> cell);
    std::size_t NCells() const { return cells_.size(); }
    // Room for `n` more cells, so that storing them does not regrow the storage.
    void ReserveCells(std::size_t n);

    class Iterator {
      public:
        // Null at the end.
        OmCellText* Cell() const;
        Iterator& operator++() {
            ++pos_;
            return *this;
        }
        // The cell's indexes, one per dimension in table order.
        const std::vector<int>& Index() const;
        // The same indexes without a copy (valid until the table changes).
        const uint32_t* Key() const;

      private:
        friend class OmPivotTable;
        Iterator(const OmPivotTable* t) : table_(t) {}
        const OmPivotTable* table_;
        std::size_t pos_ = 0;
        mutable std::vector<int> index_;
    };
    // Walks the cells in index order. Storing cells while walking ends the walk's validity.
    Iterator FirstCell() const;

  private:
    void sortCells() const;
    // Position of the first stored key not less than `key`.
    std::size_t lowerBound(const uint32_t* key) const;
    bool adopt(const std::vector<int>& indexes, std::unique_ptr<OmCellText> cell);

    std::unique_ptr<OmCellText> templateName_, title_, corner_, caption_;
    bool titleVisible_ = true;
    std::vector<OmFootnote> footnotes_;

    bool show_ = true, hasMarkers_ = false, rotateRows_ = false, rotateColumns_ = false, hasSplits_ = false;
    uint32_t optionNumber_ = 0;
    int32_t minColumnWidth_ = -1, maxColumnWidth_ = -1, minRowWidth_ = -1, maxRowWidth_ = -1;
    int64_t tableId_ = 0;
    std::unique_ptr<FormatArea> areas_[8];
    std::string borderInfo_, tableLookInfo_, tablePropertiesInfo_, tableLocale_;
    std::vector<uint32_t> customWidths_, customHeights_;
    int32_t layerLoc_ = 0;
    BackendSettings backendSettings_;
    bool labelsOnly_ = false, auxiliaryFlag_ = false, removedFootnotes_ = false, showCaption_ = true;
    int32_t lang_ = 0, variableMode_ = 0, valueMode_ = 0;
    uint32_t startColor_ = 0, endColor_ = 0;
    std::map<uint64_t, uint16_t> emptyCellStyles_;
    std::vector<OmCellProperties> cellStyles_;
    std::string miscProperties_;
    bool scratched_ = false, warnings_ = false, notes_ = false, fastTable_ = false, backendOwns_ = true;

    std::vector<std::unique_ptr<OmDimension>> dimensions_;
    OmDimensionList rows_, columns_, layers_;

    // Cell storage: keys_ holds NDimensions() indexes per cell, cells_ the
    // cells in the same order. Appends in index order keep it sorted; any
    // other store marks it unsorted and the next lookup sorts it once.
    mutable std::vector<uint32_t> keys_;
    mutable std::vector<OmCellText*> cells_;
    mutable bool sorted_ = true;
};
