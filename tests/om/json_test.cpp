/*
 * Tests the vxml JSON converters that build host output objects. A rich table is decoded into an
 * OmPivotTable and encoded back, and bad tables must give errors that name the failing JSON path.
 * The tests also cover the cap on nesting depth and the selector, chart, text block and procedure
 * decoders. Each decoder takes the parsed JSON and a path string that prefixes its error messages,
 * and it throws vxml::UsageError on bad input.
 */
#include <gtest/gtest.h>

#include "Command.h"
#include "JsonObjects.h"

using nlohmann::json;

namespace {

// Touches most table members at once. The cells are listed out of index order, and one argument
// list mixes the bare-string shorthand with a full variable object. The second dimension nests
// Mean and Median under a hidden group.
const char* kRichTable = R"({
  "label": "Statistics", "templateName": "Statistics", "title": {"kind": "string", "text1": "Stats", "footnotes": [0]},
  "cornerText": "corner", "caption": null, "titleVisible": false,
  "footnotes": [ { "text": "Total", "marker": null, "value": 0 }, { "text": "N", "marker": "*", "value": -7 } ],
  "tableId": 42, "warnings": false, "notes": true, "scratched": false, "fastTable": true,
  "dimensions": [
    { "label": "Variables", "categories": [ { "label": "Age", "key": 0 }, { "label": "Income", "key": 1 } ] },
    { "label": "Statistics", "flag": 1, "number": 9, "nodeKey": 4, "categories": [
        { "label": "Central", "shown": false, "byteA": 2, "children": [ { "label": "Mean", "key": 0 }, { "label": "Median", "key": 1 } ] },
        { "label": "N", "key": 2, "flag": 5 } ] }
  ],
  "rows": [1], "columns": [0], "layers": [],
  "cells": [
    { "at": [1, 2], "cell": { "kind": "number", "value": 1200, "format": { "type": 5, "width": 8, "decimals": 0 } } },
    { "at": [0, 0], "cell": { "kind": "number", "value": 41.5, "format": { "type": 5, "width": 8, "decimals": 1 },
                              "markers": ["a"], "style": {"bold": true, "textColor": "#112233"},
                              "alignment": {"horizontal": 3, "margins": [1, 2, 3, 4]} } },
    { "at": [0, 1], "cell": { "kind": "composite", "template": "^1 and ^2", "args": [ "x", [ "y", {"kind": "variable", "text1": "v", "text2": "V"} ] ] } },
    { "at": [1, 0], "cell": { "kind": "numDataValue", "value": 1, "format": {"type": 5, "width": 3, "decimals": 0}, "text1": "Male", "displayMode": 2, "meta": true } },
    { "at": [1, 1], "cell": { "kind": "stringDataValue", "text1": "abc", "text2": "Label", "format": {"type": 1, "width": 300, "decimals": 0} } },
    { "at": [0, 2], "cell": { "kind": "stringUTF8", "text1": "\u00e9t\u00e9", "helpId": "h1" } }
  ],
  "show": false, "optionNumber": 7, "minColumnWidth": 50, "maxColumnWidth": 200,
  "areaFormats": { "3": { "fontName": "Sans", "fontSize": 9.5, "leftMargin": 4 } },
  "customWidths": [10, 20], "layerLoc": -1,
  "backendSettings": { "digitGrouping": true, "decimalPoint": ",", "customCurrencies": ["-,,,"] },
  "auxiliaryFlag": true, "lang": -3, "startColor": 255, "endColor": 65280,
  "emptyCellStyles": [[5, 2], [1, 9]],
  "cellProperties": [ { "style": {"italic": true}, "alignment": null } ],
  "miscProperties": "k=v"
})";

TEST(JsonObjects, TableRoundTripsThroughHostObjects) {
    std::unique_ptr<OmPivotTable> t = vxml::tableFromJson(json::parse(kRichTable), "$.table");
    // The host objects hold what the JSON said.
    EXPECT_EQ(t->NDimensions(), 2);
    // The second dimension counts leaves only: Mean, Median and N give 3, and the Central group
    // itself does not count.
    EXPECT_EQ(t->SizeVector(), (std::vector<int>{2, 3}));
    // ^1 takes "x". ^2 takes the repeat list, joined with ", ", in which the variable shows its
    // text2 "V" rather than its text1 "v".
    EXPECT_EQ(t->Cell({0, 1})->AsString(), "x and y, V");
    EXPECT_EQ(t->Cell({1, 0})->AsString(), "Male");
    EXPECT_EQ(t->Cell({0, 0})->AsString(), "41.5");
    EXPECT_TRUE(t->Cell({0, 0})->getTextBold());
    EXPECT_EQ(t->Footnotes()[1].Marker()->AsString(), "*");
    EXPECT_EQ(t->getBackendSettings().getDecimalPoint(), ',');
    EXPECT_EQ(t->Dimension(1)->Root().Child(0)->ByteA(), 2);
    EXPECT_FALSE(t->Dimension(1)->Root().Child(0)->IsShown());
    ASSERT_NE(t->getAreaFormat(3), nullptr);
    EXPECT_EQ(t->getAreaFormat(3)->getLeftMargin(), 4u);
    // Only area 3 was given, so any other area number has no format.
    EXPECT_EQ(t->getAreaFormat(4), nullptr);

    // Encoding and decoding again reaches a fixed point.
    json once = vxml::tableToJson(*t);
    // The test compares two encodings rather than the input. The input's shorthand and ordering
    // need not survive, but an encoding that is decoded and encoded again must come out identical.
    json twice = vxml::tableToJson(*vxml::tableFromJson(once, "$"));
    EXPECT_EQ(once, twice) << once.dump(1);
    // Cells come out in index order; the string shorthand survives.
    EXPECT_EQ(once["cells"][0]["at"], json({0, 0}));
    EXPECT_EQ(once["label"], "Statistics");
    // cells[1] is index [0, 1], the composite. Its first argument was given as a bare string and
    // comes back as one.
    EXPECT_EQ(once["cells"][1]["cell"]["args"][0], "x");
    EXPECT_EQ(once["cells"][3]["cell"]["meta"], true);
    // emptyCellStyles come out sorted by their first element, so [1, 9] comes before [5, 2].
    EXPECT_EQ(once["emptyCellStyles"], json::parse("[[1, 9], [5, 2]]"));
}

struct BadInput {
    const char* json;
    const char* message;  // expected prefix of the error
};

TEST(JsonObjects, BadTablesNameThePath) {
    // Each input is decoded under "$.calls[3].table", so a message starts with that path plus the
    // failing member. Rules: "at" needs one index per dimension, indexes run from 0 to the
    // category count minus one, and a number format's width stops at 255 (the string format in the
    // rich table takes 300). A decimal point must be one character.
    const BadInput cases[] = {
        {R"({"dimensions": [{"categories": [{"key": 0}]}], "cells": [{"at": [0, 0, 0], "cell": "x"}]})",
         "$.calls[3].table.cells[0].at: expected 1 indexes, got 3"},
        {R"({"dimensions": [{"categories": [{"key": 0}]}], "cells": [{"at": [1], "cell": "x"}]})",
         "$.calls[3].table.cells[0].at[0]: expected an integer from 0 to 0, got a number (1)"},
        {R"({"cells": [{"at": [], "cell": {"kind": "nope"}}]})",
         "$.calls[3].table.cells[0].cell.kind: expected one of"},
        {R"({"cells": [{"at": [], "cell": 5}]})", "$.calls[3].table.cells[0].cell: expected a cell"},
        {R"({"title": {"kind": "number", "format": {"type": 5, "width": 300}}})",
         "$.calls[3].table.title.format.width: expected an integer from 0 to 255, got a number (300)"},
        {R"({"tableId": "42"})", "$.calls[3].table.tableId: expected an integer"},
        {R"({"rows": [0]})", "$.calls[3].table.rows[0]: expected no dimension number"},
        {R"({"labl": "x"})", "$.calls[3].table.labl: expected one of the members of a table object"},
        {R"({"footnotes": [{"text": {"kind": "string", "style": {"bold": 1}}}]})",
         "$.calls[3].table.footnotes[0].text.style.bold: expected true or false, got a number (1)"},
        {R"({"areaFormats": {"9": {}}})", "$.calls[3].table.areaFormats.9: expected an area number"},
        {R"({"backendSettings": {"decimalPoint": ",,"}})", "$.calls[3].table.backendSettings.decimalPoint"},
        {R"({"dimensions": [{"categories": [{"children": []}]}]})",
         "$.calls[3].table.dimensions[0].categories[0].children: expected a non-empty array"},
        {R"({"cells": [{"at": [], "cell": {"kind": "composite", "template": {"kind": "number"}}}]})",
         "$.calls[3].table.cells[0].cell.template: expected a string cell"},
        {R"([1])", "$.calls[3].table: expected a table object, got an array of 1 item"},
    };
    // Accepting a case counts as a failure. Any exception other than UsageError escapes the loop
    // and fails the test.
    for (const BadInput& c : cases) {
        try {
            vxml::tableFromJson(json::parse(c.json), "$.calls[3].table");
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const vxml::UsageError& e) {
            // rfind(message, 0) is 0 only when the expected text is a prefix, so a real message
            // may go on with details the table leaves out.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// lists nests 5000 repeat lists ending in an empty array. comps nests 5000 composites, each
// passing one argument down.
TEST(JsonObjects, NestingIsCapped) {
    // 5000 nested repeat lists, and 5000 nested composites: clear errors, no crash.
    std::string lists = R"({"kind": "composite", "template": "^1", "args": )" + std::string(5000, '[') +
                        std::string(5000, ']') + "}";
    std::string comps;
    for (int i = 0; i < 5000; ++i) comps += R"({"kind": "composite", "template": "^1", "args": [)";
    comps += "\"x\"";
    for (int i = 0; i < 5000; ++i) comps += "]}";
    for (const std::string& text : {lists, comps}) {
        try {
            vxml::cellFromJson(json::parse(text), "$.c");
            ADD_FAILURE() << "accepted deep nesting";
        } catch (const vxml::UsageError& e) {
            // The cap is 1000 levels, and both kinds of nesting count toward it.
            EXPECT_NE(std::string(e.what()).find("expected at most 1000 levels of nesting"),
                      std::string::npos)
                << e.what();
        }
    }
    // Just inside the cap is fine.
    std::string ok = R"({"kind": "composite", "template": "^1", "args": )" + std::string(900, '[') + "\"x\"" +
                     std::string(900, ']') + "}";
    // 900 nested lists pass and flatten to the single string "x".
    EXPECT_EQ(vxml::cellFromJson(json::parse(ok), "$.c")->AsString(), "x");
}

TEST(JsonObjects, OtherObjects) {
    auto sel = vxml::selectorFromJson(
        json::parse(R"({"tag": "t1", "viewerSpecified": true, "destinationIsViewer": false,
        "types": [16], "commands": ["FREQUENCIES"], "subtypes": ["Statistics"], "labels": [], "instances": "last"})"),
        "$.s");
    // Command and subtype match regardless of case, and the empty label list accepts any label.
    EXPECT_TRUE(sel->IsObjectSelected(16, "frequencies", "statistics", "L"));
    // "instances": "last" selects the last instance, while the list [0] below is rejected.
    EXPECT_TRUE(sel->IsLastInstanceSelected());
    EXPECT_THROW(vxml::selectorFromJson(json::parse(R"({"instances": [0]})"), "$.s"), vxml::UsageError);

    auto chart = vxml::chartFromJson(json::parse(R"({"label": "Bar", "chartId": 3, "imageData": "AAEC/w==",
        "xmlDescription": "<chart/>", "csvFiles": [{"name": "a.csv", "content": "1,2"}]})"),
                                     "$.c");
    // imageData is decoded from base64 into raw bytes that include a zero byte, so the expected
    // string is built with an explicit length.
    EXPECT_EQ(chart->GetImageData(), std::string("\x00\x01\x02\xff", 4));
    EXPECT_NE(chart->GetXmlDescription(), "<chart/>");  // kept compressed
    EXPECT_EQ(chart->getCSVFileNames(), std::vector<std::string>{"a.csv"});
    EXPECT_EQ(chart->getLabelText(), "Bar");
    try {
        vxml::chartFromJson(json::parse(R"({"imageData": "AA*"})"), "$.c");
        ADD_FAILURE();
    } catch (const vxml::UsageError& e) {
        // The message names the first character outside the base64 alphabet.
        EXPECT_EQ(std::string(e.what()), "$.c.imageData: expected base64 text, got the character '*'");
    }

    auto block = vxml::textBlockFromJson(
        json::parse(R"({"label": "T", "lines": ["Title", "Second"], "pageTitle": true})"), "$.b");
    // pageTitle true makes the decoder build an OmPageTitle, whose second line is the second entry
    // of lines.
    ASSERT_NE(dynamic_cast<OmPageTitle*>(block.get()), nullptr);
    EXPECT_EQ(static_cast<OmPageTitle&>(*block).getSecondLine(), "Second");
    auto proc = vxml::procedureFromJson(
        json::parse(R"({"name": "FREQUENCIES", "label": "Frequencies", "titleFlag": false})"), "$.p");
    EXPECT_EQ(proc->getName(), "FREQUENCIES");
    EXPECT_FALSE(proc->getTitleFlag());
    EXPECT_EQ(proc->getLabelText(), "Frequencies");
}

}  // namespace
