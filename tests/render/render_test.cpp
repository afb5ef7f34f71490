// vxml render: the page shows every object's texts in order, escapes what
// the recording carries, keeps hidden containers hidden and links table
// cells to unique headers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ExAccessor.h"
#include "ExportSpec.h"
#include "ExportXML.h"
#include "KovaServices.h"
#include "KovaZlib.h"
#include "OmPivotTable.h"
#include "OutputRenderer.h"
#include "Recording.h"
#include "Render.h"
#include "TableStream.h"
#include "VxExport.h"
#include "common/CommandRun.h"
#include "common/PngInk.h"

namespace {

using Result = vxtest::CommandResult;
using vxtest::TempDir;

Result sh(const std::string& cmd) {
    return vxtest::runCommand(cmd + " 2>&1");
}

std::string vxml() {
    return std::string(VX_BINARY_DIR) + "/bin/vxml";
}

std::string slurp(const std::string& path) {
    return vxtest::readFile(path);
}

// Runs a scenario into a recording and renders it through the command.
std::string renderScenario(const TempDir& t, const std::string& scenario) {
    Result r = sh(vxml() + " run " + scenario + " --recording " + t.file("r.bin"));
    EXPECT_EQ(r.status, 0) << r.out;
    r = sh(vxml() + " render " + t.file("r.bin") + " -o " + t.file("r.html"));
    EXPECT_EQ(r.status, 0) << r.out;
    return slurp(t.file("r.html"));
}

// The visible text of the main part of a page, entities decoded, no-break spaces as spaces.
std::string mainText(const std::string& html) {
    std::size_t a = html.find("<main>");
    std::string s = a == std::string::npos ? html : html.substr(a);
    // Spans split a number at its decimal point and stand inline: no space there.
    s = std::regex_replace(s, std::regex("</?span[^>]*>"), "");
    s = std::regex_replace(s, std::regex("<[^>]*>"), " ");
    s = std::regex_replace(s, std::regex("\xC2\xA0"), " ");
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{{"&nbsp;", " "},
                                                                            {"&lt;", "<"},
                                                                            {"&gt;", ">"},
                                                                            {"&quot;", "\""},
                                                                            {"&#39;", "'"},
                                                                            {"&amp;", "&"}}) {
        for (std::size_t i; (i = s.find(from)) != std::string::npos;) s.replace(i, from.size(), to);
    }
    return s;
}

void expectInOrder(const std::string& text, const std::vector<std::string>& items) {
    std::size_t at = 0;
    for (const auto& item : items) {
        std::size_t i = text.find(item, at);
        ASSERT_NE(i, std::string::npos) << "\"" << item << "\" missing after offset " << at << " in:\n"
                                        << text;
        at = i + item.size();
    }
}

// Every id is unique; every headers token names a th of the page.
void expectTableLinks(const std::string& html) {
    std::set<std::string> ids, thIds;
    std::regex idRe("<(\\w+)[^>]* id=\"([^\"]+)\"");
    for (std::sregex_iterator it(html.begin(), html.end(), idRe), end; it != end; ++it) {
        EXPECT_TRUE(ids.insert((*it)[2]).second) << "duplicate id " << (*it)[2];
        if ((*it)[1] == "th") thIds.insert((*it)[2]);
    }
    std::regex hRe("headers=\"([^\"]*)\"");
    int cells = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), hRe), end; it != end; ++it, ++cells) {
        std::istringstream toks((*it)[1].str());
        std::string tok;
        int n = 0;
        while (toks >> tok) {
            EXPECT_TRUE(thIds.count(tok)) << "headers names " << tok;
            ++n;
        }
        EXPECT_GT(n, 0);
    }
    EXPECT_GT(cells, 0);
    std::regex thRe("<th [^>]*>");
    for (std::sregex_iterator it(html.begin(), html.end(), thRe), end; it != end; ++it)
        EXPECT_NE(it->str().find("scope=\""), std::string::npos) << it->str();
}

// What a person sees of the demo: every object of the scenario, in order, with its texts.
// Log lines stand where they were recorded: the first before the page title, each held one after the
// document it was held for, the last at the end.
const std::vector<std::string> kDemoTexts = {"GET FILE=",
                                             "survey.sav",
                                             "Household survey 2024",
                                             "First wave",
                                             "Valid cases: 120",
                                             "Missing",
                                             "cases: 3",
                                             "FREQUENCIES VARIABLES=age income.",
                                             "Descriptives",
                                             "Age",
                                             "|mean | 41.5|",
                                             "first page",
                                             "second page",
                                             "Income",
                                             "DESCRIPTIVES done.",
                                             "Income by Region",
                                             "Region",
                                             "Statistics",
                                             "Households",
                                             "Median income",
                                             "Share",
                                             "Interviewed",
                                             "North",
                                             "48",
                                             "$52,310.50",
                                             "a",
                                             "40.0%",
                                             "01-MAR-2024",
                                             "South",
                                             "72",
                                             "$47,125.25",
                                             "*",
                                             "60.0%",
                                             "11-MAR-2024",
                                             "Total",
                                             "120",
                                             "$49,201.75",
                                             "100.0%",
                                             "Incomes in US dollars, weighted.",
                                             "Median of reported household income.",
                                             "Survey wave 1, March 2024.",
                                             "Session ends."};

TEST(Render, DemoShowsEveryObjectInOrder) {
    TempDir t;
    std::string html = renderScenario(t, std::string(VX_SOURCE_DIR) + "/examples/demo.json");
    std::string text = mainText(html);
    expectInOrder(text, kDemoTexts);
    EXPECT_NE(text.find("Missing\tcases: 3"), std::string::npos);
    EXPECT_EQ(text.find("kept out by the selector"), std::string::npos);
    // The outline mirrors the headings: each procedure's items under its own
    // heading (the last procedure, whose label no later document holds, under
    // its command's name); the output's label is the page's title.
    expectInOrder(html.substr(0, html.find("<main>")),
                  {"<title>Frequencies</title>", "<nav", "Log", "Page Title", "Frequencies", "Notes", "Log",
                   "Descriptives", "Age", "Summary", "Income", "Log", "CROSSTABS", "Income by Region", "Log"});
    expectTableLinks(html);
    EXPECT_EQ(html.find("http://"), std::string::npos);
    EXPECT_EQ(html.find("https://"), std::string::npos);
}

TEST(Render, CrosstabShowsTablesWithLinkedHeaders) {
    TempDir t;
    std::string html = renderScenario(t, std::string(VX_SOURCE_DIR) + "/examples/crosstab.json");
    expectInOrder(mainText(html),
                  {"Sex * Region Crosstabulation", "Region", "North", "South", "Total", "Coast", "Hills",
                   "Male", "12", "7", "20", "39", "Female", "9", "25", "34",
                   // the layered table shows the layer the description names
                   "Year: 2024", "Mean Income", "Statistics", "Mean", "N", "Male", "42,100.0", "38", "Female",
                   "Warnings", "Region has a category with no cases; it is left out of the statistics.",
                   "Case Processing Summary", "Statistics", "N", "Percent", "Valid", "73", "97.3%", "Missing",
                   "2", "2.7%"});
    // The named layer is open first; the other layer follows behind its own disclosure.
    expectInOrder(mainText(html), {"Year: 2024", "42,100.0", "Year: 2023", "41,250.5", "39,870.2", "42 "});
    expectInOrder(html, {"<details class=\"layer\" open><summary>Year: 2024",
                         "<details class=\"layer\"><summary>Year: 2023"});
    // Footnote markers on the title and cells, the significance marker, and the footnote list.
    expectInOrder(
        html, {"Crosstabulation<sup class=\"ref\">b</sup></caption>",
               ">39<span class=\"fr\" style=\"width:1ch\"><sup class=\"ref\">a</sup></span>",
               ">25<span class=\"fr\" style=\"width:3ch\"><sup class=\"marker\">a</sup></span>",
               "Cases weighted by household size.", "<sup class=\"ref\">a</sup> Counts of valid cases only.",
               "<sup class=\"ref\">b</sup> Sample of 2024."});
    // The warnings table is laid out as such.
    EXPECT_NE(html.find("<table class=\"pivot warning\""), std::string::npos);
    // The spanning group header covers its two categories.
    EXPECT_NE(html.find("colspan=\"2\">North</th>"), std::string::npos);
    // Categories outside any group head both the group row and the category row.
    // (South keeps its red label in the ordinary table too.)
    EXPECT_NE(html.find("scope=\"col\" rowspan=\"2\" style=\"color:#CC0000;\">South</th>"), std::string::npos);
    expectTableLinks(html);
}

TEST(Render, ElementsCarryTheirDataAndImagesInline) {
    TempDir t;
    std::string html = renderScenario(t, std::string(VX_SOURCE_DIR) + "/examples/elements.json");
    expectInOrder(mainText(html), {"Sales by region", "North", "120", "Sales map", "regions.geojson",
                                   "Scatter (png)", "Histogram", "bins=10", "<PMML version=\"4.3\">",
                                   "{\"map\":\"regions\"}", "Node 0", "n = 400", "age <= 40", "Node 2"});
    expectInOrder(
        html, {"data:image/png;base64,iVBORw0KGgo", "data:image/bmp;base64,Qk",
               "data:image/jpeg;base64,/9j/4", "alt=\"Decision tree (image)\" src=\"data:image/png;base64,"});
    // Nothing from outside the page is loaded.
    EXPECT_EQ(std::regex_search(html, std::regex("src=\"(?!data:)")), false);
}

TEST(Render, HostileTextsAreEscaped) {
    TempDir t;
    const std::string scenario = R"({
      "factory": "capture",
      "calls": [
        { "op": "addProcedure", "procedure": { "name": "X", "label": "<b onclick=\"x()\">Proc</b>" } },
        { "op": "addTextBlock", "textBlock": { "label": "<script>alert(1)</script>",
                                               "lines": ["<img src=x onerror=alert(2)>", "a & b"] } },
        { "op": "addPivotTable", "table": {
            "label": "<script>t()</script>", "title": "T <i>itle</i>", "tableId": 7,
            "dimensions": [ { "label": "<script>d()</script>", "categories": [
                { "label": "<script>c()</script>", "key": 0 }, { "label": "x\"y, z", "key": 1 } ] } ],
            "rows": [0], "columns": [], "layers": [],
            "cells": [ { "at": [0], "cell": "<iframe src=evil>" }, { "at": [1], "cell": "one, \"two\"" } ] } },
        { "op": "EndProcedure" }
      ] })";
    std::string html = renderScenario(t, t.write("s.json", scenario));
    for (const char* bad : {"<script", "<img src=x", "<iframe", "<b onclick", "<i>"})
        EXPECT_EQ(html.find(bad), std::string::npos) << bad;
    expectInOrder(mainText(html), {"<img src=x onerror=alert(2)>", "a & b", "T <i>itle</i>",
                                   "<script>c()</script>", "<iframe src=evil>", "x\"y, z", "one, \"two\""});
}

// A light table's texts come back from its data stream as an XML reader of
// the stream's text form would read them: line ends as line feeds, control
// characters as U+FFFD, commas and quotes kept.
TEST(Render, LightTableTextsReadAsTheirXmlForm) {
    TempDir t;
    const std::string scenario = R"({"factory": "capture", "calls": [
      {"op": "addProcedure", "procedure": {"name": "X", "label": "P"}},
      {"op": "addPivotTable", "table": {"label": "T", "title": "T", "tableId": 7,
        "dimensions": [{"label": "D", "categories": [{"label": "a\r\nb", "key": 0},
          {"label": "c\rd\u0001e\tf", "key": 1}, {"label": "q,\"r\"", "key": 2}]}],
        "rows": [0], "columns": [], "layers": [],
        "cells": [{"at": [0], "cell": "x,y"}, {"at": [1], "cell": "\u0002 \"z\""}, {"at": [2], "cell": "w"}]}},
      {"op": "EndProcedure"}]})";
    const std::string html = renderScenario(t, t.write("s.json", scenario));
    expectInOrder(html, {">a\nb</th>", ">x,y</td>",
                         ">c\nd\xEF\xBF\xBD"
                         "e\tf</th>",
                         ">\xEF\xBF\xBD &quot;z&quot;</td>", ">q,&quot;r&quot;</th>"});
}

vxml::Payload document(const std::string& body) {
    vxml::Payload p;
    p.type = 68;
    p.kind = 0;
    p.data =
        "<?xml version=\"1.0\"?><heading xmlns=\"http://viewerxml.org/kova/viewer/viewer-tree\" "
        "xmlns:vtx=\"http://viewerxml.org/kova/viewer/viewer-text\"><label>Output</label>" +
        body + "</heading>";
    return p;
}

std::string textContainer(const std::string& label, const std::string& visibility, const std::string& text) {
    return "<container visibility=\"" + visibility + "\"><label>" + label +
           "</label><vtx:text type=\"text\">" + "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" +
           text + "</p></body></html></vtx:text></container>";
}

// A procedure's Title object under its heading says the heading's words again; the page
// shows them once (as the heading), and keeps every title that says anything else.
TEST(Render, TitleRepeatingItsHeadingIsShownOnce) {
    auto title = [](const std::string& text, const std::string& type = "title") {
        return "<container visibility=\"visible\"><label>Title</label><vtx:text type=\"" + type +
               "\"><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" + text +
               "</p></body></html></vtx:text></container>";
    };
    const std::string other = textContainer("Notes", "visible", "some notes");
    struct Case {
        const char* what;
        std::string body;
        std::size_t shown;  // how often "Group Means" stands on the page
    } cases[] = {
        {"same words", title("Group Means") + other, 1},
        {"same words, other spacing", title("Group&amp;nbsp;Means \n") + other, 1},
        {"other words", title("Group Means (weighted)") + other, 2},
        {"a text, not a title", title("Group Means", "text") + other, 2},
        {"not first under the heading", other + title("Group Means"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxml::Recording rec;
        rec.payloads.push_back(document("<heading><label>Group Means</label>" + c.body + "</heading>"));
        const std::string html = vxml::renderRecording(rec);
        const std::string text = mainText(html);
        std::size_t n = 0;
        for (std::size_t i = text.find("Group"); i != std::string::npos; i = text.find("Group", i + 1)) ++n;
        EXPECT_EQ(n, c.shown) << text;
        expectInOrder(text, {"Group", "some notes"});
        // The skipped object leaves no entry in the outline either.
        const std::string nav = html.substr(0, html.find("<main>"));
        EXPECT_EQ(nav.find(">Title<") != std::string::npos, c.shown == 2) << nav;
    }
}

TEST(Render, HiddenContainersStayHidden) {
    vxml::Recording rec;
    rec.payloads.push_back(document("<heading><label>Proc</label>" +
                                    textContainer("Shown", "visible", "seen text") +
                                    textContainer("Secret", "hidden", "hidden text") + "</heading>"));
    std::string html = vxml::renderRecording(rec);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(html, m, std::regex("<div class=\"object\"[^>]*>\\s*<div[^>]*><p>hidden text")));
    EXPECT_NE(m.str().find(" hidden "), std::string::npos) << m.str();
    ASSERT_TRUE(
        std::regex_search(html, m, std::regex("<div class=\"object\"[^>]*>\\s*<div[^>]*><p>seen text")));
    EXPECT_EQ(m.str().find(" hidden "), std::string::npos) << m.str();
    // The outline lists only what is shown.
    std::string nav = html.substr(0, html.find("<main>"));
    EXPECT_NE(nav.find("Shown"), std::string::npos);
    EXPECT_EQ(nav.find("Secret"), std::string::npos);
}

// The text blocks' own style sheets reach the page only as plain looks.
TEST(Render, TextStylesKeepOnlyPlainDeclarations) {
    const struct {
        const char* css;
        const char* kept;
    } cases[] = {
        {"font-family:Monospaced;font-size:10pt;white-space:pre;",
         "font-family:monospace;font-size:10pt;white-space:pre;"},
        {" COLOR : #CC0000 ; text-align:center", "color:#CC0000;text-align:center;"},
        {"background:url(http://x/y.png);color:red", "color:red;"},
        {"color:expression(alert(1));font-weight:bold", "font-weight:bold;"},
        {"font-family:\\66 oo;position:fixed;behavior:url(x.htc)", ""},
        {"color:red</style><script>alert(1)</script>", ""},
        {"no declaration at all", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kovarender::safeDeclarations(c.css), c.kept) << c.css;
    vxml::Recording rec;
    rec.payloads.push_back(document(
        "<container visibility=\"visible\"><label>Styled</label><vtx:text type=\"text\">"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><style type=\"text/css\">"
        "p{color:#123456;background-image:url(http://evil/);}</style></head><body><p>styled text</p></body>"
        "</html></vtx:text></container>"));
    const std::string html = vxml::renderRecording(rec);
    EXPECT_NE(html.find("style=\"color:#123456;\"><p>styled text</p>"), std::string::npos) << html;
    EXPECT_EQ(html.find("evil"), std::string::npos);
    // Pages of vxml render load nothing and run nothing.
    EXPECT_NE(html.find("content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'\""),
              std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(Render, BrokenPartsAreNotedAndTheRestShown) {
    vxml::Recording rec;
    vxml::Payload broken = document("");
    broken.data = "<heading><container>";  // cut short
    rec.payloads.push_back(broken);
    // A table whose description and data never arrived.
    rec.payloads.push_back(
        document("<container visibility=\"visible\"><label>Lost table</label>"
                 "<table xmlns=\"http://viewerxml.org/kova/viewer/viewer-table\" VDPId=\"5\"/>"
                 "</container>" +
                 textContainer("After", "visible", "still here")));
    // A fast table whose stream is cut short.
    rec.payloads.push_back(document(
        "<container visibility=\"visible\"><label>Cut table</label>"
        "<table xmlns=\"http://viewerxml.org/kova/viewer/viewer-table\" tableId=\"-3\"/></container>"));
    rec.tables.push_back({static_cast<uint64_t>(-3), std::string("\x03\x00\x00\x00short", 9)});
    std::string html = vxml::renderRecording(rec);
    expectInOrder(mainText(html), {"not well-formed", "Lost table", "missing from the output", "still here",
                                   "Cut table: the fast table's stream cannot be read: "});
}

// Fast tables are shown and exported from their streams a cell at a time,
// exactly as the whole tables read from the same streams are; a cell record
// that cannot be read is found before the table is written, and noted.
TEST(Render, FastTablesFromTheirStreamsShowAsWholeTables) {
    TempDir t;
    std::string scenario = slurp(std::string(VX_TEST_DATA) + "/render/golden/shapes.json");
    scenario.replace(scenario.find("@EXPORT@"), 8, t.file("unused.html"));
    ASSERT_EQ(sh(vxml() + " run " + t.write("s.json", scenario) + " --recording " + t.file("r.bin")).status, 0);
    const vxml::Recording rec = vxml::decodeRecording(slurp(t.file("r.bin")));
    ASSERT_GE(rec.tables.size(), 4u);
    kovahost::pinClock(1700000000);
    auto textExport = [&](const kovarender::RenderInput& in, const std::string& name) {
        ExportSpec spec;
        spec.text.setOptionPresent(true);
        std::string file = t.file(name);
        spec.text.setDocumentFile(file);
        std::string request, response, error;
        ExportXML().convertToXML(spec, request);
        EXPECT_TRUE(kovahost::exportOutput(in, request, response, error)) << error << response;
        return slurp(t.file(name));
    };
    // Each table with its cells, read whole from its stream.
    vxml::RenderSource whole;
    vxml::renderSourceFromRecording(rec, whole);
    std::vector<std::unique_ptr<OmPivotTable>> read;
    for (const vxml::FastTableStream& f : rec.tables) {
        read.push_back(vx::readTableStream(f.stream.data(), f.stream.size()));
        ASSERT_TRUE(read.back());
        whole.input.tables[f.tableId] = read.back().get();
    }
    whole.input.tableCells.clear();
    vxml::RenderSource streamed;
    vxml::renderSourceFromRecording(rec, streamed);
    ASSERT_EQ(streamed.input.tableCells.size(), rec.tables.size());
    const std::string page = kovarender::renderPage(whole.input);
    EXPECT_EQ(kovarender::renderPage(streamed.input), page);
    const std::string text = textExport(whole.input, "whole.txt");
    EXPECT_GT(text.size(), 500u);
    EXPECT_EQ(textExport(streamed.input, "streamed.txt"), text);

    // The first table damaged inside its cells (its second cell's index made
    // one past any table): its shape reads, its cells do not.
    vxml::Recording cut = rec;
    std::string& s = cut.tables[0].stream;
    vx::TableStreamCells cells(s.data(), s.size());
    ASSERT_TRUE(cells.shape());
    ASSERT_GE(cells.count(), 2u);
    std::vector<int> index;
    std::unique_ptr<OmCellText> c;
    std::size_t second = 0;
    ASSERT_TRUE(cells.next(index, c) && cells.next(index, c, nullptr, &second));
    for (std::size_t i = second - 8; i < second; ++i) s[i] = '\xff';
    vxml::RenderSource broken;
    vxml::renderSourceFromRecording(cut, broken);
    const std::string note = "the fast table&#39;s stream cannot be read: cell index at byte " +
                             std::to_string(second - 8) + " lies outside the table";
    const std::string brokenPage = kovarender::renderPage(broken.input);
    EXPECT_NE(brokenPage.find(note), std::string::npos) << mainText(brokenPage);
    const std::string brokenText = textExport(broken.input, "broken.txt");
    EXPECT_NE(brokenText.find("the fast table's stream cannot be read: cell index at byte"), std::string::npos)
        << brokenText;
    // The tables after it are all still there.
    EXPECT_EQ(brokenText.substr(brokenText.size() - 200), text.substr(text.size() - 200));
    kovahost::unpinClock();
}

// vxml dump prints a fast table's cells in table order whether or not its
// stream holds them so: a stream with two cells swapped dumps as before.
TEST(Render, DumpOfAReorderedFastTableIsUnchanged) {
    TempDir t;
    ASSERT_EQ(sh(vxml() + " run " + std::string(VX_SOURCE_DIR) + "/examples/crosstab.json --recording " +
                 t.file("r.bin"))
                  .status,
              0);
    std::string bytes = slurp(t.file("r.bin"));
    const vxml::Recording rec = vxml::decodeRecording(bytes);
    ASSERT_FALSE(rec.tables.empty());
    const std::string& s = rec.tables[0].stream;
    vx::TableStreamCells cells(s.data(), s.size());
    ASSERT_TRUE(cells.shape());
    ASSERT_GE(cells.count(), 3u);
    std::size_t r[3];
    std::vector<int> index;
    std::unique_ptr<OmCellText> c;
    for (std::size_t& at : r) ASSERT_TRUE(cells.next(index, c, nullptr, &at));
    std::string swapped = s.substr(0, r[0] - 8) + s.substr(r[1] - 8, r[2] - r[1]) +
                          s.substr(r[0] - 8, r[1] - r[0]) + s.substr(r[2] - 8);
    ASSERT_EQ(swapped.size(), s.size());
    const std::size_t at = bytes.find(s);
    ASSERT_NE(at, std::string::npos);
    const Result before = sh(vxml() + " dump " + t.file("r.bin"));
    bytes.replace(at, s.size(), swapped);
    ASSERT_NE(bytes, slurp(t.file("r.bin")));
    std::ofstream(t.file("swapped.bin"), std::ios::binary) << bytes;
    const Result after = sh(vxml() + " dump " + t.file("swapped.bin"));
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, before.out);
    EXPECT_NE(before.out.find("\"at\""), std::string::npos);
}

// Cut or damaged payloads (documents, descriptions, data streams, fast tables) never stop the page.
TEST(Render, DamagedPayloadsStillRender) {
    TempDir t;
    ASSERT_EQ(sh(vxml() + " run " + std::string(VX_SOURCE_DIR) + "/examples/crosstab.json --recording " +
                 t.file("r.bin"))
                  .status,
              0);
    const vxml::Recording whole = vxml::decodeRecording(slurp(t.file("r.bin")));
    auto damage = [](std::string& s, std::size_t cut, bool flip) {
        if (flip) {
            for (std::size_t i = cut % 7; i < s.size(); i += 13) s[i] = static_cast<char>(s[i] ^ 0x5A);
        } else {
            s.resize(std::min(cut, s.size()));
        }
    };
    for (std::size_t i = 0; i < whole.payloads.size() + whole.tables.size(); ++i) {
        for (std::size_t cut : {0, 5, 17, 60, 200}) {
            for (bool flip : {false, true}) {
                vxml::Recording rec = whole;
                if (i < rec.payloads.size())
                    damage(rec.payloads[i].data, cut, flip);
                else
                    damage(rec.tables[i - rec.payloads.size()].stream, cut, flip);
                std::string html = vxml::renderRecording(rec);
                EXPECT_NE(html.find("</html>"), std::string::npos);
                // Unless the document itself was damaged, every object is still named on the page.
                if (i < rec.payloads.size() && rec.payloads[i].type == 68) continue;
                EXPECT_NE(html.find("Case Processing Summary"), std::string::npos)
                    << i << " " << cut << " " << flip;
                EXPECT_NE(html.find("Mean Income by Year"), std::string::npos)
                    << i << " " << cut << " " << flip;
            }
        }
    }
}

TEST(Render, LongTablesAreCutWithANote) {
    TempDir t;
    std::string cats, cells;
    for (int i = 0; i < 30; ++i) {
        cats += std::string(i ? "," : "") + "{\"label\":\"c" + std::to_string(i) +
                "\",\"key\":" + std::to_string(i) + "}";
        cells += std::string(i ? "," : "") + "{\"at\":[" + std::to_string(i) + "],\"cell\":\"v" +
                 std::to_string(i) + "\"}";
    }
    std::string scenario =
        R"({"factory":"capture","calls":[{"op":"addProcedure","procedure":{"name":"L","label":"L"}},
        {"op":"addPivotTable","table":{"label":"Long","title":"Long","tableId":9,
         "dimensions":[{"label":"D","categories":[)" +
        cats + R"(]}],"rows":[0],"columns":[],"layers":[],
         "cells":[)" +
        cells + R"(]}},{"op":"EndProcedure"}]})";
    Result r = sh(vxml() + " run " + t.write("s.json", scenario) + " --recording " + t.file("r.bin"));
    ASSERT_EQ(r.status, 0) << r.out;
    kovarender::RenderOptions opt;
    opt.maxTableRows = 10;
    std::string html = vxml::renderRecording(vxml::decodeRecording(slurp(t.file("r.bin"))), opt);
    std::string text = mainText(html);
    expectInOrder(text, {"c0", "v0", "c9", "v9", "Showing 10 of 30 rows"});
    EXPECT_EQ(text.find("v10"), std::string::npos);
    opt.maxTableCells = 4;  // one column: four rows fit
    expectInOrder(mainText(vxml::renderRecording(vxml::decodeRecording(slurp(t.file("r.bin"))), opt)),
                  {"v3", "Showing 4 of 30 rows"});
    std::string all = vxml::renderRecording(vxml::decodeRecording(slurp(t.file("r.bin"))));
    expectInOrder(mainText(all), {"c29", "v29"});
    EXPECT_EQ(all.find("Showing"), std::string::npos);
}

TEST(Render, BadInputExitsTwo) {
    TempDir t;
    ASSERT_EQ(sh(vxml() + " run " + std::string(VX_SOURCE_DIR) + "/examples/demo.json --recording " +
                 t.file("r.bin"))
                  .status,
              0);
    std::string whole = slurp(t.file("r.bin"));
    struct Case {
        std::string args, message;
    } cases[] = {
        {t.write("cut.bin", whole.substr(0, whole.size() / 2)), "at byte"},
        {t.write("junk.bin", "not a recording at all"), "at byte"},
        {t.file("absent.bin"), "absent.bin"},
        {"", "no file given"},
        {t.file("r.bin") + " --bogus", "unknown option"},
        {t.file("r.bin") + " --max-rows 0", "--max-rows"},
    };
    for (const auto& c : cases) {
        Result r = sh(vxml() + " render " + c.args + " -o " + t.file("out.html"));
        EXPECT_EQ(r.status, 2) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(access(t.file("out.html").c_str(), F_OK), 0) << "a page was written for " << c.args;
    }
}

// One document holding a container per table id, and the tables themselves.
std::string renderTables(const std::map<uint64_t, const OmPivotTable*>& tables,
                         const kovarender::RenderOptions& opt = kovarender::RenderOptions()) {
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = "<heading xmlns:vtb=\"http://viewerxml.org/kova/viewer/viewer-table\"><label>Out</label>";
    for (const auto& t : tables)
        d.xml += "<container visibility=\"visible\"><label>Table " + std::to_string(t.first) +
                 "</label><vtb:table tableId=\"" + std::to_string(t.first) +
                 "\" type=\"lightweightTable\"/></container>";
    d.xml += "</heading>";
    doc.documents.push_back(d);
    kovarender::RenderInput in;
    in.document = &doc;
    in.tables = tables;
    return kovarender::renderPage(in, opt);
}

OmNumber number(double v, int type, int width, int decimals) {
    return OmNumber(v, OmFormatSpec(type, width, decimals));
}

// Fast tables come straight from the table object: the cells' own formats,
// styles, footnote markers (generated and custom) with the note texts,
// significance markers, grouped and nested categories and layers.
TEST(Render, FastTableShowsFormatsStylesAndFootnotes) {
    OmPivotTable t(OmStringCell("Scores"), nullptr);
    t.SetTableTitle(OmStringCell("Scores by group"));
    OmStringCell corner("Count");
    t.CornerText(&corner);
    OmStringCell caption("Weighted.");
    t.Caption(&caption);
    t.Footnote(OmFootnote(std::make_unique<OmStringCell>("Adjusted mean.")), true);
    t.Footnote(OmFootnote(std::make_unique<OmStringCell>("Own marker."),
                          std::make_unique<OmStringCell>("\xE2\x80\xA0")),
               true);
    OmDimension& group = t.AddDimension(OmStringCell("Group"));
    OmDimensionNode* treated = group.AddNewChild(nullptr, OmStringCell("Treated"), 0, 0);
    group.AddNewChild(treated, OmStringCell("Low"), 0, 0);
    group.AddNewChild(treated, OmStringCell("High"), 1, 0);
    OmStringCell control("Control");
    control.setTextItalic(true);
    group.AddNewChild(nullptr, control, 2, 0);
    OmDimension& stat = t.AddDimension(OmStringCell("Statistics"));
    stat.AddNewChild(nullptr, OmStringCell("Mean"), 0, 0);
    stat.AddNewChild(nullptr, OmStringCell("Since"), 1, 0);
    OmDimension& wave = t.AddDimension(OmStringCell("Wave"));
    wave.AddNewChild(nullptr, OmStringCell("W1"), 0, 0);
    wave.AddNewChild(nullptr, OmStringCell("W2"), 1, 0);
    wave.SetLastCategoryShown(true);
    t.Rows() = {0};
    t.Columns() = {1};
    t.Layers() = {2};
    OmNumber mean = number(1234.5, 3, 10, 2);
    mean.setTextBold(true);
    mean.setTextColor("#FF0000");
    mean.setBackgroundColor("#00ff00");
    mean.Footnote(0);
    ASSERT_TRUE(t.Cell({0, 0, 1}, mean));
    OmNumber high = number(12, 5, 8, 0);
    high.addMarker("**");
    high.Footnote(1);
    ASSERT_TRUE(t.Cell({1, 0, 1}, high));
    ASSERT_TRUE(t.Cell({0, 1, 1}, number(13928630400.0, 20, 11, 0)));
    OmNumber hostile = number(7, 5, 8, 0);
    hostile.setTextColor("red;background:url(http://x/)");
    ASSERT_TRUE(t.Cell({2, 0, 1}, hostile));
    ASSERT_TRUE(t.Cell({2, 0, 0}, number(99, 5, 8, 0)));

    const std::string html = renderTables({{7, &t}});
    expectInOrder(
        html,
        {"<details class=\"layer\" open><summary>Wave: W2", "<caption>Scores by group</caption>",
         ">Count</td>", ">Mean</th>", ">Since</th>", "rowspan=\"2\">Treated</th>", ">Low</th>",
         "class=\"num\" style=\"font-weight:bold;color:#FF0000;background-color:#00ff00;\">1,234<span "
         "class=\"fr\" style=\"width:5ch\">.50<sup class=\"ref\">a</sup></span></td>",
         ">01-MAR-2024</td>", ">High</th>",
         ">12<span class=\"fr\" style=\"width:5ch\"><sup class=\"ref\">\xE2\x80\xA0</sup><sup "
         "class=\"marker\">**</sup></span></td>",
         "style=\"font-style:italic;\">Control</th>",
         // A whole number stands where the column's decimal points do, on every layer.
         ">7<span class=\"fr\" style=\"width:5ch\"></span></td>", "<summary>Wave: W1",
         ">99<span class=\"fr\" style=\"width:5ch\"></span></td>", "Weighted.",
         "<sup class=\"ref\">a</sup> Adjusted mean.", "<sup class=\"ref\">\xE2\x80\xA0</sup> Own marker."});
    // A colour that is not one stays out of the page.
    EXPECT_EQ(html.find("url("), std::string::npos);
    expectTableLinks(html);
    // Captions and footnote lists go when an export asks for no notes and captions.
    kovarender::RenderOptions quiet;
    quiet.notesAndCaptions = false;
    const std::string bare = renderTables({{7, &t}}, quiet);
    EXPECT_EQ(bare.find("Adjusted mean."), std::string::npos);
    EXPECT_EQ(bare.find("Weighted."), std::string::npos);
    EXPECT_NE(mainText(bare).find("1,234.50"), std::string::npos);
    // Without column dimensions the corner text still heads the row labels.
    OmPivotTable rowsOnly(OmStringCell("List"), nullptr);
    OmStringCell cases("Cases");
    rowsOnly.CornerText(&cases);
    rowsOnly.AddDimension(OmStringCell("Case")).AddNewChild(nullptr, OmStringCell("first"), 0, 0);
    rowsOnly.Rows() = {0};
    ASSERT_TRUE(rowsOnly.Cell({0}, number(5, 5, 8, 0)));
    expectInOrder(renderTables({{8, &rowsOnly}}),
                  {"<td class=\"corner\" colspan=\"1\">Cases</td>", ">first</th>", ">5</td>"});
}

// 10^5 cells: every row is on the page, in one table that scrolls under its
// headers, a table body per page of rows; nothing is hidden behind a disclosure.
TEST(Render, LargeTablesArePaged) {
    OmPivotTable t(OmStringCell("Big"), nullptr);
    OmDimension& rows = t.AddDimension(OmStringCell("Case"));
    OmDimension& cols = t.AddDimension(OmStringCell("Var"));
    const int nRows = 10000, nCols = 10;
    for (int r = 0; r < nRows; ++r) rows.AddNewChild(nullptr, OmStringCell("case" + std::to_string(r)), r, 0);
    for (int c = 0; c < nCols; ++c) cols.AddNewChild(nullptr, OmStringCell("v" + std::to_string(c)), c, 0);
    t.Rows() = {0};
    t.Columns() = {1};
    t.ReserveCells(nRows * nCols);
    for (int r = 0; r < nRows; ++r)
        for (int c = 0; c < nCols; ++c) t.Cell({r, c}, OmNumber(r * 100 + c, OmFormatSpec(5, 8, 0)));
    const std::string html = renderTables({{1, &t}});
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t i = html.find(what); i != std::string::npos; i = html.find(what, i + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<details"), 0u);
    EXPECT_EQ(count("<table "), 1u);
    EXPECT_EQ(count("<tbody>"), 50u);
    EXPECT_EQ(count("<div class=\"table-scroll long\">"), 1u);
    EXPECT_EQ(count("<td headers="), static_cast<std::size_t>(nRows * nCols));
    expectInOrder(html, {"<thead>", ">case0</th>", ">case199</th>", "</tbody>\n<tbody>", ">case200</th>",
                         ">999909</td>", "</tbody>\n</table>"});
    EXPECT_EQ(html.find("Showing"), std::string::npos);
    // Beyond the row limit the table is cut, and says so.
    kovarender::RenderOptions opt;
    opt.maxTableRows = 500;
    const std::string cut = renderTables({{1, &t}}, opt);
    expectInOrder(cut, {">case499</th>", "Showing 500 of 10000 rows"});
    EXPECT_EQ(cut.find(">case500</th>"), std::string::npos);
}

// A native output document (what an Export without a request writes) renders like the recording.
TEST(Render, NativeDocumentRenders) {
    TempDir t;
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/examples/demo.json");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string scenario = ss.str();
    // The demo's closing export, turned into a native document in the temporary folder.
    const std::string from = "{ \"op\": \"setOutputFormat\", \"value\": 2 }";
    ASSERT_NE(scenario.find(from), std::string::npos);
    scenario.replace(scenario.find(from), from.size(), "{ \"op\": \"setOutputFormat\", \"value\": 7 }");
    const std::size_t at = scenario.rfind("build/demo/demo.html");
    scenario.replace(at, 20, t.file("d.vxo"));
    scenario.replace(scenario.find("{ \"op\": \"Export\" }", at), 18,
                     "{ \"op\": \"Export\", \"expectError\": \"\" }");
    // The demo's workbook goes to the temporary folder too.
    scenario.replace(scenario.rfind("build/demo/demo.xlsx"), 20, t.file("d.xlsx"));
    Result r = sh(vxml() + " run " + t.write("s.json", scenario));
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(slurp(t.file("d.vxo")).compare(0, 8, "VXNATIVE"), 0);
    r = sh(vxml() + " render " + t.file("d.vxo") + " -o " + t.file("d.html"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string html = slurp(t.file("d.html"));
    expectInOrder(mainText(html), {"Household survey 2024", "Valid cases: 120", "Descriptives", "Age",
                                   "Income by Region", "Median income", "North", "$52,310.50", "01-MAR-2024",
                                   "Median of reported household income."});
    expectTableLinks(html);
    // A damaged native document is refused with the reason.
    std::string bytes = slurp(t.file("d.vxo"));
    r = sh(vxml() + " render " + t.write("bad.vxo", bytes.substr(0, bytes.size() / 2)) + " -o " +
           t.file("b.html"));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("not a native output document"), std::string::npos) << r.out;
}

// The demo scenario with its closing export sent to `file` (format 2 html, 7 native), checked.
std::string demoExportingTo(const std::string& file, int format) {
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/examples/demo.json");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string scenario = ss.str();
    const std::string from = "{ \"op\": \"setOutputFormat\", \"value\": 2 }";
    EXPECT_NE(scenario.rfind(from), std::string::npos);
    if (scenario.rfind(from) == std::string::npos) return scenario;
    scenario.replace(scenario.rfind(from), from.size(),
                     "{ \"op\": \"setOutputFormat\", \"value\": " + std::to_string(format) + " }");
    const std::size_t at = scenario.rfind("build/demo/demo.html");
    scenario.replace(at, 20, file);
    // The Export that follows is the one checked; the demo's workbook goes beside the file.
    scenario.replace(scenario.find("{ \"op\": \"Export\" }", at), 18,
                     "{ \"op\": \"Export\", \"expectError\": \"\" }");
    scenario.replace(scenario.rfind("build/demo/demo.xlsx"), 20, file + ".xlsx");
    return scenario;
}

// The pages as a browser shows them: the demo and crosstab recordings
// rendered, and the demo exported through the exporter. Skipped without a
// browser unless VX_REQUIRE_BROWSER=1 makes a missing browser a failure.
TEST(Render, BrowserShowsTheTables) {
    const char* browser = "/usr/bin/chromium";
    if (access(browser, X_OK) != 0) {
        const char* require = std::getenv("VX_REQUIRE_BROWSER");
        if (require && std::string(require) == "1") FAIL() << "no " << browser << " and VX_REQUIRE_BROWSER=1";
        GTEST_SKIP() << "no " << browser;
    }
    TempDir t;
    // A browser that hangs fails the test in minutes instead of holding the whole run.
    const std::string run = std::string("timeout 180 ") + browser;
    const std::string flags = std::string(" --headless --no-sandbox --disable-gpu --no-first-run") +
                              " --disable-background-networking --disable-component-update --disable-sync" +
                              " --user-data-dir=" + t.file("profile");
    struct Page {
        std::string name, html;
        std::vector<std::string> texts;
    };
    std::vector<Page> pages;
    // The demo recording and the demo exported to HTML.
    ASSERT_EQ(sh(vxml() + " run " + t.write("demo.json", demoExportingTo(t.file("exported.html"), 2)) +
                 " --recording " + t.file("demo.bin"))
                  .status,
              0);
    ASSERT_EQ(sh(vxml() + " render " + t.file("demo.bin") + " -o " + t.file("demo.html")).status, 0);
    pages.push_back({"demo", t.file("demo.html"), kDemoTexts});
    pages.push_back({"exported demo", t.file("exported.html"), kDemoTexts});
    ASSERT_EQ(sh(vxml() + " run " + std::string(VX_SOURCE_DIR) + "/examples/crosstab.json --recording " +
                 t.file("crosstab.bin"))
                  .status,
              0);
    ASSERT_EQ(sh(vxml() + " render " + t.file("crosstab.bin") + " -o " + t.file("crosstab.html")).status, 0);
    pages.push_back({"crosstab",
                     t.file("crosstab.html"),
                     {"Sex * Region Crosstabulation",
                      "Count",
                      "Region",
                      "North",
                      "South",
                      "Total",
                      "Coast",
                      "Hills",
                      "Male",
                      "12",
                      "39",
                      "a",
                      "Female",
                      "25",
                      "Cases weighted by household size.",
                      "Counts of valid cases only.",
                      "Sample of 2024.",
                      "Year: 2024",
                      "Mean Income",
                      "42,100.0",
                      "Warnings",
                      "Region has a category with no cases",
                      "Case Processing Summary",
                      "Valid",
                      "73",
                      "97.3%",
                      "Missing",
                      "2.7%"}});
    for (const Page& p : pages) {
        SCOPED_TRACE(p.name);
        Result dom = sh(run + flags + " --dump-dom file://" + p.html);
        ASSERT_EQ(dom.status, 0) << dom.out;
        const std::size_t body = dom.out.find("<main>");
        ASSERT_NE(body, std::string::npos) << dom.out;
        expectInOrder(mainText(dom.out.substr(body)), p.texts);
        expectTableLinks(dom.out);
        const std::string png = t.file("shot.png");
        std::remove(png.c_str());
        Result shot = sh(run + flags + " --window-size=1000,800 --screenshot=" + png + " file://" + p.html);
        ASSERT_EQ(shot.status, 0) << shot.out;
        const long long ink = vxtest::inkPixels(slurp(png));
        ASSERT_GE(ink, 0) << "not an 8-bit RGB(A) PNG";
        // Text and rules cover well over a thousandth of a 1000x800 page; a blank page none of it.
        EXPECT_GT(ink, 800) << ink << " pixels differ from the background";
    }
}

// A wide table as the browser lays it out: decimal points of a column one
// under the other, text cells and row labels at the left and unsqueezed, and
// on paper no outline and every column.
TEST(Render, BrowserLaysOutTablesAsTypeset) {
    const char* browser = "/usr/bin/chromium";
    if (access(browser, X_OK) != 0) {
        const char* require = std::getenv("VX_REQUIRE_BROWSER");
        if (require && std::string(require) == "1") FAIL() << "no " << browser << " and VX_REQUIRE_BROWSER=1";
        GTEST_SKIP() << "no " << browser;
    }
    TempDir t;
    // Rows: labels of a few words and one long one. Columns: c0 numbers of 0-3 decimals,
    // c1 texts of different lengths, c2..c39 more numbers (wide enough to squeeze the labels).
    const int nCols = 40;
    const std::vector<std::string> rowLabels = {"Valid cases weighted", "Missing by design",
                                                "Households interviewed in the second wave of the survey",
                                                "Total"};
    const double values[] = {1.5, 12.25, 100.125, 7};
    const int decimals[] = {1, 2, 3, 0};
    const std::vector<std::string> texts = {"x", "a considerably longer text cell", "yes", "no"};
    std::string rowCats, colCats, cells;
    for (std::size_t r = 0; r < rowLabels.size(); ++r)
        rowCats += std::string(r ? "," : "") + "{\"label\":\"" + rowLabels[r] +
                   "\",\"key\":" + std::to_string(r) + "}";
    for (int c = 0; c < nCols; ++c)
        colCats += std::string(c ? "," : "") + "{\"label\":\"c" + std::to_string(c) +
                   "\",\"key\":" + std::to_string(c) + "}";
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < nCols; ++c) {
            std::string cell;
            if (c == 1)
                cell = "{\"kind\":\"string\",\"text1\":\"" + texts[r] + "\"}";
            else
                cell =
                    "{\"kind\":\"number\",\"value\":" + std::to_string(c == 0 ? values[r] : 1000.0 * r + c) +
                    ",\"format\":{\"type\":5,\"width\":10,\"decimals\":" +
                    std::to_string(c == 0 ? decimals[r] : 2) + "}}";
            cells += std::string(cells.empty() ? "" : ",") + "{\"at\":[" + std::to_string(r) + "," +
                     std::to_string(c) + "],\"cell\":" + cell + "}";
        }
    const std::string scenario =
        R"({"factory":"capture","calls":[{"op":"addProcedure","procedure":{"name":"MEANS","label":"Means","titleFlag":true}},
        {"op":"addPivotTable","table":{"label":"NavOnlyLabel","title":"Scores","tableId":7,
         "dimensions":[{"label":"Case","categories":[)" +
        rowCats + R"(]},{"label":"Var","categories":[)" + colCats +
        R"(]}],"rows":[0],"columns":[1],"layers":[],"cells":[)" + cells + R"(]}},{"op":"EndProcedure"}]})";
    Result r = sh(vxml() + " run " + t.write("s.json", scenario) + " --recording " + t.file("r.bin"));
    ASSERT_EQ(r.status, 0) << r.out;
    kovarender::RenderOptions opt;
    // Per body cell "column:point:right:left:lines": where its decimal point starts, where its
    // text ends, how far its text starts from the cell's left edge; per row label its lines.
    opt.script = R"(addEventListener('load', function () {
  var out = [];
  function rect(n, a, b) { var r = document.createRange(); r.setStart(n, a); r.setEnd(n, b); return r; }
  document.querySelectorAll('table.pivot tbody tr').forEach(function (tr) {
    var cells = tr.querySelectorAll('td'), th = tr.querySelector('th');
    var lr = document.createRange(); lr.selectNodeContents(th);
    var lines = {};
    Array.prototype.forEach.call(lr.getClientRects(), function (q) { lines[Math.round(q.top)] = 1; });
    out.push('label:' + Object.keys(lines).length);
    for (var i = 0; i < cells.length; ++i) {
      var td = cells[i], w = document.createTreeWalker(td, NodeFilter.SHOW_TEXT), n, point = '-', first = null, last = null;
      while ((n = w.nextNode())) {
        if (!n.data.length) continue;
        if (!first) first = n;
        if (td.querySelector('sup') && td.querySelector('sup').contains(n)) continue;
        last = n;
        var k = n.data.indexOf('.');
        if (point === '-' && k >= 0) point = rect(n, k, k + 1).getBoundingClientRect().left.toFixed(2);
      }
      var left = rect(first, 0, first.data.length).getBoundingClientRect().left - td.getBoundingClientRect().left;
      var right = point !== '-' ? '-' : rect(last, 0, last.data.length).getBoundingClientRect().right.toFixed(2);
      out.push(i + ':' + point + ':' + right + ':' + left.toFixed(2));
    }
  });
  var p = document.createElement('pre'); p.id = 'measure'; p.textContent = out.join(' ');
  document.body.appendChild(p);
});)";
    {
        std::ofstream(t.file("wide.html"))
            << vxml::renderRecording(vxml::decodeRecording(slurp(t.file("r.bin"))), opt);
    }
    const std::string run = std::string("timeout 180 ") + browser;
    const std::string flags = std::string(" --headless --no-sandbox --disable-gpu --no-first-run") +
                              " --disable-background-networking --disable-component-update --disable-sync" +
                              " --user-data-dir=" + t.file("profile");
    Result dom = sh(run + flags + " --window-size=1000,800 --dump-dom file://" + t.file("wide.html"));
    ASSERT_EQ(dom.status, 0) << dom.out;
    const std::size_t at = dom.out.find("<pre id=\"measure\">");
    ASSERT_NE(at, std::string::npos) << dom.out;
    std::istringstream items(dom.out.substr(at + 18, dom.out.find("</pre>", at) - at - 18));
    std::map<int, std::vector<double>> points, ends;  // per column
    std::vector<double> textLefts;
    std::vector<int> labelLines;
    for (std::string item; items >> item;) {
        if (item.compare(0, 6, "label:") == 0) {
            labelLines.push_back(std::stoi(item.substr(6)));
            continue;
        }
        std::istringstream f(item);
        std::string col, point, right, left;
        std::getline(f, col, ':'), std::getline(f, point, ':'), std::getline(f, right, ':'),
            std::getline(f, left);
        const int c = std::stoi(col);
        if (point != "-") points[c].push_back(std::stod(point));
        if (right != "-") ends[c].push_back(std::stod(right));
        if (c == 1) textLefts.push_back(std::stod(left));
    }
    ASSERT_EQ(labelLines.size(), 4u);
    ASSERT_EQ(points[0].size(), 3u);  // 1.5, 12.25, 100.125; 7 has no point
    ASSERT_EQ(ends[0].size(), 1u);
    for (int c : {0, 2, 39}) {
        SCOPED_TRACE("column " + std::to_string(c));
        ASSERT_FALSE(points[c].empty());
        const auto [lo, hi] = std::minmax_element(points[c].begin(), points[c].end());
        EXPECT_LE(*hi - *lo, 1.0) << "decimal points spread over " << *hi - *lo << " px";
    }
    // The whole number ends where the others' decimal points begin.
    EXPECT_NEAR(ends[0][0], points[0][0], 1.0);
    // Text cells start at the left, whatever the column's widest text.
    ASSERT_EQ(textLefts.size(), 4u);
    for (double left : textLefts) EXPECT_LT(left, 10.0) << "text starts " << left << " px into its cell";
    // Short labels keep one line; the long one wraps over a few lines, not a word a line.
    EXPECT_EQ(labelLines[0], 1);
    EXPECT_EQ(labelLines[1], 1);
    EXPECT_EQ(labelLines[3], 1);
    EXPECT_GE(labelLines[2], 1);
    EXPECT_LE(labelLines[2], 3);
    // On paper: the outline's entries (the table's label is shown only there) are gone,
    // and every column is printed.
    Result pdf = sh(run + flags + " --no-pdf-header-footer --print-to-pdf=" + t.file("wide.pdf") +
                    " file://" + t.file("wide.html"));
    ASSERT_EQ(pdf.status, 0) << pdf.out;
    Result text = sh("pdftotext -layout " + t.file("wide.pdf") + " -");
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("Scores"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("NavOnlyLabel"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("c39"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("3039.00"), std::string::npos) << text.out;
    // The screen page does show the label in its outline.
    EXPECT_NE(slurp(t.file("wide.html")).find(">NavOnlyLabel</a>"), std::string::npos);
    // Layers behind closed disclosures on screen are printed too.
    ASSERT_EQ(sh(vxml() + " run " + std::string(VX_SOURCE_DIR) + "/examples/crosstab.json --recording " +
                 t.file("crosstab.bin"))
                  .status,
              0);
    ASSERT_EQ(sh(vxml() + " render " + t.file("crosstab.bin") + " -o " + t.file("crosstab.html")).status, 0);
    ASSERT_NE(slurp(t.file("crosstab.html")).find("<details class=\"layer\"><summary>Year: 2023"),
              std::string::npos);
    pdf = sh(run + flags + " --no-pdf-header-footer --print-to-pdf=" + t.file("crosstab.pdf") + " file://" +
             t.file("crosstab.html"));
    ASSERT_EQ(pdf.status, 0) << pdf.out;
    text = sh("pdftotext -layout " + t.file("crosstab.pdf") + " -");
    expectInOrder(text.out, {"Year: 2024", "42,100.0", "Year: 2023", "41,250.5"});
}

}  // namespace
