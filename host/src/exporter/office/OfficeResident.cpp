// One LibreOffice kept running for the process, driven by the UNO worker.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "OfficeRunner.h"
#include "PathFactory.h"

// The process environment, handed unchanged to the worker through execve.
extern char** environ;

namespace vxoffice {
namespace {

// Milliseconds on the steady clock, so deadlines are not moved by changes to the wall clock.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string timeoutText(int seconds) {
    return "LibreOffice did not finish within " + std::to_string(seconds) + " seconds and was stopped";
}

}  // namespace

// The profile base is chosen in order: $VX_OFFICE_PROFILE, then $XDG_CACHE_HOME/viewerxml if that
// path is absolute, then the home folder from $HOME or the password entry plus /.cache/viewerxml,
// and last $TMPDIR/viewerxml-<euid>. For example, with HOME=/home/a and no XDG_CACHE_HOME, the
// base is /home/a/.cache/viewerxml.
ResidentSetup residentSetup(const std::string& program) {
    ResidentSetup s;
    s.python = envOr("VX_OFFICE_PYTHON", "/usr/bin/python3");
    s.worker = kovahost::resourceDir() + "office/vx_office_worker.py";
    s.program = program;
    std::string base = envOr("VX_OFFICE_PROFILE", "");
    if (base.empty()) {
        const std::string xdg = envOr("XDG_CACHE_HOME", "");
        if (!xdg.empty() && xdg[0] == '/') {
            base = xdg + "/viewerxml";
        } else {
            std::string home = envOr("HOME", "");
            if (home.empty()) {
                struct passwd pw, *found = nullptr;
                std::vector<char> buf(16384);
                if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
                    found->pw_dir)
                    home = found->pw_dir;
            }
            // Without a home the profile is made under the temporary folder (the worker
            // refuses a folder of another user there and makes a fresh one instead).
            base = !home.empty() ? home + "/.cache/viewerxml"
                                 : envOr("TMPDIR", "/tmp") + "/viewerxml-" + std::to_string(::geteuid());
        }
    }
    s.profileBase = base;
    const std::string idle = envOr("VX_OFFICE_IDLE", "");
    if (!idle.empty()) {
        char* end = nullptr;
        const long n = std::strtol(idle.c_str(), &end, 10);
        // Only a whole number from 1 to 86400 replaces the setup's idle time: "12s" fails because
        // end stops at 's', and "0" fails the range, so both keep the default.
        if (*end == '\0' && n >= 1 && n <= 86400) s.idleSeconds = static_cast<int>(n);
    }
    return s;
}

ResidentOffice::ResidentOffice(ResidentSetup setup) : setup_(std::move(setup)) {}

// Destruction ends the worker the same way stop does.
ResidentOffice::~ResidentOffice() { stop(); }

int ResidentOffice::starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
}

double ResidentOffice::lastOfficeSeconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return officeSeconds_;
}

pid_t ResidentOffice::workerPid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pid_;
}

// Holds mutex_ for the whole shutdown, so no conversion can run while the worker is being ended.
void ResidentOffice::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ <= 0) return;
    // Closing our end tells the worker to end LibreOffice properly (its profile written
    // whole, so that the next start needs no set-up); it gets a few seconds for that.
    ::shutdown(fd_, SHUT_WR);
    // Checks every 10 ms for up to 5 seconds. WNOWAIT leaves the exited child unreaped, so its pid
    // still names it when killWorker signals the group and reaps it.
    const long long deadline = nowMs() + 5000;
    while (nowMs() < deadline) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid_)
            break;
        ::usleep(10000);
    }
    // Runs whether or not the worker exited in time: it kills what is left of the group, reaps,
    // and resets the fields.
    killWorker();
}

// Callers hold mutex_. It does nothing when no worker is recorded, so calling it twice is
// harmless.
void ResidentOffice::killWorker() {
    if (pid_ <= 0) return;
    // The group first, while the worker (at worst a zombie) still holds its id: LibreOffice
    // and anything it started are in it.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Retries only on EINTR. If waitpid fails in another way, status stays 0 and later reads as a
    // clean exit.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Kept for workerEnd, which turns it into the text of an error.
    status_ = status;
    pid_ = -1;
    // Removes the socket file that a killed LibreOffice leaves for the pipe name chosen in
    // startWorker.
    if (!pipe_.empty()) ::unlink(("/tmp/OSL_PIPE_" + std::to_string(::geteuid()) + "_" + pipe_).c_str());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Drops unread bytes so the next worker's replies do not follow stale ones.
    buffer_.clear();
}

// Describes how the worker ended, plus up to the last 400 bytes of its stderr file with line
// breaks turned into spaces. For a 1000-byte file it reads bytes 600 to 999. It closes the file
// afterwards, so only the first call after a start adds that text.
std::string ResidentOffice::workerEnd() {
    std::string how;
    if (WIFSIGNALED(status_))
        how = "the worker was ended by signal " + std::to_string(WTERMSIG(status_));
    else if (WIFEXITED(status_))
        how = "the worker exited with status " + std::to_string(WEXITSTATUS(status_));
    if (errFd_ >= 0) {
        const off_t size = ::lseek(errFd_, 0, SEEK_END);
        const off_t from = size > 400 ? size - 400 : 0;
        std::string text(static_cast<std::size_t>(size - from), '\0');
        const ssize_t n = size > 0 ? ::pread(errFd_, &text[0], text.size(), from) : 0;
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        for (char& ch : text)
            if (ch == '\n') ch = ' ';
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (!text.empty()) how += ": " + text;
        ::close(errFd_);
        errFd_ = -1;
    }
    return how;
}

bool ResidentOffice::workerAlive() {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    // With WNOHANG, si_pid stays 0 while the child still runs.
    const int looked = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    // A host that ignores SIGCHLD has its children reaped by the kernel: then only the pid tells.
    bool alive = looked == 0 ? info.si_pid == 0 : errno == ECHILD && ::kill(pid_, 0) == 0;
    // A worker that ended after its idle time says so; one that closed its end is going.
    struct pollfd p = {fd_, POLLIN, 0};
    // Drains whatever is readable without waiting. End of file or a read error means the worker
    // closed its end.
    while (alive && ::poll(&p, 1, 0) > 0) {
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            alive = false;
            break;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
    // A "bye" anywhere in the drained bytes means the worker is leaving on its own, so it is
    // treated as gone.
    if (alive && buffer_.find("\"bye\"") != std::string::npos) alive = false;
    buffer_.clear();  // nothing was asked: whatever else came is stale
    if (!alive) killWorker();
    return alive;
}

// Returns the first complete line from buffer_ and keeps any bytes after it for the next call. It
// returns false with timedOut unset when poll or read fails or the worker closes its end.
bool ResidentOffice::readLine(long long deadline, std::string& line, bool& timedOut) {
    timedOut = false;
    for (;;) {
        const std::size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        const long long left = deadline - nowMs();
        if (left <= 0) {
            timedOut = true;
            return false;
        }
        struct pollfd p = {fd_, POLLIN, 0};
        // Waits at most one second at a time, so the deadline is checked again after each wait.
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the worker is gone
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

// Only called when no worker runs. It sets unavailable only when the interpreter or worker file is
// missing, exec fails (exit 127), or the worker reports "no-uno". Other failures leave it as the
// caller set it.
bool ResidentOffice::startWorker(long long deadline, std::string& error, bool& unavailable) {
    if (!isExecutableFile(setup_.python)) {
        unavailable = true;
        error = "no Python interpreter at " + setup_.python;
        return false;
    }
    struct stat st;
    if (::stat(setup_.worker.c_str(), &st) != 0) {
        unavailable = true;
        error = "the LibreOffice worker " + setup_.worker + " is not installed";
        return false;
    }
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls (this process may have other threads).
    const std::string idle = std::to_string(setup_.idleSeconds);
    // The pipe LibreOffice listens on: a killed LibreOffice leaves its socket file behind
    // (/tmp/OSL_PIPE_<uid>_<name>), which killWorker removes.
    {
        std::random_device random;
        char hex[17];
        // Two random 32-bit values give 16 hex digits. Together with the pid, this keeps the pipe
        // name from matching another instance's.
        std::snprintf(hex, sizeof hex, "%08x%08x", random(), random());
        pipe_ = "vxoffice_" + std::to_string(::getpid()) + "_" + hex;
    }
    // -I: the interpreter's own modules only, whatever PYTHONPATH says.
    std::vector<std::string> args = {setup_.python, "-I",         setup_.worker, "--program", setup_.program,
                                     "--profile",   setup_.profileBase, "--idle", idle, "--pipe", pipe_};
    std::vector<char*> argv;
    // argv points into the strings of args, which stay alive until execve in the child.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int sv[2];
    // SOCK_CLOEXEC keeps the pair out of other programs; dup2 in the child puts sv[1] on stdin and
    // stdout without that flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = std::string("cannot start the LibreOffice worker: ") + std::strerror(errno);
        return false;
    }
    if (errFd_ >= 0) ::close(errFd_);
    const std::string tmp = envOr("TMPDIR", "/tmp");
    // An unnamed temporary file that collects the worker's stderr; the parent keeps it open for
    // workerEnd. If O_TMPFILE is refused, stderr goes to /dev/null instead.
    errFd_ = ::open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const int errOut = errFd_ >= 0 ? errFd_ : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Read before the fork, because getenv and the parsing after it are not async-signal-safe.
    const unsigned long long memory = officeMemoryLimitBytes();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
        if (::dup2(sv[1], 0) < 0 || ::dup2(sv[1], 1) < 0 || errOut < 0 || ::dup2(errOut, 2) < 0) ::_exit(127);
        // LibreOffice inherits the limit on its data size.
        const struct rlimit data = {static_cast<rlim_t>(memory), static_cast<rlim_t>(memory)};
        ::setrlimit(RLIMIT_DATA, &data);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    // Saved at once, because the close calls below may change errno.
    const int forkErr = errno;
    ::close(sv[1]);
    // Only the /dev/null descriptor is closed here; errFd_ stays open for reading.
    if (errFd_ < 0 && errOut >= 0) ::close(errOut);
    if (pid < 0) {
        ::close(sv[0]);
        error = std::string("cannot start the LibreOffice worker: ") + std::strerror(forkErr);
        return false;
    }
    ::setpgid(pid, pid);  // in its group before anything can be killed by it
    pid_ = pid;
    fd_ = sv[0];
    ++starts_;
    std::string line;
    bool timedOut = false;
    // The worker's first line is its handshake: {"ready": true} or an error object.
    if (!readLine(deadline, line, timedOut)) {
        if (timedOut) {
            killWorker();
            error = "the LibreOffice worker did not start in time";
            return false;
        }
        killWorker();
        const bool execFailed = WIFEXITED(status_) && WEXITSTATUS(status_) == 127;
        unavailable = execFailed;
        error = "the LibreOffice worker could not start (" + workerEnd() + ")";
        return false;
    }
    // Parsing without exceptions; a line that is not JSON becomes a discarded value that fails
    // is_object.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("ready", false)) return true;
    unavailable = j.is_object() && j.value("code", std::string()) == "no-uno";
    error = j.is_object() ? j.value("error", std::string("the LibreOffice worker did not start"))
                          : "the LibreOffice worker said something it should not: " + line.substr(0, 200);
    killWorker();
    return false;
}

// Holds mutex_ for the whole request, so conversions through one instance run one at a time.
bool ResidentOffice::convert(const Conversion& c, const std::string& outDir, std::string& output,
                             std::string& error, bool& unavailable) {
    unavailable = false;
    std::lock_guard<std::mutex> lock(mutex_);
    // One deadline covers both starting a worker and converting.
    const long long deadline = nowMs() + static_cast<long long>(c.timeoutSeconds) * 1000;
    const std::string out = outDir + "/out";
    if (::mkdir(out.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + out + ": " + std::strerror(errno);
        return false;
    }
    // The stem drops the folder and the last extension. For example, "/a/report.v2.doc" with
    // extension "pdf" gives out/report.v2.pdf. An input without '/' uses its whole name, because
    // npos + 1 is 0.
    std::string stem = c.input.substr(c.input.find_last_of('/') + 1);
    const std::size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos) stem.erase(dot);
    output = out + "/" + stem + "." + c.extension;
    // For a target such as "pdf:writer_pdf_Export" only the part after the first colon is sent as
    // the filter; a target without a colon is sent whole.
    const std::size_t colon = c.target.find(':');
    nlohmann::json req = {{"input", c.input},
                          {"inputFilter", c.inputFilter},
                          {"output", output},
                          {"filter", colon == std::string::npos ? c.target : c.target.substr(colon + 1)}};
    // The replace handler stops invalid UTF-8 in a path from throwing. The newline ends the
    // request for the worker's line reading.
    const std::string text = req.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // A worker that ended on its own (idle time) between our look and the request gets the
    // request again in a fresh worker: it never took it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!workerAlive()) {
            if (!startWorker(deadline, error, unavailable)) {
                if (nowMs() >= deadline) error = timeoutText(c.timeoutSeconds);
                return false;
            }
        }
        std::size_t sent = 0;
        while (sent < text.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
            const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // A request sent only in part is abandoned with its worker, and the next attempt starts a
        // fresh one.
        if (sent < text.size()) {
            killWorker();
            continue;
        }
        std::string line;
        bool timedOut = false;
        if (!readLine(deadline, line, timedOut)) {
            if (timedOut) {
                killWorker();
                error = timeoutText(c.timeoutSeconds);
                return false;
            }
            killWorker();
            error = "LibreOffice stopped during the conversion (" + workerEnd() + ")";
            return false;
        }
        const auto j = nlohmann::json::parse(line, nullptr, false);
        // The worker left before taking the request, so it is sent again.
        if (j.is_object() && j.contains("bye")) {
            killWorker();
            continue;
        }
        if (!j.is_object() || !j.contains("ok")) {
            killWorker();
            error = "the LibreOffice worker said something it should not: " + line.substr(0, 200);
            return false;
        }
        if (!j.value("ok", false)) {
            error = j.value("error", std::string("LibreOffice could not convert the document"));
            if (j.value("fatal", false)) killWorker();  // the next document gets a fresh LibreOffice
            return false;
        }
        // Set only after a successful conversion; failed requests leave the previous value.
        officeSeconds_ = j.value("seconds", 0.0);
        return checkOutput(output, c.type, error);
    }
    // Reached only when both attempts ended in a failed send or a "bye".
    error = "the LibreOffice worker ended before it took the document";
    return false;
}

// One instance per process. A different program destroys the old instance, stopping its worker,
// before the new one is made. The returned reference is valid only until a call with another
// program.
ResidentOffice& sharedOffice(const std::string& program) {
    static std::mutex mutex;
    // Destroyed at exit, which ends the worker and LibreOffice with the process.
    static std::unique_ptr<ResidentOffice> office;
    static std::string officeProgram;
    std::lock_guard<std::mutex> lock(mutex);
    if (!office || officeProgram != program) {
        office.reset();
        office = std::make_unique<ResidentOffice>(residentSetup(program));
        officeProgram = program;
    }
    return *office;
}

}  // namespace vxoffice
