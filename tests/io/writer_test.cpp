// The one output-file writer: what each kind of target becomes, what a failure leaves behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VxFile.h"
#include "common/CommandRun.h"
#include "io/TargetCases.h"

// Lets one test make the writer's next temporary name predictable, to show that a name prepared
// by another party is never opened. Everything else gets the kernel's random bytes.
namespace {
std::atomic<int> g_predictableRandomCalls{0};
}
extern "C" ssize_t getrandom(void* buf, size_t len, unsigned flags) {
    if (g_predictableRandomCalls.load() > 0) {
        --g_predictableRandomCalls;
        std::fill_n(static_cast<unsigned char*>(buf), len, 0);
        return static_cast<ssize_t>(len);
    }
    return static_cast<ssize_t>(::syscall(SYS_getrandom, buf, len, flags));
}

namespace {

using vxtest::readFile;
using vxtest::TempDir;
using vxtest::targetcases::Case;
using vxtest::targetcases::cases;
using vxtest::targetcases::entries;
using vxtest::targetcases::Scene;

// Every target case through replaceFile, through FileReplacement in pieces, and appendFile where
// the case applies.
TEST(Writer, EveryKindOfTarget) {
    for (const Case& c : cases()) {
        for (bool inPieces : {false, true}) {
            SCOPED_TRACE(c.name + (inPieces ? " (in pieces)" : " (whole)"));
            Scene scene(c);
            const std::string bytes = scene.newBytes();
            std::string error;
            bool ok;
            if (inPieces) {
                vxio::FileReplacement out(scene.target());
                ok = out.open(&error);
                if (ok) {
                    const std::size_t half = bytes.size() / 2;
                    EXPECT_TRUE(out.write(bytes.substr(0, half)));
                    // The target still holds its old bytes until commit.
                    scene.expectUnchangedSoFar();
                    EXPECT_TRUE(out.write(bytes.data() + half, bytes.size() - half));
                    EXPECT_EQ(out.path(), scene.target());
                    ok = out.commit(&error);
                }
            } else {
                ok = vxio::replaceFile(scene.target(), bytes, &error);
            }
            scene.check(ok, error, bytes);
        }
    }
}

// A socket cannot be opened as a file: the writer connects to it and the listener gets the bytes.
TEST(Writer, SocketIsWrittenThroughAConnection) {
    TempDir dir("vxio");
    const std::string path = dir.file("listener");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::string received;
    std::thread reader([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    });
    const std::string bytes(300000, 's');
    std::string error;
    EXPECT_TRUE(vxio::replaceFile(path, bytes, &error)) << error;
    reader.join();
    ::close(listener);
    EXPECT_EQ(received, bytes);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"listener"});
}

TEST(Writer, AbandonedReplacementLeavesTheTargetAndNoTemporary) {
    TempDir dir("vxio");
    const std::string target = dir.write("kept.txt", "old bytes");
    {
        vxio::FileReplacement out(target);
        ASSERT_TRUE(out.open(nullptr));
        EXPECT_TRUE(out.write("new"));
        // The temporary has no name until the commit.
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"kept.txt"});
    }
    EXPECT_EQ(readFile(target), "old bytes");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"kept.txt"});

    vxio::FileReplacement again(target);
    ASSERT_TRUE(again.open(nullptr));
    EXPECT_TRUE(again.write("new"));
    again.abandon();
    EXPECT_FALSE(again.write("more"));
    std::string error;
    EXPECT_FALSE(again.commit(&error));
    EXPECT_EQ(readFile(target), "old bytes");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"kept.txt"});
}

// Runs `body` in a child process whose file size limit is `limit` bytes with SIGXFSZ ignored, so
// that writes past it fail with EFBIG; the limit never reaches this process. Returns the child's
// exit status.
int underFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Writer, WriteFailingPartWayKeepsTheOldFileAndLeavesNoTemporary) {
    TempDir dir("vxio");
    const std::string target = dir.write("big.bin", "old bytes");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string big(64 * 1024, 'x');
    for (bool inPieces : {false, true}) {
        SCOPED_TRACE(inPieces ? "in pieces" : "whole");
        const int status = underFileSizeLimit(4096, [&] {
            std::string error;
            bool ok;
            if (inPieces) {
                vxio::FileReplacement out(target);
                if (!out.open(&error)) return 3;
                for (int i = 0; i < 16; ++i) out.write(big.data(), 4096);
                ok = out.commit(&error);
            } else {
                ok = vxio::replaceFile(target, big, &error);
            }
            if (ok) return 1;
            // The reason names the target and the system's error.
            return error == target + ": File too large" ? 0 : 2;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(target), "old bytes");
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"big.bin"});
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

TEST(Writer, PreparedTemporaryNamesAreNeverFollowed) {
    TempDir dir("vxio");
    const std::string target = dir.write("out.html", "old bytes");
    const std::string victim = dir.write("victim.txt", "precious");
    // The names older writers used, prepared as links to another file and as a plain file.
    const std::string pidName = target + ".tmp" + std::to_string(::getpid());
    ASSERT_EQ(::symlink("victim.txt", pidName.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (target + ".part").c_str()), 0);
    dir.write("out.html.tmp", "someone else's");

    // The writer's own next name, made predictable here and prepared the same way: the writer
    // must not open it (O_EXCL with O_NOFOLLOW) and must go on to a fresh name.
    const std::string predicted = dir.file(".out.html." + std::to_string(::getpid()) + ".AAAAAAAAAAAA.tmp");
    ASSERT_EQ(::symlink("victim.txt", predicted.c_str()), 0);
    g_predictableRandomCalls = 1;
    std::string error;
    EXPECT_TRUE(vxio::replaceFile(target, "new bytes", &error)) << error;
    g_predictableRandomCalls = 0;

    EXPECT_EQ(readFile(target), "new bytes");
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(dir.file("out.html.tmp")), "someone else's");
    for (const std::string& link : {pidName, target + ".part", predicted}) {
        struct stat st;
        ASSERT_EQ(::lstat(link.c_str(), &st), 0) << link;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(entries(dir.path()).size(), 6u);  // nothing new left behind

    // Every name prepared: a clear failure, nothing touched.
    g_predictableRandomCalls = 1000;
    EXPECT_FALSE(vxio::replaceFile(target, "newer", &error));
    g_predictableRandomCalls = 0;
    EXPECT_EQ(error, target + ": File exists");
    EXPECT_EQ(readFile(target), "new bytes");
    EXPECT_EQ(readFile(victim), "precious");
}

TEST(Writer, AppendOnlyFilesGrowAndReportFailures) {
    TempDir dir("vxio");
    const std::string log = dir.file("channel.log");
    std::string error;
    ASSERT_TRUE(vxio::appendFile(log, "one\n", &error)) << error;
    ASSERT_TRUE(vxio::appendFile(log, "two\n", &error)) << error;
    EXPECT_EQ(readFile(log), "one\ntwo\n");

    // A link to the log: the file it points to grows, the link stays.
    ASSERT_EQ(::symlink("channel.log", dir.file("link.log").c_str()), 0);
    ASSERT_TRUE(vxio::appendFile(dir.file("link.log"), "three\n", &error)) << error;
    EXPECT_EQ(readFile(log), "one\ntwo\nthree\n");

    struct Failing {
        std::string path, reason;
    };
    for (const Failing& f : std::vector<Failing>{{dir.path(), "Is a directory"},
                                                 {dir.file("missing/x.log"), "No such file or directory"},
                                                 {"", ""}}) {
        SCOPED_TRACE(f.path);
        EXPECT_FALSE(vxio::appendFile(f.path, "x", &error));
        EXPECT_EQ(error, f.path.empty() ? "no output file name" : f.path + ": " + f.reason);
    }

    // An append cut short is reported, and what was there stays.
    const int status = underFileSizeLimit(20, [&] {
        std::string err;
        if (vxio::appendFile(log, std::string(100, 'y'), &err)) return 1;
        return err == log + ": File too large" ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(log).substr(0, 14), "one\ntwo\nthree\n");
}

// A writer killed with SIGKILL half way leaves the old file and nothing else: the temporary file
// has no name until the commit.
TEST(Writer, AWriterKilledHalfWayLeavesNoTemporary) {
    TempDir dir("vxio");
    const std::string target = dir.write("report.html", "old bytes");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        vxio::FileReplacement out(target);
        if (!out.open(nullptr) || !out.write(std::string(100000, 'n'))) ::_exit(1);
        if (::write(ready[1], "r", 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(readFile(target), "old bytes");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"report.html"});
}

// Temporaries a killed writer left under a name are removed by the next write into the folder:
// only names of our pattern whose writer no longer runs, regular files, nothing else.
TEST(Writer, StaleTemporariesOfDeadWritersAreSwept) {
    TempDir dir("vxio");
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string deadPid = std::to_string(dead), livePid = std::to_string(::getppid());
    const std::string stale = ".out.txt." + deadPid + ".AbCdEfGhIjKl.tmp";
    const std::vector<std::string> kept = {
        ".out.txt." + livePid + ".AbCdEfGhIjKl.tmp",  // its writer still runs
        ".out.txt." + deadPid + ".short.tmp",         // not our pattern
        "out.txt." + deadPid + ".AbCdEfGhIjKl.tmp",   // not hidden
        ".other." + deadPid + ".AbCdEfGhIjKl.tmp.bak",
        ".link." + deadPid + ".AbCdEfGhIjKl.tmp",  // a link, not a file we made
    };
    dir.write(stale, "left by a killed run");
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) dir.write(kept[i], "someone's");
    ASSERT_EQ(::symlink("victim", dir.file(kept.back()).c_str()), 0);
    std::string error;
    ASSERT_TRUE(vxio::replaceFile(dir.file("new.txt"), "new", &error)) << error;
    std::vector<std::string> expected = kept;
    expected.push_back("new.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);
}

// A FIFO nobody reads: a clear error naming it, soon, rather than an export that hangs.
TEST(Writer, AFifoWithoutAReaderIsAnErrorNotAHang) {
    TempDir dir("vxio");
    const std::string fifo = dir.file("image1.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (bool inPieces : {false, true}) {
        SCOPED_TRACE(inPieces ? "in pieces" : "whole");
        std::string error;
        const int status = underFileSizeLimit(RLIM_INFINITY, [&] {
            ::alarm(20);  // a hang ends the child, and the test fails on its status
            bool ok;
            if (inPieces) {
                vxio::FileReplacement out(fifo);
                ok = out.open(&error) && out.write("x") && out.commit(&error);
            } else {
                ok = vxio::replaceFile(fifo, "bytes", &error);
            }
            if (ok) return 1;
            return error == fifo + ": a named pipe no process reads from" ? 0 : 2;
        });
        EXPECT_EQ(status, 0);
    }
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
