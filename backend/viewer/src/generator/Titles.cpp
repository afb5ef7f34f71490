// Title, caption, corner text, significance markers and footnotes.
//
// The title frame is made here (the layer label frame is placed under it).
// The caption, the corner text, the significance markers and the footnote
// list are the next steps of this module; the generator already calls them
// at their assembly steps, and until they are written they add nothing.
#include "generator/GeneratorState.h"

using GeneratorState = viewerTableGenerator::GeneratorState;

namespace {
ChartString textWithLineFeeds(const OmCellText& cell) {
    ChartString s;
    s.assignKOVAMBGeneric(cell.AsString());
    s.replaceSubstring(ChartString(u"\\n"), ChartString(u"\n"));
    return s;
}
}  // namespace

void GeneratorState::cellFootnoteReferences(ViZLabel& label, const OmCellText& cell) {
    if (!footnoter) return;
    bool first = true;
    for (uint16_t index : cell.Footnotes()) {
        int position = 0;
        std::string marker = footnoter->CellMarker(index, position);
        ChartString text;
        if (!first) text.append(u",");
        first = false;
        ChartString m;
        m.assignKOVAMBGeneric(marker);
        text.append(m);
        ViZText& t = label.addText(text);
        ChartString ref;
        ref.appendInt(static_cast<long long>(position) + 1);
        t.setDefinesReference(ref);
        t.setPosition(superscriptMarkers ? 1 : 2);
    }
}

void GeneratorState::title() {
    ViZLabelFrame& frame = visualization->addLabelFrame(ChartString(u"title"));
    titleFrame = &frame;
    frame.addLocation(2, 0).setValue(ChartString(u"1px"));
    frame.addLocation(5, 1);
    graph->addLocation(2, 3).setTarget(&frame);
    frame.addLocation(1, 2).setTarget(graph);
    frame.addLocation(0, 2).setTarget(graph);
    ChartString styleId(u"title");
    styleId.append(ViZUni::_style);
    ViZStyle& style = newStyle(styleId);
    if (!table->TitleVisible()) style.setVisible(false);
    frame.setStyle(style);

    ViZLabel& label = frame.addLabel();
    label.setPurpose(1);
    label.setStyle(newStyle(ChartString(u"titleLabelStyle")));
    label.addText(textWithLineFeeds(table->GetTableTitle()));
    cellFootnoteReferences(label, table->GetTableTitle());
}

// Assembly step 3: the caption frame in "captionAndFootnotes".
void GeneratorState::caption() {}

// Facet layout: the corner text label of the table layout.
void GeneratorState::cornerText(ViZTableLayout&) {}

// Assembly step 10: significance markers on the labeling.
void GeneratorState::significanceMarkers() {}

// Assembly step 11: cell footnote references and the footnote list.
void GeneratorState::footnotes() {}
