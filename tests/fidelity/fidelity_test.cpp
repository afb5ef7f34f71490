// Every export shows what the output holds. outputs.json records three
// procedures (each under its own heading) with a table of three nested row
// levels and two nested column levels wide enough for column blocks, a
// layered table and a table with looks on cells and category labels, each
// once as an ordinary and once as a fast table. The recording is exported to
// HTML, PDF, text, a workbook, Word and PowerPoint in one request; each file
// is read with a reader this project did not write (the page's DOM in
// headless Chromium, poppler's pdftotext/pdftohtml/pdfinfo/pdftoppm and qpdf,
// openpyxl, LibreOffice turning the Word and PowerPoint files into PDF), and
// fidelity.py compares what they show with the model it builds from the
// scenario itself. Each (format, check) pair is a test of its own, so a
// failure names both.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../host/src/exporter/office/OfficeRunner.h"
#include "common/CommandRun.h"

namespace {

using vxtest::CommandResult;
using vxtest::runCommand;

const std::string kHere = std::string(VX_SOURCE_DIR) + "/tests/fidelity";

std::string vxml() {
    return std::string(VX_BINARY_DIR) + "/bin/vxml";
}

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

bool requireBrowser() {
    const char* r = std::getenv("VX_REQUIRE_BROWSER");
    return r && std::string(r) == "1";
}

const char* const kBrowser = "/usr/bin/chromium";

// The page as the browser builds it (the copy fidelity.py prepares lets one
// script note the looks the browser computed on each table cell).
template <typename Dir>
CommandResult dumpDom(const Dir& dir, const std::string& page, const std::string& dom) {
    CommandResult r = runCommand("/usr/bin/python3 " + quote(kHere + "/fidelity.py") + " prepare-html " + quote(page) +
                                 " " + quote(page + ".read.html") + " 2>&1");
    if (r.status != 0) return r;
    return runCommand(std::string("timeout 180 ") + kBrowser +
                      " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
                      " --disable-component-update --disable-sync --user-data-dir=" +
                      quote(dir.file("browser")) + " --dump-dom file://" + page + ".read.html > " + quote(dom) +
                      " 2>/dev/null");
}

// What fidelity.py found in one file: check name -> {ok, detail}.
nlohmann::json readBack(const std::string& format, const std::string& file, const std::string& scenario) {
    CommandResult r = runCommand("/usr/bin/python3 " + quote(kHere + "/fidelity.py") + " " + format + " " + quote(file) +
                                 " " + quote(scenario) + " 2>&1");
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    if (r.status != 0 || j.is_discarded())
        return {{"reader", {{"ok", false}, {"detail", "fidelity.py failed (" + std::to_string(r.status) + "): " + r.out}}}};
    return j;
}

template <typename Dir>
std::string exportSpec(const Dir& dir, bool office) {
    nlohmann::json spec = {
        {"global", {{"name", "fidelity"}}},
        {"contents", {{"export", "visible"}, {"layers", "all"}}},
        {"html", {{"optionPresent", true}, {"documentFile", dir.file("out.html")}}},
        {"pdf", {{"optionPresent", true}, {"documentFile", dir.file("out.pdf")}, {"embedBookmarks", true}}},
        {"text",
         {{"optionPresent", true}, {"documentFile", dir.file("out.txt")}, {"encoding", "utf8"}, {"separator", "space"}}},
        {"xlsx", {{"optionPresent", true}, {"documentFile", dir.file("out.xlsx")}}}};
    if (office) {
        spec["doc"] = {{"optionPresent", true}, {"documentFile", dir.file("word.docx")}, {"wideTables", "wrap"}};
        spec["ppt"] = {{"optionPresent", true},
                       {"documentFile", dir.file("slides.pptx")},
                       {"wideTables", "wrap"},
                       {"slideTitles", true}};
    }
    return dir.write("spec.json", spec.dump());
}

// A folder under the build tree that keeps the files of one scenario's
// exports, so that they can be looked at after a run.
struct Folder {
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name)) << text;
        return file(name);
    }
};

// What the files read back depend on: the scenario, the checks, and the
// command and libraries that made the files.
std::string inputsKey(const std::string& scenario) {
    std::string key = vxtest::readFile(scenario) + vxtest::readFile(kHere + "/fidelity.py");
    for (const char* f : {"/bin/vxml", "/lib/libviewerxml.so.0", "/lib/libvxhost.so.0"}) {
        struct stat st {};
        if (stat((std::string(VX_BINARY_DIR) + f).c_str(), &st) == 0)
            key += std::string(f) + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec);
    }
    return std::to_string(std::hash<std::string>{}(key));
}

// One scenario recorded, exported to every format and read back once for all
// the checks: ctest runs each check as a process of its own, so the first
// one does the work (under a lock, as checks may run side by side) and
// leaves what the readers found in the build tree for the others, until the
// scenario, the checks or the product change.
struct Exported {
    Folder dir;
    std::string setupError;                      // why nothing could be read
    std::map<std::string, std::string> skipped;  // format -> why it is not read here
    std::map<std::string, nlohmann::json> found;

    Exported(const std::string& name, const std::string& scenario, bool office) {
        const std::string root = std::string(VX_BINARY_DIR) + "/fidelity";
        dir.path = root + "/" + name;
        std::system(("mkdir -p " + quote(root)).c_str());
        const int lock = open((root + "/" + name + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
        if (lock >= 0) flock(lock, LOCK_EX);
        const std::string key = inputsKey(scenario);
        nlohmann::json kept = nlohmann::json::parse(vxtest::readFile(root + "/" + name + ".json"), nullptr, false);
        if (!kept.is_discarded() && kept.value("key", "") == key) {
            setupError = kept["setupError"];
            skipped = kept["skipped"].get<std::map<std::string, std::string>>();
            found = kept["found"].get<std::map<std::string, nlohmann::json>>();
        } else {
            std::system(("rm -rf " + quote(dir.path) + " && mkdir -p " + quote(dir.path)).c_str());
            make(scenario, office);
            nlohmann::json out = {{"key", key}, {"setupError", setupError}, {"skipped", skipped}, {"found", found}};
            std::ofstream(root + "/" + name + ".json") << out.dump(1);
        }
        if (lock >= 0) close(lock);
    }

    void make(const std::string& scenario, bool office) {
        CommandResult r = runCommand(vxml() + " run " + quote(scenario) + " --recording " + quote(dir.file("r.bin")) +
                                     " --log /dev/null 2>&1");
        if (r.status != 0) {
            setupError = "vxml run: " + r.out;
            return;
        }
        std::string program, error;
        office = office && vxoffice::findOffice(program, error);
        if (!office) skipped["docx"] = skipped["pptx"] = "LibreOffice is not here: " + error;
        r = runCommand(vxml() + " export " + quote(dir.file("r.bin")) + " " + quote(exportSpec(dir, office)) + " 2>&1");
        if (r.status != 0) {
            setupError = "vxml export exit " + std::to_string(r.status) + ": " + r.out;
            return;
        }
        if (access(kBrowser, X_OK) == 0) {
            r = dumpDom(dir, dir.file("out.html"), dir.file("dom.html"));
            found["html"] = r.status == 0 ? readBack("html", dir.file("dom.html"), scenario)
                                          : nlohmann::json{{"reader", {{"ok", false}, {"detail", "browser: " + r.out}}}};
        } else {
            skipped["html"] = std::string("no ") + kBrowser;
        }
        found["pdf"] = readBack("pdf", dir.file("out.pdf"), scenario);
        found["text"] = readBack("text", dir.file("out.txt"), scenario);
        found["xlsx"] = readBack("xlsx", dir.file("out.xlsx"), scenario);
        if (office) {
            // Both documents in one start of LibreOffice (a start costs seconds).
            const std::string cmd = "HOME=" + quote(dir.path) + " " + quote(program) +
                                    " -env:UserInstallation=file://" + dir.path +
                                    "/readprofile --headless --norestore --nologo --convert-to pdf --outdir " +
                                    quote(dir.file("back")) + " " + quote(dir.file("word.docx")) + " " +
                                    quote(dir.file("slides.pptx")) + " 2>&1";
            r = runCommand(cmd);
            if (r.status == 81) r = runCommand(cmd);  // a fresh profile asks for a second start
            found["docx"] = readBack("docx", dir.file("back/word.pdf"), scenario);
            found["pptx"] = readBack("pptx", dir.file("back/slides.pdf"), scenario);
        }
    }
};

Exported& outputs() {
    static Exported e("outputs", kHere + "/outputs.json", true);
    return e;
}

struct Case {
    std::string format, check;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.format << " " << c.check;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.format + "_" + info.param.check;
}

std::vector<Case> cases() {
    // What each reader can show: text has no looks, and only the page and
    // the PDF have an outline of their own.
    const std::map<std::string, std::vector<std::string>> checks = {
        {"html", {"title", "outline", "headings", "values", "positions", "levels", "looks"}},
        {"pdf", {"title", "outline", "headings", "values", "positions", "levels", "looks"}},
        {"text", {"title", "headings", "values", "positions", "levels"}},
        {"xlsx", {"title", "headings", "values", "positions", "levels", "looks"}},
        {"docx", {"title", "headings", "values", "positions", "levels", "looks"}},
        {"pptx", {"title", "headings", "values", "positions", "levels", "looks"}}};
    std::vector<Case> out;
    for (const auto& [format, names] : checks)
        for (const auto& n : names) out.push_back({format, n});
    return out;
}

void expectCheck(const Exported& e, const std::string& format, const std::string& check) {
    ASSERT_TRUE(e.setupError.empty()) << e.setupError;
    if (auto s = e.skipped.find(format); s != e.skipped.end()) {
        if (format == "html" && requireBrowser()) FAIL() << s->second << " and VX_REQUIRE_BROWSER=1";
        GTEST_SKIP() << s->second;
    }
    const nlohmann::json& f = e.found.at(format);
    if (f.contains("reader")) FAIL() << f["reader"]["detail"].get<std::string>();
    ASSERT_TRUE(f.contains(check)) << "the " << format << " reader did not report " << check;
    EXPECT_TRUE(f[check]["ok"].get<bool>()) << format << " " << check << ": " << f[check]["detail"].get<std::string>();
}

class Fidelity : public ::testing::TestWithParam<Case> {};

// title:     the output's label (the first procedure's heading) is the title of
//            the whole output, shown once.
// outline:   the outline / bookmarks give each heading once, in order, and every
//            object under its own procedure's heading.
// headings:  the same in reading order (sections of the page, lines of text,
//            cells of the sheet, text of the pages).
// values:    every value shown whole, once.
// positions: every value under its own column header and column group, beside
//            its own row label, in its own layer (also in every column block).
// levels:    every group level of the row categories shown once, beside its rows.
// looks:     colour, background, bold and italic of cells and category labels,
//            for ordinary and fast tables alike.
TEST_P(Fidelity, Shows) {
    expectCheck(outputs(), GetParam().format, GetParam().check);
}

INSTANTIATE_TEST_SUITE_P(Exports, Fidelity, ::testing::ValuesIn(cases()), caseName);

// Unusual shapes: a procedure whose heading is empty, a procedure with no
// objects, group levels of one category, and a row and a column group whose
// categories hold no values (a fast table shows them empty; an ordinary
// table's recorded data has no trace of them). The export must finish,
// every value must be shown once under its own headers, and the
// one-category groups shown like any other level.
const char* const kEdges = R"({
  "description": "Unusual shapes of headings and category trees.",
  "host": { "clock": 1709769600.0, "timeZone": "UTC", "localeName": "en_US.UTF-8" },
  "factory": "capture",
  "calls": [
    { "op": "addProcedure", "procedure": { "name": "FREQUENCIES", "label": "Orchard", "titleFlag": true } },
    { "op": "addPivotTable", "table": TABLE_PLAIN },
    { "op": "addPivotTable", "table": TABLE_FAST },
    { "op": "addProcedure", "procedure": { "name": "CROSSTABS", "label": "", "titleFlag": true } },
    { "op": "addTextBlock", "textBlock": { "label": "Quiet Notes", "lines": ["Nothing to add."] } },
    { "op": "addProcedure", "procedure": { "name": "DESCRIPTIVES", "label": "Meadow", "titleFlag": true } },
    { "op": "EndProcedure" }
  ]
})";

std::string edgeTable(int t, bool fast) {
    // Values in Berlin's and Rome's rows under Mean, Median and Range;
    // Oslo's row and the Count column stay empty.
    nlohmann::json cells = nlohmann::json::array();
    for (int r : {0, 2})
        for (int c : {0, 1, 3})
            cells.push_back({{"at", {r, c}},
                             {"cell",
                              {{"kind", "number"},
                               {"value", t * 10000 + (r + 1) * 100 + c + 1},
                               {"format", {{"type", 5}, {"width", 8}, {"decimals", 0}}}}}});
    nlohmann::json table = {
        {"label", fast ? "Edges Fast" : "Edges Plain"},
        {"title", fast ? "Edges Fast" : "Edges Plain"},
        {"templateName", "Report"},
        {"tableId", 400 + t},
        {"fastTable", fast},
        {"dimensions",
         {{{"label", "Place"},
           {"categories",
            {{{"label", "Europe"},
              {"children", {{{"label", "Germany"}, {"children", {{{"label", "Berlin"}, {"key", 0}}}}}}}},
             {{"label", "Nowhere"}, {"children", {{{"label", "Oslo"}, {"key", 1}}}}},
             {{"label", "Rome"}, {"key", 2}}}}},
          {{"label", "Period"},
           {"categories",
            {{{"label", "2020"}, {"children", {{{"label", "Mean"}, {"key", 0}}, {{"label", "Median"}, {"key", 1}}}}},
             {{"label", "2021"}, {"children", {{{"label", "Count"}, {"key", 2}}}}},
             {{"label", "2022"}, {"children", {{{"label", "Range"}, {"key", 3}}}}}}}}}},
        {"rows", {0}},
        {"columns", {1}},
        {"layers", nlohmann::json::array()},
        {"cells", cells}};
    return table.dump();
}

Exported& edges() {
    static std::unique_ptr<Exported> e;
    if (!e) {
        std::string s = kEdges;
        s.replace(s.find("TABLE_PLAIN"), 11, edgeTable(7, false));
        s.replace(s.find("TABLE_FAST"), 10, edgeTable(8, true));
        const std::string root = std::string(VX_BINARY_DIR) + "/fidelity";
        std::system(("mkdir -p " + quote(root)).c_str());
        const std::string scenario = root + "/edges-scenario.json";
        if (vxtest::readFile(scenario) != s) std::ofstream(scenario) << s;
        e = std::make_unique<Exported>("edges", scenario, false);
    }
    return *e;
}

class FidelityEdges : public ::testing::TestWithParam<Case> {};

TEST_P(FidelityEdges, Shows) {
    expectCheck(edges(), GetParam().format, GetParam().check);
}

std::vector<Case> edgeCases() {
    std::vector<Case> out;
    for (const char* f : {"html", "pdf", "text", "xlsx"})
        for (const char* c : {"values", "positions", "levels"}) out.push_back({f, c});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Edges, FidelityEdges, ::testing::ValuesIn(edgeCases()), caseName);

// The checks themselves: the text export with two values swapped and two
// group headers swapped must fail the positions check and name both faults,
// so a passing check means the values really stand where they belong.
TEST(FidelityReaders, SeeAValueOrHeaderMoved) {
    Exported& e = outputs();
    ASSERT_TRUE(e.setupError.empty()) << e.setupError;
    std::string text = vxtest::readFile(e.dir.file("out.txt"));
    auto swap = [&](const std::string& a, const std::string& b) {
        const std::size_t i = text.find(a), j = text.find(b);
        ASSERT_NE(i, std::string::npos);
        ASSERT_NE(j, std::string::npos);
        ASSERT_EQ(a.size(), b.size());
        text.replace(i, a.size(), b);
        text.replace(j, b.size(), a);
    };
    swap("10102", "10103");
    swap("2022", "2023");
    nlohmann::json f = readBack("text", e.dir.write("moved.txt", text), kHere + "/outputs.json");
    ASSERT_TRUE(f.contains("positions")) << f.dump();
    EXPECT_FALSE(f["positions"]["ok"].get<bool>());
    const std::string detail = f["positions"]["detail"];
    EXPECT_NE(detail.find("value 10102 stands under column header ['Minimum'], expected Median"), std::string::npos) << detail;
    EXPECT_NE(detail.find("the columns of 2022 (page 1) are headed by ['2023']"), std::string::npos) << detail;
}

// A group with no categories at all cannot be given: the scenario is refused
// with the JSON path of the group, and no recording is left behind.
TEST(FidelityInput, EmptyGroupIsRefusedByName) {
    vxtest::TempDir dir{"vxfidelityin"};
    nlohmann::json table = nlohmann::json::parse(edgeTable(7, false));
    table["dimensions"][0]["categories"][1]["children"] = nlohmann::json::array();
    nlohmann::json scenario = {
        {"factory", "capture"},
        {"calls",
         {{{"op", "addProcedure"}, {"procedure", {{"name", "FREQUENCIES"}, {"label", "Orchard"}}}},
          {{"op", "addPivotTable"}, {"table", table}},
          {{"op", "EndProcedure"}}}}};
    CommandResult r = runCommand(vxml() + " run " + quote(dir.write("s.json", scenario.dump())) + " --recording " +
                                 quote(dir.file("r.bin")) + " 2>&1");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("$.calls[1].table.dimensions[0].categories[1].children"), std::string::npos) << r.out;
    EXPECT_NE(access(dir.file("r.bin").c_str(), F_OK), 0);
}

}  // namespace
