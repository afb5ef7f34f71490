// Title, caption, corner text, significance markers and footnotes: the
// frames around the graph of cells and the references on cells and labels.
#include "generator/GeneratorState.h"

using GeneratorState = viewerTableGenerator::GeneratorState;

namespace {
// Replaces each backslash followed by n in the cell's text with a line feed, so titles, captions
// and corner texts can break lines.
ChartString textWithLineFeeds(const OmCellText& cell) {
    ChartString s;
    s.assignKOVAMBGeneric(cell.AsString());
    s.replaceSubstring(ChartString(u"\\n"), ChartString(u"\n"));
    return s;
}
}  // namespace

// Adds one text per footnote of the cell after the label's own text. Each text is the footnoter's
// marker, with a comma before every marker but the first, so markers a and b give "a" and ",b".
// Without a footnoter nothing is added.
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
        // CellMarker reports the note's position through its second argument, and the reference is
        // that position plus one, so position 0 defines reference 1.
        ref.appendInt(static_cast<long long>(position) + 1);
        t.setDefinesReference(ref);
        t.setPosition(superscriptMarkers ? 1 : 2);
    }
}

// Builds the title frame, keeps it in titleFrame, and places the frame and the graph relative to
// each other. A title that is not visible keeps its frame and text; only its style is hidden.
void GeneratorState::title() {
    ViZLabelFrame& frame = visualization->addLabelFrame(ChartString(u"title"));
    titleFrame = &frame;
    frame.addLocation(2, 0).setValue(ChartString(u"1px"));
    frame.addLocation(5, 1);
    // The graph is located against the frame, and two of the frame's locations target the graph.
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
    // Runs after the title text is added, so the markers follow it.
    cellFootnoteReferences(label, table->GetTableTitle());
}

namespace {
ChartString decimal(long long v) {
    ChartString s;
    s.appendInt(v);
    return s;
}

// The container below the graph that holds the caption and the footnotes.
ViZContainer& ensureContainer(GeneratorState& s) {
    // The container is made once and cached in captionContainer, so whichever of caption and
    // footnotes runs first creates it, and both frames share it.
    if (s.captionContainer) return *s.captionContainer;
    ViZContainer& c = s.visualization->addContainer(ChartString(u"captionAndFootnotes"));
    s.captionContainer = &c;
    ChartString styleId(u"captionAndFootnotes");
    styleId.append(ViZUni::_style);
    c.setStyle(s.newStyle(styleId));
    s.graph->addLocation(3, 3).setTarget(&c);
    c.addLocation(5, 1);
    c.addLocation(3, 0).setValue(ChartString(u"100%"));
    c.addLocation(1, 2).setTarget(s.graph);
    c.addLocation(0, 2).setTarget(s.graph);
    return c;
}
}  // namespace

void GeneratorState::caption() {
    const OmCellText* cell = table->Caption();
    // Without a caption nothing is added, not even the container.
    if (!cell) return;
    ViZContainer& container = ensureContainer(*this);
    ViZLabelFrame& frame = container.addLabelFrame(ChartString(u"caption"));
    frame.addLocation(2, 0).setValue(ChartString(u"1px"));
    frame.addLocation(5, 1);
    frame.addLocation(1, 0).setValue(ChartString(u"100%"));
    frame.addLocation(0, 0).setValue(ChartString(u"0%"));
    ChartString frameStyle(u"caption");
    frameStyle.append(ViZUni::_style);
    frame.setStyle(newStyle(frameStyle));

    ViZLabel& label = frame.addLabel();
    label.setPurpose(4);
    label.addText(textWithLineFeeds(*cell));
    ViZStyle& labelStyle = newStyle(ChartString(u"captiontitleStyle"));
    labelStyle.setLabelLocationHorizontal(3);
    label.setStyle(labelStyle);
    cellFootnoteReferences(label, *cell);
}

// Adds the corner text as a label of the given table layout, with a transparent second colour on
// its text frame.
void GeneratorState::cornerText(ViZTableLayout& layout) {
    const OmCellText* cell = table->CornerText();
    if (!cell) return;
    ViZLabel& label = layout.addLabel();
    label.addText(textWithLineFeeds(*cell));
    label.setStyle(newStyle(ChartString(u"cornerLabelStyle")));
    ViZStyle& frame = newStyle(ChartString(u"cornerFrameStyle"));
    frame.setColor2(ViZStyle::_transparent);
    label.setTextFrameStyle(frame);
    cellFootnoteReferences(label, *cell);
}

// Markers are numbered in the data; the mappings turn the numbers back into
// their texts, always beside the value rather than raised.
void GeneratorState::significanceMarkers() {
    ViZSourceVariable* markers = variables.markersVariable();
    // Without a markers variable nothing is written, not even the extension.
    if (!markers) return;
    visualization->addExtension().setAttribute(ChartString(u"significanceMarkers"),
                                               ChartString(ViZUni::_true));
    ViZFootnotes& footnotes = labeling->addFootnotes();
    footnotes.setSuperscript(false);
    footnotes.setVariable(*markers);
    // Each mapping turns a marker number from the data, entry.second, into its marker text,
    // entry.first.
    for (const auto& entry : variables.markerIds()) {
        ViZFootnoteMapping& m = footnotes.addFootnoteMapping();
        m.setFrom(decimal(static_cast<long long>(entry.second)));
        ChartString text;
        text.assignKOVAMBGeneric(entry.first);
        m.setTo(text);
    }
}

// Writes the footnote mappings for cells first. Then, if the footnoter has notes, it adds a frame
// listing them all in the shared caption-and-footnotes container.
void GeneratorState::footnotes() {
    if (ViZSourceVariable* variable = variables.footnotesVariable()) {
        ViZFootnotes& onCells = labeling->addFootnotes();
        onCells.setSuperscript(superscriptMarkers != 0);
        onCells.setVariable(*variable);
        for (const auto& fn : variables.usedFootnotes()) {
            ViZFootnoteMapping& m = onCells.addFootnoteMapping();
            // The index is zero-based, so index 0 maps from "1" and defines reference 1.
            ChartString number = decimal(static_cast<long long>(fn.second) + 1);
            m.setFrom(number);
            m.setTo(fn.first);
            m.setDefinesReference(number);
        }
    }

    // A table without a footnoter or without notes gets no footnote frame, though the cell
    // mappings above are still written.
    if (!footnoter || footnoter->Size() < 1) return;
    ViZContainer& container = ensureContainer(*this);
    ViZLabelFrame& frame = container.addLabelFrame(ChartString(u"footnote"));
    container.addExtension().setAttribute(ChartString(u"combinedFootnotes"), ChartString(ViZUni::_true));
    std::vector<ViZLabelFrame*> frames = container.getLabelFrames();
    if (frames.size() > 1) {
        // A caption came first: it now sits on top of the footnotes.
        ViZLabelFrame& above = *frames[frames.size() - 2];
        // frames.size() - 2 is the frame added just before this one; its location of kind 3 is
        // replaced by one that targets the footnote frame.
        above.removeLocation(3);
        above.addLocation(3, 3).setTarget(&frame);
        frame.addLocation(3, 0).setValue(ChartString(u"100%"));
    }
    frame.addLocation(5, 1).setMax(ChartString(u"8000px"));
    frame.addLocation(1, 0).setValue(ChartString(u"100%"));
    frame.addLocation(0, 0).setValue(ChartString(u"0%"));
    ChartString frameStyle(u"footnote");
    frameStyle.append(ViZUni::_style);
    frame.setStyle(newStyle(frameStyle));

    ViZLabel& label = frame.addLabel();
    label.setPurpose(4);
    ChartString labelStyleId(u"footnote");
    labelStyleId.append(ViZUni::_label).append(ViZUni::_style);
    ViZStyle& labelStyle = newStyle(labelStyleId);
    labelStyle.setLabelLocationHorizontal(3);
    label.setStyle(labelStyle);

    // Each note becomes two texts, "marker. " and " note" ending in a line feed, both using
    // reference i + 1. For note 0, that gives the ids "footnotePrefix_0marker" and
    // "footnotePrefix_0" followed by the text suffix.
    for (int i = 0; i < footnoter->Size(); ++i) {
        ChartString marker, note;
        marker.assignKOVAMBGeneric(footnoter->NoteMarker(i));
        note.assignKOVAMBGeneric(footnoter->Note(i));
        const ChartString reference = decimal(static_cast<long long>(i) + 1);
        ChartString prefix(u"footnotePrefix_");
        prefix.appendInt(i);

        marker.append(u". ");
        ViZText& markerText = label.addText(marker);
        ChartString markerId = prefix;
        markerId.append(u"marker");
        markerText.setId(markerId);
        markerText.setUsesReference(reference);

        ChartString body(u" ");
        body.append(note).append(u"\n");
        ViZText& noteText = label.addText(body);
        ChartString noteId = prefix;
        noteId.append(ViZUni::_text);
        noteText.setId(noteId);
        noteText.setUsesReference(reference);
    }
    // One paragraph with a 25-pixel hanging indent is added after all notes.
    frame.addParagraph().setHangingIndentPixels(25);
}
