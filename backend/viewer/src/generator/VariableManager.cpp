// The data source of the lightweight table.
#include "generator/VariableManager.h"

#include <cmath>

#include "ViZDocument.h"
#include "generator/FormatKeys.h"
#include "viewerExportCell.h"

namespace vx {

namespace {
// Formats a signed integer as text; a dimension whose categories were never met reports its
// position as "-1".
ChartString decimal(long long v) {
    ChartString s;
    s.appendInt(v);
    return s;
}
ChartString ascii(const std::string& s) {
    return ChartString::ascii(s.c_str());
}
}  // namespace

// styled is 1 when the record sets a text colour, a background colour or bold. This lets operator<
// skip the colour fields for unstyled looks, whose colours are empty anyway.
CategoryLabelStyle CategoryLabelStyle::of(const cellExportRecord& r) {
    CategoryLabelStyle s;
    s.format = r.format;
    s.footnotes = r.footnotes;
    s.textColor = r.textColor;
    s.backgroundColor = r.backgroundColor;
    s.bold = r.bold;
    s.styled = (!r.textColor.empty() || !r.backgroundColor.empty() || r.bold) ? 1 : 0;
    return s;
}

bool CategoryLabelStyle::operator<(const CategoryLabelStyle& o) const {
    // The label keys are compared as signed values, so a key with its top bit set sorts before
    // every key without it.
    int32_t a = static_cast<int32_t>(labelFormatKey(format)),
            b = static_cast<int32_t>(labelFormatKey(o.format));
    if (a != b) return a < b;
    if (footnotes.size() != o.footnotes.size()) return footnotes.size() < o.footnotes.size();
    // Only footnote indexes are compared, not their texts, so looks whose footnotes differ only in
    // text share one map entry.
    for (std::size_t i = 0; i < footnotes.size(); ++i)
        if (footnotes[i].second != o.footnotes[i].second) return footnotes[i].second < o.footnotes[i].second;
    if (styled != o.styled) return styled < o.styled;
    if (!styled) return false;
    if (backgroundColor != o.backgroundColor) return backgroundColor < o.backgroundColor;
    if (textColor != o.textColor) return textColor < o.textColor;
    return bold < o.bold;
}

ViZSourceVariable& addSourceVariable(ViZVisualization& v, ViZUserSource& source, const ChartString& name) {
    ViZSourceVariable& s = v.addSourceVariable(name);
    s.setCategorical();
    s.setSource(source);
    s.setSourceName(name);
    return s;
}

// Flushing first keeps the rows handed over in order. Each buffer is made once, on the first run
// of its kind, and reused afterwards, so a column that only ever holds numbers never allocates
// index space.
void PendingColumn::restart(uint8_t kind, uint32_t row) {
    flush();
    kind_ = kind;
    first_ = row;
    if (kind == VarDataProcessor::kNumber && !numbers_) numbers_.reset(new double[kRun]);
    if (kind == VarDataProcessor::kString && !indexes_) indexes_.reset(new uint32_t[kRun]);
}

// count_ is cleared and first_ advanced, but kind_ is kept, so the next row continues the run
// without a restart. A run of 256 numbers from row 10 goes over when row 266 arrives; that restart
// flushes rows 10 to 265.
void PendingColumn::flush() {
    if (count_ == 0) return;
    const uint32_t n = count_;
    count_ = 0;
    if (kind_ == VarDataProcessor::kNumber)
        dataProcessor_->SetVariableValues(*info_, first_, numbers_.get(), n);
    else
        dataProcessor_->SetStringIndexes(*info_, first_, indexes_.get(), n);
    first_ += n;
}

variableManager::variableManager() = default;
variableManager::~variableManager() = default;

// Must run before any other call: it fills the pending columns' info structs through AddVariable
// and binds them by address, so dims_ is sized once here and must not be resized later, or the
// pointers bound at 112-113 would dangle. Dimension 0, for example, gets the derived variable
// dimension0 with value constant(dimension0) and the source variables dimension0categories and
// dimension0labels.
void variableManager::initialise(VarDataProcessor* dataProcessor, ViZVisualization* visualization,
                                 std::size_t dimensions, uint64_t rowCapacity) {
    dataProcessor_ = dataProcessor;
    visualization_ = visualization;
    sourceName_ = "tableData";
    dataProcessor_->AddDataSource(sourceName_, rowCapacity);
    dataProcessor_->AddVariable(sourceName_, "cell", cellInfo_);
    dataProcessor_->AddVariable(sourceName_, "cellFormat", cellFormatInfo_);
    userSource_ = &visualization_->addUserSource(ascii(sourceName_));
    cellVariable_ = &addSourceVariable(*visualization_, *userSource_, ChartString(u"cell"));
    cellFormatVariable_ = &addSourceVariable(*visualization_, *userSource_, ChartString(u"cellFormat"));
    cells_.bind(dataProcessor_, &cellInfo_);
    cellFormats_.bind(dataProcessor_, &cellFormatInfo_);
    dims_.resize(dimensions);
    for (std::size_t p = 0; p < dimensions; ++p) {
        DimensionData& d = dims_[p];
        ChartString name = ChartString(u"dimension");
        name.appendInt(static_cast<long long>(p));
        d.titleVariable = &visualization_->addDerivedVariable(name);
        d.titleVariable->setCategorical();
        ChartString constant(u"constant(");
        constant.append(name).append(u")");
        d.titleVariable->setValue(constant);
        ChartString categories = name, labels = name;
        categories.append(u"categories");
        labels.append(u"labels");
        d.categoriesVariable = &addSourceVariable(*visualization_, *userSource_, categories);
        d.labelsVariable = &addSourceVariable(*visualization_, *userSource_, labels);
        d.labelsVariable->addFormat().setTryStringsAsNumbers(false);
        // The categories variable shows its values through the labels variable, and the title
        // variable depends on the categories variable.
        d.categoriesVariable->setLabelVariable(*d.labelsVariable);
        d.titleVariable->setDependsOn(*d.categoriesVariable);
        dataProcessor_->AddVariable(sourceName_, categories.toUTF8(), d.categoriesInfo);
        dataProcessor_->AddVariable(sourceName_, labels.toUTF8(), d.labelsInfo);
        d.categories.bind(dataProcessor_, &d.categoriesInfo);
        d.labelValues.bind(dataProcessor_, &d.labelsInfo);
    }
}

// Footnotes and markers are written straight to the data processor, so only these pending columns
// need flushing.
void variableManager::flush() {
    cells_.flush();
    cellFormats_.flush();
    for (DimensionData& d : dims_) {
        d.categories.flush();
        d.labelValues.flush();
    }
}

// Each call whose record has alt text adds another extension to the title variable; unlike
// category help identifiers, these are not deduplicated.
void variableManager::setDimensionLabel(const cellExportRecord& record, std::size_t p,
                                        const ChartString& label) {
    if (p >= dims_.size()) return;
    DimensionData& d = dims_[p];
    d.categoriesVariable->setLabel(label);
    if (!record.altText.empty()) {
        ViZExtension& e = d.titleVariable->addExtension();
        e.setAttribute(ViZUni::_from, d.titleVariable->getId());
        e.setAttribute(ChartString(u"helpId"), record.altText);
    }
}

// Gaps in labels stay at kind 0 until their position is met. For positions 3 then 1, lowest goes
// from -1 to 3 to 1, and highest becomes 3.
void variableManager::setCategory(const cellExportRecord& record, std::size_t p, int32_t c) {
    if (p >= dims_.size() || c < 0) return;
    DimensionData& d = dims_[p];
    const std::size_t pos = static_cast<std::size_t>(c);
    if (pos >= d.labels.size()) d.labels.resize(pos + 1);
    DimensionData::Label& label = d.labels[pos];
    if (!label.kind) firstMeeting(d, record, c, label);
    d.categories.number(row_, c);
    if (d.lowestPosition < 0 || c < d.lowestPosition) d.lowestPosition = c;
    if (c > d.highestPosition) d.highestPosition = c;
    // A label of kind kNothing writes no label value for this row, which leaves a gap and makes
    // the next label write start a fresh run.
    if (label.kind == VarDataProcessor::kNumber)
        d.labelValues.number(row_, label.number);
    else if (label.kind == VarDataProcessor::kString)
        d.labelValues.stringIndex(row_, label.index);
}

// The first row at a category position: its look, its label's value or text
// (converted and looked up once), its help identifier.
void variableManager::firstMeeting(DimensionData& d, const cellExportRecord& record, int32_t c,
                                   DimensionData::Label& label) {
    // A position is filed under the look of the first record met there; later records at that
    // position do not change it.
    d.positionsByStyle[CategoryLabelStyle::of(record)].push_back(c);
    if (record.isNumeric) {
        label.number = record.value;
        label.kind = VarDataProcessor::kNumber;
    } else {
        int64_t index = dataProcessor_->InternString(d.labelsInfo, record.text.toUTF8());
        // When interning fails, the label becomes kNothing and the row's label value stays
        // unwritten.
        label.index = index >= 0 ? static_cast<uint32_t>(index) : 0;
        label.kind = index >= 0 ? static_cast<uint8_t>(VarDataProcessor::kString) : kNothing;
    }
    // helpIdPositions keeps this to one extension per position, even if firstMeeting were reached
    // again.
    if (!record.altText.empty() && d.helpIdPositions.insert(c).second) {
        ViZExtension& e = d.categoriesVariable->addExtension();
        e.setAttribute(ViZUni::_from, decimal(c));
        e.setAttribute(ChartString(u"helpId"), record.altText);
    }
}

void variableManager::setCellValue(const cellExportRecord& r) {
    // A NaN differs from the missing value and is written as a number.
    if (r.isNumeric && !(r.value == missingValue_)) {
        // Texts of 10000 or more characters, and rows at or past kMaxRows, write no cell value for
        // the row. A numeric cell holding the missing value goes down the text path.
        cells_.number(row_, r.value);
    } else if (r.text.length() < 10000 && row_ < VarDataProcessor::kMaxRows) {
        // Carriage returns become line feeds before interning, so "a\r\nb" is stored as "a\n\nb".
        if (r.text.str().find(u'\r') != std::u16string::npos) {
            ChartString t = r.text;
            for (char16_t& ch : t.str())
                if (ch == u'\r') ch = u'\n';
            scratch_ = t.toUTF8();
        } else {
            scratch_ = r.text.toUTF8();
        }
        int64_t index = dataProcessor_->InternString(cellInfo_, scratch_);
        if (index >= 0) cells_.stringIndex(row_, static_cast<uint32_t>(index));
    }

    // lastCount_ points into formatCounts_; std::map nodes keep their address on insert, so the
    // cached pointer stays valid. For keys 5, 5, 7, key 5 is inserted once and counted twice, then
    // 7 is inserted.
    uint32_t key = cellFormatKey(r.format);
    if (!lastCount_ || key != lastKey_) {
        usedFormats_.insert(key);
        lastCount_ = &formatCounts_[key];
        lastKey_ = key;
    }
    ++*lastCount_;
    cellFormats_.number(row_, key);

    if (r.footnotes.empty()) {
        if (footnotesVariable_) dataProcessor_->SetVariableValue(footnotesInfo_, row_, 0.0);
    } else {
        // The footnotes variable is created on the first footnoted cell, with earlier rows given
        // through InitializeVariableValueRange. After that, cells without footnotes write 0.
        if (!footnotesVariable_) {
            footnotesVariable_ = &addSourceVariable(*visualization_, *userSource_, ChartString(u"footnotes"));
            dataProcessor_->AddVariable(sourceName_, "footnotes", footnotesInfo_);
            dataProcessor_->InitializeVariableValueRange(sourceName_, "footnotes", 0.0, 0, row_);
        }
        std::string numbers;
        for (std::size_t i = 0; i < r.footnotes.size(); ++i) {
            if (i) numbers += ',';
            // Indexes are written one-based and separated by commas, so indexes 0 and 2 give
            // "1,3".
            numbers += std::to_string(static_cast<long long>(r.footnotes[i].second) + 1);
            usedFootnotes_.insert(r.footnotes[i]);
        }
        dataProcessor_->SetStringVariableValue(footnotesInfo_, row_, numbers);
    }

    if (r.extraText.empty()) {
        if (markersVariable_) dataProcessor_->SetVariableValue(markersInfo_, row_, 0.0);
    } else {
        if (!markersVariable_) {
            markersVariable_ = &addSourceVariable(*visualization_, *userSource_, ChartString(u"markers"));
            dataProcessor_->AddVariable(sourceName_, "markers", markersInfo_);
            dataProcessor_->InitializeVariableValueRange(sourceName_, "markers", 0.0, 0, row_);
        }
        auto it = markerIds_.find(r.extraText);
        // Markers are numbered from 1 in order of first appearance, and 0 means none; the texts
        // "a", "b", "a" give 1, 2, 1.
        if (it == markerIds_.end()) it = markerIds_.emplace(r.extraText, markerIds_.size() + 1).first;
        dataProcessor_->SetVariableValue(markersInfo_, row_, static_cast<double>(it->second));
    }
}

ViZDerivedVariable* variableManager::titleVariable(std::size_t p) const {
    return p < dims_.size() ? dims_[p].titleVariable : nullptr;
}

ViZSourceVariable* variableManager::categoriesVariable(std::size_t p) const {
    return p < dims_.size() ? dims_[p].categoriesVariable : nullptr;
}

// An out-of-range dimension gives an empty text.
ChartString variableManager::lowestPosition(std::size_t p) const {
    return p < dims_.size() ? decimal(dims_[p].lowestPosition) : ChartString();
}

ChartString variableManager::highestPosition(std::size_t p) const {
    return p < dims_.size() ? decimal(dims_[p].highestPosition) : ChartString();
}

int32_t variableManager::lowest(std::size_t p) const {
    return p < dims_.size() ? dims_[p].lowestPosition : -1;
}
int32_t variableManager::highest(std::size_t p) const {
    return p < dims_.size() ? dims_[p].highestPosition : -1;
}

// The map iterates keys in ascending order and only a strictly larger count replaces best, so a
// tie keeps the smaller key. With no cells, kDefaultFormatKey is returned.
uint32_t variableManager::mostFrequentFormat() const {
    uint32_t best = kDefaultFormatKey;
    uint64_t count = 0;
    for (const auto& kv : formatCounts_)
        if (kv.second > count) {
            best = kv.first;
            count = kv.second;
        }
    return best;
}

const PositionsByStyle* variableManager::positionsByStyle(std::size_t p) const {
    return p < dims_.size() ? &dims_[p].positionsByStyle : nullptr;
}

}  // namespace vx
