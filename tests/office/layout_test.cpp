// How Word and PowerPoint files are laid out, as a reader sees them: one
// output (a 300-row table with an outer row label, a caption and a
// footnote; labels in Arabic, Hebrew and Chinese; a 40-column table under
// two column levels; short texts) is exported to .docx and .pptx, LibreOffice
// turns both into PDF in one start, and layout_check.py reads the word boxes
// poppler finds. Each (format, check) pair is a test of its own:
//
// inside:       every word inside its page or slide.
// numbers:      every number of the tables one word on one line.
// words:        every label and header word whole, no hyphen added.
// notes:        no caption or footnote word over a row of the table.
// headers:      every page or slide the long table covers shows its column
//               headers, and its first row there names its outer row label.
// page_numbers: (Word) a page number at the foot of each page.
// type_sizes:   (Word) Arabic, Hebrew and Chinese labels in the Latin type.
// decimals:     (Word) numbers of one to three decimals aligned on the
//               point, with a gap before the next column.
// number_room:  (PowerPoint) each number's column holds it also inside the
//               slide format's default cell margins (0.1 inch a side), which
//               a reader may set in place of the file's: LibreOffice keeps
//               the file's, so "numbers" alone does not see a column that
//               is too narrow for those.
// slide_heads:  (PowerPoint) no slide says its title again under it, and a
//               heading before a table stands on the table's first slide.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../host/src/exporter/office/OfficeRunner.h"
#include "common/CommandRun.h"

namespace {

using vxtest::CommandResult;
using vxtest::runCommand;

const std::string kChecker = std::string(VX_SOURCE_DIR) + "/tests/office/layout_check.py";

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

// The files and what the checker found, made once for all the checks (ctest
// runs each as a process of its own): the first does the work under a lock
// and leaves the findings in the build tree until the checker or the
// product changes.
struct Laid {
    std::string dir, setupError, skipped;
    nlohmann::json found;

    static std::string key() {
        std::string k = vxtest::readFile(kChecker);
        for (const char* f : {"/bin/vxml", "/lib/libviewerxml.so.0", "/lib/libvxhost.so.0"}) {
            struct stat st {};
            if (stat((std::string(VX_BINARY_DIR) + f).c_str(), &st) == 0)
                k += std::string(f) + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec);
        }
        return std::to_string(std::hash<std::string>{}(k));
    }

    Laid() {
        const std::string root = std::string(VX_BINARY_DIR) + "/office-layout";
        dir = root + "/files";
        std::system(("mkdir -p " + quote(root)).c_str());
        const int lock = open((root + "/lock").c_str(), O_CREAT | O_RDWR, 0644);
        if (lock >= 0) flock(lock, LOCK_EX);
        const std::string k = key();
        nlohmann::json kept = nlohmann::json::parse(vxtest::readFile(root + "/found.json"), nullptr, false);
        if (!kept.is_discarded() && kept.value("key", "") == k) {
            setupError = kept["setupError"];
            skipped = kept["skipped"];
            found = kept["found"];
        } else {
            std::system(("rm -rf " + quote(dir) + " && mkdir -p " + quote(dir)).c_str());
            make();
            std::ofstream(root + "/found.json")
                << nlohmann::json{{"key", k}, {"setupError", setupError}, {"skipped", skipped}, {"found", found}}
                       .dump(1);
        }
        if (lock >= 0) close(lock);
    }

    std::string file(const std::string& name) const { return dir + "/" + name; }

    void make() {
        std::string program, error;
        if (!vxoffice::findOffice(program, error)) {
            skipped = "LibreOffice is not here: " + error;
            return;
        }
        const std::string vxml = std::string(VX_BINARY_DIR) + "/bin/vxml";
        CommandResult r = runCommand("/usr/bin/python3 " + quote(kChecker) + " scenario " +
                                     quote(file("scenario.json")) + " 2>&1");
        if (r.status == 0)
            r = runCommand(vxml + " run " + quote(file("scenario.json")) + " --recording " + quote(file("r.bin")) +
                           " --log /dev/null 2>&1");
        if (r.status != 0) {
            setupError = "the scenario: " + r.out;
            return;
        }
        const nlohmann::json spec = {
            {"global", {{"name", "layout"}}},
            {"contents", {{"export", "visible"}, {"layers", "all"}}},
            {"doc", {{"optionPresent", true}, {"documentFile", file("word.docx")}, {"wideTables", "wrap"}}},
            {"ppt",
             {{"optionPresent", true},
              {"documentFile", file("slides.pptx")},
              {"wideTables", "wrap"},
              {"slideTitles", true}}}};
        std::ofstream(file("spec.json")) << spec.dump();
        r = runCommand(vxml + " export " + quote(file("r.bin")) + " " + quote(file("spec.json")) + " 2>&1");
        if (r.status != 0 || r.out.find("success=\"true\"") == std::string::npos) {
            setupError = "vxml export exit " + std::to_string(r.status) + ": " + r.out;
            return;
        }
        // Both files in one start of LibreOffice (a start costs seconds).
        const std::string cmd = "HOME=" + quote(dir) + " " + quote(program) + " -env:UserInstallation=file://" + dir +
                                "/readprofile --headless --norestore --nologo --convert-to pdf --outdir " +
                                quote(file("back")) + " " + quote(file("word.docx")) + " " +
                                quote(file("slides.pptx")) + " 2>&1";
        r = runCommand(cmd);
        if (r.status == 81) r = runCommand(cmd);  // a fresh profile asks for a second start
        for (const auto& [format, pdf] : std::map<std::string, std::string>{{"docx", "back/word.pdf"},
                                                                            {"pptx", "back/slides.pdf"}}) {
            r = runCommand("/usr/bin/python3 " + quote(kChecker) + " check " + format + " " + quote(file(pdf)) +
                           " 2>&1");
            nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
            found[format] = r.status == 0 && !j.is_discarded()
                                ? j
                                : nlohmann::json{{"reader", {{"ok", false}, {"detail", r.out}}}};
        }
    }
};

const Laid& laid() {
    static Laid l;
    return l;
}

struct Case {
    std::string format, check;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.format << " " << c.check;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const char* c : {"inside", "numbers", "words", "notes", "headers", "page_numbers", "type_sizes", "decimals"})
        out.push_back({"docx", c});
    for (const char* c : {"inside", "numbers", "words", "notes", "headers", "number_room", "slide_heads"}) out.push_back({"pptx", c});
    return out;
}

// The suite's name puts these tests with the other ones that hand files to
// LibreOffice (label external).
class OfficeLayoutFidelity : public ::testing::TestWithParam<Case> {};

TEST_P(OfficeLayoutFidelity, Shows) {
    const Laid& l = laid();
    ASSERT_TRUE(l.setupError.empty()) << l.setupError;
    if (!l.skipped.empty()) GTEST_SKIP() << l.skipped;
    const nlohmann::json& f = l.found.at(GetParam().format);
    if (f.contains("reader")) FAIL() << f["reader"]["detail"].get<std::string>();
    ASSERT_TRUE(f.contains(GetParam().check)) << f.dump();
    const nlohmann::json& c = f[GetParam().check];
    EXPECT_TRUE(c["ok"].get<bool>()) << GetParam().format << " " << GetParam().check << ": "
                                     << c["detail"].get<std::string>() << "\n(files in " << l.dir << ")";
}

INSTANTIATE_TEST_SUITE_P(Layout, OfficeLayoutFidelity, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.format + "_" + i.param.check; });

}  // namespace
