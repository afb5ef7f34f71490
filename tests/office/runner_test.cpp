// The LibreOffice runner with stand-in programs: a time limit that kills the
// whole process group, failures reported with what the program printed, the
// output checked before it is used, the first-start restart, and a missing
// LibreOffice named with what to install. (Real conversions are tested in
// office_export_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../host/src/exporter/office/OfficeRunner.h"
#include "common/CommandRun.h"

namespace {

// A stand-in for LibreOffice: body runs with $OUT set to the --outdir value
// and $IN to the input file, as the runner passes them.
std::string standIn(const vxtest::TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.write(name,
                                       "#!/bin/sh\n"
                                       "while [ $# -gt 1 ]; do\n"
                                       "  case \"$1\" in --outdir) OUT=\"$2\"; shift;; esac\n"
                                       "  shift\n"
                                       "done\n"
                                       "IN=\"$1\"\n" +
                                           body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

bool processGone(const std::string& pidText) {
    const std::string stat = vxtest::readFile("/proc/" + pidText + "/stat");
    // Gone, or a zombie waiting for its new parent to reap it.
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

TEST(OfficeRunner, ChecksTheOutputAndReportsEveryWayAConversionFails) {
    vxtest::TempDir dir("vxoffice");
    const std::string input = dir.write("report.fodt", "<?xml version=\"1.0\"?><x/>");
    const struct {
        const char* name;
        std::string body;
        bool ok;
        const char* why;
    } cases[] = {
        {"fails", "echo 'conversion failed: boom' >&2; exit 3", false,
         "exit status 3: conversion failed: boom"},
        {"silent", "exit 0", false, "made no output file"},
        {"empty", ": > \"$OUT/report.doc\"", false, "empty output file"},
        {"wrongtype", "echo hello > \"$OUT/report.doc\"", false, "not a compound document file"},
        {"crash", "kill -SEGV $$", false, "ended by signal 11"},
        {"works", "printf '\\320\\317\\021\\340\\241\\261\\032\\341rest' > \"$OUT/report.doc\"", true, ""},
        // A fresh profile: the first start only sets it up and asks to be run again.
        {"restarts",
         "if [ ! -e \"$OUT/../started\" ]; then : > \"$OUT/../started\"; exit 81; fi\n"
         "printf '\\320\\317\\021\\340\\241\\261\\032\\341' > \"$OUT/report.doc\"",
         true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxoffice::TempDir work;
        std::string error;
        ASSERT_TRUE(work.create(error)) << error;
        vxoffice::Conversion conv;
        conv.program = standIn(dir, c.name, c.body);
        conv.input = input;
        conv.target = "doc:MS Word 97";
        conv.extension = "doc";
        conv.type = vxoffice::FileType::Ole2;
        conv.timeoutSeconds = 20;
        std::string out;
        EXPECT_EQ(vxoffice::convert(conv, work.path(), out, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(out, work.path() + "/out/report.doc");
        } else {
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
        }
    }
}

TEST(OfficeRunner, AHangingConversionIsStoppedWithItsWholeProcessGroup) {
    vxtest::TempDir dir("vxoffice");
    const std::string input = dir.write("report.fodt", "<x/>");
    const std::string pidFile = dir.file("child.pid");
    vxoffice::TempDir work;
    std::string error;
    ASSERT_TRUE(work.create(error));
    vxoffice::Conversion conv;
    // The stand-in starts a helper of its own and waits for it, as
    // LibreOffice's own helpers can hang.
    conv.program = standIn(dir, "hangs", "sleep 300 & echo $! > '" + pidFile + "'; wait");
    conv.input = input;
    conv.target = "doc:MS Word 97";
    conv.extension = "doc";
    conv.timeoutSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_FALSE(vxoffice::convert(conv, work.path(), out, error));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(error.find("did not finish within 1 seconds"), std::string::npos) << error;
    EXPECT_LT(took, std::chrono::seconds(30));
    std::string pid = vxtest::readFile(pidFile);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    ASSERT_FALSE(pid.empty());
    for (int i = 0; i < 100 && !processGone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(processGone(pid)) << "the helper " << pid << " outlived the time limit";
}

TEST(OfficeRunner, AMissingLibreOfficeSaysWhatToInstall) {
    const char* old = std::getenv("VX_SOFFICE");
    const std::string saved = old ? old : "";
    ::setenv("VX_SOFFICE", "/nonexistent/soffice.bin", 1);
    std::string program, error;
    EXPECT_FALSE(vxoffice::findOffice(program, error));
    EXPECT_NE(error.find(vxoffice::kOfficeMissing), std::string::npos) << error;
    if (old)
        ::setenv("VX_SOFFICE", saved.c_str(), 1);
    else
        ::unsetenv("VX_SOFFICE");
    // Without the override the error, when there is one, names the packages.
    if (!vxoffice::findOffice(program, error)) {
        EXPECT_NE(error.find("libreoffice-writer-nogui"), std::string::npos);
    }

    vxoffice::TempDir work;
    ASSERT_TRUE(work.create(error));
    vxoffice::Conversion conv;
    conv.program = "/nonexistent/soffice.bin";
    conv.input = "/nonexistent/in.fodt";
    std::string out;
    EXPECT_FALSE(vxoffice::convert(conv, work.path(), out, error));
    EXPECT_NE(error.find(vxoffice::kOfficeMissing), std::string::npos) << error;
}

TEST(OfficeRunner, InstallingReplacesTheTargetWholeOrLeavesItAlone) {
    vxtest::TempDir dir("vxoffice");
    const std::string from = dir.write("made.doc", std::string(200000, 'd'));
    const std::string target = dir.write("out.doc", "old");
    std::string error;
    ASSERT_TRUE(vxoffice::installFile(from, target, error)) << error;
    EXPECT_EQ(vxtest::readFile(target), std::string(200000, 'd'));
    EXPECT_FALSE(vxoffice::installFile(from, dir.file("missing/out.doc"), error));
    EXPECT_NE(error.find("missing/out.doc"), std::string::npos) << error;
    struct stat st;
    EXPECT_NE(::stat(dir.file("missing").c_str(), &st), 0);
}

TEST(OfficeRunner, ThePrivateFolderGoesWithEverythingInIt) {
    std::string path, error;
    {
        vxoffice::TempDir t;
        ASSERT_TRUE(t.create(error)) << error;
        path = t.path();
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ::mkdir((path + "/profile").c_str(), 0700);
        std::ofstream(path + "/profile/x") << "x";
    }
    struct stat st;
    EXPECT_NE(::stat(path.c_str(), &st), 0);
}

}  // namespace

namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::vector<std::string> privateFolders(const std::string& base, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(base))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    return out;
}

// vxml killed with SIGKILL in the middle of an Office export: LibreOffice (here a stand-in that
// starts a helper of its own and waits, as soffice.bin's helpers do) dies with it, and the
// private folder it leaves is removed by the next run.
TEST(OfficeRunner, KillingVxmlEndsTheConverterAndTheNextRunSweepsItsFolder) {
    vxtest::TempDir dir("vxoffice");
    const std::string tmp = dir.file("tmp");
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    const std::string vxml = std::string(VX_BINARY_DIR) + "/bin/vxml";
    const std::string recording = dir.file("rec.bin");
    const auto made = vxtest::runCommand(vxml + " run " + std::string(VX_SOURCE_DIR) +
                                         "/examples/crosstab.json --recording '" + recording + "' 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string spec = dir.write("spec.json", "{\"doc\": {\"documentFile\": \"" + dir.file("out.doc") + "\", \"optionPresent\": true}}");
    const std::string pids = dir.file("pids");
    const std::string program =
        standIn(dir, "slow", "sleep 300 & echo \"$$ $!\" > '" + pids + ".tmp'; mv '" + pids + ".tmp' '" + pids +
                                 "'; wait");

    const pid_t vx = ::fork();
    if (vx == 0) {
        ::setenv("VX_SOFFICE", program.c_str(), 1);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setenv("VX_OFFICE_TIMEOUT", "600", 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl(vxml.c_str(), vxml.c_str(), "export", recording.c_str(), spec.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    std::string both;
    for (int i = 0; i < 1000 && (both = trimmed(vxtest::readFile(pids))).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(both.empty()) << "the stand-in never started";
    const std::string standInPid = both.substr(0, both.find(' ')), helperPid = both.substr(both.find(' ') + 1);
    ASSERT_EQ(privateFolders(tmp, "vxoffice-" + std::to_string(vx) + "-").size(), 1u);

    ::kill(vx, SIGKILL);
    ::waitpid(vx, nullptr, 0);
    for (int i = 0; i < 150 && !(processGone(standInPid) && processGone(helperPid)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(processGone(standInPid)) << "the converter " << standInPid << " outlived vxml";
    EXPECT_TRUE(processGone(helperPid)) << "the converter's helper " << helperPid << " outlived vxml";

    // The next run's private folder: the dead run's goes, a live process's stays.
    const std::string live = tmp + "/vxoffice-" + std::to_string(::getppid()) + "-AbCdEf";
    ASSERT_EQ(::mkdir(live.c_str(), 0700), 0);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    {
        vxoffice::TempDir next;
        std::string error;
        ASSERT_TRUE(next.create(error)) << error;
        EXPECT_EQ(privateFolders(tmp, "vxoffice-" + std::to_string(vx) + "-").size(), 0u);
        EXPECT_EQ(privateFolders(tmp, "vxoffice-").size(), 2u);  // the live one and the new one
    }
    if (oldTmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
