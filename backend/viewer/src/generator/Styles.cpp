// Styles and formats of the lightweight table: the construction styles, the
// column widths, formats filled from format keys, the cell formats, and the
// category and group label formats with their cell-property sets.
#include "ChartFormat.h"
#include "generator/FormatKeys.h"
#include "generator/GeneratorState.h"
#include "generator/StyleFormats.h"

using vx::CategoryLabelStyle;
using vx::DimensionRecord;
using vx::GroupLevel;
using vx::PositionsByStyle;
using GeneratorState = viewerTableGenerator::GeneratorState;

namespace {

ChartString decimal(long long v) {
    ChartString s;
    s.appendInt(v);
    return s;
}

ChartString points(long long v) {
    ChartString s = decimal(v);
    s.append(u"pt");
    return s;
}

ChartString colour(const std::string& c) {
    ChartString s;
    s.assignUTF8(c);
    return s;
}

// The look a dimension or group level shows most often: the style with the
// most positions, the first in style order on a tie. A level without looks
// shows plain strings of width 40.
const CategoryLabelStyle& dominantStyle(const PositionsByStyle& byStyle) {
    static const CategoryLabelStyle plain = [] {
        CategoryLabelStyle s;
        s.format = 0x10028;
        return s;
    }();
    const CategoryLabelStyle* best = nullptr;
    std::size_t most = 0;
    for (const auto& entry : byStyle)
        if (!best || entry.second.size() > most) {
            best = &entry.first;
            most = entry.second.size();
        }
    return best ? *best : plain;
}

void fillLabelFormat(ViZFormat& format, const CategoryLabelStyle& style, bool superscript) {
    vx::fillFormat(format, vx::labelFormatKey(style.format));
    vx::addFootnoteAffixes(format, style.footnotes, superscript);
}

ViZStyle& backendStyle(GeneratorState& s) {
    ChartString id(u"backendStyle");
    id.appendInt(s.styleCounter++);
    return s.newStyle(id);
}

// The positions of one look as a set of cell properties on the facet layout:
// its text colour and bold, its background, its format (with the look's
// footnote references) for the positions of `where`.
void cellPropertySet(GeneratorState& s, const CategoryLabelStyle& style, const std::vector<double>& positions,
                     const CTVariableType& where, const ViZElement* target) {
    if (positions.empty() || !target) return;
    ViZSetCellProperties& set = s.facetLayout().addSetCellProperties();
    ChartString id(ViZSetCellProperties::_UTF_setCellProperties);
    id.append(u"_").appendInt(s.cellPropertiesCounter++);
    set.setId(id);
    ViZSetMetaData& meta = set.addSetMetaData();
    meta.setKey(ChartString(u"cellPropId"));
    meta.setValue(id);
    meta.setTarget(s.graph);

    if (style.bold || !style.textColor.empty()) {
        ViZStyle& onTicks = backendStyle(s);
        ViZStyle& onCells = backendStyle(s);
        for (ViZStyle* st : {&onTicks, &onCells}) {
            if (style.bold) {
                st->setFontWeight(2);
                st->setFontStyle(1);
            }
            if (!style.textColor.empty()) st->setColor(colour(style.textColor));
        }
        ViZSetStyle& a = set.addSetStyle();
        a.setTarget(target);
        a.setStyle(onTicks);
        ViZSetStyle& b = set.addSetStyle();
        b.setTarget(s.labeling);
        b.setStyle(onCells);
    }
    if (!style.backgroundColor.empty()) {
        ViZStyle& onFrame = backendStyle(s);
        ViZStyle& onInterval = backendStyle(s);
        for (ViZStyle* st : {&onFrame, &onInterval}) {
            st->setColor(colour(style.backgroundColor));
            st->setColor2(ViZStyle::_transparent);
        }
        ViZSetFrameStyle& a = set.addSetFrameStyle();
        a.setTarget(target);
        a.setStyle(onFrame);
        ViZSetStyle& b = set.addSetStyle();
        b.setTarget(s.interval);
        b.setStyle(onInterval);
    }
    ViZSetFormat& format = set.addSetFormat();
    format.setTarget(target);
    format.setReset(true);
    fillLabelFormat(format.addFormat(), style, s.superscriptMarkers);

    ChartString include;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (i) include.append(u";");
        include.appendDouble(positions[i], 16);
    }
    ViZWhere& w = set.addUnion().addIntersect().addWhere();
    w.setVariable(where);
    w.setInclude(include);
}

// Every look of a level but a plain dominant one gets its cell properties.
void cellPropertySets(GeneratorState& s, const PositionsByStyle& byStyle, const CategoryLabelStyle& dominant,
                      const CTVariableType& where, const ViZElement* target) {
    for (const auto& entry : byStyle) {
        if (&entry.first == &dominant && !dominant.styled) continue;
        cellPropertySet(s, entry.first, entry.second, where, target);
    }
}

}  // namespace

namespace vx {

void fillFormat(ViZFormat& format, uint32_t key) {
    uint32_t type = (key >> 16) & 0xFF, width = (key >> 8) & 0xFF, decimals = key & 0xFF;
    if (width > 40 && type != 1 && type != 2) width = 40;
    if (type == 1) {
        decimals = 0;
        width = (key & 0xFF) * 256 + ((key >> 8) & 0xFF);
    }
    KOVA_Format k;
    k.width = static_cast<uint16_t>(width);
    k.type = static_cast<uint8_t>(type);
    k.decimals = static_cast<uint8_t>(decimals);
    switch (type) {
        case 3:
        case 4:
        case 5:
        case 8:
        case 9:
        case 12:
        case 15:
        case 16:
        case 17:
        case 31:
        case 32:
        case 40:
            format.setErrorCharacter(ChartString(u"*"));
            ChartBase::FormatNumber(format, k);
            break;
        case 20:
        case 21:
        case 22:
        case 23:
        case 24:
        case 26:
        case 27:
        case 28:
        case 29:
        case 30:
        case 38:
        case 39:
        case 85:
        case 86:
            format.setErrorCharacter(ChartString(u"*"));
            ChartBase::FormatDate(format, k);
            break;
        case 25:
            format.setErrorCharacter(ChartString(u"*"));
            ChartBase::FormatElapsedTime(format, k);
            break;
        case 33:
        case 34:
        case 35:
        case 36:
        case 37:
            format.setErrorCharacter(ChartString(u"*"));
            ChartBase::FormatCustomCurrency(format, k);
            break;
        default:
            format.setTryStringsAsNumbers(false);
            break;
    }
}

void addFootnoteAffixes(CTFormatType& format, const FootnoteList& footnotes, bool superscript) {
    for (const auto& fn : footnotes) {
        ViZAffix& a = format.addAffix();
        a.setDefinesReference(decimal(static_cast<long long>(fn.second) + 1));
        a.setSuffix(true);
        a.setValue(fn.first);
        a.setPosition(superscript ? 1 : 2);
    }
}

}  // namespace vx

void GeneratorState::baseStyles() {
    visualization->setStyle(newStyle(ChartString(u"visualizationStyle")));
    graph->setStyle(newStyle(ChartString(u"graphStyle")));
    ViZStyle& cells = newStyle(ChartString(u"cellStyle"));
    cells.setBorderTop(1);
    cells.setBorderBottom(1);
    cells.setBorderLeft(1);
    cells.setBorderRight(1);
    cellStyle = &cells;
}

// The table's column widths in points on "cellStyle". Warnings and notes
// tables without widths of their own get fixed ones, as does a message.
void GeneratorState::columnWidths() {
    long long min = table->MinColumnWidth(), max = table->MaxColumnWidth();
    if (min == -1 && max == -1) {
        if (table->IsWarnings())
            min = max = 360;
        else if (table->IsNotes())
            min = max = 162;
    }
    if (message) min = max = 360;
    if (min < 0 && max < 0) return;

    const long long m = max > min ? max : min;
    ViZExtension& extension = visualization->addExtension();
    long long minimum, maximum;
    if (min >= 0) {
        minimum = min;
        extension.setAttribute(ChartString(u"minWidthSet"), ChartString(ViZUni::_true));
    } else {
        minimum = m < 36 ? m : 36;
    }
    if (m >= 1) {
        maximum = m;
        extension.setAttribute(ChartString(u"maxWidthSet"), ChartString(ViZUni::_true));
    } else {
        maximum = min < 73 ? 72 : min;
    }
    cellStyle->setWidth(ChartString(u"100%"), points(minimum), points(maximum));
    widthsSet = 1;
}

// Walk: the format of a dimension's title variable, from its label cell.
void GeneratorState::dimensionLabelFormat(vx::DimensionRecord& d, const cellExportRecord& label) {
    if (d.titleVariable) vx::fillFormat(d.titleVariable->addFormat(), vx::labelFormatKey(label.format));
}

// Assembly: the most used cell format is the labeling's own; every other
// key used by a cell gets a mapping on "cellFormat".
void GeneratorState::cellFormats() {
    const uint32_t fallback = variables.mostFrequentFormat();
    vx::fillFormat(labeling->addFormat(), fallback);
    ViZFormatting& formatting = labeling->addFormatting();
    formatting.setVariable(*variables.cellFormatVariable());
    for (uint32_t key : variables.usedFormats()) {
        if (key == fallback) continue;
        ViZFormatMapping& mapping = formatting.addFormatMapping();
        mapping.setFrom(decimal(key));
        vx::fillFormat(mapping.addFormat(), key);
    }
}

// Looks of data cells travel as cell-property sets too, so that a light
// table shows what the same table shows as a fast one: per look, its text
// colour and bold on the cell texts and its background on the cells, for
// the union of its cells, each the intersection of its category positions.
// Past this many cells the description would outgrow the table; the rest
// keep their values and lose their looks.
constexpr std::size_t kMaxLookedCells = 10000;

void GeneratorState::recordCellLook(const cellExportRecord& r) {
    if (lookedCells >= kMaxLookedCells) return;
    ++lookedCells;
    CellLook look;
    look.bold = r.bold;
    look.textColor = r.textColor;
    look.backgroundColor = r.backgroundColor;
    std::vector<int32_t>& at = cellLooks[look];
    for (const vx::DimensionRecord& d : dimensions) at.push_back(static_cast<int32_t>(d.position));
}

void GeneratorState::cellLookSets() {
    const std::size_t n = dimensions.size();
    if (n == 0) return;
    for (const auto& entry : cellLooks) {
        const CellLook& look = entry.first;
        ViZSetCellProperties& set = facetLayout().addSetCellProperties();
        ChartString id(ViZSetCellProperties::_UTF_setCellProperties);
        id.append(u"_").appendInt(cellPropertiesCounter++);
        set.setId(id);
        ViZSetMetaData& meta = set.addSetMetaData();
        meta.setKey(ChartString(u"cellPropId"));
        meta.setValue(id);
        meta.setTarget(graph);
        if (look.bold || !look.textColor.empty()) {
            ViZStyle& st = backendStyle(*this);
            if (look.bold) {
                st.setFontWeight(2);
                st.setFontStyle(1);
            }
            if (!look.textColor.empty()) st.setColor(colour(look.textColor));
            ViZSetStyle& a = set.addSetStyle();
            a.setTarget(labeling);
            a.setStyle(st);
        }
        if (!look.backgroundColor.empty()) {
            ViZStyle& st = backendStyle(*this);
            st.setColor(colour(look.backgroundColor));
            st.setColor2(ViZStyle::_transparent);
            ViZSetStyle& b = set.addSetStyle();
            b.setTarget(interval);
            b.setStyle(st);
        }
        ViZUnion& cells = set.addUnion();
        for (std::size_t at = 0; at + n <= entry.second.size(); at += n) {
            ViZIntersect& cell = cells.addIntersect();
            for (std::size_t p = 0; p < n; ++p) {
                ViZSourceVariable* categories = variables.categoriesVariable(p);
                if (!categories) continue;
                ChartString include;
                include.appendInt(entry.second[at + p]);
                ViZWhere& w = cell.addWhere();
                w.setVariable(*categories);
                w.setInclude(include);
            }
        }
    }
}

// Assembly: each dimension's categories show its dominant look; the other
// looks (and a styled dominant one) become cell-property sets. Group levels
// the same way, on their own variables.
void GeneratorState::categoryFormats() {
    for (DimensionRecord& d : dimensions) {
        const std::size_t p = static_cast<std::size_t>(d.orderPosition);
        ViZSourceVariable* categories = variables.categoriesVariable(p);
        if (!categories) continue;
        static const PositionsByStyle none;
        const PositionsByStyle* found = variables.positionsByStyle(p);
        const PositionsByStyle& byStyle = found ? *found : none;
        const CategoryLabelStyle& dominant = dominantStyle(byStyle);
        fillLabelFormat(categories->addFormat(), dominant, superscriptMarkers);
        cellPropertySets(*this, byStyle, dominant, *categories, d.majorTicks);

        for (GroupLevel& level : d.groupLevels) {
            if (!level.variable) continue;
            const CategoryLabelStyle& levelDominant = dominantStyle(level.positionsByStyle);
            std::vector<ViZFormat*> formats = level.variable->getFormats();
            if (!formats.empty()) {
                formats.front()->setErrorCharacter(ChartString(u"*"));
                fillLabelFormat(*formats.front(), levelDominant, superscriptMarkers);
            }
            cellPropertySets(*this, level.positionsByStyle, levelDominant, *level.variable, level.majorTicks);
        }
    }
}
