// Hostile inputs, each small to make and costly to read without limits: every
// reader of outside bytes answers them in bounded time and memory and says
// why it refuses. The inputs are written by make_reproducers.py; each command
// runs in a child under a 1 GiB address-space limit (not under
// AddressSanitizer, whose shadow memory needs more) and 30 s of processor
// time, so a blow-up fails the test; a hang (no processor time) is caught by
// a 120 s clock, generous for a loaded machine. The processor time, clock
// time and peak memory of every run are printed (not asserted: the
// machine's load is not the code's).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ExAccessor.h"
#include "KovaZlib.h"
#include "XmlLimits.h"
#include "common/CommandRun.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ASAN 1
#endif
#endif

namespace {

const std::string kVxml = VX_BINARY_DIR "/bin/vxml";

// The reproducers, made once per build folder (tests may run in parallel:
// the first takes a lock and writes them, the others wait for it).
const std::string& reproducers() {
    static const std::string dir = [] {
        const std::string d = VX_BINARY_DIR "/bounds-reproducers";
        const std::string stamp = d + "/.made";
        const int lock = ::open((std::string(VX_BINARY_DIR) + "/bounds-reproducers.lock").c_str(),
                                O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (lock >= 0) ::flock(lock, LOCK_EX);
        // Made again whenever the script that makes them is newer than the last making.
        struct stat st, script;
        const bool fresh = ::stat(stamp.c_str(), &st) == 0 &&
                           (::stat(VX_TEST_DATA "/bounds/make_reproducers.py", &script) != 0 ||
                            script.st_mtime <= st.st_mtime);
        if (!fresh) {
            const std::string cmd =
                "rm -rf '" + d + "' && python3 '" VX_TEST_DATA "/bounds/make_reproducers.py' '" + d +
                "' '" VX_SOURCE_DIR "/fuzz/corpus/table_stream/small.bin' && touch '" + stamp + "'";
            if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot make the reproducers: " << cmd;
        }
        if (lock >= 0) ::close(lock);
        return d;
    }();
    return dir;
}

struct Limited {
    int status = -1;  // exit status, -1 when killed or signalled
    bool timedOut = false;
    double seconds = 0;     // clock time
    double cpuSeconds = 0;  // user and system time
    long peakMiB = 0;
    std::string out;  // standard output and error
};

Limited runLimited(std::vector<std::string> args) {
    Limited r;
    const std::string outFile = reproducers() + "/.out" + std::to_string(::getpid());
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
#ifndef VX_ASAN
        const rlimit as{rlim_t(1) << 30, rlim_t(1) << 30};
        ::setrlimit(RLIMIT_AS, &as);
#endif
        const rlimit cpu{30, 30};
        ::setrlimit(RLIMIT_CPU, &cpu);
        const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (fd < 0 || null < 0) ::_exit(126);
        ::dup2(null, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int st = 0;
    rusage ru{};
    for (;;) {
        if (::wait4(pid, &st, WNOHANG, &ru) == pid) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) {
            r.timedOut = true;
            ::kill(pid, SIGKILL);
            ::wait4(pid, &st, 0, &ru);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakMiB = ru.ru_maxrss / 1024;
    r.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.status = !r.timedOut && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = vxtest::readFile(outFile);
    std::remove(outFile.c_str());
    return r;
}

struct Row {
    const char* what;               // the input, as the issue's table names it
    std::vector<std::string> args;  // after vxml; "%R" stands for the reproducer folder
    int status;                     // expected exit status
    const char* says;               // expected in the output (or in the --log file)
};

std::string expand(const std::string& s) {
    std::string out = s;
    for (std::string::size_type at; (at = out.find("%R")) != std::string::npos;)
        out.replace(at, 2, reproducers());
    return out;
}

void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::vector<std::string> args{kVxml};
        std::string logFile;
        for (const std::string& a : row.args) {
            args.push_back(expand(a));
            if (args.size() > 2 && args[args.size() - 2] == "--log") logFile = args.back();
        }
        std::string shown;
        for (std::size_t i = 1; i < args.size(); ++i) shown += " " + row.args[i - 1];
        SCOPED_TRACE(std::string(row.what) + ": vxml" + shown);
        if (!logFile.empty()) std::remove(logFile.c_str());
        const Limited r = runLimited(args);
        std::printf("[ measured ] %-54s cpu %6.2f s  clock %6.2f s  peak %4ld MiB  vxml%s\n", row.what,
                    r.cpuSeconds, r.seconds, r.peakMiB, shown.c_str());
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, row.status) << r.out.substr(0, 2000);
        const std::string text = logFile.empty() ? r.out : vxtest::readFile(logFile);
        EXPECT_NE(text.find(expand(row.says)), std::string::npos)
            << "expected \"" << expand(row.says) << "\" in:\n"
            << text.substr(0, 2000);
    }
}

TEST(HostileInputs, WideElementsAreRefusedBeforeTheParserSeesThem) {
    runRows({
        {"response, 150,000 namespace declarations",
         {"response", "%R/response-150k-ns.xml"},
         1,
         "more than 1000 attributes"},
        {"response, 4 MiB, 150,000 attributes",
         {"response", "%R/response-4mib-150k-attrs.xml"},
         1,
         "more than 1000 attributes"},
        {"recorded document, 150,000 namespace declarations",
         {"render", "%R/recording-150k-ns.bin", "-o", "%R/p.html"},
         2,
         "more than 1000 attributes"},
        {"recorded document (dump)", {"dump", "%R/recording-150k-ns.bin"}, 2, "more than 1000 attributes"},
        {"table look, 150,000 namespace declarations",
         {"run", "%R/scenario-look-wide.json", "--log", "%R/look-wide.log"},
         0,
         "more than 1000 attributes"},
    });
}

TEST(HostileInputs, CompressedBombsStopAtTheBudget) {
    runRows({
        {"two items inflating to 1 GiB each (dump)",
         {"dump", "%R/recording-two-1gib-items.bin"},
         2,
         "inflates past the input's budget"},
        {"two items inflating to 1 GiB each (render)",
         {"render", "%R/recording-two-1gib-items.bin", "-o", "%R/p.html"},
         2,
         "inflates past the input's budget"},
        {"one 2 GiB document (dump)",
         {"dump", "%R/recording-2gib-document.bin"},
         2,
         "inflates past the input's budget"},
        {"one 2 GiB document (render)",
         {"render", "%R/recording-2gib-document.bin", "-o", "%R/p.html"},
         2,
         "inflates past the input's budget"},
        {"a type-70 item bomb",
         {"dump", "%R/recording-item70-bomb.bin"},
         2,
         "inflates past the input's budget"},
        {"declared uncompressed length one more than inflates",
         {"dump", "%R/recording-declared-length.bin"},
         2,
         "inflates to fewer than its declared"},
    });
}

TEST(HostileInputs, OnlyRegularFilesAreRead) {
    std::vector<Row> rows;
    for (const char* command : {"dump", "render", "response"}) {
        rows.push_back({"a directory", {command, "%R/a-directory"}, 2, "not a regular file (a directory)"});
        rows.push_back({"a FIFO", {command, "%R/a-fifo"}, 2, "not a regular file (a FIFO)"});
        rows.push_back(
            {"a link to /dev/zero", {command, "%R/zero-link"}, 2, "not a regular file (a device)"});
    }
    rows.push_back(
        {"a 200 MB response", {"response", "%R/response-200mb.xml"}, 2, "larger than 4194304 bytes"});
    rows.push_back(
        {"a FIFO as a table stream", {"table", "decode", "%R/a-fifo"}, 2, "not a regular file (a FIFO)"});
    rows.push_back({"a FIFO as a scenario", {"run", "%R/a-fifo"}, 2, "not a regular file (a FIFO)"});
    rows.push_back(
        {"a directory as a scenario", {"run", "%R/a-directory"}, 2, "not a regular file (a directory)"});
    rows.push_back(
        {"a 300 MB scenario", {"run", "%R/scenario-300mb.json"}, 2, "larger than 268435456 bytes"});
    runRows(rows);
}

TEST(HostileInputs, RecordSequencesTheLibraryNeverWritesAreRefused) {
    runRows({
        {"interleaved payloads (dump)",
         {"dump", "%R/recording-interleaved.bin"},
         2,
         "at byte 20054: a record of type 68 stands inside the payload of type 68 that starts at byte 22"},
        {"interleaved payloads (render)",
         {"render", "%R/recording-interleaved.bin", "-o", "%R/p.html"},
         2,
         "stands inside the payload"},
        {"nested payloads",
         {"dump", "%R/recording-nested.bin"},
         2,
         "a record of type 70 stands inside the payload of type 68"},
        {"chunk totals that disagree",
         {"render", "%R/recording-totals-disagree.bin", "-o", "%R/p.html"},
         2,
         "a record of type 70 stands inside the payload of type 70"},
        {"an unknown record type",
         {"render", "%R/recording-unknown-type.bin", "-o", "%R/p.html"},
         2,
         "unknown message type 99"},
        // dump shows what came before the fault.
        {"an unknown record type (dump)",
         {"dump", "%R/recording-unknown-type.bin"},
         2,
         "@22 record type 68 (document)"},
    });
}

TEST(HostileInputs, OtherRowsOfTheTable) {
    runRows({
        {"table stream version 99",
         {"table", "decode", "%R/table-v99.bin"},
         2,
         "table stream version 99 is not one"},
        {"table stream version 4294967295",
         {"table", "decode", "%R/table-v4294967295.bin"},
         2,
         "table stream version 4294967295 is not one"},
        {"report URL and label holding U+0001", {"run", "%R/scenario-report-url.json"}, 0, ""},
        {"table look missing",
         {"run", "%R/scenario-look-missing.json", "--log", "%R/look.log"},
         0,
         "FetchFile: cannot fetch '%R/no-such-look.stt': No such file or directory"},
        {"table look a directory",
         {"run", "%R/scenario-look-dir.json", "--log", "%R/look.log"},
         0,
         "FetchFile: cannot fetch '%R/a-directory': not a regular file (a directory)"},
        {"table look a FIFO",
         {"run", "%R/scenario-look-fifo.json", "--log", "%R/look.log"},
         0,
         "FetchFile: cannot fetch '%R/a-fifo': not a regular file (a FIFO)"},
        {"table look of 100 MB",
         {"run", "%R/scenario-look-100mb.json", "--log", "%R/look.log"},
         0,
         "FetchFile: cannot fetch '%R/look-100mb.stt': larger than 16777216 bytes"},
        {"native document with no file name (shared factory)",
         {"run", "%R/scenario-export-no-file.json"},
         1,
         "getError() after Export is \"no output file name"},
        {"native document in output format 5",
         {"run", "%R/scenario-export-format5.json"},
         1,
         "getError() after Export is \"only the native output document"},
        {"description that is not a string",
         {"run", "%R/scenario-description.json"},
         2,
         "$.description: expected a string, got object"},
    });
    // The report was written in spite of the control characters.
    EXPECT_NE(vxtest::readFile(reproducers() + "/report.html").find("http://a.example/x"), std::string::npos);
}

// The exporter reads recorded streams through the same reader as dump and
// render: it refuses the same files for the same reason.
TEST(HostileInputs, TheExporterRefusesWhatDumpRefuses) {
    for (const char* name :
         {"recording-interleaved.bin", "recording-nested.bin", "recording-totals-disagree.bin",
          "recording-unknown-type.bin", "recording-declared-length.bin", "recording-two-1gib-items.bin",
          "recording-150k-ns.bin"}) {
        SCOPED_TRACE(name);
        const std::string bytes = vxtest::readFile(reproducers() + "/" + name);
        ASSERT_GT(bytes.size(), 22u);
        // The package head: byte 1, the encoding name "UTF-8" with its length,
        // the stream length; then the stream the exporter is given.
        const std::string stream = bytes.substr(22);
        std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
        ASSERT_TRUE(ex);
        EXPECT_FALSE(ex->CreateOutputDocument(stream, "UTF-8"));
        const vxtest::CommandResult dumped =
            vxtest::runCommand(kVxml + " dump " + reproducers() + "/" + name + " 2>&1");
        EXPECT_EQ(dumped.status, 2);
        // The same reason; offsets count from the file for dump, from the
        // stream for the exporter, so numbers are left out of the comparison.
        auto withoutNumbers = [](const std::string& s) {
            std::string out;
            for (char c : s)
                if (c < '0' || c > '9') out += c;
            return out;
        };
        const std::string error = ex->getError();
        const std::string why = withoutNumbers(error.substr(error.find("at byte")));
        EXPECT_NE(withoutNumbers(dumped.out).find(why), std::string::npos)
            << error << "\n"
            << dumped.out.substr(dumped.out.size() > 1000 ? dumped.out.size() - 1000 : 0);
    }
}

TEST(AttributeCap, CountsAttributesOfTagsOnly) {
    auto ok = [](const std::string& text, std::size_t cap) {
        std::string reason;
        return kovaxml::checkAttributeCount(text, reason, cap);
    };
    auto attrs = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "='x=y'";
        return s;
    };
    EXPECT_TRUE(ok("<r" + attrs(3) + "/>", 3));
    EXPECT_FALSE(ok("<r" + attrs(4) + "/>", 3));
    EXPECT_FALSE(ok("<r><s xmlns:a='u' xmlns:b='u' b:c=\"1\" d='2'></s></r>", 3));
    // Equals signs in text, comments, CDATA, processing instructions and quoted values do not count.
    EXPECT_TRUE(
        ok("<?xml version='1.0' encoding='UTF-8'?><!-- a=1 b=2 c=3 d=4 --><r a='1=2=3=4'>x=1 y=2 z=3 w=4"
           "<![CDATA[<q a=1 b=2 c=3 d=4>]]><?pi a=1 b=2 c=3 d=4?></r>",
           3));
    // Defaults declared in an internal subset count.
    EXPECT_FALSE(
        ok("<!DOCTYPE r [<!ATTLIST r a CDATA 'x' b CDATA 'y' c (p|q) 'p' d CDATA #IMPLIED>]><r/>", 3));
    EXPECT_TRUE(ok("<!DOCTYPE r [<!ATTLIST r a CDATA 'x' b CDATA 'y'>]><r/>", 3));
    // UTF-16, both byte orders, with and without a byte-order mark.
    std::string wide = "<r" + attrs(4) + "/>";
    std::string le("\xFF\xFE", 2), be("\xFE\xFF", 2), leBare, beBare;
    for (char c : wide) {
        le += c, le += '\0', leBare += c, leBare += '\0';
        be += '\0', be += c, beBare += '\0', beBare += c;
    }
    for (const std::string* s : {&le, &be, &leBare, &beBare}) {
        EXPECT_FALSE(ok(*s, 3));
        EXPECT_TRUE(ok(*s, 4));
    }
    std::string reason;
    EXPECT_FALSE(kovaxml::checkAttributeCount("<a/><b" + attrs(1001) + "/>", reason));
    EXPECT_EQ(reason, "an element at byte 4 has more than 1000 attributes (the limit for outside XML)");
}

TEST(InflateBudget, StopsAtTheBudgetOrTheDeclaredLength) {
    using zlib1211kova1::Inflated;
    std::string packed, out;
    ASSERT_TRUE(zlib1211kova1::compressString(std::string(1000, 'a'), packed));
    zlib1211kova1::InflateBudget budget(packed.size());
    EXPECT_EQ(budget.total(), zlib1211kova1::InflateBudget::kFloor + 64 * packed.size());
    EXPECT_EQ(zlib1211kova1::InflateBudget(std::size_t(1) << 40).total(),
              zlib1211kova1::InflateBudget::kAbsolute);
    EXPECT_EQ(zlib1211kova1::inflateWithin(packed, out, budget, 1000), Inflated::ok);
    EXPECT_EQ(out, std::string(1000, 'a'));
    EXPECT_EQ(budget.remaining(), budget.total() - 1000);
    EXPECT_EQ(zlib1211kova1::inflateWithin(packed, out, budget, 999), Inflated::overDeclared);
    EXPECT_EQ(zlib1211kova1::inflateWithin(packed, out, budget, 1001), Inflated::underDeclared);
    EXPECT_EQ(zlib1211kova1::inflateWithin(packed.substr(0, packed.size() - 3), out, budget),
              Inflated::corrupt);
    zlib1211kova1::InflateBudget small(0);
    small.spend(small.total() - 999);
    EXPECT_EQ(zlib1211kova1::inflateWithin(packed, out, small), Inflated::overBudget);
    EXPECT_EQ(out, std::string(1000, 'a'));  // left as it was
}

}  // namespace
