// Converting documents with LibreOffice running headless.
#include "OfficeRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VxFile.h"

extern char** environ;

namespace vxoffice {

const char* const kOfficeMissing = "LibreOffice is not installed";

namespace {

bool isExecutable(const std::string& p) { return isExecutableFile(p); }

// The last lines of what LibreOffice printed, for the error text.
std::string tail(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (s.size() > 400) s = "..." + s.substr(s.size() - 400);
    for (char& ch : s)
        if (ch == '\n') ch = ' ';
    return s;
}

// The file's first bytes, up to n.
std::string head(const std::string& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(&s[0], static_cast<std::streamsize>(n));
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
}

// True when a zip file names a part starting with prefix: a zip keeps every
// name in its central directory at the end, so the whole file is searched.
bool zipHolds(const std::string& path, const std::string& prefix) {
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s.find(prefix) != std::string::npos;
}

enum class RunResult { Exited, TimedOut, NotStarted };

// The limits LibreOffice runs under: CPU seconds (a little over the wall-clock limit, for a
// converter left without its watcher) and its data size, $VX_OFFICE_MEMORY_MB (256 to 65536)
// or 4096 MB: a table of 10^5 cells took 2.1 GB, and the cells are capped well below that.
rlim_t memoryLimitBytes() { return static_cast<rlim_t>(officeMemoryLimitBytes()); }

[[noreturn]] void childFail(int statusFd, int err) {
    const int msg[2] = {-1, err};
    ssize_t ignored = ::write(statusFd, msg, sizeof msg);
    (void)ignored;
    ::_exit(127);
}

// Runs in the forked watcher: only async-signal-safe calls from here on, the parent may have
// other threads. The watcher leads a new process group, starts the program in it and waits. It
// ends the whole group, itself included, when the program has exited (after reporting its
// status on statusFd) or when the vxml process is gone (its end of lifeFd closes, even after
// kill -9), so that no helper of LibreOffice converts on without a limit.
[[noreturn]] void watch(char* const* argv, char* const* envp, const char* logPath, int lifeFd, int statusFd,
                        int cpuSeconds, rlim_t memory, pid_t vxmlPid) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
    if (::getppid() != vxmlPid) ::_exit(127);  // vxml went before the watcher started
    const pid_t child = ::fork();
    if (child < 0) childFail(statusFd, errno);
    if (child == 0) {
        ::close(lifeFd);
        // LibreOffice dies with its watcher whatever ends it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() == 1) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int log = ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (in < 0 || log < 0 || ::dup2(in, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
            childFail(statusFd, errno);
        const struct rlimit cpu = {static_cast<rlim_t>(cpuSeconds), static_cast<rlim_t>(cpuSeconds)};
        ::setrlimit(RLIMIT_CPU, &cpu);
        const struct rlimit data = {memory, memory};
        ::setrlimit(RLIMIT_DATA, &data);
        ::execve(argv[0], argv, envp);
        childFail(statusFd, errno);
    }
    int status = 0;
    for (;;) {
        struct pollfd p = {lifeFd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (r > 0) {
            // vxml is gone (or wrote, which it never does): the whole group goes now.
            ::kill(0, SIGKILL);
            ::_exit(1);
        }
        const pid_t w = ::waitpid(child, &status, WNOHANG);
        if (w == child) break;
        if (w < 0 && errno != EINTR) {
            status = -1;
            break;
        }
    }
    const int msg[2] = {0, status};
    ssize_t ignored = ::write(statusFd, msg, sizeof msg);
    (void)ignored;
    // Helpers LibreOffice may have left behind in the group go with it, and the watcher too.
    ::kill(0, SIGKILL);
    ::_exit(0);
}

// Starts argv[0] with argv under a watcher in a process group of its own, stdin from /dev/null
// and stdout and stderr into logPath; waits at most timeoutSeconds, then kills the whole group.
// status is the exit status when it exited.
RunResult run(const std::vector<std::string>& args, const std::string& home, const std::string& logPath,
              int timeoutSeconds, int& status, std::string& error) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The environment as given, but HOME is the private folder: nothing of
    // the user's own settings is read or changed.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
    env.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    int life[2], report[2];
    if (::pipe2(life, O_CLOEXEC) != 0) {
        error = std::string("cannot start ") + args[0] + ": " + std::strerror(errno);
        return RunResult::NotStarted;
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("cannot start ") + args[0] + ": " + std::strerror(errno);
        ::close(life[0]);
        ::close(life[1]);
        return RunResult::NotStarted;
    }
    const int cpuSeconds = timeoutSeconds * 2 + 30;
    const rlim_t memory = memoryLimitBytes();
    const pid_t self = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(life[1]);
        ::close(report[0]);
        watch(argv.data(), envp.data(), logPath.c_str(), life[0], report[1], cpuSeconds, memory, self);
    }
    const int forkErr = errno;
    ::close(life[0]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(life[1]);
        ::close(report[0]);
        error = std::string("cannot start ") + args[0] + ": " + std::strerror(forkErr);
        return RunResult::NotStarted;
    }
    // Both in the group before anything can be killed by it.
    ::setpgid(pid, pid);
    auto finish = [&] {
        ::kill(-pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        ::close(life[1]);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int msg[2] = {0, 0};
    std::size_t got = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            finish();
            ::close(report[0]);
            return RunResult::TimedOut;
        }
        struct pollfd p = {report[0], POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        const ssize_t n = ::read(report[0], reinterpret_cast<char*>(msg) + got, sizeof msg - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the watcher ended without a word
        got += static_cast<std::size_t>(n);
        if (got == sizeof msg) break;
    }
    ::close(report[0]);
    finish();
    if (got != sizeof msg || (msg[0] == 0 && msg[1] == -1)) {
        error = std::string("lost the LibreOffice process ") + args[0];
        return RunResult::NotStarted;
    }
    if (msg[0] == -1) {
        error = std::string("cannot start ") + args[0] + ": " + std::strerror(msg[1]);
        return RunResult::NotStarted;
    }
    status = msg[1];
    return RunResult::Exited;
}

std::string fileUrl(const std::string& path) {
    // The profile folder is ours (mkdtemp), so its name holds only safe characters.
    return "file://" + path;
}

}  // namespace

bool isExecutableFile(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

unsigned long long officeMemoryLimitBytes() {
    unsigned long long mb = 4096;
    if (const char* v = std::getenv("VX_OFFICE_MEMORY_MB")) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (*v && *end == '\0' && n >= 256 && n <= 65536) mb = static_cast<unsigned long long>(n);
    }
    return mb << 20;
}

int defaultTimeout() {
    const char* v = std::getenv("VX_OFFICE_TIMEOUT");
    if (v && *v) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 3600) return static_cast<int>(n);
    }
    return 300;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Private folders are "vxoffice-PID-XXXXXX": a run killed before it removed its own (the
// profile and the document, megabytes each) leaves it behind, and the next run removes those
// of this user whose pid no longer runs.
static void sweepStaleFolders(const std::string& base) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(base).second) return;
    }
    [&] {
        DIR* d = ::opendir(base.c_str());
        if (!d) return;
        std::vector<std::string> stale;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.compare(0, 9, "vxoffice-") != 0) continue;
            const std::size_t dash = name.find('-', 9);
            if (dash == std::string::npos || dash == 9 || name.size() != dash + 7) continue;
            const std::string pidText = name.substr(9, dash - 9);
            if (pidText.size() > 9 || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = static_cast<pid_t>(std::stol(pidText));
            if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
            struct stat st;
            if (::lstat((base + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
                continue;
            stale.push_back(base + "/" + name);
        }
        ::closedir(d);
        for (const auto& p : stale) {
            std::error_code ec;
            std::filesystem::remove_all(p, ec);
        }
    }();
}

bool TempDir::create(std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    sweepStaleFolders(base);
    std::string templ = base + "/vxoffice-" + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        error = "cannot make a private temporary folder under " + base + ": " + std::strerror(errno);
        return false;
    }
    path_ = buf.data();
    return true;
}

bool checkOutput(const std::string& path, FileType type, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "LibreOffice made no output file";
        return false;
    }
    if (st.st_size == 0) {
        error = "LibreOffice made an empty output file";
        return false;
    }
    const std::string h = head(path, 8);
    bool ok = false;
    const char* what = "";
    switch (type) {
        case FileType::Ole2:
            ok = h == std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
            what = "a compound document file";
            break;
        case FileType::Docx:
        case FileType::Xlsx:
        case FileType::Pptx: {
            const char* part = type == FileType::Docx ? "word/" : type == FileType::Xlsx ? "xl/" : "ppt/";
            ok = h.compare(0, 4, "PK\x03\x04") == 0 && zipHolds(path, part);
            what = type == FileType::Docx   ? "a zip package holding word/"
                   : type == FileType::Xlsx ? "a zip package holding xl/"
                                            : "a zip package holding ppt/";
            break;
        }
        case FileType::FlatOdf:
            ok = h.compare(0, 5, "<?xml") == 0;
            what = "an XML file";
            break;
        case FileType::Text:
            ok = true;
            break;
    }
    if (!ok) {
        error = std::string("LibreOffice's output is not ") + what;
        return false;
    }
    return true;
}

bool findOffice(std::string& program, std::string& error) {
    const char* given = std::getenv("VX_SOFFICE");
    if (given && *given) {
        if (isExecutable(given)) {
            program = given;
            return true;
        }
        error =
            std::string(kOfficeMissing) + ": VX_SOFFICE names " + given + ", which is not an executable file";
        return false;
    }
    // soffice on PATH is a launcher script; the program behind it is run
    // directly, so that no shell stands between us and LibreOffice.
    std::vector<std::string> candidates;
    if (const char* path = std::getenv("PATH")) {
        std::string p = path;
        std::size_t start = 0;
        while (start <= p.size()) {
            const std::size_t end = p.find(':', start);
            const std::string dir =
                p.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!dir.empty()) {
                std::error_code ec;
                const auto real = std::filesystem::canonical(dir + "/soffice", ec);
                if (!ec) candidates.push_back(real.parent_path().string() + "/soffice.bin");
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    candidates.push_back("/usr/lib/libreoffice/program/soffice.bin");
    candidates.push_back("/opt/libreoffice/program/soffice.bin");
    for (const auto& c : candidates) {
        if (isExecutable(c)) {
            program = c;
            return true;
        }
    }
    error = std::string(kOfficeMissing) +
            ": install the packages libreoffice-writer-nogui, libreoffice-calc-nogui and "
            "libreoffice-impress-nogui (scripts/install-deps.sh does), or name the program with VX_SOFFICE";
    return false;
}

bool convert(const Conversion& c, const std::string& outDir, std::string& output, std::string& error) {
    std::string program = c.program;
    if (program.empty() && !findOffice(program, error)) return false;
    if (!isExecutable(program)) {
        error = std::string(kOfficeMissing) + ": " + program + " is not an executable file";
        return false;
    }
    // Once the resident way cannot run here (no python3-uno), this process stops trying it.
    static std::atomic<bool> residentUnavailable{false};
    const std::string mode = std::getenv("VX_OFFICE_MODE") ? std::getenv("VX_OFFICE_MODE") : "";
    const bool isOffice = program.size() >= 11 && program.compare(program.size() - 11, 11, "soffice.bin") == 0 &&
                          (program.size() == 11 || program[program.size() - 12] == '/');
    if (isOffice && mode != "oneshot" && !residentUnavailable) {
        bool unavailable = false;
        if (sharedOffice(program).convert(c, outDir, output, error, unavailable)) return true;
        if (!unavailable) return false;
        residentUnavailable = true;  // error says why; the one-shot way converts instead
    }
    Conversion once = c;
    once.program = program;
    return convertOnce(once, outDir, output, error);
}

bool convertOnce(const Conversion& c, const std::string& outDir, std::string& output, std::string& error) {
    std::string program = c.program;
    if (program.empty() && !findOffice(program, error)) return false;
    if (!isExecutable(program)) {
        error = std::string(kOfficeMissing) + ": " + program + " is not an executable file";
        return false;
    }
    const std::string profile = outDir + "/profile";
    const std::string home = outDir + "/home";
    const std::string out = outDir + "/out";
    for (const auto& d : {profile, home, out}) {
        if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make " + d + ": " + std::strerror(errno);
            return false;
        }
    }
    std::vector<std::string> args = {program,
                                     "-env:UserInstallation=" + fileUrl(profile),
                                     "--headless",
                                     "--invisible",
                                     "--norestore",
                                     "--nologo",
                                     "--nodefault",
                                     "--nolockcheck",
                                     "--nofirststartwizard"};
    if (!c.inputFilter.empty()) args.push_back("--infilter=" + c.inputFilter);
    args.insert(args.end(), {"--convert-to", c.target, "--outdir", out, c.input});
    const std::string log = outDir + "/soffice.log";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.timeoutSeconds);
    int status = 0;
    // A fresh profile makes LibreOffice set itself up and ask to be started
    // again (exit status 81); the second start does the work.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto left =
            std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now())
                .count();
        const RunResult r =
            run(args, home, log, static_cast<int>(std::max<long long>(1, left)), status, error);
        if (r == RunResult::NotStarted) return false;
        if (r == RunResult::TimedOut) {
            error = "LibreOffice did not finish within " + std::to_string(c.timeoutSeconds) +
                    " seconds and was stopped";
            return false;
        }
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 81)) break;
    }
    if (WIFSIGNALED(status)) {
        error = "LibreOffice was ended by signal " + std::to_string(WTERMSIG(status));
        const std::string t = tail(log);
        if (!t.empty()) error += " (" + t + ")";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "LibreOffice failed with exit status " + std::to_string(WEXITSTATUS(status));
        const std::string t = tail(log);
        if (!t.empty()) error += ": " + t;
        return false;
    }
    std::string stem = c.input.substr(c.input.find_last_of('/') + 1);
    const std::size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos) stem.erase(dot);
    output = out + "/" + stem + "." + c.extension;
    if (!checkOutput(output, c.type, error)) {
        const std::string t = tail(log);
        if (!t.empty()) error += " (" + t + ")";
        return false;
    }
    return true;
}

bool installFile(const std::string& from, const std::string& target, std::string& error) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        error = "cannot read " + from + ": " + std::strerror(errno);
        return false;
    }
    vxio::FileReplacement file(target);
    if (!file.open(&error)) return false;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const std::streamsize n = in.gcount();
        if (n > 0 && !file.write(buf.data(), static_cast<std::size_t>(n))) break;
    }
    if (in.bad()) {
        error = "cannot read " + from;
        return false;  // the replacement is abandoned: the target stays as it was
    }
    return file.commit(&error);
}

}  // namespace vxoffice
