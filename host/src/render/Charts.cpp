// Output renderer: charts. A chart with a template (a Vega-Lite
// chart definition) is drawn as inline SVG by the chart engine, all charts of
// the page in one engine run before the page is written; its data stays one
// click away. Charts without a template show their data as tables.
#include <xercesc/dom/DOM.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ChartEngine.h"
#include "RenderInternal.h"
#include "XmlDataHandler.h"

namespace kovarender {
namespace {
using namespace xercesc;
using json = nlohmann::json;

// Rows past this are only counted in a note; columns past kDataColumnsShown are dropped.
constexpr std::size_t kDataRowsShown = 1000;  // per data table
constexpr std::size_t kDataColumnsShown = 50;
// Larger JSON text is not parsed; jsonTable shows it as preformatted text cut to 100000
// characters.
constexpr std::size_t kMaxParsedBytes = 32u << 20;  // JSON read for a table

// The whole string must be a decimal number, so "12a" is rejected. A leading '-' is parsed signed
// and its bits kept, so "-1" gives 0xFFFFFFFFFFFFFFFF.
bool idOf(const std::string& s, uint64_t& id) {
    if (s.empty()) return false;
    char* end = nullptr;
    if (s[0] == '-') {
        long long v = std::strtoll(s.c_str(), &end, 10);
        if (*end) return false;
        id = static_cast<uint64_t>(v);
        return true;
    }
    unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (*end) return false;
    id = v;
    return true;
}

// RFC 4180 records: quoted fields may hold separators, quotes and line breaks.
std::vector<std::vector<std::string>> parseCsv(const std::string& text, std::size_t maxRows,
                                               std::size_t& total) {
    // At most maxRows rows are kept, but total counts every row. A blank line (one empty field, no
    // quotes) is neither kept nor counted; a lone "" is counted, since it sets any. "\r\n" and a
    // lone '\r' end a row just as '\n' does. For example, a,"b""c" followed by two line breaks
    // gives one row [a, b"c] and total 1.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row(1);
    bool quoted = false, any = false;
    total = 0;
    auto endRow = [&] {
        if (any || row.size() > 1 || !row[0].empty()) {
            ++total;
            if (rows.size() < maxRows) rows.push_back(row);
        }
        row.assign(1, std::string());
        any = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                row.back() += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                row.back() += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            row.emplace_back();
            any = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            endRow();
        } else {
            row.back() += c;
            any = true;
        }
    }
    // Ends a last row that has no line break after it; an unclosed quote simply runs to the end of
    // the text.
    endRow();
    return rows;
}

// Each row is cut, or padded with empty cells, to the header's width. total counts all data rows,
// so the note gives how many were not shown.
void tableHtml(const std::string& caption, const std::vector<std::string>& head,
               const std::vector<std::vector<std::string>>& rows, std::size_t total, std::string& out) {
    out += "<table class=\"data\"><caption>" + escape(caption) + "</caption>\n<thead><tr>";
    for (const std::string& h : head) out += "<th scope=\"col\">" + escape(h) + "</th>";
    out += "</tr></thead>\n<tbody>\n";
    for (const auto& r : rows) {
        out += "<tr>";
        for (std::size_t i = 0; i < head.size(); ++i)
            out += "<td>" + escape(i < r.size() ? r[i] : "") + "</td>";
        out += "</tr>\n";
    }
    out += "</tbody></table>\n";
    if (total > rows.size())
        out += "<p class=\"note\">" + std::to_string(total - rows.size()) + " more rows of " +
               escape(caption) + " are not shown.</p>\n";
}

void csvTable(const std::string& name, const std::string& text, std::string& out) {
    std::size_t total = 0;
    // One row more than shown, since the first becomes the header. With 2500 lines, 1000 data rows
    // are shown and the note reports 2499 − 1000 = 1499 more.
    auto rows = parseCsv(text, kDataRowsShown + 1, total);
    if (rows.empty()) {
        out += "<p class=\"note\">" + escape(name) + " is empty.</p>\n";
        return;
    }
    std::vector<std::string> head = rows.front();
    if (head.size() > kDataColumnsShown) head.resize(kDataColumnsShown);
    rows.erase(rows.begin());
    tableHtml(name, head, rows, total - 1, out);
}

std::string cellText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    // Numbers, booleans, arrays and objects appear as compact JSON; invalid UTF-8 is replaced
    // rather than thrown on.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Rows of objects become columns by key; other values make one column.
void jsonRowsTable(const std::string& name, const json& rows, std::string& out) {
    std::vector<std::string> head;
    std::set<std::string> seen;
    bool objects = false;
    // Builds the header from the keys of the first 1000 rows, in first-seen order across rows (key
    // order within one object), up to 50 columns.
    for (std::size_t i = 0; i < rows.size() && i < kDataRowsShown; ++i)
        if (rows[i].is_object()) {
            objects = true;
            for (auto it = rows[i].begin(); it != rows[i].end() && head.size() < kDataColumnsShown; ++it)
                if (seen.insert(it.key()).second) head.push_back(it.key());
        }
    // Without any object row, a single "value" column holds every row.
    if (!objects) head = {"value"};
    std::vector<std::vector<std::string>> cells;
    for (std::size_t i = 0; i < rows.size() && i < kDataRowsShown; ++i) {
        std::vector<std::string> r;
        // In a mix, objects fill their key columns, and any other value fills only the first
        // column (tableHtml pads the rest).
        if (objects && rows[i].is_object()) {
            for (const std::string& h : head) r.push_back(rows[i].contains(h) ? cellText(rows[i][h]) : "");
        } else {
            r.push_back(cellText(rows[i]));
        }
        cells.push_back(std::move(r));
    }
    // Passing the full row count makes tableHtml note the rows beyond kDataRowsShown.
    tableHtml(name, head, cells, rows.size(), out);
}

void preText(const std::string& name, const std::string& text, std::string& out) {
    out += "<figure><figcaption>" + escape(name) + "</figcaption><pre>" + escape(text) + "</pre></figure>\n";
}

void jsonTable(const std::string& name, const std::string& kind, const std::string& text, std::string& out) {
    // Asked before the parse: every copy and dump of the value recurses once per level.
    if (!kovacharts::jsonNestingWithin(text)) {
        out += "<p class=\"note\">" + escape(name) + " is not shown: its JSON is nested more than " +
               std::to_string(kovacharts::kMaxJsonDepth) + " levels deep.</p>\n";
        return;
    }
    // With exceptions off, bad JSON gives a discarded value. Text over the cap gives null, which
    // takes the same fallback, as does the JSON literal null.
    json v = text.size() <= kMaxParsedBytes ? json::parse(text, nullptr, false) : json();
    if (v.is_discarded() || v.is_null()) {
        preText(name, text.size() > 100000 ? text.substr(0, 100000) + "..." : text, out);
        return;
    }
    if (kind == "geojson") {
        // Features as rows: their properties, and the kind of shape.
        const json* features =
            v.is_object() && v.contains("features") && v["features"].is_array() ? &v["features"] : nullptr;
        json rows = json::array();
        if (features)
            for (const json& f : *features) {
                json r = f.is_object() && f.contains("properties") && f["properties"].is_object()
                             ? f["properties"]
                             : json::object();
                if (f.is_object() && f.contains("geometry") && f["geometry"].is_object())
                    r["geometry"] = f["geometry"].value("type", std::string());
                rows.push_back(std::move(r));
            }
        else
            rows.push_back(v);
        jsonRowsTable(name, rows, out);
        return;
    }
    // An object with a "values" array shows that array.
    if (v.is_object() && v.contains("values") && v["values"].is_array()) v = v["values"];
    if (!v.is_array()) {
        // Any remaining scalar or object is shown pretty-printed with a two-space indent.
        preText(name, v.dump(2, ' ', false, json::error_handler_t::replace), out);
        return;
    }
    jsonRowsTable(name, v, out);
}

void sourceTable(const kovacharts::Source& s, std::string& out) {
    if (s.kind == "csv")
        csvTable(s.name, s.content, out);
    else
        jsonTable(s.name, s.kind, s.content, out);
}

// Text that looks like CSV: more than one line, the same number of fields on each.
bool looksLikeCsv(const std::string& text) {
    // Checks only the first 50 rows: "a,b\n1,2\n3" fails because its third row has one field.
    std::size_t total = 0;
    auto rows = parseCsv(text, 50, total);
    if (rows.size() < 2 || rows[0].size() < 2) return false;
    for (const auto& r : rows)
        if (r.size() != rows[0].size()) return false;
    return true;
}

}  // namespace

std::string chartCss() {
    return "figure.chart{margin:.5em 0}\nfigure.chart figcaption{font-weight:bold}\n"
           ".chart-svg svg{max-width:100%;height:auto}\n"
           "table.data{border-collapse:collapse;margin:.3em 0;font-size:90%}\n"
           "table.data th,table.data td{border:1px solid #bbb;padding:1px 5px}\n"
           "table.data caption{font-weight:normal;font-style:italic}\n";
}

namespace {

// The chart's template, its JSON data and its files, as named sources.
kovacharts::Chart chartOf(const DOMElement* t, const std::map<uint64_t, const std::string*>& data) {
    // spec is the type-69 item named by templateId. The label and the vizJSON data come from the
    // template's parent, and each file under a geoJSON or csvFiles child becomes a named source.
    // An id without an item is skipped.
    kovacharts::Chart c;
    uint64_t id;
    if (idOf(attr(t, "templateId"), id) && data.count(id)) c.spec = *data.at(id);
    const DOMNode* container = t->getParentNode();
    if (container) {
        c.label = textOf(firstChild(container, "label"));
        if (const DOMElement* j = firstChild(container, "vizJSON"))
            if (idOf(attr(j, "JSONId"), id) && data.count(id))
                c.sources.push_back({"data", "json", *data.at(id)});
    }
    for (const DOMElement* group : childElements(t)) {
        const std::string g = localName(group);
        if (g != "geoJSON" && g != "csvFiles") continue;
        for (const DOMElement* f : childElements(group))
            if (idOf(attr(f, "id"), id) && data.count(id))
                c.sources.push_back({attr(f, "name"), g == "geoJSON" ? "geojson" : "csv", *data.at(id)});
    }
    return c;
}

}  // namespace

// Parses only kind-0 documents that mention vizJSONTemplate. Templates are deduplicated by
// templateId across all documents, and the first one found is kept. keys[i] always belongs to
// charts[i].
OutputCharts chartsOf(const ExOutputDocument* doc) {
    OutputCharts out;
    if (!doc) return out;
    std::map<uint64_t, const std::string*> data;
    for (const ExOutputDocument::Item& p : doc->items)
        if (p.type == 69) data[p.id1] = &p.data;
    std::set<std::string> seen;
    for (const auto& d : doc->documents) {
        if (d.kind != 0 || d.xml.find("vizJSONTemplate") == std::string::npos) continue;
        Parsed x = parseXml(d.xml);
        if (!x.doc) continue;
        DOMNodeList* list = x.doc->getElementsByTagName(u"vizJSONTemplate");
        for (XMLSize_t i = 0; list && i < list->getLength(); ++i) {
            const DOMElement* t = static_cast<const DOMElement*>(list->item(i));
            const std::string key = attr(t, "templateId");
            if (!seen.insert(key).second) continue;
            out.keys.push_back(key);
            out.charts.push_back(chartOf(t, data));
        }
    }
    return out;
}

// Collects the charts once and, when images are on, draws them all in one run, through chartCache
// if one is set. index_ maps a templateId to the position shared by sources_, specs_, svgAt_ and
// batch_.drawings.
ChartParts::ChartParts(const ExOutputDocument* doc, const RenderOptions& opt) : opt_(opt) {
    if (!doc) return;
    for (const ExOutputDocument::Item& p : doc->items)
        if (p.type == 69) data_[p.id1] = &p.data;
    OutputCharts found = chartsOf(doc);
    if (found.charts.empty()) return;
    for (std::size_t i = 0; i < found.keys.size(); ++i) index_[found.keys[i]] = i;
    for (const auto& c : found.charts) sources_.push_back(c.sources);
    for (const auto& c : found.charts) specs_.push_back(c.spec);
    // drawn_ stays false, so write emits a placeholder for every chart.
    if (!opt_.images) return;  // charts are left out; no engine run
    // {0, 0} means the drawing was not spooled and is read from batch_.
    svgAt_.assign(found.charts.size(), {0, 0});
    kovacharts::EngineOptions engine;
    // Called for each finished drawing; appends its SVG to one temporary file and records the
    // offset and size. Drawings of 300 and 500 bytes get (0, 300) and (300, 500).
    engine.onDrawing = [this](std::size_t i, kovacharts::Drawing& d) {
        if (!d.ok || d.svg.empty()) return;
        // The file is created for the first successful drawing only.
        if (!svgSpool_) svgSpool_ = std::tmpfile();
        // Without a temporary file (or room in it) the drawing stays in memory.
        if (!svgSpool_ || std::fseek(svgSpool_, 0, SEEK_END) != 0 ||
            std::fwrite(d.svg.data(), 1, d.svg.size(), svgSpool_) != d.svg.size())
            return;
        svgAt_[i] = {svgSpooled_, d.svg.size()};
        svgSpooled_ += d.svg.size();
        // The in-memory copy is freed only after the write succeeded, so a failed write leaves it
        // for svgOf.
        std::string().swap(d.svg);
    };
    batch_ = opt_.chartCache ? opt_.chartCache->draw(found.charts, engine) : kovacharts::drawCharts(found.charts, engine);
    drawn_ = true;
}

ChartParts::~ChartParts() {
    // std::tmpfile's file is removed when closed.
    if (svgSpool_) std::fclose(svgSpool_);
}

// Size 0 means the drawing never reached the spool, so it comes from batch_. Otherwise it is read
// back; fflush completes pending writes before the switch to reading. An empty result tells write
// the read failed.
std::string ChartParts::svgOf(std::size_t chart) const {
    const auto [at, size] = svgAt_[chart];
    if (size == 0) return batch_.drawings[chart].svg;
    std::string svg(size, '\0');
    if (std::fflush(svgSpool_) != 0 || std::fseek(svgSpool_, static_cast<long>(at), SEEK_SET) != 0 ||
        std::fread(&svg[0], 1, size, svgSpool_) != size)
        return "";
    return svg;
}

// The byte size of a drawn chart's SVG, spooled or in memory. It is 0 for other elements, for
// unknown templates and when nothing was drawn.
uint64_t ChartParts::drawingBytes(const DOMElement* e) const {
    if (!drawn_ || localName(e) != "vizJSONTemplate") return 0;
    auto it = index_.find(attr(e, "templateId"));
    if (it == index_.end()) return 0;
    const std::size_t i = it->second;
    return svgAt_[i].second > 0 ? svgAt_[i].second : batch_.drawings[i].svg.size();
}

void ChartParts::dataDisclosure(std::size_t chart, bool open, std::string& out) const {
    // open is true for charts that failed to draw, so their data shows without a click.
    out += std::string("<details") + (open ? " open" : "") + "><summary>Data</summary>\n";
    if (sources_[chart].empty()) out += "<p class=\"note\">The chart has no data items.</p>\n";
    for (const auto& s : sources_[chart]) sourceTable(s, out);
    out += "</details>\n";
}

// Returns true when it rendered e; false leaves the element to the caller. ids numbers figure
// anchors and grows once for each known template, drawn or not.
bool ChartParts::write(const DOMElement* e, const std::string& label, unsigned long& ids, std::string& out) {
    const std::string name = localName(e);
    if (name == "vizJSONTemplate") {
        auto it = index_.find(attr(e, "templateId"));
        // A template that chartsOf did not collect is left to the caller.
        if (it == index_.end()) return false;
        const std::size_t i = it->second;
        const std::string id = "chart" + std::to_string(++ids);
        if (!drawn_) {
            out += "<figure class=\"chart\" id=\"" + id + "\"><figcaption>" + escape(label) +
                   "</figcaption><p class=\"note\">" + escape(label) +
                   ": chart left out of this export.</p></figure>\n";
            return true;
        }
        const kovacharts::Drawing& d = batch_.drawings[i];
        if (!d.ok) {
            out += "<figure class=\"chart failed\" id=\"" + id + "\"><figcaption>" + escape(label) +
                   "</figcaption>\n<p class=\"note\">This chart could not be drawn: " + escape(d.error) +
                   "</p>\n";
            dataDisclosure(i, true, out);
            // The template text is shown only for failed charts, cut to 100000 characters.
            if (!specs_[i].empty())
                out += "<details><summary>Template</summary><pre>" +
                       escape(specs_[i].size() > 100000 ? specs_[i].substr(0, 100000) + "..." : specs_[i]) +
                       "</pre></details>\n";
            out += "</figure>\n";
            return true;
        }
        std::string svg = svgOf(i);
        if (svg.empty()) {
            out += "<figure class=\"chart failed\" id=\"" + id + "\"><figcaption>" + escape(label) +
                   "</figcaption>\n<p class=\"note\">This chart's drawing could not be read back from its "
                   "temporary file.</p>\n</figure>\n";
            return true;
        }
        // Rescales only for 0 < chartSize ≤ 1000, other than 100; when sanitizeSvg returns empty,
        // the unscaled SVG is used.
        if (opt_.chartSize > 0 && opt_.chartSize != 100.0 && opt_.chartSize <= 1000.0) {
            std::string why;
            std::string s = kovacharts::sanitizeSvg(svg, opt_.chartSize / 100.0, why);
            if (!s.empty()) svg = std::move(s);
        }
        // The figure carries the text alternative; the drawing itself is hidden from screen readers.
        if (svg.compare(0, 4, "<svg") == 0) svg.insert(4, " aria-hidden=\"true\" focusable=\"false\"");
        out += "<figure class=\"chart\" id=\"" + id + "\"><figcaption>" + escape(label) + "</figcaption>\n" +
               "<div class=\"chart-svg\" role=\"img\" aria-label=\"" + escape(label + ". " + d.description) +
               "\">";
        out += svg;
        // Frees the copy before the data tables are appended.
        std::string().swap(svg);
        out += "</div>\n";
        dataDisclosure(i, false, out);
        out += "</figure>\n";
        return true;
    }
    if (name == "vizJSON") {
        const DOMNode* container = e->getParentNode();
        if (container && firstChild(container, "vizJSONTemplate")) return true;  // shown with its chart
        uint64_t id;
        out += "<p class=\"object-label\">" + escape(label) + "</p>\n";
        out += "<p class=\"note\">This chart has no template; its JSON data is shown as a table.</p>\n";
        // Reuses the JSON table path, so the nesting and size limits apply here as well.
        if (idOf(attr(e, "JSONId"), id) && data_.count(id))
            jsonTable("JSON data", "json", *data_.at(id), out);
        else
            out += "<p class=\"note\">The chart's JSON data is missing from the output.</p>\n";
        return true;
    }
    if (name == "graph") {
        out += "<p class=\"object-label\">" + escape(label) + "</p>\n";
        out +=
            "<p class=\"note\">This chart comes as a graph description, which is not drawn here; it has no "
            "template. Its data:</p>\n";
        bool any = false;
        uint64_t id;
        if (idOf(attr(e, "VDPId"), id) && data_.count(id)) {
            const std::string& p = *data_.at(id);
            std::string text = p;
            // Items that start with "VDP1" are turned into XML by XmlDataHandler; when that fails,
            // the item's own bytes are shown.
            if (p.compare(0, 4, "VDP1") == 0) {
                std::string xml;
                XmlDataHandler h(p.data(), p.size());
                if (h.GetXmlData(xml, false)) text = xml;
            }
            // Text with a consistent comma layout becomes a table; anything else is shown
            // preformatted.
            if (looksLikeCsv(text))
                csvTable("Data", text, out);
            else
                preText("Data", text, out);
            any = true;
        }
        const std::string idList = attr(e, "csvFileIds"), names = attr(e, "csvFileNames");
        // Walks the semicolon lists of ids and names in step, so the nth id takes the nth name, or
        // "CSV" once names runs out. Ids "3;7" with names "a.csv" give tables "a.csv" and "CSV".
        // An empty entry or an unknown id is skipped but still advances both lists.
        for (std::size_t a = 0, b = 0; !idList.empty() && a <= idList.size();) {
            const std::size_t ae = std::min(idList.find(';', a), idList.size()),
                              be = std::min(names.find(';', b), names.size());
            if (idOf(idList.substr(a, ae - a), id) && data_.count(id)) {
                csvTable(b < names.size() ? names.substr(b, be - b) : "CSV", *data_.at(id), out);
                any = true;
            }
            a = ae + 1;
            b = be + 1;
        }
        // Reached when neither the VDPId item nor any CSV file was found.
        if (!any) out += "<p class=\"note\">The chart's data is missing from the output.</p>\n";
        return true;
    }
    return false;
}

}  // namespace kovarender
