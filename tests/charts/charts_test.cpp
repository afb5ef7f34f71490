// Charts drawn by Vega-Lite under Node: the example charts' SVG, what the
// engine refuses, its limits, the SVG clean-up, and the charts on the page
// (as text and in a browser) and in the exports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChartEngine.h"
#include "common/CommandRun.h"
#include "common/PngInk.h"

namespace {

using json = nlohmann::json;
using vxtest::readFile;
using vxtest::TempDir;

std::string vxml() {
    return std::string(VX_BINARY_DIR) + "/bin/vxml";
}

// Charts need Node and the packages of host/charts; without them these tests
// are skipped (scripts/test.sh installs both, so there they run).
bool engineReady() {
    const std::string dir = std::string(VX_SOURCE_DIR) + "/host/charts/node_modules/vega-lite";
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && vxtest::runCommand("node --version >/dev/null 2>&1").status == 0;
}
#define NEED_ENGINE() \
    if (!engineReady()) GTEST_SKIP() << "Node or the chart packages are missing (scripts/chart-packages.sh)"

json example() {
    return json::parse(readFile(std::string(VX_SOURCE_DIR) + "/examples/elements.json"));
}

// The example's charts with templates, as the renderer hands them over.
std::vector<kovacharts::Chart> exampleCharts() {
    std::vector<kovacharts::Chart> out;
    const json scenario = example();
    for (const json& call : scenario["calls"]) {
        if (!call.contains("chart") || !call["chart"].contains("vizJSONTemplate")) continue;
        const json& c = call["chart"];
        kovacharts::Chart chart;
        chart.label = c["label"];
        chart.spec = c["vizJSONTemplate"];
        if (c.contains("vizJSONData")) chart.sources.push_back({"data", "json", c["vizJSONData"]});
        for (const json& f : c.value("csvFiles", json::array()))
            chart.sources.push_back({f["name"], "csv", f["content"]});
        for (const json& f : c.value("geoJSON", json::array()))
            chart.sources.push_back({f["name"], "geojson", f["content"]});
        out.push_back(chart);
    }
    return out;
}

// Rows of the data source a template draws (its own data, else the JSON data).
std::size_t rowsDrawn(const kovacharts::Chart& c) {
    json spec = json::parse(c.spec);
    const std::string name = spec.contains("data") ? spec["data"].value("name", std::string()) : "data";
    for (const auto& s : c.sources) {
        if (s.name != name) continue;
        if (s.kind == "csv") {
            std::size_t lines = 0;
            for (char ch : s.content) lines += ch == '\n';
            return lines;  // header, then one line per row; no final line break
        }
        json v = json::parse(s.content);
        if (s.kind == "geojson") return v["features"].size();
        return v.contains("values") ? v["values"].size() : v.size();
    }
    return 0;
}

// Vega's mark containers ("<g class="mark-rect role-mark ...">"): for each,
// its mark type and how many items (direct child elements) it holds.
std::vector<std::pair<std::string, std::size_t>> markGroups(const std::string& svg) {
    std::vector<std::pair<std::string, std::size_t>> out;
    static const std::regex open("<g [^>]*class=\"mark-([a-z]+) role-mark[^\"]*\"[^>]*>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), open); it != std::sregex_iterator(); ++it) {
        std::size_t pos = static_cast<std::size_t>(it->position() + it->length()), items = 0;
        int depth = 1;
        while (depth > 0) {
            const std::size_t lt = svg.find('<', pos);
            if (lt == std::string::npos) break;
            const std::size_t gt = svg.find('>', lt);
            if (gt == std::string::npos) break;
            if (svg[lt + 1] == '/') {
                --depth;
            } else {
                if (depth == 1) ++items;
                if (svg[gt - 1] != '/') ++depth;
            }
            pos = gt + 1;
        }
        out.emplace_back((*it)[1].str(), items);
    }
    return out;
}

bool hasText(const std::string& svg, const std::string& text) {
    return svg.find(">" + text + "</text>") != std::string::npos;
}

TEST(Charts, ExampleChartsDrawOneMarkPerRowWithTheirTitles) {
    NEED_ENGINE();
    const std::vector<kovacharts::Chart> charts = exampleCharts();
    ASSERT_GE(charts.size(), 4u);
    kovacharts::Batch b = kovacharts::drawCharts(charts);
    EXPECT_EQ(b.starts, b.workers) << "no Node but the ones drawing side by side";
    EXPECT_EQ(b.note, "");
    std::set<std::string> kinds;
    for (std::size_t i = 0; i < charts.size(); ++i) {
        SCOPED_TRACE(charts[i].label);
        const kovacharts::Drawing& d = b.drawings[i];
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_TRUE(d.asked.empty());
        // The data mark holds one item per row (a line chart's points are its rows).
        std::size_t most = 0;
        for (const auto& g : markGroups(d.svg))
            if (g.first != "line") most = std::max(most, g.second);
        EXPECT_EQ(most, rowsDrawn(charts[i]));
        // The title and every encoding's title are drawn.
        json spec = json::parse(charts[i].spec);
        EXPECT_TRUE(hasText(d.svg, spec["title"])) << spec["title"];
        for (auto& [channel, def] : spec["encoding"].items()) {
            if (def.contains("title")) {
                EXPECT_TRUE(hasText(d.svg, def["title"])) << channel;
            }
        }
        kinds.insert(d.description.substr(0, d.description.find(';')));
    }
    // A map, a bar, a line and a scatter chart.
    for (const char* k : {"Map", "Bar chart", "Line chart", "Scatter plot"})
        EXPECT_EQ(kinds.count(k), 1u) << k;
}

// Every template docs/charts.md shows draws, over small items of the names it uses.
TEST(Charts, DocumentedExamplesDraw) {
    NEED_ENGINE();
    std::vector<std::string> blocks;
    std::istringstream doc(readFile(std::string(VX_SOURCE_DIR) + "/docs/charts.md"));
    std::string line, block;
    while (std::getline(doc, line)) {
        if (line.compare(0, 4, "    ") == 0) {
            block += line.substr(4) + "\n";
        } else if (!block.empty()) {
            blocks.push_back(block);
            block.clear();
        }
    }
    const std::vector<kovacharts::Source> items = {
        {"sales.csv", "csv", "region,year,sales\nNorth,2023,120\nSouth,2024,95\n"},
        {"measures.csv", "csv", "group,height,weight\nA,160,55\nB,175,72\n"},
        {"shares.csv", "csv", "party,votes\nA,10\nB,20\n"},
        {"grid.csv", "csv", "row,column,value\n1,1,3\n1,2,4\n"},
        {"regions.geojson", "geojson",
         R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"North"},)"
         R"("geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}}]})"},
        {"data", "json", R"({"values":[{"month":"2024-01","visits":310,"region":"North","sales":120}]})"}};
    std::vector<kovacharts::Chart> charts;
    for (const std::string& b : blocks) {
        json spec = json::parse(b, nullptr, false);
        if (spec.is_object() && spec.contains("mark")) charts.push_back({"example", b, items});
    }
    ASSERT_GE(charts.size(), 9u)
        << "bar, grouped bar, line, scatter, histogram, pie, heat map, box plot, map";
    kovacharts::Batch b = kovacharts::drawCharts(charts);
    for (std::size_t i = 0; i < charts.size(); ++i)
        EXPECT_TRUE(b.drawings[i].ok) << charts[i].spec << b.drawings[i].error;
}

// Nothing outside the chart's items is read: a listening socket sees no
// connection, the kernel sees no open of the file, and its content never
// reaches the drawing; the loader's record names what was asked.
TEST(Charts, AddressesAndFilesAreRefusedWithoutARequestOrARead) {
    NEED_ENGINE();
    TempDir t;
    const std::string secret = "secret-" + std::to_string(getpid());
    const std::string file = t.write("data.csv", "a,b\n" + secret + ",1\n");
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/data.csv";

    auto bar = [](const json& data) {
        return json{{"data", data},
                    {"mark", "bar"},
                    {"encoding",
                     {{"x", {{"field", "a"}, {"type", "nominal"}}},
                      {"y", {{"field", "b"}, {"type", "quantitative"}}}}}}
            .dump();
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {bar({{"url", url}}), url},
        {bar({{"url", file}, {"format", {{"type", "csv"}}}}), file},
        {bar({{"url", "file://" + file}, {"format", {{"type", "csv"}}}}), "file://" + file},
    };
    std::vector<kovacharts::Chart> charts;
    for (const auto& c : cases) charts.push_back({"refused", c.first, {}});
    // The kernel tells of every open of the file (and of its folder's listing).
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_OPEN | IN_ACCESS), 0);
    ASSERT_GE(inotify_add_watch(watch, t.path().c_str(), IN_OPEN | IN_ACCESS), 0);
    kovacharts::Batch b = kovacharts::drawCharts(charts);
    char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    EXPECT_LT(got, 0) << "the data file or its folder was opened while the charts were drawn";
    close(watch);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].second);
        const kovacharts::Drawing& d = b.drawings[i];
        EXPECT_FALSE(d.ok);
        ASSERT_EQ(d.asked.size(), 1u);
        EXPECT_NE(d.asked[0].find(cases[i].second.substr(cases[i].second.find('/'))), std::string::npos)
            << d.asked[0];
        EXPECT_NE(d.error.find("charts read nothing but their own items"), std::string::npos) << d.error;
        EXPECT_EQ(d.svg.find(secret), std::string::npos);
        EXPECT_EQ(d.error.find(secret), std::string::npos);
    }
    const int conn = accept(listener, nullptr, nullptr);
    EXPECT_LT(conn, 0) << "the engine connected to " << url;
    if (conn >= 0) close(conn);
    close(listener);
}

// Each bad template gets its own clear note and the engine goes on: the good
// chart after them is drawn by the same Node.
TEST(Charts, BadTemplatesGetANoteAndTheRestIsDrawn) {
    NEED_ENGINE();
    std::string deep = R"({"mark":"point","encoding":{"x":{"field":"a","type":"quantitative"}},"usermeta":)";
    for (int i = 0; i < 200; ++i) deep += R"({"a":)";
    deep += "1" + std::string(200, '}') + "}";
    std::string million = "a\n";
    for (int i = 0; i < 1000000; ++i) million += "1\n";
    // d3 ends a row at a lone carriage return too.
    std::string returns = "a\r";
    for (int i = 0; i < 100001; ++i) returns += "1\r";
    // Any array of an item can be read as rows, not only a GeoJSON's features.
    std::string array = R"({"type": "FeatureCollection", "features": [], "other": [)";
    for (int i = 0; i < 100001; ++i) array += i ? ",1" : "1";
    array += "]}";
    const kovacharts::Source csv{"values.csv", "csv", "a,b\n1,2\n3,4\n"};
    const struct {
        std::string spec;
        std::vector<kovacharts::Source> sources;
        const char* why;
    } cases[] = {
        {"{\"mark\": ", {}, "the template is not JSON"},
        {"[1, 2]", {}, "not a Vega-Lite specification"},
        {R"({"data": {"name": "values.csv"}})", {csv}, "has no mark"},
        {R"({"$schema": "https://vega.github.io/schema/vega/v5.json", "marks": []})", {}, "is not Vega-Lite"},
        {R"({"data": {"name": "other.csv"}, "mark": "point"})",
         {csv},
         "\"other.csv\", which is not one of the chart's items (values.csv)"},
        {deep, {}, "nested more than 64 levels"},
        {R"({"data": {"name": "values.csv"}, "mark": "point"})",
         {{"values.csv", "csv", million}},
         "more than 100000 rows"},
        {R"({"data": {"name": "values.csv"}, "mark": "point"})",
         {{"values.csv", "csv", returns}},
         "more than 100000 rows"},
        {R"({"data": {"name": "g.geojson", "format": {"property": "other"}}, "mark": "point"})",
         {{"g.geojson", "geojson", array}},
         "g.geojson has an array of 100001 values"},
        // A link channel: refused by name, and the engine goes on.
        {R"({"data": {"values": [{"a": 1, "u": "http://example.com/x"}]}, "mark": "point", "encoding": {"x": {"field": "a", "type": "quantitative"}, "href": {"field": "u"}}})",
         {},
         "the template links to \"http://example.com/x\"; charts carry no links"},
        // Expressions that try to reach Node: the interpreter knows no such names.
        {R"X({"data": {"name": "values.csv"}, "transform": [{"calculate": "constructor.constructor('return process')()", "as": "c"}], "mark": "point"})X",
         {csv},
         "could not draw"},
        {R"X({"data": {"name": "values.csv"}, "transform": [{"filter": "process.exit(1)"}], "mark": "point"})X",
         {csv},
         "could not draw"},
    };
    std::vector<kovacharts::Chart> charts;
    for (const auto& c : cases) charts.push_back({"bad", c.spec, c.sources});
    charts.push_back(
        {"good",
         R"({"data": {"name": "values.csv"}, "mark": "point", "encoding": {"x": {"field": "a", "type": "quantitative"}, "y": {"field": "b", "type": "quantitative"}}})",
         {csv}});
    kovacharts::Batch b = kovacharts::drawCharts(charts);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].why);
        EXPECT_FALSE(b.drawings[i].ok);
        EXPECT_NE(b.drawings[i].error.find(cases[i].why), std::string::npos) << b.drawings[i].error;
    }
    ASSERT_TRUE(b.drawings.back().ok) << b.drawings.back().error;
    EXPECT_EQ(b.starts, b.workers) << "no bad template stopped the engine";
    std::size_t most = 0;
    for (const auto& g : markGroups(b.drawings.back().svg)) most = std::max(most, g.second);
    EXPECT_EQ(most, 2u);
}

// A hung engine is killed at the time limit of one chart, its chart fails
// and a fresh one draws the rest, for as long as the output's own time limit
// allows; the charts left then say so.
TEST(Charts, KillTimerStopsAnEngineThatHangsWithinTheOutputsTimeLimit) {
    TempDir t;
    const std::string fake = t.write("node", "#!/bin/sh\necho '{\"ready\":true}'\nexec sleep 60\n");
    chmod(fake.c_str(), 0755);
    t.write("draw.mjs", "");
    const std::vector<kovacharts::Chart> charts(5, kovacharts::Chart{"c", "{}", {}});
    // Two processes side by side each fail their own chart; the charts they
    // had been sent besides go to the fresh processes.
    const struct {
        unsigned outputLimitMs;
        unsigned workers;
        unsigned starts;           // processes started
        std::size_t perChartFails;  // charts failed on their own time limit; the rest on the output's
    } cases[] = {{60000, 1, 5, 5}, {1000, 1, 2, 1}, {60000, 2, 5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.outputLimitMs) + " ms, workers " + std::to_string(c.workers));
        kovacharts::EngineOptions opt;
        opt.node = fake;
        opt.dir = t.path();
        opt.workers = c.workers;
        opt.timeLimitMs = 300;  // 600 ms for the first chart of each process
        opt.outputTimeLimitMs = c.outputLimitMs;
        const auto t0 = std::chrono::steady_clock::now();
        kovacharts::Batch b = kovacharts::drawCharts(charts, opt);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(took, 30.0);
        EXPECT_EQ(b.starts, c.starts);
        EXPECT_EQ(b.workers, c.workers);
        for (std::size_t i = 0; i < charts.size(); ++i)
            EXPECT_NE(b.drawings[i].error.find(i < c.perChartFails ? "longer than the time limit of 0.60 s for one chart"
                                                                    : "1.000 s together, the time limit of one output"),
                      std::string::npos)
                << i << ": " << b.drawings[i].error;
    }
}

// Many charts: two processes side by side draw exactly what one draws, each
// chart once, handed over in order. A chart that kills its process (out of
// memory) fails alone: the charts sent to that process with it are drawn by
// the others.
TEST(Charts, TwoProcessesDrawWhatOneDrawsInOrder) {
    NEED_ENGINE();
    std::vector<kovacharts::Chart> charts;
    for (int round = 0; round < 6; ++round)
        for (kovacharts::Chart c : exampleCharts()) {
            c.spec.insert(c.spec.rfind('}'), ",\"description\":\"round " + std::to_string(round) + "\"");
            charts.push_back(c);
        }
    charts.insert(charts.begin() + 5,
                  {"huge", R"({"data":{"sequence":{"start":0,"stop":100000000}},"mark":"point",)"
                           R"("encoding":{"x":{"field":"data","type":"quantitative"}}})",
                   {}});
    std::vector<kovacharts::Batch> batches;
    std::vector<std::vector<std::size_t>> order(2);
    for (unsigned workers : {1u, 2u}) {
        kovacharts::EngineOptions opt;
        opt.workers = workers;
        opt.memoryMb = 128;
        opt.onDrawing = [&order, workers](std::size_t i, kovacharts::Drawing&) { order[workers - 1].push_back(i); };
        batches.push_back(kovacharts::drawCharts(charts, opt));
    }
    const kovacharts::Batch &one = batches[0], &two = batches[1];
    EXPECT_EQ(one.workers, 1u);
    EXPECT_EQ(two.workers, 2u);
    EXPECT_EQ(one.starts, 2u) << "the process that ran out of memory is replaced once";
    for (std::size_t i = 0; i < charts.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + " " + charts[i].label);
        if (i == 5) {
            for (const auto* b : {&one, &two})
                EXPECT_NE(b->drawings[i].error.find("ran out of its memory limit of 128 MB"), std::string::npos)
                    << b->drawings[i].error;
            continue;
        }
        ASSERT_TRUE(two.drawings[i].ok) << two.drawings[i].error;
        EXPECT_EQ(two.drawings[i].svg, one.drawings[i].svg);
        EXPECT_EQ(two.drawings[i].description, one.drawings[i].description);
    }
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < charts.size(); ++i)
        if (i != 5) expected.push_back(i);
    EXPECT_EQ(order[0], expected);
    EXPECT_EQ(order[1], expected);
}

// Within one request each chart is drawn once: a chart seen before (the same
// template and items, whatever its label) comes from the cache; one whose
// data differs by a byte is drawn.
TEST(Charts, DrawingCacheDrawsEachChartOnce) {
    NEED_ENGINE();
    const std::vector<kovacharts::Chart> examples = exampleCharts();
    ASSERT_GE(examples.size(), 2u);
    const kovacharts::Chart a = examples[0], b = examples[1];
    kovacharts::Chart relabelled = a, changed = a;
    relabelled.label = "another label";
    ASSERT_FALSE(changed.sources.empty());
    char& digit = changed.sources[0].content[changed.sources[0].content.find_first_of("123456789")];
    digit = digit == '9' ? '1' : static_cast<char>(digit + 1);

    kovacharts::DrawingCache cache;
    const kovacharts::Batch first = cache.draw({a, b});
    ASSERT_TRUE(first.drawings[0].ok && first.drawings[1].ok) << first.drawings[0].error << first.drawings[1].error;
    EXPECT_EQ(cache.runs(), 1u);

    // A caller that takes each drawing as it is handed over (as the page
    // does) finds it gone from the batch; the cache still has it.
    std::vector<std::size_t> handed;
    std::vector<std::string> taken;
    kovacharts::EngineOptions opt;
    opt.onDrawing = [&](std::size_t i, kovacharts::Drawing& d) {
        handed.push_back(i);
        taken.emplace_back().swap(d.svg);
    };
    const kovacharts::Batch again = cache.draw({b, relabelled, changed}, opt);
    EXPECT_EQ(cache.runs(), 2u) << "the changed chart is drawn";
    EXPECT_EQ(again.starts, 1u);
    EXPECT_EQ(handed, (std::vector<std::size_t>{0, 1, 2}));
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0], first.drawings[1].svg);
    EXPECT_EQ(taken[1], first.drawings[0].svg);
    ASSERT_TRUE(again.drawings[2].ok) << again.drawings[2].error;
    EXPECT_FALSE(taken[2].empty());
    EXPECT_NE(taken[2], first.drawings[0].svg);
    for (const auto& d : again.drawings) EXPECT_TRUE(d.svg.empty());

    const kovacharts::Batch third = cache.draw({changed, a});
    EXPECT_EQ(cache.runs(), 2u) << "nothing new to draw";
    EXPECT_EQ(third.starts, 0u);
    EXPECT_EQ(third.drawings[0].svg, taken[2]);
    EXPECT_EQ(third.drawings[1].svg, first.drawings[0].svg);
}

TEST(Charts, MissingNodeOrPackagesGiveANoteSayingWhatToInstall) {
    TempDir t;
    const std::vector<kovacharts::Chart> charts(2, kovacharts::Chart{"c", R"({"mark":"point"})", {}});
    kovacharts::EngineOptions noNode;
    noNode.node = t.file("no-such-node");
    kovacharts::Batch b = kovacharts::drawCharts(charts, noNode);
    EXPECT_NE(b.note.find("is not installed"), std::string::npos) << b.note;
    EXPECT_NE(b.note.find("apt-get install nodejs npm"), std::string::npos) << b.note;
    EXPECT_EQ(b.drawings.size(), 2u);
    EXPECT_FALSE(b.drawings[1].ok);
    EXPECT_EQ(b.drawings[1].error, b.note);

    if (vxtest::runCommand("node --version >/dev/null 2>&1").status != 0) return;
    // Node is there but the folder has the script without its packages.
    vxtest::runCommand("cp " + std::string(VX_SOURCE_DIR) + "/host/charts/draw.mjs " + t.path());
    kovacharts::EngineOptions noPackages;
    noPackages.dir = t.path();
    b = kovacharts::drawCharts(charts, noPackages);
    EXPECT_NE(b.note.find("the chart packages are not installed"), std::string::npos) << b.note;
    EXPECT_NE(b.note.find("npm ci"), std::string::npos) << b.note;
}

// Node that is there but cannot start: the note says how it ended and what
// it said, not what to install. The limits the engine runs under show in
// what a stand-in prints.
TEST(Charts, AnEngineThatCannotStartIsReportedAsItEnded) {
    TempDir t;
    t.write("draw.mjs", "");
    const struct {
        std::string script;
        std::vector<std::string> said;
    } cases[] = {
        {"echo '#\n# Fatal process OOM in Failed to reserve virtual memory for CodeRange\n#' >&2; kill -ABRT $$",
         {"it ended with signal 6: Fatal process OOM in Failed to reserve virtual memory for CodeRange"}},
        {"echo \"cpu=$(ulimit -t) as=$(ulimit -v) core=$(ulimit -c)\" >&2; exit 9",
         {"it ended with exit status 9", "cpu=" + std::to_string(2 * (60 + 120) + 10),
          "as=" + std::to_string((512 * 4 + 2048) * 1024), "core=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string fake = t.write("node", "#!/bin/sh\n" + c.script + "\n");
        chmod(fake.c_str(), 0755);
        kovacharts::EngineOptions opt;
        opt.node = fake;
        opt.dir = t.path();
        const kovacharts::Batch b = kovacharts::drawCharts({{"c", "{}", {}}}, opt);
        for (const std::string& s : c.said) EXPECT_NE(b.note.find(s), std::string::npos) << b.note;
        EXPECT_EQ(b.note.find("install"), std::string::npos) << b.note;
        EXPECT_EQ(b.drawings[0].error, b.note);
    }
}

TEST(Charts, NestingIsCountedOutsideStrings) {
    const std::string deep = std::string(64, '[') + std::string(64, ']');
    const struct {
        std::string text;
        bool within;
    } cases[] = {
        {deep, true},
        {"[" + deep + "]", false},
        {R"({"a": [{"b": 1}]})", true},
        {"[\"" + std::string(200, '[') + "\"]", true},        // brackets inside a string
        {"[\"\\\"" + std::string(200, '{') + "\"]", true},  // after an escaped quote, still inside
        {"[\"\\\\\"" + std::string(200, '{'), false},       // an escaped backslash ends nothing; the quote does
    };
    for (const auto& c : cases) EXPECT_EQ(kovacharts::jsonNestingWithin(c.text), c.within) << c.text.substr(0, 80);
}

TEST(Charts, SanitizerKeepsTheDrawingAndDropsScriptsAndOutsideReferences) {
    const std::string svg =
        R"X(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="50" onload="x()">)X"
        R"X(<script>alert(1)</script><defs><clipPath id="c1"><rect width="10" height="10"/></clipPath></defs>)X"
        R"X(<g clip-path="url(#c1)"><path d="M0,0L10,10" fill="url(http://evil/x)" stroke="#333"/>)X"
        R"X(<rect width="5" height="5" style="fill: url('https://evil/y')"/><circle r="3" fill="url(#c1)"/></g>)X"
        R"X(<a xlink:href="javascript:alert(2)"><text x="1" y="2">Sales &amp; costs</text></a>)X"
        R"X(<image href="http://evil/z.png" width="5" height="5"/><foreignObject><div>html</div></foreignObject>)X"
        R"X(<use xlink:href="file:///etc/passwd"/><style>@import url(http://evil/s.css);</style>)X"
        // References spelt with CSS escapes or as image-set(), where colours are allowed.
        R"X(<path d="M0,0" fill="u\72l(http://evil/e1)" stroke="image-set(&quot;http://evil/e2&quot; 1x)"/>)X"
        R"X(<rect width="1" height="1" style="fill: u\72 l(http://evil/e3); stroke: #123456; )X"
        R"X(font-family: &quot;Helvetica Neue&quot;, Arial; background: red; mask: \69mage-set('http://evil/e4')"/>)X"
        R"X(<circle r="1" fill="\75\72\6c(#c1)" stroke="-webkit-image-set(url(//evil/e5) 1x)"/></svg>)X";
    std::string why;
    const std::string out = kovacharts::sanitizeSvg(svg, 2.0, why);
    ASSERT_FALSE(out.empty()) << why;
    for (const char* gone :
         {"script", "onload", "evil", "javascript", "foreignObject", "<image", "<use", "<style", "<a "})
        EXPECT_EQ(out.find(gone), std::string::npos) << gone << " in " << out;
    for (const char* kept :
         {"clip-path=\"url(#c1)\"", "fill=\"url(#c1)\"", "<clipPath id=\"c1\">", "stroke=\"#333\"",
          ">Sales &amp; costs</text>", "width=\"200\"", "height=\"100\"",
          // what may stay of a style: known properties with known values, escapes decoded
          "style=\"stroke: #123456; font-family: &quot;Helvetica Neue&quot;, Arial;\"",
          "<circle fill=\"url(#c1)\" r=\"1\"></circle>"})
        EXPECT_NE(out.find(kept), std::string::npos) << kept << " not in " << out;
    for (const char* bad : {"<html/>", "not xml <", "<!DOCTYPE svg [<!ENTITY a \"b\">]><svg>&a;</svg>"}) {
        EXPECT_EQ(kovacharts::sanitizeSvg(bad, 1.0, why), "") << bad;
        EXPECT_FALSE(why.empty());
    }
}

// --- the page ----------------------------------------------------------------

std::string renderScenario(const TempDir& t, const std::string& scenario, const std::string& env = "") {
    const std::string rec = t.file("rec.bin"), html = t.file("page.html");
    vxtest::CommandResult r =
        vxtest::runCommand(vxml() + " run " + scenario + " --recording " + rec + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    r = vxtest::runCommand(env + " " + vxml() + " render " + rec + " -o " + html + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return readFile(html);
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

TEST(ChartsPage, ElementsPageShowsEachChartAsInlineSvgWithItsData) {
    NEED_ENGINE();
    TempDir t;
    const std::string html = renderScenario(t, std::string(VX_SOURCE_DIR) + "/examples/elements.json");
    EXPECT_EQ(count(html, "<figure class=\"chart\" id="), 4u);
    EXPECT_EQ(count(html, "<figure class=\"chart failed\""), 0u);
    EXPECT_EQ(count(html, "<div class=\"chart-svg\" role=\"img\" aria-label="), 4u);
    EXPECT_EQ(count(html, "<svg aria-hidden=\"true\""), 4u);
    EXPECT_NE(html.find("aria-label=\"Sales by region (bar). Bar chart; x: Region; y: Sales.\""),
              std::string::npos);
    // The data behind a disclosure, as tables: the bar chart's CSV file, the map's GeoJSON features.
    EXPECT_EQ(count(html, "<details><summary>Data</summary>"), 4u);
    EXPECT_NE(html.find("<caption>sales.csv</caption>"), std::string::npos);
    EXPECT_NE(html.find("<caption>regions.geojson</caption>"), std::string::npos);
    // The graph description chart shows its data as a table, with a note.
    EXPECT_NE(html.find("graph description, which is not drawn here"), std::string::npos);
    EXPECT_NE(html.find("<td>North</td><td>120</td>"), std::string::npos);
    // Still self-contained, and no script may run.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("script-src"), std::string::npos);
    EXPECT_NE(html.find("content=\"default-src 'none'"), std::string::npos);
    EXPECT_FALSE(std::regex_search(html, std::regex("(href|src)=\"(https?:|file:|//)")));
}

// Two charts, the first of which asks for an address, and a text after them.
std::string failingScenario(const TempDir& t) {
    const std::string good =
        R"({\"title\":\"Good chart\",\"data\":{\"name\":\"v.csv\"},\"mark\":\"bar\",)"
        R"(\"encoding\":{\"x\":{\"field\":\"k\",\"type\":\"nominal\"},\"y\":{\"field\":\"n\",\"type\":\"quantitative\"}}})";
    const std::string scenario = std::string(R"({"factory": "capture", "calls": [
        { "op": "addProcedure", "procedure": { "name": "G", "label": "Graphs" } },
        { "op": "addChart", "chart": { "label": "Broken chart", "chartId": 1, "subType": 0,
            "vizJSONTemplate": "{\"data\": {\"url\": \"http://example.com/x.csv\"}, \"mark\": \"bar\"}",
            "csvFiles": [ { "name": "kept.csv", "content": "k,n\nkept-row,7" } ] } },
        { "op": "addChart", "chart": { "label": "Working chart", "chartId": 2, "subType": 0,
            "vizJSONTemplate": ")") +
                                 good + R"(",
            "csvFiles": [ { "name": "v.csv", "content": "k,n\na,1\nb,2\nc,3" } ] } },
        { "op": "addTextBlock", "textBlock": { "label": "After", "lines": ["TextAfterTheCharts"] } },
        { "op": "EndProcedure" } ] })";
    return t.write("s.json", scenario);
}

TEST(ChartsPage, AFailingChartLeavesTheRestOfThePageIntact) {
    TempDir t;
    const std::string file = failingScenario(t);
    {
        SCOPED_TRACE("with the engine");
        if (!engineReady()) GTEST_SKIP() << "Node or the chart packages are missing";
        const std::string html = renderScenario(t, file);
        EXPECT_NE(html.find("This chart could not be drawn: the template asks to load "
                            "&quot;http://example.com/x.csv&quot;"),
                  std::string::npos);
        EXPECT_NE(html.find("<td>kept-row</td><td>7</td>"), std::string::npos) << "the failed chart's data";
        EXPECT_EQ(count(html, "<svg aria-hidden"), 1u);
        EXPECT_NE(html.find(">Good chart</text>"), std::string::npos);
        EXPECT_NE(html.find("TextAfterTheCharts"), std::string::npos);
    }
    {
        SCOPED_TRACE("without Node");
        const std::string html = renderScenario(t, file, "VX_NODE=/nonexistent/node");
        EXPECT_EQ(count(html, "apt-get install nodejs npm"), 2u);
        EXPECT_NE(html.find("<td>a</td><td>1</td>"), std::string::npos);
        EXPECT_NE(html.find("TextAfterTheCharts"), std::string::npos);
    }
}

// Charts count against the page's byte budget: drawings that would pass it
// are left out and named, a small one after them still fits.
TEST(ChartsPage, ChartsCountAgainstThePageBudget) {
    NEED_ENGINE();
    TempDir t;
    std::string csv = "x,y";
    for (int i = 0; i < 3000; ++i) csv += "\\n" + std::to_string(i) + "," + std::to_string(i * 7 % 1000);
    const std::string points =
        R"({\"data\":{\"name\":\"p.csv\"},\"mark\":\"point\",)"
        R"(\"encoding\":{\"x\":{\"field\":\"x\",\"type\":\"quantitative\"},\"y\":{\"field\":\"y\",\"type\":\"quantitative\"}}})";
    std::string calls = R"({ "op": "addProcedure", "procedure": { "name": "G", "label": "Graphs" } })";
    auto chart = [&](const std::string& label, int id, const std::string& data) {
        calls += R"(, { "op": "addChart", "chart": { "label": ")" + label + R"(", "chartId": )" + std::to_string(id) +
                 R"(, "subType": 0, "vizJSONTemplate": ")" + points + R"(", "csvFiles": [ { "name": "p.csv", "content": ")" +
                 data + R"(" } ] } })";
    };
    for (int i = 1; i <= 3; ++i) chart("Big " + std::to_string(i), i, csv);
    chart("Small", 4, "x,y\\n1,2\\n3,4");
    const std::string scenario = t.write(
        "s.json", R"({"factory": "capture", "calls": [)" + calls + R"(, { "op": "EndProcedure" } ] })");
    const std::string rec = t.file("rec.bin"), page = t.file("page.html");
    vxtest::CommandResult r = vxtest::runCommand(vxml() + " run " + scenario + " --recording " + rec + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    r = vxtest::runCommand(vxml() + " render " + rec + " -o " + page + " --max-page-bytes 100000 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string html = readFile(page);
    EXPECT_LT(html.size(), 150000u);
    EXPECT_EQ(count(html, "<svg aria-hidden"), 1u) << "only the small chart";
    EXPECT_NE(html.find("Charts left out: Big 1, Big 2, Big 3."), std::string::npos);
    // Without the budget all four are drawn, each far larger than it.
    r = vxtest::runCommand(vxml() + " render " + rec + " -o " + page + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(readFile(page), "<svg aria-hidden"), 4u);
    EXPECT_GT(readFile(page).size(), 300000u);
}

// Killing vxml while Node works on a slow chart takes Node along.
TEST(ChartsPage, NodeDiesWithVxml) {
    NEED_ENGINE();
    TempDir t;
    const std::string slow =
        R"({\"data\":{\"values\":[{\"a\":1,\"s\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!\"}]},)"
        R"(\"transform\":[{\"filter\":\"test(/(a+)+$/, datum.s)\"}],\"mark\":\"point\"})";
    const std::string scenario = t.write("s.json", std::string(R"({"factory": "capture", "calls": [
        { "op": "addProcedure", "procedure": { "name": "G", "label": "Graphs" } },
        { "op": "addChart", "chart": { "label": "Slow", "chartId": 1, "subType": 0, "vizJSONTemplate": ")") +
                                                       slow + R"(" } },
        { "op": "EndProcedure" } ] })");
    const std::string rec = t.file("rec.bin");
    vxtest::CommandResult r = vxtest::runCommand(vxml() + " run " + scenario + " --recording " + rec + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const pid_t tool = fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(vxml().c_str(), "vxml", "render", rec.c_str(), "-o", t.file("page.html").c_str(), (char*)nullptr);
        _exit(127);
    }
    // The Node child of vxml, once it has been busy for a while.
    auto nodeChild = [&]() -> pid_t {
        const std::string list = vxtest::runCommand("pgrep -P " + std::to_string(tool) + " -x node").out;
        return list.empty() ? 0 : static_cast<pid_t>(std::atoi(list.c_str()));
    };
    pid_t node = 0;
    for (int i = 0; i < 300 && !node; ++i, usleep(100000)) node = nodeChild();
    ASSERT_GT(node, 0) << "no Node process was started";
    sleep(2);
    kill(tool, SIGKILL);
    int status = 0;
    waitpid(tool, &status, 0);
    // Gone or a zombie waiting for whoever reaps orphans: not running.
    auto running = [&] {
        const std::string stat = readFile("/proc/" + std::to_string(node) + "/stat");
        const std::size_t paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
    };
    bool alive = true;
    for (int i = 0; i < 50 && alive; ++i, usleep(100000)) alive = running();
    EXPECT_FALSE(alive) << "Node " << node << " outlived vxml";
    if (alive) kill(node, SIGKILL);
}

// The rendered elements page in headless Chromium: where each chart stands,
// the screenshot is not blank. Everything else on the page is made invisible
// (keeping the layout), so the ink counted is the chart's own drawing.
TEST(ChartsPage, BrowserShowsTheCharts) {
    const char* browser = "/usr/bin/chromium";
    if (access(browser, X_OK) != 0) {
        const char* require = std::getenv("VX_REQUIRE_BROWSER");
        if (require && std::string(require) == "1") FAIL() << "no " << browser << " and VX_REQUIRE_BROWSER=1";
        GTEST_SKIP() << "no " << browser;
    }
    NEED_ENGINE();
    TempDir t;
    const std::string html = renderScenario(t, std::string(VX_SOURCE_DIR) + "/examples/elements.json");
    std::vector<std::string> ids;
    static const std::regex figure("<figure class=\"chart\" id=\"([a-z0-9]+)\">");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), figure); it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    ASSERT_EQ(ids.size(), 4u);
    const std::string run =
        std::string("timeout 180 ") + browser +
        " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --hide-scrollbars --user-data-dir=" +
        t.file("profile");
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        std::string page = html;
        const std::string only = "<style>body *{visibility:hidden !important}#" + id + " .chart-svg, #" + id +
                                 " .chart-svg *{visibility:visible !important}</style>\n";
        page.insert(page.find("</head>"), only);
        const std::string file = t.write(id + ".html", page), png = t.file(id + ".png");
        vxtest::CommandResult shot = vxtest::runCommand(run + " --window-size=1200,6000 --screenshot=" + png +
                                                        " file://" + file + " 2>&1");
        ASSERT_EQ(shot.status, 0) << shot.out;
        const long long ink = vxtest::inkPixels(readFile(png));
        ASSERT_GE(ink, 0) << "not an 8-bit RGB(A) PNG";
        // Bars, lines, points and shapes with their axes cover thousands of pixels.
        EXPECT_GT(ink, 3000) << ink << " pixels differ from the background";
    }
}

// --- the exports: PDF and pictures -------------------------------------------

// Records a scenario and exports the recording as the JSON records ask.
vxtest::CommandResult exportScenario(const TempDir& t, const std::string& scenario,
                                     const std::string& records, const std::string& env = "") {
    const std::string rec = t.file("export.bin");
    vxtest::CommandResult r =
        vxtest::runCommand(vxml() + " run " + scenario + " --recording " + rec + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return vxtest::runCommand(env + " " + vxml() + " export " + rec + " " + t.write("records.json", records) +
                              " 2>&1");
}

struct Word {
    int page = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string text;
};

// The words of a PDF with their boxes in points, as poppler reads them.
std::vector<Word> pdfWords(const std::string& pdf) {
    const std::string html = vxtest::runCommand("pdftotext -bbox '" + pdf + "' -").out;
    std::vector<Word> out;
    static const std::regex tag(
        "<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
        "yMax=\"([0-9.]+)\">([^<]*)</word>");
    int page = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
        if ((*it)[0].str() == "<page ") {
            ++page;
            continue;
        }
        out.push_back({page, std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                       std::stod((*it)[4]), (*it)[5]});
    }
    return out;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The width and height of an SVG's root, or of a PNG.
std::pair<double, double> svgSize(const std::string& svg) {
    const std::string root = svg.substr(0, svg.find('>'));
    std::smatch w, h;
    if (!std::regex_search(root, w, std::regex(" width=\"([0-9.]+)\"")) ||
        !std::regex_search(root, h, std::regex(" height=\"([0-9.]+)\"")))
        return {0, 0};
    return {std::stod(w[1]), std::stod(h[1])};
}
std::pair<unsigned, unsigned> pngSize(const std::string& png) {
    if (png.size() < 24) return {0, 0};
    auto u32 = [&](std::size_t i) {
        return (unsigned(uint8_t(png[i])) << 24) | (unsigned(uint8_t(png[i + 1])) << 16) |
               (unsigned(uint8_t(png[i + 2])) << 8) | unsigned(uint8_t(png[i + 3]));
    };
    return {u32(16), u32(20)};
}

bool havePoppler() {
    return vxtest::runCommand("pdftoppm -v >/dev/null 2>&1 && pdftotext -v >/dev/null 2>&1").status == 0;
}

// The elements example exported to PDF and rasterised by poppler: below each
// chart's label stands its drawing, with the chart's title and axis titles as
// text and marks and axes around them (ink outside every word's box).
TEST(ChartsExport, PdfShowsEachChartWhereItStands) {
    NEED_ENGINE();
    if (!havePoppler()) GTEST_SKIP() << "no poppler-utils";
    TempDir t;
    const std::string pdf = t.file("e.pdf");
    vxtest::CommandResult r =
        exportScenario(t, std::string(VX_SOURCE_DIR) + "/examples/elements.json",
                       "{\"pdf\": {\"optionPresent\": true, \"documentFile\": \"" + pdf + "\"}}");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find("success=\"true\""), std::string::npos) << r.out;
    const std::vector<Word> words = pdfWords(pdf);
    ASSERT_FALSE(words.empty());
    std::smatch m;
    const std::string bbox = vxtest::runCommand("pdftotext -bbox -l 1 '" + pdf + "' -").out;
    ASSERT_TRUE(std::regex_search(bbox, m, std::regex("<page width=\"([0-9.]+)\"")));
    const double pageWidth = std::stod(m[1]);
    for (const Word& w : words) EXPECT_NE(w.text, "drawn:") << "a chart could not be drawn";
    // Pixels are points at 72 per inch.
    ASSERT_EQ(vxtest::runCommand("pdftoppm -r 72 -png '" + pdf + "' " + t.file("page")).status, 0);

    const std::vector<kovacharts::Chart> charts = exampleCharts();
    const kovacharts::Batch drawn = kovacharts::drawCharts(charts);
    for (std::size_t c = 0; c < charts.size(); ++c) {
        SCOPED_TRACE(charts[c].label);
        ASSERT_TRUE(drawn.drawings[c].ok) << drawn.drawings[c].error;
        // The label: its words in a row.
        const std::vector<std::string> label = wordsOf(charts[c].label);
        std::size_t at = words.size();
        for (std::size_t i = 0; i + label.size() <= words.size() && at == words.size(); ++i) {
            bool same = true;
            for (std::size_t k = 0; k < label.size() && same; ++k) same = words[i + k].text == label[k];
            if (same) at = i;
        }
        ASSERT_LT(at, words.size()) << "label not in the PDF";
        // The chart's box below it, from the left margin: its own size in
        // points, or less to fit between the margins (as wide as each other).
        const auto size = svgSize(drawn.drawings[c].svg);
        ASSERT_GT(size.first, 0);
        const int page = words[at].page;
        const double x0 = words[at].x0, column = pageWidth - 2 * x0;
        const double k = std::min(0.75, column / size.first);
        const double y0 = words[at].y1 + 1, x1 = x0 + size.first * k, y1 = y0 + size.second * k + 4;
        std::set<std::string> inside;
        std::vector<const Word*> boxes;
        for (const Word& w : words)
            if (w.page == page && w.x0 >= x0 - 1 && w.x1 <= x1 + 1 && w.y0 >= y0 - 1 && w.y1 <= y1 + 1) {
                inside.insert(w.text);
                boxes.push_back(&w);
            }
        json spec = json::parse(charts[c].spec);
        std::vector<std::string> titles = {spec["title"]};
        for (auto& [channel, def] : spec["encoding"].items())
            if (def.contains("title")) titles.push_back(def["title"]);
        for (const std::string& title : titles)
            for (const std::string& w : wordsOf(title))
                EXPECT_EQ(inside.count(w), 1u) << w << " of " << title;
        char name[32];
        std::snprintf(name, sizeof name, "page-%d.png", page);
        const long long ink = vxtest::inkPixels(readFile(t.file(name)), [&](uint32_t x, uint32_t y) {
            if (x < x0 || x > x1 || y < y0 || y > y1) return false;
            for (const Word* w : boxes)
                if (x >= w->x0 - 1 && x <= w->x1 + 1 && y >= w->y0 - 1 && y <= w->y1 + 1) return false;
            return true;
        });
        ASSERT_GE(ink, 0) << name << " is not an 8-bit RGB(A) PNG";
        // Marks, axes and grid lines cover thousands of points.
        EXPECT_GT(ink, 1500) << ink << " points of the chart's box differ from the page";
    }
}

// A PNG export at 150 percent: the drawn chart at one and a half times its
// own size, not blank; a chart that cannot be drawn becomes a picture of its
// label, the reason and its data, and the PDF of the same request shows them
// and goes on. Without Node both still come out, saying what to install.
TEST(ChartsExport, PicturesAtTheAskedSizeAndFailingChartsInPdfAndPictures) {
    if (!havePoppler()) GTEST_SKIP() << "no poppler-utils";
    TempDir t;
    const std::string scenario = failingScenario(t);
    ASSERT_EQ(::mkdir(t.file("img").c_str(), 0755), 0);
    const std::string records = "{\"pdf\": {\"optionPresent\": true, \"documentFile\": \"" + t.file("f.pdf") +
                                "\"}, \"png\": {\"optionPresent\": true, \"imageRoot\": \"" + t.file("img") +
                                "\", \"percentSize\": {\"value\": 150, \"text\": \"150\"}}}";
    auto pdfText = [&] { return vxtest::runCommand("pdftotext -raw '" + t.file("f.pdf") + "' -").out; };
    {
        SCOPED_TRACE("with the engine");
        if (!engineReady()) GTEST_SKIP() << "Node or the chart packages are missing";
        vxtest::CommandResult r = exportScenario(t, scenario, records);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("success=\"true\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("imageCount=\"2\""), std::string::npos) << r.out;
        // image2 is the working chart, as Vega drew it, one and a half times as large.
        const std::vector<kovacharts::Chart> good = {
            {"Working chart",
             R"({"title":"Good chart","data":{"name":"v.csv"},"mark":"bar","encoding":{"x":{"field":"k","type":"nominal"},"y":{"field":"n","type":"quantitative"}}})",
             {{"v.csv", "csv", "k,n\na,1\nb,2\nc,3"}}}};
        const kovacharts::Batch b = kovacharts::drawCharts(good);
        ASSERT_TRUE(b.drawings[0].ok) << b.drawings[0].error;
        const auto size = svgSize(b.drawings[0].svg);
        const std::string png = readFile(t.file("img/image2.png"));
        EXPECT_EQ(pngSize(png), std::make_pair(unsigned(std::lround(size.first * 1.5)),
                                               unsigned(std::lround(size.second * 1.5))));
        const long long ink = vxtest::inkPixels(png);
        EXPECT_GT(ink, 0.05 * size.first * size.second * 2.25) << ink << " pixels drawn";
        // image1 stands for the chart that failed: a picture of text 480 pixels wide at 100 percent.
        const std::string note = readFile(t.file("img/image1.png"));
        EXPECT_EQ(pngSize(note).first, 720u);
        EXPECT_GT(vxtest::inkPixels(note), 1000);
        const std::string text = pdfText();
        EXPECT_NE(text.find("This chart could not be drawn: the template asks to load"), std::string::npos)
            << text;
        EXPECT_NE(text.find("kept-row,7"), std::string::npos) << "the failed chart's data\n" << text;
        EXPECT_NE(text.find("Good chart"), std::string::npos) << text;
        EXPECT_NE(text.find("TextAfterTheCharts"), std::string::npos) << text;
    }
    {
        SCOPED_TRACE("without Node");
        std::system(("rm -f " + t.file("img") + "/*").c_str());
        vxtest::CommandResult r = exportScenario(t, scenario, records, "VX_NODE=/nonexistent/node");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("imageCount=\"2\""), std::string::npos) << r.out;
        const std::string text = pdfText();
        EXPECT_EQ(count(text, "Node.js (/nonexistent/node) is not installed"), 2u) << text;
        EXPECT_NE(text.find("a,1"), std::string::npos) << text;
        EXPECT_NE(text.find("TextAfterTheCharts"), std::string::npos) << text;
        for (const char* f : {"img/image1.png", "img/image2.png"})
            EXPECT_GT(vxtest::inkPixels(readFile(t.file(f))), 1000) << f;
    }
}

// One request with a page, a PDF and pictures of the same output starts the
// engine once: the elements share the drawings. The page is the same byte
// for byte as the page exported alone.
TEST(ChartsExport, ARequestDrawsEachChartOnceForAllItsElements) {
    NEED_ENGINE();
    if (!havePoppler()) GTEST_SKIP() << "no poppler-utils";
    TempDir t;
    const std::string scenario = failingScenario(t);
    ASSERT_EQ(::mkdir(t.file("img").c_str(), 0755), 0);
    const std::string log = t.file("starts.log");
    const std::string node = t.write("node", "#!/bin/sh\necho started >> '" + log + "'\nexec node \"$@\"\n");
    chmod(node.c_str(), 0755);
    const std::string html = "\"html\": {\"optionPresent\": true, \"documentFile\": \"" + t.file("all.html") + "\"}";
    const std::string records = "{" + html + ", \"pdf\": {\"optionPresent\": true, \"documentFile\": \"" +
                                t.file("f.pdf") + "\"}, \"png\": {\"optionPresent\": true, \"imageRoot\": \"" +
                                t.file("img") + "\"}}";
    vxtest::CommandResult r = exportScenario(t, scenario, records, "VX_NODE=" + node);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("success=\"true\""), std::string::npos) << r.out;
    EXPECT_EQ(count(readFile(log), "started"), 1u) << "one engine run for the page, the PDF and the pictures";
    const std::string page = readFile(t.file("all.html"));
    EXPECT_EQ(count(page, "<svg aria-hidden"), 1u);
    EXPECT_NE(vxtest::runCommand("pdftotext -raw '" + t.file("f.pdf") + "' -").out.find("Good chart"),
              std::string::npos);
    EXPECT_GT(vxtest::inkPixels(readFile(t.file("img/image2.png"))), 1000);

    const std::string alone = "{\"html\": {\"optionPresent\": true, \"documentFile\": \"" + t.file("alone.html") + "\"}}";
    r = exportScenario(t, scenario, alone);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(t.file("alone.html")), page);
}

// Chart data nested 100,000 deep (200 KB) gets a note in place of that chart
// and its data, on the page and in every export; the rest is written. Nothing
// here needs Node: the host refuses the data before anything parses it.
TEST(ChartsExport, DeeplyNestedDataGetsANoteOnThePageAndInEveryExport) {
    if (!havePoppler()) GTEST_SKIP() << "no poppler-utils";
    TempDir t;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto scenario = [&](bool withoutTemplate) {
        return t.write("s.json", std::string(R"({"factory": "capture", "calls": [
        { "op": "addProcedure", "procedure": { "name": "G", "label": "Graphs" } },
        { "op": "addChart", "chart": { "label": "Deep chart", "chartId": 1, "subType": 0,
            "vizJSONTemplate": "{\"mark\": \"bar\"}", "vizJSONData": ")") +
                                     deep + R"(" } },)" +
                                     (withoutTemplate ? R"({ "op": "addChart", "chart": { "label": "Deep data", "chartId": 2,
            "subType": 0, "vizJSONData": ")" + deep + R"(" } },)"
                                                      : std::string()) +
                                     R"({ "op": "addTextBlock", "textBlock": { "label": "After", "lines": ["TextAfterTheCharts"] } },
        { "op": "EndProcedure" } ] })");
    };
    const std::string note = "nested more than 64 levels deep";
    const std::string html = renderScenario(t, scenario(true));
    EXPECT_EQ(count(html, note), 3u) << "the chart's reason, its data and the data of the chart without a template";
    EXPECT_NE(html.find("TextAfterTheCharts"), std::string::npos);

    // The exports read the data of charts with a template (a chart without
    // one carries its data as text, unread).
    const std::string file = scenario(false);
    ASSERT_EQ(::mkdir(t.file("img").c_str(), 0755), 0);
    const struct {
        const char* format;
        std::string target, shows;
    } exports[] = {
        {"pdf", "documentFile\": \"" + t.file("f.pdf"), "data: not shown, its JSON is " + note},
        {"html", "documentFile\": \"" + t.file("f.html"), note},
        {"xlsx", "documentFile\": \"" + t.file("f.xlsx"), ""},
        {"png", "imageRoot\": \"" + t.file("img"), ""},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.format);
        const vxtest::CommandResult r = exportScenario(
            t, file, std::string("{\"") + e.format + "\": {\"optionPresent\": true, \"" + e.target + "\"}}");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("success=\"true\""), std::string::npos) << r.out;
    }
    const std::string pdf = vxtest::runCommand("pdftotext -raw '" + t.file("f.pdf") + "' -").out;
    EXPECT_NE(pdf.find(exports[0].shows), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("TextAfterTheCharts"), std::string::npos) << pdf;
    EXPECT_NE(readFile(t.file("f.html")).find(note), std::string::npos);
    EXPECT_GT(std::atoi(vxtest::runCommand("unzip -p '" + t.file("f.xlsx") + "' | grep -c '" + note + "'").out.c_str()), 0);
    EXPECT_GT(vxtest::inkPixels(readFile(t.file("img/image1.png"))), 1000);
}

}  // namespace
