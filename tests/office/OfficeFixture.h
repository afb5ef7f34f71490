// A small output for the workbook and office tests: a procedure heading, a
// title, a crosstab whose column headers span (Gender over Count and
// Percent) with number, percent, currency and date cells, a footnote (its
// cell also has a significance marker of the same letter), a caption, a
// second table with two layers, and a closing text block.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExAccessor.h"
#include "OmPivotTable.h"
#include "OutputRenderer.h"
#include "common/CommandRun.h"

namespace vxtest {

// Wraps a value and an OmFormatSpec built from the three format arguments in the order given, so
// each cell below reads as value, format type, width, decimals.
inline OmNumber num(double v, int type, int width, int decimals) {
    return OmNumber(v, OmFormatSpec(type, width, decimals));
}

// Owns both pivot tables and the output document while input holds raw pointers to them, so input
// is usable only while this object lives where it was built: its document pointer aims at this
// object's own doc member.
struct OfficeOutput {
    std::unique_ptr<OmPivotTable> crosstab, layered;
    ExOutputDocument doc;
    kovarender::RenderInput input;

    // Builds the crosstab, then the layered table, then the document, and fills input last, once
    // every object it points at exists.
    OfficeOutput() {
        crosstab = std::make_unique<OmPivotTable>(OmStringCell("Crosstab"), nullptr);
        OmPivotTable& t = *crosstab;
        t.SetTableTitle(OmStringCell("Answers by gender"));
        OmStringCell corner("Answer");
        t.CornerText(&corner);
        OmStringCell caption("Weighted by age.");
        t.Caption(&caption);
        // The crosstab's one footnote, which Footnote(0) on the marked cell below refers to.
        t.Footnote(OmFootnote(std::make_unique<OmStringCell>("Adjusted count.")), true);
        // Dimensions are added as Answer, Gender and Statistics, and Rows, Columns and the cell
        // coordinates below name them by those positions 0, 1 and 2.
        OmDimension& answer = t.AddDimension(OmStringCell("Answer"));
        answer.AddNewChild(nullptr, OmStringCell("Yes"), 0, 0);
        answer.AddNewChild(nullptr, OmStringCell("No"), 1, 0);
        OmDimension& gender = t.AddDimension(OmStringCell("Gender"));
        gender.AddNewChild(nullptr, OmStringCell("Female"), 0, 0);
        gender.AddNewChild(nullptr, OmStringCell("Male"), 1, 0);
        OmDimension& stat = t.AddDimension(OmStringCell("Statistics"));
        stat.AddNewChild(nullptr, OmStringCell("Count"), 0, 0);
        stat.AddNewChild(nullptr, OmStringCell("Share"), 1, 0);
        // Answer runs down the rows; Gender is the outer and Statistics the inner column level, so
        // Gender spans Count and Share.
        t.Rows() = {0};
        t.Columns() = {1, 2};
        // Coordinates give one category per dimension in dimension order, so {0, 1, 1} below is
        // Yes, Male, Share.
        t.Cell({0, 0, 0}, num(48, 5, 8, 0));
        t.Cell({0, 0, 1}, num(40, 31, 8, 1));
        t.Cell({0, 1, 0}, num(72, 5, 8, 0));
        t.Cell({0, 1, 1}, num(60, 31, 8, 1));
        // One cell carries a footnote reference, a marker and bold text at once.
        OmNumber marked = num(1234.5, 3, 10, 2);
        marked.Footnote(0);
        marked.addMarker("a");  // a significance marker of the footnote's letter
        marked.setTextBold(true);
        t.Cell({1, 0, 0}, marked);
        t.Cell({1, 0, 1}, num(12.5, 31, 8, 1));
        t.Cell({1, 1, 0}, num(13928630400.0, 20, 11, 0));  // 01-MAR-2024
        t.Cell({1, 1, 1}, num(52310.5, 4, 10, 2));

        // A second table with no column dimensions: Layers puts Wave in the layer, so W1 and W2
        // each become a layer holding a single Score cell.
        layered = std::make_unique<OmPivotTable>(OmStringCell("Waves"), nullptr);
        OmPivotTable& l = *layered;
        l.SetTableTitle(OmStringCell("Scores by wave"));
        OmDimension& item = l.AddDimension(OmStringCell("Item"));
        item.AddNewChild(nullptr, OmStringCell("Score"), 0, 0);
        OmDimension& wave = l.AddDimension(OmStringCell("Wave"));
        wave.AddNewChild(nullptr, OmStringCell("W1"), 0, 0);
        wave.AddNewChild(nullptr, OmStringCell("W2"), 1, 0);
        l.Rows() = {0};
        l.Layers() = {1};
        l.Cell({0, 0}, num(11, 5, 8, 0));
        l.Cell({0, 1}, num(22, 5, 8, 0));

        ExOutputDocument::Document d;
        // The tableId values 1 and 2 in these table elements are the keys given to input.tables
        // below, so changing one means changing the other.
        d.xml =
            "<heading xmlns:vtb=\"http://viewerxml.org/kova/viewer/viewer-table\" "
            "xmlns:vtx=\"http://viewerxml.org/kova/viewer/viewer-text\" commandName=\"CROSSTABS\">"
            "<label>Survey</label>"
            "<container visibility=\"visible\"><label>Title</label><vtx:text type=\"title\"><html "
            "xmlns=\"http://www.w3.org/1999/xhtml\"><head><style type=\"text/css\"/></head><body><p>Survey "
            "results</p></body></html></vtx:text></container>"
            "<container visibility=\"visible\"><label>Crosstab</label><vtb:table tableId=\"1\" "
            "type=\"lightweightTable\"/></container>"
            "<container visibility=\"visible\"><label>Waves</label><vtb:table tableId=\"2\" "
            "type=\"lightweightTable\"/></container>"
            "<container visibility=\"visible\"><label>Notes</label><vtx:text type=\"text\"><html "
            "xmlns=\"http://www.w3.org/1999/xhtml\"><head><style type=\"text/css\"/></head><body><p>Closing "
            "remarks</p></body></html></vtx:text></container>"
            "</heading>";
        doc.documents.push_back(d);
        input.document = &doc;
        input.tables[1] = crosstab.get();
        input.tables[2] = layered.get();
    }
};

// Expects each of texts in text, in this order.
inline ::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& texts) {
    // Each search starts just past the end of the previous match, so a text listed twice must
    // occur twice: in "abab", {"ab", "ab"} succeeds at bytes 0 and 2, while {"ab", "ba"} fails
    // because the search for "ba" starts at byte 2.
    std::size_t at = 0;
    for (const auto& t : texts) {
        const std::size_t found = text.find(t, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << t << "\" not found after byte " << at << " in:\n"
                                                 << text;
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vxtest
