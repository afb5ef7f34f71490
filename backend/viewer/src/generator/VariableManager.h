// variableManager: the generator's data source. It declares the source
// "tableData" in the data processor and the matching variables in the
// visualization, and writes one row per table cell: the cell's value, its
// format key, its footnotes and markers, and every dimension's current
// category with its label.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ChartString.h"
#include "VarDataProcessor.h"

class ViZVisualization;
class ViZUserSource;
class ViZSourceVariable;
class ViZDerivedVariable;
class CTVariableType;
struct cellExportRecord;

namespace vx {

using FootnoteList = std::vector<std::pair<ChartString, int32_t>>;

// The look of one category label; the key of the per-look position lists.
struct CategoryLabelStyle {
    uint32_t format = 0;
    FootnoteList footnotes;
    std::string textColor;
    std::string backgroundColor;
    uint8_t bold = 0;
    uint8_t styled = 0;

    static CategoryLabelStyle of(const cellExportRecord& r);
    // By label key (signed), footnote count, footnote indexes; then unstyled
    // before styled, and two styled looks by background, text colour, bold.
    // Looks equal in every field but the marker texts share one key.
    bool operator<(const CategoryLabelStyle& o) const;
    bool operator==(const CategoryLabelStyle& o) const { return !(*this < o) && !(o < *this); }
};

using PositionsByStyle = std::map<CategoryLabelStyle, std::vector<double>>;

// Footnotes met in cells, ordered by footnote index.
struct FootnoteByIndex {
    bool operator()(const std::pair<ChartString, int32_t>& a,
                    const std::pair<ChartString, int32_t>& b) const {
        return a.second < b.second;
    }
};

// Rows of one variable on their way to the data processor. The walk sets a
// value per row of every variable; a call into the data processor for each
// would cost more than the rest of the row, so runs of one kind go over in
// one call. Rows are handed over in order; flush before anything reads them.
class PendingColumn {
  public:
    void bind(VarDataProcessor* dataProcessor, const VarDataProcessor::_varinfo* info) {
        dataProcessor_ = dataProcessor;
        info_ = info;
    }
    void number(uint32_t row, double v) {
        if (count_ == kRun || kind_ != VarDataProcessor::kNumber || row != first_ + count_)
            restart(VarDataProcessor::kNumber, row);
        numbers_[count_++] = v;
    }
    void stringIndex(uint32_t row, uint32_t index) {
        if (count_ == kRun || kind_ != VarDataProcessor::kString || row != first_ + count_)
            restart(VarDataProcessor::kString, row);
        indexes_[count_++] = index;
    }
    void flush();

  private:
    static constexpr uint32_t kRun = 256;
    void restart(uint8_t kind, uint32_t row);

    VarDataProcessor* dataProcessor_ = nullptr;
    const VarDataProcessor::_varinfo* info_ = nullptr;
    uint8_t kind_ = VarDataProcessor::kNone;
    uint32_t first_ = 0, count_ = 0;
    std::unique_ptr<double[]> numbers_;    // made when the first run of numbers starts
    std::unique_ptr<uint32_t[]> indexes_;  // made when the first run of strings starts
};

class variableManager {
  public:
    variableManager();
    virtual ~variableManager();
    variableManager(const variableManager&) = delete;
    variableManager& operator=(const variableManager&) = delete;

    void initialise(VarDataProcessor* dataProcessor, ViZVisualization* visualization, std::size_t dimensions,
                    uint64_t rowCapacity);
    void setDimensionLabel(const cellExportRecord& record, std::size_t p, const ChartString& label);
    void setCategory(const cellExportRecord& record, std::size_t p, int32_t position);
    void setCellValue(const cellExportRecord& record);
    void nextRow() { ++row_; }
    // Hands the rows still held to the data processor (before it is read,
    // and before the walk gives up on an error).
    void flush();
    // The number of rows that will be written, when known.
    void reserveRows(uint32_t rows) { dataProcessor_->ReserveRows(sourceName_, rows); }
    uint32_t row() const { return row_; }

    ViZSourceVariable* cellVariable() const { return cellVariable_; }
    ViZSourceVariable* cellFormatVariable() const { return cellFormatVariable_; }
    ViZSourceVariable* footnotesVariable() const { return footnotesVariable_; }
    ViZSourceVariable* markersVariable() const { return markersVariable_; }
    ViZUserSource* userSource() const { return userSource_; }
    VarDataProcessor* dataProcessor() const { return dataProcessor_; }
    const std::string& sourceName() const { return sourceName_; }
    std::size_t dimensionCount() const { return dims_.size(); }
    ViZDerivedVariable* titleVariable(std::size_t p) const;
    ViZSourceVariable* categoriesVariable(std::size_t p) const;
    ChartString lowestPosition(std::size_t p) const;
    ChartString highestPosition(std::size_t p) const;
    int32_t lowest(std::size_t p) const;
    int32_t highest(std::size_t p) const;
    uint32_t mostFrequentFormat() const;
    const std::set<uint32_t>& usedFormats() const { return usedFormats_; }
    const std::map<uint32_t, uint64_t>& formatCounts() const { return formatCounts_; }
    const std::set<std::pair<ChartString, int32_t>, FootnoteByIndex>& usedFootnotes() const {
        return usedFootnotes_;
    }
    const std::map<std::string, uint64_t>& markerIds() const { return markerIds_; }
    const PositionsByStyle* positionsByStyle(std::size_t p) const;

  private:
    struct DimensionData {
        VarDataProcessor::_varinfo categoriesInfo;
        VarDataProcessor::_varinfo labelsInfo;
        ViZDerivedVariable* titleVariable = nullptr;
        ViZSourceVariable* categoriesVariable = nullptr;
        ViZSourceVariable* labelsVariable = nullptr;
        int32_t lowestPosition = -1;
        int32_t highestPosition = -1;
        std::set<int32_t> helpIdPositions;
        PositionsByStyle positionsByStyle;
        // What each position writes to the labels variable, settled when the
        // position is first met (positions are dense from 0): a label's
        // record does not change while the table is described.
        struct Label {
            double number = 0;
            uint32_t index = 0;  // the label text's string index
            uint8_t kind = 0;    // 0 not met yet, kNumber, kString, kNothing
        };
        std::vector<Label> labels;
        PendingColumn categories, labelValues;
    };
    static constexpr uint8_t kNothing = 3;
    void firstMeeting(DimensionData& d, const cellExportRecord& record, int32_t c,
                      DimensionData::Label& label);

    VarDataProcessor* dataProcessor_ = nullptr;
    ViZVisualization* visualization_ = nullptr;
    std::string sourceName_;
    VarDataProcessor::_varinfo cellInfo_;
    VarDataProcessor::_varinfo cellFormatInfo_;
    VarDataProcessor::_varinfo footnotesInfo_;
    VarDataProcessor::_varinfo markersInfo_;
    uint32_t row_ = 0;
    ViZUserSource* userSource_ = nullptr;
    ViZSourceVariable* cellVariable_ = nullptr;
    ViZSourceVariable* cellFormatVariable_ = nullptr;
    ViZSourceVariable* footnotesVariable_ = nullptr;
    ViZSourceVariable* markersVariable_ = nullptr;
    std::set<std::pair<ChartString, int32_t>, FootnoteByIndex> usedFootnotes_;
    std::vector<DimensionData> dims_;
    std::set<uint32_t> usedFormats_;
    std::map<uint32_t, uint64_t> formatCounts_;
    std::map<std::string, uint64_t> markerIds_;
    double missingValue_ = -1.7976931348623157e308;
    // The last format key met and its counter: most cells repeat it.
    uint32_t lastKey_ = 0;
    uint64_t* lastCount_ = nullptr;
    std::string scratch_;
    PendingColumn cells_, cellFormats_;
};

// A categorical source variable of the user source, named and sourced `name`.
ViZSourceVariable& addSourceVariable(ViZVisualization& v, ViZUserSource& source, const ChartString& name);

}  // namespace vx
