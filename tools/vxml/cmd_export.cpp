// vxml export-request: builds the export option records from JSON and prints
// the request text. vxml response: parses an export response and prints its
// properties as JSON. vxml export: carries the request out over recorded
// output and prints the response. The JSON member names are in docs/export-json.md.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Command.h"
#include "ExAccessor.h"
#include "ExportJson.h"
#include "ExportSpec.h"
#include "ExportXML.h"
#include "Recording.h"
#include "Render.h"
#include "ResponseSpec.h"
#include "VxExport.h"

namespace {

using json = nlohmann::json;
using vxml::UsageError;

// Where a value sits, for messages: the file and a JSON path ("$.doc.wideTables").
struct Where {
    // A reference: the file name string must outlive every Where made from it, and each at()
    // copies the reference along.
    const std::string& file;
    std::string path;
    // For example, path "$.doc" with key "wideTables" gives "$.doc.wideTables".
    Where at(const std::string& key) const { return Where{file, path + "." + key}; }
    // For example, path "$.report.urls" with index 0 gives "$.report.urls[0]".
    Where at(std::size_t index) const { return Where{file, path + "[" + std::to_string(index) + "]"}; }
};

// Describes the value that was found, for error messages: booleans by their value, strings quoted
// as JSON writes them, and numbers as written.
std::string typeName(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return v.get<bool>() ? "true" : "false";
        case json::value_t::string:
            return "the string " + v.dump();
        case json::value_t::array:
            return "a list";
        case json::value_t::object:
            return "an object";
        default:
            return "the number " + v.dump();
    }
}

// Example message: "spec.json: $.doc.pageBreaks: expected true or false, got the number 1".
[[noreturn]] void bad(const Where& w, const std::string& expected, const json& got) {
    throw UsageError(w.file + ": " + w.path + ": expected " + expected + ", got " + typeName(got));
}

// No conversion is made: a number where a string is expected is refused.
std::string asString(const json& v, const Where& w) {
    if (!v.is_string()) bad(w, "a string", v);
    return v.get<std::string>();
}

bool asBool(const json& v, const Where& w) {
    if (!v.is_boolean()) bad(w, "true or false", v);
    return v.get<bool>();
}

// Integers and floating values are both accepted; a quoted number such as "210" is refused.
double asNumber(const json& v, const Where& w) {
    if (!v.is_number()) bad(w, "a number", v);
    return v.get<double>();
}

// A floating value such as 2.0 is refused, because only JSON integers pass the first test. lo and
// hi are inclusive, so with 0 and UINT32_MAX the value 4294967295 passes.
long long asInteger(const json& v, const Where& w, long long lo, long long hi) {
    if (v.is_number_integer()) {
        // Unsigned values above the signed range arrive as number_unsigned.
        if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(hi))
            bad(w, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi), v);
        const long long n = v.get<long long>();
        if (n >= lo && n <= hi) return n;
    }
    // Also reached for non-integers and for values outside the range; bad never returns.
    bad(w, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi), v);
}

// Exactly one byte: a character that takes more than one byte in UTF-8, such as "é", is refused.
char asChar(const json& v, const Where& w) {
    if (!v.is_string() || v.get<std::string>().size() != 1) bad(w, "a string of one byte", v);
    return v.get<std::string>()[0];
}

// An enumeration given by its request text; the index in `texts` is its stored number.
template <typename E>
E asEnum(const json& v, const Where& w, const std::vector<const char*>& texts) {
    std::string list;
    for (const char* t : texts) list += std::string(list.empty() ? "" : ", ") + "\"" + t + "\"";
    if (v.is_string())
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (v.get<std::string>() == texts[i]) return static_cast<E>(i);
    bad(w, "one of " + list, v);
}

// Used after checkKeys has confirmed that obj is an object; the error path names the missing key
// under w.
const json& required(const json& obj, const char* key, const Where& w) {
    auto it = obj.find(key);
    if (it == obj.end()) throw UsageError(w.file + ": " + w.at(key).path + ": missing (it is required)");
    return *it;
}

// An empty object passes. The first unknown member throws, naming its path and every allowed name.
void checkKeys(const json& obj, const std::vector<const char*>& allowed, const Where& w) {
    if (!obj.is_object()) bad(w, "an object", obj);
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const char* a : allowed) known = known || it.key() == a;
        if (known) continue;
        std::string list;
        for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
        throw UsageError(w.file + ": " + w.at(it.key()).path + ": unknown member (expected one of: " + list +
                         ")");
    }
}

// Index order is the stored number: inches is 0 and mm is 1. The EPS width below uses its own list
// instead.
const std::vector<const char*> kUnits = {"inches", "mm"};
const std::vector<const char*> kWideTables = {"asis", "shrink", "wrap"};

// { "unit": "mm", "value": 210, "text": "210" } into a measured-value setter.
template <typename Options>
void measure(const json& v, const Where& w, Options& opts,
             void (Options::*setter)(typename Options::MEASUREMENT_TYPE, double, const std::string&)) {
    checkKeys(v, {"unit", "value", "text"}, w);
    auto unit = asEnum<typename Options::MEASUREMENT_TYPE>(required(v, "unit", w), w.at("unit"), kUnits);
    double value = asNumber(required(v, "value", w), w.at("value"));
    std::string text = asString(required(v, "text", w), w.at("text"));
    (opts.*setter)(unit, value, text);
}

// { "value": 50, "text": "50" } into setPercentSize.
template <typename Options>
void percent(const json& v, const Where& w, Options& opts) {
    checkKeys(v, {"value", "text"}, w);
    opts.setPercentSize(asNumber(required(v, "value", w), w.at("value")),
                        asString(required(v, "text", w), w.at("text")));
}

// The members of one record: each name maps to the call of its setter.
using Setter = std::function<void(const json&, const Where&)>;
using Members = std::vector<std::pair<const char*, Setter>>;

// Rejects unknown members first, so no setter runs for a record that has a bad name in it.
void applyRecord(const json& obj, const Where& w, const Members& members) {
    std::vector<const char*> names;
    for (const auto& m : members) names.push_back(m.first);
    checkKeys(obj, names, w);
    // In the declared order, so every setter sees the same sequence whatever
    // the order of the JSON members.
    for (const auto& m : members) {
        auto it = obj.find(m.first);
        if (it != obj.end()) m.second(*it, w.at(m.first));
    }
}

// Adapters for the common member shapes.
template <typename Options>
Setter stringMember(Options& opts, void (Options::*setter)(std::string&)) {
    return [&opts, setter](const json& v, const Where& w) {
        std::string s = asString(v, w);
        (opts.*setter)(s);
    };
}
template <typename Options>
Setter constStringMember(Options& opts, void (Options::*setter)(const std::string&)) {
    return [&opts, setter](const json& v, const Where& w) { (opts.*setter)(asString(v, w)); };
}
template <typename Options>
Setter boolMember(Options& opts, void (Options::*setter)(bool)) {
    return [&opts, setter](const json& v, const Where& w) { (opts.*setter)(asBool(v, w)); };
}
template <typename Options, typename E>
Setter enumMember(Options& opts, void (Options::*setter)(E), std::vector<const char*> texts) {
    return [&opts, setter, texts](const json& v, const Where& w) { (opts.*setter)(asEnum<E>(v, w, texts)); };
}
template <typename Options>
Setter measureMember(Options& opts, void (Options::*setter)(typename Options::MEASUREMENT_TYPE, double,
                                                            const std::string&)) {
    return [&opts, setter](const json& v, const Where& w) { measure(v, w, opts, setter); };
}
// An exclusion switch: true switches it on; false leaves it off.
Setter switchMember(ExportReportSpec& opts, void (ExportReportSpec::*on)()) {
    return [&opts, on](const json& v, const Where& w) {
        if (asBool(v, w)) (opts.*on)();
    };
}

// Shared by the bmp, emf, jpg, png and tif records; bmp, jpg and png each append one extra member.
template <typename Options>
Members imageMembers(Options& opts) {
    return {{"imageRoot", stringMember(opts, &Options::setImageRoot)},
            {"percentSize", [&opts](const json& v, const Where& w) { percent(v, w, opts); }},
            {"optionPresent", boolMember(opts, &Options::setOptionPresent)}};
}

// Shared by the xls, xlsx and xlsm records, each of which fills its own spec.
Members workbookMembers(ExportXLSSpec& s) {
    return {{"documentFile", stringMember(s, &ExportXLSSpec::setDocumentFile)},
            {"operation",
             enumMember(s, &ExportXLSSpec::setOperation, {"createFile", "createSheet", "modifySheet"})},
            {"sheet", stringMember(s, &ExportXLSSpec::setSheet)},
            {"location", enumMember(s, &ExportXLSSpec::setLocation, {"lastColumn", "lastRow", "startCell"})},
            {"startCell", stringMember(s, &ExportXLSSpec::setStartCell)},
            {"notesAndCaptions", boolMember(s, &ExportXLSSpec::setNotesAndCaptions)},
            {"optionPresent", boolMember(s, &ExportXLSSpec::setOptionPresent)}};
}

// Each record name maps to a function that builds its member table when called, with setters bound
// to the matching part of opts. Tables are built only for records present in the JSON, and the
// records are applied in kOrder, whatever order the JSON gives them in.
void loadSpec(const json& root, const std::string& file, ExportSpec& opts) {
    const Where top{file, "$"};
    std::map<std::string, std::function<Members()>> records;
    records["global"] = [&] {
        ExportGlobalSpec& s = opts.global;
        return Members{{"name", stringMember(s, &ExportGlobalSpec::setName)},
                       {"printOption", [&s](const json& v, const Where& w) {
                            // Any 32-bit integer is accepted and cast to the enumeration
                            // unchecked.
                            s.setPrintOption(static_cast<ExportGlobalSpec::PRINT_OPTION>(
                                asInteger(v, w, INT32_MIN, INT32_MAX)));
                        }}};
    };
    records["contents"] = [&] {
        ExportContentsSpec& s = opts.contents;
        using C = ExportContentsSpec;
        return Members{{"export", enumMember(s, &C::setExport, {"all", "visible"})},
                       {"layers", enumMember(s, &C::setLayers, {"printSetting", "all", "visible"})},
                       {"modelViews", enumMember<C, C::MODELVIEWS_TYPE>(s, &C::setModelViews,
                                                                        {"printSetting", "all", "visible"})}};
    };
    records["doc"] = [&] {
        ExportDocSpec& s = opts.doc;
        using D = ExportDocSpec;
        return Members{{"documentFile", stringMember(s, &D::setDocumentFile)},
                       {"optionPresent", boolMember(s, &D::setOptionPresent)},
                       {"notesAndCaptions", boolMember(s, &D::setNotesAndCaptions)},
                       {"pageBreaks", boolMember(s, &D::setPageBreaks)},
                       {"wideTables", enumMember(s, &D::setWideTables, kWideTables)},
                       {"pageSizeWidth", measureMember(s, &D::setPageSizeWidth)},
                       {"pageSizeHeight", measureMember(s, &D::setPageSizeHeight)},
                       {"topMargin", measureMember(s, &D::setTopMargin)},
                       {"bottomMargin", measureMember(s, &D::setBottomMargin)},
                       {"leftMargin", measureMember(s, &D::setLeftMargin)},
                       {"rightMargin", measureMember(s, &D::setRightMargin)}};
    };
    records["html"] = [&] {
        ExportHTMLSpec& s = opts.html;
        using H = ExportHTMLSpec;
        return Members{{"imageFormat", enumMember(s, &H::setImageFormat, {"JPG", "PNG", "BMP"})},
                       {"documentFile", stringMember(s, &H::setDocumentFile)},
                       {"tableStyle", stringMember(s, &H::setTableStyle)},
                       {"javascriptFileName", constStringMember(s, &H::setJavascriptFileName)},
                       {"chartSize", [&s](const json& v, const Where& w) { s.setChartSize(asNumber(v, w)); }},
                       {"notesAndCaptions", boolMember(s, &H::setNotesAndCaptions)},
                       {"styling", boolMember(s, &H::setStyling)},
                       {"exportImages", boolMember(s, &H::setExportImages)},
                       {"exportImageMaps", boolMember(s, &H::setExportImageMaps)},
                       {"interactiveLayers", boolMember(s, &H::setInteractiveLayers)},
                       {"optionPresent", boolMember(s, &H::setOptionPresent)}};
    };
    records["report"] = [&] {
        ExportReportSpec& s = opts.report;
        using R = ExportReportSpec;
        return Members{{"documentFile", stringMember(s, &R::setDocumentFile)},
                       {"title", stringMember(s, &R::setTitle)},
                       {"installationPath", constStringMember(s, &R::setInstallationPath)},
                       {"urls",
                        [&s](const json& v, const Where& w) {
                            // Each entry is an object with an optional label and a required url,
                            // and addURL is called once per entry in list order; an empty list
                            // adds nothing.
                            if (!v.is_array()) bad(w, "a list of { \"label\", \"url\" } objects", v);
                            for (std::size_t i = 0; i < v.size(); ++i) {
                                const Where wi = w.at(i);
                                checkKeys(v[i], {"label", "url"}, wi);
                                // A missing label is an empty one, as in the request.
                                std::string label =
                                    v[i].contains("label") ? asString(v[i]["label"], wi.at("label")) : "";
                                s.addURL(label, asString(required(v[i], "url", wi), wi.at("url")));
                            }
                        }},
                       {"optionPresent", boolMember(s, &R::setOptionPresent)},
                       {"mht", boolMember(s, &R::setMHT)},
                       {"excludeTexts", switchMember(s, &R::excludeTexts)},
                       {"excludeLogs", switchMember(s, &R::excludeLogs)},
                       {"excludeNotes", switchMember(s, &R::excludeNotes)},
                       {"excludeWarnings", switchMember(s, &R::excludeWarnings)},
                       {"restyle", boolMember(s, &R::restyle)}};
    };
    records["pdf"] = [&] {
        ExportPDFSpec& s = opts.pdf;
        return Members{{"documentFile", stringMember(s, &ExportPDFSpec::setDocumentFile)},
                       {"embedBookmarks", boolMember(s, &ExportPDFSpec::setEmbedBookmarks)},
                       {"embedFonts", boolMember(s, &ExportPDFSpec::setEmbedFonts)},
                       {"optionPresent", boolMember(s, &ExportPDFSpec::setOptionPresent)}};
    };
    records["ppt"] = [&] {
        ExportPPTSpec& s = opts.ppt;
        using P = ExportPPTSpec;
        return Members{{"documentFile", stringMember(s, &P::setDocumentFile)},
                       {"notesAndCaptions", boolMember(s, &P::setNotesAndCaptions)},
                       {"slideTitles", boolMember(s, &P::setSlideTitles)},
                       {"wideTables", enumMember(s, &P::setWideTables, kWideTables)},
                       {"slideSizeWidth", measureMember(s, &P::setSlideSizeWidth)},
                       {"slideSizeHeight", measureMember(s, &P::setSlideSizeHeight)},
                       {"topMargin", measureMember(s, &P::setTopMargin)},
                       {"bottomMargin", measureMember(s, &P::setBottomMargin)},
                       {"leftMargin", measureMember(s, &P::setLeftMargin)},
                       {"rightMargin", measureMember(s, &P::setRightMargin)},
                       {"optionPresent", boolMember(s, &P::setOptionPresent)}};
    };
    records["text"] = [&] {
        ExportTextSpec& s = opts.text;
        using T = ExportTextSpec;
        return Members{
            {"documentFile", stringMember(s, &T::setDocumentFile)},
            {"encoding", enumMember(s, &T::setEncoding, {"localEncoding", "utf8", "utf16"})},
            {"notesAndCaptions", boolMember(s, &T::setNotesAndCaptions)},
            {"columnWidth",
             [&s](const json& v, const Where& w) {
                 // width, text and autoFit are all required; width may be from 0 to UINT32_MAX.
                 checkKeys(v, {"width", "text", "autoFit"}, w);
                 const auto width = static_cast<unsigned int>(
                     asInteger(required(v, "width", w), w.at("width"), 0, UINT32_MAX));
                 s.setColumnWidth(width, asString(required(v, "text", w), w.at("text")),
                                  asBool(required(v, "autoFit", w), w.at("autoFit")));
             }},
            {"separator", enumMember(s, &T::setSeparator, {"space", "tab"})},
            {"rowBorder", [&s](const json& v, const Where& w) { s.setRowBorder(asChar(v, w)); }},
            {"columnBorder", [&s](const json& v, const Where& w) { s.setColumnBorder(asChar(v, w)); }},
            {"imageFormat", enumMember(s, &T::setImageFormat, {"JPG", "PNG", "BMP", "EMF", "EPS", "TIF"})},
            {"optionPresent", boolMember(s, &T::setOptionPresent)}};
    };
    records["xls"] = [&] { return workbookMembers(opts.xls); };
    records["xlsx"] = [&] { return workbookMembers(opts.xlsx); };
    records["xlsm"] = [&] { return workbookMembers(opts.xlsm); };
    records["bmp"] = [&] {
        Members m = imageMembers(opts.bmp);
        m.push_back({"compress", boolMember(opts.bmp, &ExportBMPSpec::setCompress)});
        return m;
    };
    records["emf"] = [&] { return imageMembers(opts.emf); };
    records["eps"] = [&] {
        ExportEPSSpec& s = opts.eps;
        using E = ExportEPSSpec;
        return Members{{"imageRoot", stringMember(s, &E::setImageRoot)},
                       {"width",
                        [&s](const json& v, const Where& w) {
                            // Unlike the measured values, EPS width has its own unit member, named
                            // units, whose list gives percent 0, cm 1, inches 2 and points 3.
                            checkKeys(v, {"units", "value", "text"}, w);
                            auto units = asEnum<E::UNITS>(required(v, "units", w), w.at("units"),
                                                          {"percent", "cm", "inches", "points"});
                            s.setWidth(units, asNumber(required(v, "value", w), w.at("value")),
                                       asString(required(v, "text", w), w.at("text")));
                        }},
                       {"preview", boolMember(s, &E::setPreview)},
                       {"fontHandling", enumMember(s, &E::setFontHandling, {"references", "curves"})},
                       {"optionPresent", boolMember(s, &E::setOptionPresent)}};
    };
    records["jpg"] = [&] {
        Members m = imageMembers(opts.jpg);
        m.push_back({"grayscale", boolMember(opts.jpg, &ExportJPGSpec::setGrayscale)});
        return m;
    };
    records["png"] = [&] {
        Members m = imageMembers(opts.png);
        m.push_back({"depth", enumMember(opts.png, &ExportPNGSpec::setDepth,
                                         {"screen", "blackWhite", "256grays", "16colors", "256colors",
                                          "true24bit", "true32bit"})});
        return m;
    };
    records["tif"] = [&] { return imageMembers(opts.tif); };

    // Checking the root against this list rejects any unknown top-level name before any record is
    // applied.
    static const std::vector<const char*> kOrder = {"global", "contents", "doc", "html", "report", "pdf",
                                                    "ppt",    "text",     "xls", "xlsx", "xlsm",   "bmp",
                                                    "emf",    "eps",      "jpg", "png",  "tif"};
    checkKeys(root, kOrder, top);
    for (const char* name : kOrder) {
        auto it = root.find(name);
        // The member table is built only here, for a record that is present.
        if (it != root.end()) applyRecord(*it, top.at(name), records[name]());
    }
}

// Reads at most kMaxJsonBytes; a parse error becomes a UsageError that names the file.
json parseJsonFile(const std::string& file) {
    const std::string text = vxml::readFile(file, vxml::kMaxJsonBytes);
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        throw UsageError(file + ": not valid JSON: " + e.what());
    }
}

// Takes exactly one argument, loads every record from the JSON into a default ExportSpec, and
// writes the request text unchanged to stdout.
int exportRequest(const std::vector<std::string>& args) {
    if (args.size() != 1) throw UsageError("expected one argument: SPEC.json");
    const json root = parseJsonFile(args[0]);
    ExportSpec opts;
    loadSpec(root, args[0], opts);
    std::string request;
    ExportXML().convertToXML(opts, request);
    std::fwrite(request.data(), 1, request.size(), stdout);
    return vxml::kExitOk;
}

// The array holds 16 names indexed by the code's value; any value outside 0 to 15 gives "unknown".
const char* errorCodeName(ResponseSpec::ERROR_CODE code) {
    static const char* const kNames[] = {"noResponse",
                                         "noViewer",
                                         "viewerNotExist",
                                         "viewerEmpty",
                                         "noVisible",
                                         "noImages",
                                         "invalidDocumentFile",
                                         "invalidImageRoot",
                                         "emfNotSupported",
                                         "pptNotSupported",
                                         "pptNotInstalled",
                                         "xlsMaxColumnsLimitExceeded",
                                         "xlsMaxCellCharacterLimitExceeded",
                                         "maxSheetNameCharacterLimitExceeded",
                                         "xlsSheetNameInvalid",
                                         "generalError"};
    const int i = static_cast<int>(code);
    // The bound 16 must match the number of names above.
    return i >= 0 && i < 16 ? kNames[i] : "unknown";
}

// The JSON is printed even when the response is refused; only the exit status tells the two apart.
int response(const std::vector<std::string>& args) {
    if (args.size() != 1) throw UsageError("expected one argument: FILE.xml");
    const std::string text = vxml::readFile(args[0], ResponseSpec::kMaxResponseBytes);
    ResponseSpec r;
    const bool parsed = r.processResponse(text);
    nlohmann::ordered_json out;
    out["parsed"] = parsed;
    out["success"] = r.getSuccessCode();
    out["name"] = r.getName();
    out["documentFile"] = r.getDocumentFile();
    out["imageRoot"] = r.getImageRoot();
    out["imageCount"] = r.getImageCount();
    out["imageCountPresent"] = r.isImageCountPresent();
    out["imageFormat"] = r.getImageFormat();
    out["errorCode"] = errorCodeName(r.getErrorCode());
    out["errorCodeValue"] = static_cast<int>(r.getErrorCode());
    out["parserError"] = r.getParserError();
    nlohmann::ordered_json warnings = nlohmann::ordered_json::object();
    const std::pair<const char*, ResponseSpec::WARNING_CODE> codes[] = {
        {"longRowLabels", ResponseSpec::longRowLabels},
        {"maxColLimitExceeded", ResponseSpec::maxColLimitExceeded},
        {"cellCharacterLimitExceeded", ResponseSpec::cellCharacterLimitExceeded}};
    // Every warning code gets a list, empty when the response has none of that code.
    for (const auto& [name, code] : codes) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const CommandIds& ids : r.getWarnings(code))
            list.push_back({{"commandName", ids.commandName}, {"label", ids.label}});
        warnings[name] = list;
    }
    out["warnings"] = warnings;
    // Texts from the response are UTF-8 already; replace rather than throw on
    // anything that is not.
    const std::string printed = out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(printed.data(), 1, printed.size(), stdout);
    return parsed ? vxml::kExitOk : vxml::kExitFailed;
}

// The value of attribute `name` in the element text `e`, its references resolved.
std::string attributeOf(const std::string& e, const std::string& name) {
    // The leading space keeps "label" from matching inside a longer name such as "xlabel"; only
    // the first match is used.
    const std::size_t at = e.find(" " + name + "=\"");
    if (at == std::string::npos) return std::string();
    // The offset skips the space, the name, the equals sign and the quote; for "label" that is at
    // + 8.
    const std::size_t from = at + name.size() + 3, to = e.find('"', from);
    if (to == std::string::npos) return std::string();
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (e[i] != '&') {
            out += e[i];
            continue;
        }
        const std::size_t semi = e.find(';', i);
        // A reference with no semicolon before the closing quote stops decoding, and what was read
        // so far is kept.
        if (semi == std::string::npos || semi > to) break;
        const std::string ref = e.substr(i + 1, semi - i - 1);
        static const std::map<std::string, char> named{
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        if (auto n = named.find(ref); n != named.end()) {
            out += n->second;
        } else if (ref.size() > 1 && ref[0] == '#') {
            const unsigned long cp = ref[1] == 'x' ? std::strtoul(ref.c_str() + 2, nullptr, 16)
                                                   : std::strtoul(ref.c_str() + 1, nullptr, 10);
            // Only the control characters the writer escapes come this way: one byte each.
            out += cp < 0x80 ? static_cast<char>(cp) : '?';
        }
        // A reference that is neither named nor numeric, such as "&nbsp;", adds nothing and is
        // skipped whole.
        i = semi;
    }
    return out;
}

// The texts the response names as drawn without their glyphs: (label, text).
std::vector<std::pair<std::string, std::string>> missingGlyphs(const std::string& response) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t at = response.find("<warnings "); at != std::string::npos;
         at = response.find("<warnings ", at + 1)) {
        const std::size_t end = response.find("/>", at);
        if (end == std::string::npos) break;
        const std::string e = response.substr(at, end - at);
        if (attributeOf(e, "warningCode") == "missingGlyphs") out.emplace_back(attributeOf(e, "label"), attributeOf(e, "text"));
    }
    return out;
}

// vxml export FILE SPEC.json: the request made from the JSON records, carried
// out over the recorded output, and the exporter's response printed.
int exportRun(const std::vector<std::string>& args) {
    // The spec is read and checked before the possibly large FILE is read, so a bad JSON fails
    // early.
    if (args.size() != 2) throw UsageError("expected two arguments: FILE SPEC.json");
    const json root = parseJsonFile(args[1]);
    ExportSpec opts;
    loadSpec(root, args[1], opts);
    std::string request;
    ExportXML().convertToXML(opts, request);
    std::string bytes = vxml::readFile(args[0]);
    vxml::RenderSource src;
    static const char kNativeMagic[] = "VXNATIVE";
    // A file that starts with these eight bytes is read as a native output document; a shorter or
    // different file falls through to the recording decoder.
    if (bytes.compare(0, sizeof kNativeMagic - 1, kNativeMagic) == 0) {
        std::string error;
        if (!ExAccessor::ReadOutputDocument(bytes, src.document, error))
            throw UsageError(args[0] + ": " + error);
        // src.input points into src.document, so src must stay where it is for as long as the
        // export runs.
        src.input.document = &src.document;
        src.input.missingTable = "fast tables are not kept in native output documents";
    } else {
        try {
            vxml::renderSourceFromRecording(vxml::decodeRecording(bytes), src);
        } catch (const vxml::DecodeError& e) {
            throw UsageError(args[0] + ": " + e.what());
        }
    }
    // Swapping with an empty string releases the buffer, which clear() might keep.
    std::string().swap(bytes);  // everything the export needs is in src now
    std::string response, error;
    const bool ok = kovahost::exportOutput(src.input, request, response, error);
    // The response is written whether or not the export succeeded.
    std::fwrite(response.data(), 1, response.size(), stdout);
    // label and text are copies, so they can be changed below without touching the response.
    for (auto [label, text] : missingGlyphs(response)) {
        // Texts of the output go to a terminal: no control characters.
        for (std::string* s : {&label, &text})
            for (char& c : *s)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        std::fprintf(stderr, "vxml export: warning: %s: text drawn with characters no installed font has: \"%s\"\n",
                     label.empty() ? "(output)" : label.c_str(), text.c_str());
    }
    if (!ok) std::fprintf(stderr, "vxml export: %s\n", error.c_str());
    return ok ? vxml::kExitOk : vxml::kExitFailed;
}

}  // namespace

// The one entry point to loadSpec from outside this file's unnamed namespace.
void vxml::loadExportSpec(const json& root, const std::string& file, ExportSpec& opts) {
    loadSpec(root, file, opts);
}

// Registers export-request with its summary, help text and handler.
VXML_COMMAND(
    "export-request", "print the export request made from JSON export option records",
    "usage: vxml export-request SPEC.json\n\n"
    "Reads the export option records as JSON (one member per record: global, contents, doc, html,\n"
    "report, pdf, ppt, text, xls, xlsx, xlsm, bmp, emf, eps, jpg, png, tif; see docs/export-json.md)\n"
    "and prints the export request text. A property that is absent keeps its default.\n"
    "Exit status 2 for bad input, with the file and JSON path in the message.\n",
    exportRequest);

// Registers response with its summary, help text and handler.
VXML_COMMAND("response", "parse an export response and print its properties as JSON",
             "usage: vxml response FILE.xml\n\n"
             "Parses the export response document and prints what the reader found as JSON: parsed,\n"
             "success, name, documentFile, imageRoot, imageCount, imageCountPresent, imageFormat,\n"
             "errorCode (its name) and errorCodeValue, parserError, and warnings by code.\n"
             "Exit status 0 when the response was read, 1 when it was refused (the JSON is printed\n"
             "either way), 2 when the file cannot be read.\n",
             response);

// Registers export with its summary, help text and handler.
VXML_COMMAND("export",
             "export a recording, a channel file or a native output document as the JSON records ask",
             "usage: vxml export FILE SPEC.json\n\n"
             "Builds the export request from the JSON export option records (the same JSON as\n"
             "vxml export-request; see docs/export-json.md), carries it out over the output held in\n"
             "FILE (a recording, a channel file or a native output document) and prints the\n"
             "exporter's response document. Every format element present is made (html, report,\n"
             "pdf, text, and the png, jpg, bmp, tif and eps images); one that fails does not stop the\n"
             "others and is named in the response. See docs/export.md.\n"
             "Exit status 0 when every element was made, 1 when any failed (the response says\n"
             "which), 2 for bad input.\n",
             exportRun);
