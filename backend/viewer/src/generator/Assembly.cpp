// Assembly: the order of the finishing steps, the facet layout, the facet
// levels, the faceting of rows and columns, and the layers.
#include "KovaCommon.h"
#include "generator/GeneratorState.h"

using vx::DimensionRecord;
using vx::GroupLevel;
using GeneratorState = viewerTableGenerator::GeneratorState;

namespace {
// Returns a copy of a with b appended; facetLevelFor uses it to build child ids from a level id,
// such as the ticks id from the level id.
ChartString cat(const ChartString& a, const char16_t* b) {
    ChartString s = a;
    s.append(b);
    return s;
}
// Builds a, then n in decimal, then b when given; for example withNumber(u"tickFrameStyle", 3)
// gives "tickFrameStyle3", so each facet level gets its own style ids.
ChartString withNumber(const char16_t* a, uint32_t n, const char16_t* b = nullptr) {
    ChartString s(a);
    s.appendInt(n);
    if (b) s.append(b);
    return s;
}

// The host's common system settings; a generator that finds none installs a
// zeroed block for everyone (fit mode 0).
int tableFitMode() {
    KovaCommonSystemSettings* settings = GetCommonSystemSettings();
    if (!settings) {
        // The static block outlives the call, so the pointer handed to SetCommonSystemSettings
        // stays valid and later calls find it there.
        static KovaCommonSystemSettings zeroed;
        SetCommonSystemSettings(&zeroed);
        settings = &zeroed;
    }
    return settings->tableFitMode;
}
}  // namespace

// Runs the finishing steps once, in the numbered order. facetLevelFor reads superscriptMarkers, so
// step 1 must come before the faceting. buildFaceting reads each dimension's group-level and title
// variables, so groupVariables must run before it.
void GeneratorState::assemble() {
    // The flag is set before any step runs, so a second call, even one made from inside a step,
    // returns at once.
    if (assembled) return;
    assembled = true;
    // 1. Significance markers force the superscript position.
    if (variables.markersVariable()) superscriptMarkers = 1;
    title();          // 2
    caption();        // 3
    cleanUpGroups();  // 4
    facetLayout();    // 5 (with the corner text)
    groupVariables();
    buildFaceting();        // 6 (with the layers)
    groupValues();          // 7
    cellFormats();          // 8
    categoryFormats();      // 9
    cellLookSets();         // the looks of data cells, after those of the labels
    significanceMarkers();  // 10
    footnotes();            // 11
    groupNodes.clear();     // 12
}

// Creates the facet layout on first use and returns the same one afterwards, so the fit setting
// and the corner text are applied only once, however many levels call it.
ViZFacetLayout& GeneratorState::facetLayout() {
    if (ViZFacetLayout* f = graph->getFacetLayout()) return *f;
    ViZFacetLayout& f = graph->addFacetLayout();
    ViZTableLayout& t = f.addTableLayout();
    int mode = tableFitMode();
    // Mode 2 gives fit cells 4. Mode 1 gives 3 only while no widths are set. Mode 0, or mode 1
    // with widths set, leaves the fit setting untouched.
    if (mode == 2 || (mode == 1 && !widthsSet)) t.setFitCells(mode + 2);
    t.setVerticalTitlesInCorner(true);
    cornerText(t);
    return f;
}

// Adds facet level n with one axis, whose major ticks it returns so callers can turn their labels.
// When axisLabel is given, it also adds a label carrying that text and the dimension's label
// footnotes.
ViZMajorTicks* GeneratorState::facetLevelFor(const ChartString& id, bool hideTicks,
                                             const ChartString* axisLabel, bool hideLabel,
                                             const DimensionRecord* record, uint32_t n) {
    // This always holds the number of the latest level made; buildFaceting starts the layers at
    // facetLevel + 1.
    facetLevel = n;
    ChartString levelId = id;
    levelId.append(u"_").append(ViZUni::_facetLevel);
    ViZFacetLevel& level = facetLayout().addFacetLevel(levelId, n);
    level.setGap(ChartString(u"0pt"));

    ViZAxis& axis = level.addAxis();
    ViZStyle& axisStyle = newStyle(withNumber(ViZUni::_axis, n, ViZUni::_style));
    axisStyle.setColor(ViZStyle::_transparent);
    axis.setStyle(axisStyle);

    ViZMajorTicks& ticks = axis.addMajorTicks();
    ticks.setId(cat(levelId, ViZUni::_majorTicks));
    ticks.setLabelAngle(0.0);
    ticks.setLength(0.0);
    ViZStyle& tickStyle = newStyle(withNumber(ViZUni::_style, n));
    // A level that carries an axis label always gets invisible ticks, so a title level shows only
    // its label.
    if (hideTicks || axisLabel) {
        tickStyle.setColor(ViZStyle::_transparent);
        tickStyle.setVisible(false);
    }
    ticks.setStyle(tickStyle);
    ViZStyle& frameStyle = newStyle(withNumber(u"tickFrameStyle", n));
    frameStyle.setColor2(ViZStyle::_transparent);
    ticks.setTickFrameStyle(frameStyle);

    if (axisLabel) {
        ViZLabel& label = axis.addLabel();
        label.addText(*axisLabel);
        if (record)
            for (const auto& fn : record->labelFootnotes) {
                ViZText& t = label.addText(fn.first);
                // Superscript markers put the footnote text at position 1; otherwise it goes to
                // position 2.
                t.setPosition(superscriptMarkers ? 1 : 2);
                ChartString ref;
                // The reference is the footnote's index plus one, so index 0 defines reference
                // "1".
                ref.appendInt(static_cast<long long>(fn.second) + 1);
                t.setDefinesReference(ref);
            }
        ChartString styleId = withNumber(ViZUni::_axis, n, u"_LabelStyle");
        ViZStyle& labelStyle = newStyle(styleId);
        // A hidden label is still built with its texts; only its style is made invisible.
        if (hideLabel) labelStyle.setVisible(false);
        labelStyle.setLabelAngle(0.0);
        label.setStyle(labelStyle);
        ViZStyle& textFrame = newStyle(cat(styleId, ViZUni::_labelFrame));
        textFrame.setColor2(ViZStyle::_transparent);
        label.setTextFrameStyle(textFrame);
    }
    return &ticks;
}

// Builds a cross of a column nest and a row nest. Level numbers run from 1 through the columns and
// then the rows, and buildLayers continues the count for the layers.
void GeneratorState::buildFaceting() {
    faceting = &graph->addFaceting();
    faceting->setId(ViZUni::_faceting);
    ViZCross& cross = faceting->addCross();
    ViZNest& columnNest = cross.addNest();
    ViZNest& rowNest = cross.addNest();
    uint32_t n = 1;

    struct Side {
        uint32_t kind;
        ViZNest& nest;
        const char16_t* placeholder;
        bool rotate;
        uint64_t firstPosition;
        bool rotateAll;  // rows: the first row dimension's group and title levels turn too
    };
    // Order positions run layers, then rows, then columns. With layerCount 1 and rowCount 2, the
    // first row is at position 1 and the first column at 3. Row labels turn only when there are at
    // least two row dimensions.
    Side sides[2] = {
        {3, columnNest, u"column", table->RotateColumnLabels(), layerCount + rowCount, false},
        {2, rowNest, u"row", table->RotateRowLabels() && rowCount >= 2, layerCount, true},
    };
    for (Side& side : sides) {
        bool any = false;
        for (const DimensionRecord& d : dimensions) any = any || d.kind == side.kind;
        // A side with no dimension of its kind gets a constant-0 categorical variable whose one
        // category relabels to empty text, so the nest still has a variable and a level; it uses
        // one level number.
        if (!any) {
            ViZDerivedVariable& v = visualization->addDerivedVariable(side.placeholder);
            v.setCategorical();
            v.setValue(ChartString(u"constant(0)"));
            v.addFormat().addRelabel(ChartString(u"0"), ChartString());
            side.nest.addVariableReference(v);
            ViZMajorTicks* ticks =
                facetLevelFor(ChartString(side.placeholder), false, nullptr, false, nullptr, n);
            // The placeholder follows the table's rotate flag alone, without the two-row
            // condition.
            bool rotatePlaceholder = side.kind == 3 ? table->RotateColumnLabels() : table->RotateRowLabels();
            if (rotatePlaceholder) ticks->setLabelAngle(270.0);
            ++n;
            continue;
        }
        // Each dimension is walked backwards and takes consecutive numbers: categories, then group
        // levels from the last one to the first, then the title. With two group levels and n = 1,
        // that gives categories 1, groupLevels[1] 2, groupLevels[0] 3, and the title 4.
        for (std::size_t k = dimensions.size(); k-- > 0;) {
            DimensionRecord& d = dimensions[k];
            if (d.kind != side.kind) continue;
            const std::size_t p = static_cast<std::size_t>(d.orderPosition);
            ViZSourceVariable* categories = variables.categoriesVariable(p);
            // Only the dimension at the side's first order position turns.
            const bool turn = side.rotate && d.orderPosition == side.firstPosition;
            side.nest.addVariableReference(*categories);
            d.facetLevelNumber = n;
            d.majorTicks = facetLevelFor(categories->getId(), d.categoriesHidden, nullptr, true, &d, n);
            if (turn) d.majorTicks->setLabelAngle(270.0);
            ++n;
            for (std::size_t g = d.groupLevels.size(); g-- > 0;) {
                GroupLevel& level = d.groupLevels[g];
                // A group level without a variable gets no level and uses no number.
                if (!level.variable) continue;
                level.variable->setDependsOn(*categories);
                side.nest.addVariableReference(*level.variable);
                level.majorTicks =
                    facetLevelFor(level.variable->getId(), d.categoriesHidden, nullptr, false, &d, n);
                if (turn && side.rotateAll) level.majorTicks->setLabelAngle(270.0);
                ++n;
            }
            d.titleVariable->setDependsOn(*categories);
            side.nest.addVariableReference(*d.titleVariable);
            // Passing the label always hides the title's ticks. hide additionally makes the label
            // itself invisible.
            bool hide = d.labelHidden || d.categoriesHidden;
            ViZMajorTicks* titleTicks = facetLevelFor(d.titleVariable->getId(), hide, &d.label, hide, &d, n);
            if (turn && side.rotateAll) titleTicks->setLabelAngle(270.0);
            ++n;
        }
    }
    // Layer levels continue right after the last row or column level.
    buildLayers(facetLevel + 1);
}

// For each layer dimension (kind 1), adds a categories level, then its group levels, then a title
// level. Each gets a faceting layer fixed to one value: the lowest or highest category, the first
// or last group node, or the title variable's own id for an invisible title layer.
void GeneratorState::buildLayers(uint32_t n) {
    bool anyLayer = false, anyLabelHidden = false;
    for (DimensionRecord& d : dimensions) {
        if (d.kind != 1) continue;
        anyLayer = true;
        anyLabelHidden = anyLabelHidden || d.labelHidden;
        const std::size_t p = static_cast<std::size_t>(d.orderPosition);
        ViZSourceVariable* categories = variables.categoriesVariable(p);
        // lastCategoryShown fixes the layer on the category at the highest position; otherwise it
        // uses the lowest.
        ChartString shown = d.lastCategoryShown ? variables.highestPosition(p) : variables.lowestPosition(p);

        d.majorTicks = facetLevelFor(categories->getId(), d.categoriesHidden, nullptr, true, &d, n++);
        ViZLayer& layer = faceting->addLayer();
        layer.setVariable(*categories);
        layer.setValue(shown);
        layer.setVisible(!d.categoriesHidden);

        for (std::size_t g = d.groupLevels.size(); g-- > 0;) {
            GroupLevel& level = d.groupLevels[g];
            if (!level.variable) continue;
            level.variable->setDependsOn(*categories);
            level.majorTicks =
                facetLevelFor(level.variable->getId(), d.categoriesHidden, nullptr, false, &d, n++);
            ViZLayer& groupLayer = faceting->addLayer();
            groupLayer.setVariable(*level.variable);
            groupLayer.setVisible(!d.categoriesHidden);
            // With fewer than two nodes, the group layer takes "0". Otherwise it takes the number
            // of the last or first node, written with 16 digits.
            ChartString value(u"0");
            if (level.nodes.size() >= 2) {
                const vx::GroupNode* pick = d.lastCategoryShown ? level.nodes.back() : level.nodes.front();
                value.clear();
                value.appendDouble(pick->number(), 16);
            }
            groupLayer.setValue(value);
        }

        d.titleVariable->setDependsOn(*categories);
        bool hide = d.labelHidden || d.categoriesHidden;
        facetLevelFor(d.titleVariable->getId(), hide, &d.label, hide, &d, n++);
        ViZLayer& titleLayer = faceting->addLayer();
        titleLayer.setVariable(*d.titleVariable);
        titleLayer.setValue(d.titleVariable->getId());
        titleLayer.setVisible(false);
    }
    // The label frame, its locations and the controller are made only when at least one layer
    // exists.
    if (!anyLayer) return;

    ViZLabelFrame& frame = visualization->addLabelFrame(ChartString(u"layerLabelFrame"));
    frame.setStyle(newStyle(ChartString(u"layerLabelFramestyle")));
    frame.addLocation(5, 1);
    frame.addLocation(2, 3).setTarget(titleFrame);
    frame.addLocation(1, 2).setTarget(graph);
    frame.addLocation(0, 0).setValue(ChartString(u"0px"));
    // When the graph has location 2, it is pointed at the new frame.
    if (ViZLocation* top = graph->getLocation(2)) top->setTarget(&frame);

    ViZLabel& label = frame.addLabel();
    label.setPurpose(7);
    label.setId(ChartString(u"label"));
    label.setStyle(newStyle(ChartString(u"labelstyle")));
    ViZStyle& textFrame = newStyle(ChartString(u"labelTextFramestyle"));
    textFrame.setColor2(ViZStyle::_transparent);
    label.setTextFrameStyle(textFrame);
    ViZDescriptionGroup& group = label.addDescriptionGroup();
    group.setSeparator(ChartString(u"\n"));
    // If any layer dimension hides its label, description 3 and the ":" are left out for the whole
    // frame, and only description 4 remains.
    if (!anyLabelHidden) {
        group.addDescription(3);
        group.addText(ChartString(u":"));
    }
    group.addDescription(4);
    group.setTarget(faceting);

    // The controller is attached to the frame's label and reads from the user source.
    if (layerController) {
        ViZLayerController& controller = visualization->addLayerController();
        controller.setTarget(&label);
        controller.setSource(*variables.userSource());
    }
}
