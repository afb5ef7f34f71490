// Recorded output the exporter tests share: two procedures around a log
// text, and fast tables (a crosstab with Greek, Arabic and Chinese labels,
// and plain number tables of any size).
#pragma once

#include <memory>
#include <string>

#include "ExAccessor.h"
#include "OmPivotTable.h"

namespace vxfix {

const char* const kGreek = "\xCE\x91\xCE\xBD\xCE\xB4\xCF\x81\xCE\xB1\xCF\x82";
const char* const kArabic = "\xD8\xA7\xD9\x85\xD8\xB1\xD8\xA3\xD8\xA9";
const char* const kChinese = "\xE5\xAF\xB9\xE7\x85\xA7";

const char* const kNs =
    " xmlns:vtx=\"http://x.example/viewer-text\" xmlns:vtb=\"http://x.example/viewer-table\""
    " xmlns:vtr=\"http://x.example/viewer-tree\"";

// A 40 x 20 picture of a bar chart (PNG, made with cairo).
inline std::string chartPng() {
    static const char kBytes[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x28\x00\x00\x00\x14"
        "\x08\x02\x00\x00\x00\x70\x24\xe8\xec\x00\x00\x00\x06\x62\x4b\x47\x44\x00\xff\x00\xff\x00\xff\xa0"
        "\xbd\xa7\x93\x00\x00\x00\x7e\x49\x44\x41\x54\x48\x89\x63\x64\x60\x60\xf8\xff\xff\x3f\x03\xdd\x01"
        "\x0b\x75\x8d\x7b\x74\xf6\xda\xd1\x59\xab\x91\x45\x22\x67\xd6\x63\x55\xc9\x44\x5d\x8b\x89\x07\x03"
        "\x66\x31\x81\xa0\x3e\x79\xf6\xf9\xc4\x59\x67\x91\x45\x96\xcd\xf4\xa1\x8a\xc5\x23\x2f\xa8\x07\x6b"
        "\x1c\xe3\x02\xd7\xce\xde\x5b\x3d\x6b\x0f\xb2\x48\xfd\xcc\x34\x92\x4c\x18\x79\x41\x3d\xd0\x71\xbc"
        "\xe7\xec\xfb\x8a\x59\xf7\x90\x25\xce\xcc\x34\xa6\xa9\xc5\x03\xed\x63\x5a\x83\xf7\x67\xcf\xde\x9b"
        "\x35\x0b\x59\x64\xe4\x25\xae\x91\x67\xf1\x80\x01\x00\xba\xcd\x1f\xc8\x7d\x3e\x51\x9f\x00\x00\x00"
        "\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    return std::string(kBytes, sizeof kBytes - 1);
}

inline std::string textBlock(const char* type, const std::string& body) {
    return std::string("<vtx:text type=\"") + type +
           "\"><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><style "
           "type=\"text/css\">p{font-weight:bold;"
           "color:#112233}</style></head><body>" +
           body + "</body></html></vtx:text>";
}

// A page title, two procedures around a log text: titles, texts with a page
// break, a hidden text, a warning (fast table 9), a chart image, a tree, a
// missing fast table (77).
// Documents as the factory makes them: a page title (two root labels), the
// first procedure ("Frequencies") whose heading named the output and whose
// items stand directly under the root, and a second procedure started while
// the first ran: its root label is the output's, its own heading inside.
inline ExOutputDocument outline() {
    ExOutputDocument doc;
    ExOutputDocument::Document page;
    page.xml = std::string("<heading") + kNs + "><label>Output</label><label>Output</label><container><label>Page Title</label>" +
               textBlock("page-title", "<p>Quarterly</p>") + "</container></heading>";
    ExOutputDocument::Document one;
    one.xml = std::string("<heading") + kNs + "><label>Output</label>" +
              "<container><label>Title</label>" + textBlock("title", "<p>Frequencies</p>") + "</container>" +
              "<heading commandName=\"FREQ\"><label>Inner</label>" + "<container><label>Notes</label>" +
              textBlock("text", "<p>a&amp;nbsp;b<br/>c<br page-break-before=\"always\"/>d</p>") +
              "</container><container visibility=\"hidden\"><label>Secret</label>" +
              textBlock("text", "<p>s</p>") +
              "</container><container><label>Warnings</label><vtb:table type=\"warning\" "
              "tableId=\"9\"/></container>" +
              "<container><label>Chart</label><vtx:image VDPId=\"5\" type=\"PNG\"/></container>" +
              "<container><label>Tree</label><vtr:tree><vtr:treeModel><vtr:node label=\"root\">"
              "<vtr:node label=\"a\" split=\"x&lt;1\"/><vtr:node "
              "label=\"b\"/></vtr:node></vtr:treeModel></vtr:tree>"
              "</container></heading></heading>";
    ExOutputDocument::Document two;
    two.xml = std::string("<heading") + kNs + "><label>Frequencies</label><heading commandName=\"DESC\"><label>Descriptives</label>" +
              "<container><label>Stats</label><vtb:table tableId=\"77\"/></container></heading></heading>";
    doc.documents = {page, one, two};
    ExOutputDocument::Item png;
    png.type = 69;
    png.id1 = 5;
    png.data = chartPng();
    doc.items.push_back(png);
    doc.logTexts = {"GET FILE='x'.", "at the end"};
    doc.logPositions = {2, 99};
    return doc;
}

// Two row dimensions, two column dimensions (one grouped), a layer dimension;
// a caption and a footnote.
struct Crosstab {
    OmPivotTable t{OmStringCell("Scores"), nullptr};
    Crosstab() {
        t.SetTableTitle(OmStringCell("Scores by group"));
        OmStringCell corner("Count");
        t.CornerText(&corner);
        OmStringCell caption("Weighted.");
        t.Caption(&caption);
        t.Footnote(OmFootnote(std::make_unique<OmStringCell>("Adjusted.")), true);
        OmDimension& sex = t.AddDimension(OmStringCell("Sex"));
        sex.AddNewChild(nullptr, OmStringCell(kGreek), 0, 0);
        sex.AddNewChild(nullptr, OmStringCell(kArabic), 1, 0);
        OmDimension& age = t.AddDimension(OmStringCell("Age"));
        age.AddNewChild(nullptr, OmStringCell("young"), 0, 0);
        age.AddNewChild(nullptr, OmStringCell("old"), 1, 0);
        OmDimension& arm = t.AddDimension(OmStringCell("Arm"));
        OmDimensionNode* treated = arm.AddNewChild(nullptr, OmStringCell("Treated"), 0, 0);
        arm.AddNewChild(treated, OmStringCell("Low"), 0, 0);
        arm.AddNewChild(treated, OmStringCell("High"), 1, 0);
        arm.AddNewChild(nullptr, OmStringCell(kChinese), 2, 0);
        OmDimension& stat = t.AddDimension(OmStringCell("Stat"));
        stat.AddNewChild(nullptr, OmStringCell("N"), 0, 0);
        OmDimension& wave = t.AddDimension(OmStringCell("Wave"));
        wave.AddNewChild(nullptr, OmStringCell("W1"), 0, 0);
        wave.AddNewChild(nullptr, OmStringCell("W2"), 1, 0);
        wave.SetLastCategoryShown(true);
        t.Rows() = {0, 1};
        t.Columns() = {2, 3};
        t.Layers() = {4};
        OmNumber first(1234.5, OmFormatSpec(3, 10, 2));
        first.setTextBold(true);
        first.Footnote(0);
        t.Cell({0, 0, 0, 0, 1}, first);
        t.Cell({1, 1, 2, 0, 1}, OmNumber(-7, OmFormatSpec(5, 8, 0)));
        t.Cell({0, 0, 0, 0, 0}, OmNumber(99, OmFormatSpec(5, 8, 0)));
    }
};

// rows x cols numbers, rows labelled r0.., columns c0...
inline std::unique_ptr<OmPivotTable> numbers(const std::string& title, int rows, int cols) {
    auto t = std::make_unique<OmPivotTable>(OmStringCell(title), nullptr);
    t->SetTableTitle(OmStringCell(title));
    OmDimension& r = t->AddDimension(OmStringCell("Row"));
    OmDimension& c = t->AddDimension(OmStringCell("Column"));
    for (int i = 0; i < rows; ++i) r.AddNewChild(nullptr, OmStringCell("r" + std::to_string(i)), i, 0);
    for (int j = 0; j < cols; ++j) c.AddNewChild(nullptr, OmStringCell("c" + std::to_string(j)), j, 0);
    t->Rows() = {0};
    t->Columns() = {1};
    t->ReserveCells(static_cast<std::size_t>(rows) * cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) t->Cell({i, j}, OmNumber(i * 100 + j + 0.25, OmFormatSpec(5, 10, 2)));
    return t;
}

}  // namespace vxfix
