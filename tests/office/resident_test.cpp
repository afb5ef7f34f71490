// The resident LibreOffice: one instance per process for every Office
// export, each conversion under its time limit, a fresh instance after a
// hang or a crash, nothing left running after the process.
//
// ResidentOffice.* drive the C++ side with stand-in workers (no LibreOffice);
// ResidentLibreOffice.* run the real worker and LibreOffice.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../host/src/exporter/office/OfficeRunner.h"
#include "common/CommandRun.h"

namespace {

const std::string kOle2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

bool processGone(pid_t pid) {
    const std::string stat = vxtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    // Gone, or a zombie waiting for its new parent to reap it.
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

bool waitGone(pid_t pid, int ms) {
    for (int i = 0; i < ms / 20 && !processGone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return processGone(pid);
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A stand-in for the UNO worker, speaking its line protocol. The first
// request of its first start misbehaves as the --program argument says; the
// others convert (a compound file's first bytes). Each start leaves a file startN in the
// --profile folder.
const char* const kStandInWorker = R"(
import json, os, select, signal, subprocess, sys, time
a = dict(zip(sys.argv[1::2], sys.argv[2::2]))
how, base, idle = a["--program"], a["--profile"], float(a["--idle"])
n = len([f for f in os.listdir(base) if f.startswith("start")])
open(os.path.join(base, "start%d" % n), "w").close()
first = n == 0
def say(o):
    sys.stdout.write(json.dumps(o) + "\n")
    sys.stdout.flush()
if first and how == "nouno":
    say({"ready": False, "code": "no-uno", "error": "python3-uno is not installed for /usr/bin/python3"})
    sys.exit(3)
say({"ready": True})
while True:
    r, _, _ = select.select([sys.stdin], [], [], idle)
    if not r:
        say({"bye": "idle"})
        sys.exit(0)
    line = sys.stdin.readline()
    if not line:
        sys.exit(0)
    req = json.loads(line)
    bad, first = first, False
    if bad and how == "hang":
        helper = subprocess.Popen(["sleep", "300"])
        open(os.path.join(base, "helper.pid"), "w").write(str(helper.pid))
        time.sleep(300)
    if bad and how == "crash":
        os.kill(os.getpid(), signal.SIGSEGV)
    if bad and how == "refuse":
        say({"ok": False, "error": "LibreOffice could not convert it: General input/output error", "fatal": False})
        continue
    if bad and how == "garbage":
        say("hello")
        continue
    with open(req["output"], "wb") as f:
        f.write(b"hello" if bad and how == "badfile" else b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest")
    say({"ok": True})
)";

vxoffice::Conversion docConversion(const std::string& input, int timeout) {
    vxoffice::Conversion c;
    c.input = input;
    c.target = "doc:MS Word 97";
    c.extension = "doc";
    c.type = vxoffice::FileType::Ole2;
    c.timeoutSeconds = timeout;
    return c;
}

TEST(ResidentOffice, AFailedConversionSaysWhyAndTheNextOneWorks) {
    vxtest::TempDir dir("vxresident");
    const std::string worker = dir.write("worker.py", kStandInWorker);
    const std::string input = dir.write("report.fodt", "<x/>");
    const struct {
        const char* how;
        int timeout;
        const char* why;
        bool unavailable;
        int starts;  // workers started after the failure and one more conversion
    } cases[] = {
        {"hang", 2, "LibreOffice did not finish within 2 seconds and was stopped", false, 2},
        {"crash", 20, "LibreOffice stopped during the conversion (the worker was ended by signal 11", false, 2},
        {"garbage", 20, "the LibreOffice worker said something it should not: \"hello\"", false, 2},
        // LibreOffice refusing one document keeps the instance for the next.
        {"refuse", 20, "General input/output error", false, 1},
        {"badfile", 20, "not a compound document file", false, 1},
        {"nouno", 20, "python3-uno is not installed", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string base = dir.file(c.how);
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        vxoffice::ResidentSetup setup;
        setup.python = "/usr/bin/python3";
        setup.worker = worker;
        setup.program = c.how;
        setup.profileBase = base;
        vxoffice::ResidentOffice office(setup);
        vxoffice::TempDir work;
        std::string error, out;
        ASSERT_TRUE(work.create(error)) << error;
        bool unavailable = false;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(office.convert(docConversion(input, c.timeout), work.path(), out, error, unavailable));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_EQ(unavailable, c.unavailable);
        if (std::string(c.how) == "hang") {
            // The worker's own helper went with its process group.
            const std::string helper = trimmed(vxtest::readFile(base + "/helper.pid"));
            ASSERT_FALSE(helper.empty());
            EXPECT_TRUE(waitGone(std::stoi(helper), 2000)) << "the helper " << helper << " outlived the limit";
        }
        EXPECT_TRUE(office.convert(docConversion(input, 20), work.path(), out, error, unavailable)) << error;
        EXPECT_EQ(out, work.path() + "/out/report.doc");
        EXPECT_EQ(vxtest::readFile(out).substr(0, 8), kOle2);
        EXPECT_EQ(office.starts(), c.starts);
    }
}

TEST(ResidentOffice, OneWorkerServesManyDocumentsAndGoesAfterItsIdleTime) {
    vxtest::TempDir dir("vxresident");
    vxoffice::ResidentSetup setup;
    setup.python = "/usr/bin/python3";
    setup.worker = dir.write("worker.py", kStandInWorker);
    setup.program = "works";
    setup.profileBase = dir.path();
    setup.idleSeconds = 2;
    const std::string input = dir.write("report.fodt", "<x/>");
    vxoffice::TempDir work;
    std::string error, out;
    ASSERT_TRUE(work.create(error)) << error;
    bool unavailable = false;
    vxoffice::ResidentOffice office(setup);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(office.convert(docConversion(input, 20), work.path(), out, error, unavailable)) << error;
    EXPECT_EQ(office.starts(), 1);
    const pid_t first = office.workerPid();
    ASSERT_GT(first, 0);
    // Two seconds without a document: the worker says goodbye and ends; the next document
    // starts another.
    EXPECT_TRUE(waitGone(first, 8000));
    ASSERT_TRUE(office.convert(docConversion(input, 20), work.path(), out, error, unavailable)) << error;
    EXPECT_EQ(office.starts(), 2);
    const pid_t second = office.workerPid();
    EXPECT_NE(second, first);
    office.stop();
    EXPECT_EQ(office.workerPid(), -1);
    EXPECT_TRUE(waitGone(second, 2000));
}

// Processes whose command line names path (the tests give LibreOffice a profile under their
// own folder, so this finds every LibreOffice and worker they started).
std::vector<pid_t> processesNaming(const std::string& path) {
    std::vector<pid_t> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = vxtest::readFile(e.path().string() + "/cmdline");
        for (char& ch : cmd)
            if (ch == '\0') ch = ' ';
        const pid_t pid = std::stoi(name);
        if (pid != ::getpid() && cmd.find(path) != std::string::npos && !processGone(pid)) found.push_back(pid);
    }
    return found;
}

class ResidentLibreOffice : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        if (!vxoffice::findOffice(real_, error)) GTEST_SKIP() << error;
        if (vxtest::runCommand("/usr/bin/python3 -I -c 'import uno' 2>&1").status != 0)
            GTEST_SKIP() << "python3-uno is not installed";
        ASSERT_EQ(::mkdir(dir_.file("lo").c_str(), 0700), 0);
        recording_ = dir_.file("rec.bin");
        const auto made = vxtest::runCommand(vxml_ + " run " + std::string(VX_SOURCE_DIR) +
                                             "/examples/crosstab.json --recording '" + recording_ + "' 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
    }
    // LibreOffice behind a script of the same name (the exporter keeps a program named
    // soffice.bin resident) that runs body first.
    std::string wrapper(const std::string& body) {
        const std::string path = dir_.write("lo/soffice.bin", "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string env(const std::string& program) const {
        return "VX_SOFFICE='" + program + "' VX_OFFICE_PROFILE='" + dir_.file("profile") + "' ";
    }
    vxtest::TempDir dir_{"vxresident"};
    std::string real_, recording_;
    const std::string vxml_ = std::string(VX_BINARY_DIR) + "/bin/vxml";
};

TEST_F(ResidentLibreOffice, OneRequestMakesDocXlsAndPptInOneLibreOffice) {
    const std::string log = dir_.file("starts.log");
    // Each start logged with its parent (the worker) and how it ended.
    const std::string program = wrapper("echo \"start $PPID\" >> '" + log + "'\n'" + real_ +
                                        "' \"$@\"\ns=$?\necho \"exit $s\" >> '" + log + "'\nexit $s");
    const std::string doc = dir_.file("word.doc"), xls = dir_.file("book.xls"), ppt = dir_.file("slides.ppt");
    const std::string spec = dir_.write(
        "spec.json", "{\"doc\": {\"documentFile\": \"" + doc + "\", \"optionPresent\": true}, \"xls\": {\"documentFile\": \"" +
                         xls + "\", \"optionPresent\": true}, \"ppt\": {\"documentFile\": \"" + ppt +
                         "\", \"optionPresent\": true}}");
    const auto r = vxtest::runCommand(env(program) + vxml_ + " export '" + recording_ + "' '" + spec + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;

    // One instance: every start came from one worker, and the only other start was the
    // first-start set-up of the new profile (exit status 81).
    std::istringstream lines(vxtest::readFile(log));
    std::string line, worker;
    int starts = 0, setups = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("start ", 0) == 0) {
            ++starts;
            if (worker.empty()) worker = line;
            EXPECT_EQ(line, worker) << "a second worker started LibreOffice";
        }
        setups += line == "exit 81";
    }
    EXPECT_EQ(starts - setups, 1) << vxtest::readFile(log);
    EXPECT_TRUE(processesNaming(dir_.path()).empty()) << "LibreOffice outlived vxml";

    // LibreOffice's own reader opens each file: all three printed to PDF in one run.
    for (const auto& f : {doc, xls, ppt}) EXPECT_EQ(vxtest::readFile(f).substr(0, 8), kOle2) << f;
    const std::string read = "'" + real_ + "' -env:UserInstallation=file://" + dir_.path() +
                             "/readprofile --headless --norestore --nologo --convert-to pdf --outdir '" +
                             dir_.path() + "/back' '" + doc + "' '" + xls + "' '" + ppt + "' 2>&1";
    auto back = vxtest::runCommand(read);
    if (back.status == 81) back = vxtest::runCommand(read);  // a fresh profile asks for a second start
    ASSERT_EQ(back.status, 0) << back.out;
    for (const char* stem : {"word", "book", "slides"}) {
        SCOPED_TRACE(stem);
        const std::string pdf = dir_.path() + "/back/" + stem + ".pdf";
        const auto text = vxtest::runCommand("pdftotext -layout '" + pdf + "' - 2>&1");
        ASSERT_EQ(text.status, 0) << text.out;
        for (const char* want : {"Sex * Region Crosstabulation", "Female", "Coast", "Hills"})
            EXPECT_NE(text.out.find(want), std::string::npos) << want << " not in:\n" << text.out;
    }
}

// vxml killed with SIGKILL while LibreOffice works on its export: the worker sees its parent gone
// and ends, and LibreOffice dies with the worker.
TEST_F(ResidentLibreOffice, KillingVxmlMidExportLeavesNoLibreOffice) {
    const std::string pids = dir_.file("pids");
    const std::string program = wrapper("echo \"$$ $PPID\" > '" + pids + ".tmp'; mv '" + pids + ".tmp' '" + pids +
                                        "'\nexec '" + real_ + "' \"$@\"");
    const std::string spec = dir_.write(
        "spec.json", "{\"doc\": {\"documentFile\": \"" + dir_.file("word.doc") + "\", \"optionPresent\": true}}");
    const pid_t vx = ::fork();
    if (vx == 0) {
        ::setenv("VX_SOFFICE", program.c_str(), 1);
        ::setenv("VX_OFFICE_PROFILE", dir_.file("profile").c_str(), 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl(vxml_.c_str(), vxml_.c_str(), "export", recording_.c_str(), spec.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    std::string both;
    for (int i = 0; i < 1500 && (both = trimmed(vxtest::readFile(pids))).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(both.empty()) << "LibreOffice never started";
    // LibreOffice is starting for the export: vxml is killed now, before it could finish.
    const pid_t office = std::stoi(both.substr(0, both.find(' ')));
    const pid_t worker = std::stoi(both.substr(both.find(' ') + 1));
    // The socket LibreOffice listens on, which a killed LibreOffice leaves behind: the worker
    // names it with --pipe.
    std::string cmdline = vxtest::readFile("/proc/" + std::to_string(worker) + "/cmdline");
    const std::size_t name = cmdline.find(std::string("--pipe\0", 7));
    ASSERT_NE(name, std::string::npos) << cmdline;
    const std::string socket = "/tmp/OSL_PIPE_" + std::to_string(::geteuid()) + "_" +
                               std::string(cmdline.c_str() + name + 7);
    int status = 0;
    ::kill(vx, SIGKILL);
    ::waitpid(vx, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the export ended before it was killed";
    EXPECT_TRUE(waitGone(worker, 5000)) << "the worker " << worker << " outlived vxml";
    EXPECT_TRUE(waitGone(office, 5000)) << "LibreOffice " << office << " outlived vxml";
    std::vector<pid_t> left;
    for (int i = 0; i < 250 && !(left = processesNaming(dir_.path())).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the export outlived vxml, the first " << left[0];
    struct stat st;
    EXPECT_NE(::stat(socket.c_str(), &st), 0) << socket << " was left behind";
}

// The real worker: LibreOffice ends after the idle time and the next document starts it again
// from the kept profile; a profile folder that cannot be used still converts (a profile of the
// worker's own).
TEST_F(ResidentLibreOffice, IdleLibreOfficeEndsAndTheNextDocumentStartsItAgain) {
    const std::string input = dir_.write(
        "note.fodt",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text><text:p>Kept "
        "running</text:p></office:text></office:body></office:document>");
    const std::string blocked = dir_.write("blocked", "a file where the profile folder would be");
    for (const std::string& base : {dir_.file("profile"), blocked + "/profile"}) {
        SCOPED_TRACE(base);
        vxoffice::ResidentSetup setup = vxoffice::residentSetup(real_);
        setup.profileBase = base;
        setup.idleSeconds = 2;
        vxoffice::ResidentOffice office(setup);
        vxoffice::TempDir work;
        std::string error, out;
        ASSERT_TRUE(work.create(error)) << error;
        bool unavailable = false;
        vxoffice::Conversion c = docConversion(input, 120);
        ASSERT_TRUE(office.convert(c, work.path(), out, error, unavailable)) << error;
        EXPECT_EQ(vxtest::readFile(out).substr(0, 8), kOle2);
        const pid_t worker = office.workerPid();
        // LibreOffice, the worker's child.
        std::istringstream children(vxtest::readFile("/proc/" + std::to_string(worker) + "/task/" +
                                                     std::to_string(worker) + "/children"));
        std::vector<pid_t> running;
        for (pid_t p; children >> p;) running.push_back(p);
        EXPECT_EQ(running.size(), 1u);
        EXPECT_TRUE(waitGone(worker, 10000)) << "the worker did not end after its idle time";
        for (pid_t p : running) EXPECT_TRUE(waitGone(p, 5000)) << p << " outlived the idle time";
        c.target = "docx:MS Word 2007 XML";
        c.extension = "docx";
        c.type = vxoffice::FileType::Docx;
        ASSERT_TRUE(office.convert(c, work.path(), out, error, unavailable)) << error;
        EXPECT_EQ(office.starts(), 2);
    }
}

// LibreOffice killed in the middle of a long document: that document fails saying so, the next
// one gets a fresh LibreOffice.
TEST_F(ResidentLibreOffice, ACrashDuringAConversionFailsItAndTheNextStartsAfresh) {
    std::string body;
    for (int i = 0; i < 60000; ++i) body += "<text:p>Paragraph " + std::to_string(i) + " of a long document</text:p>";
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>";
    const std::string tail = "</office:text></office:body></office:document>";
    const std::string small = dir_.write("small.fodt", head + "<text:p>Short</text:p>" + tail);
    const std::string big = dir_.write("big.fodt", head + body + tail);  // seconds to load
    vxoffice::ResidentSetup setup = vxoffice::residentSetup(real_);
    setup.profileBase = dir_.file("profile");
    vxoffice::ResidentOffice office(setup);
    vxoffice::TempDir work;
    std::string error, out;
    ASSERT_TRUE(work.create(error)) << error;
    bool unavailable = false;
    ASSERT_TRUE(office.convert(docConversion(small, 120), work.path(), out, error, unavailable)) << error;
    const pid_t worker = office.workerPid();
    pid_t soffice = 0;
    std::istringstream(vxtest::readFile("/proc/" + std::to_string(worker) + "/task/" + std::to_string(worker) +
                                        "/children")) >>
        soffice;
    ASSERT_GT(soffice, 0);

    bool ok = true;
    std::string bigError;
    std::thread convert([&] {
        std::string o;
        bool u = false;
        ok = office.convert(docConversion(big, 120), work.path(), o, bigError, u);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ::kill(soffice, SIGKILL);
    convert.join();
    EXPECT_FALSE(ok);
    EXPECT_NE(bigError.find("LibreOffice was ended by signal 9 during the conversion"), std::string::npos)
        << bigError;
    EXPECT_TRUE(waitGone(worker, 5000));
    ASSERT_TRUE(office.convert(docConversion(small, 120), work.path(), out, error, unavailable)) << error;
    EXPECT_EQ(office.starts(), 2);
}

}  // namespace
