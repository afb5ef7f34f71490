// Chart drawing through one Node process per call (see ChartEngine.h).
#include "ChartEngine.h"
#include "PathFactory.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kovacharts {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr unsigned kStartAllowanceMs = 60000;  // Node's own start on a busy machine

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string installHint(const std::string& dir) {
    return "install Node.js (Debian: apt-get install nodejs npm), then run `npm ci` in " + dir +
           " (scripts/install-deps.sh does both)";
}

void closeAll(std::initializer_list<int> fds) {
    for (int fd : fds) ::close(fd);
}

const rlimit kNoCore = {0, 0};

// The address space the engine may map: V8 reserves far more than it uses
// (code range, heap pages, thread stacks), so the heap limit is what bounds
// the memory Node uses and this only stops a runaway outside the heap. Node
// does not start below about 0.75 GB.
rlim_t addressSpaceBytes(unsigned memoryMb) {
    return (static_cast<rlim_t>(memoryMb) * 4 + 2048) << 20;
}

// The Node program as execve needs it: a path, found on $PATH when the name
// has no slash. "" when there is none.
std::string programPath(const std::string& node) {
    if (node.find('/') != std::string::npos) return ::access(node.c_str(), F_OK) == 0 ? node : "";
    const std::string path = envOr("PATH", "/usr/bin:/bin");
    for (std::size_t a = 0; a <= path.size();) {
        std::size_t b = path.find(':', a);
        if (b == std::string::npos) b = path.size();
        const std::string candidate = (b > a ? path.substr(a, b - a) : ".") + "/" + node;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        a = b + 1;
    }
    return "";
}

// A running Node with the drawing script; stdin and stdout are socket pairs
// so that writing to a process that died gives an error, not SIGPIPE.
class Engine {
  public:
    ~Engine() { stop(); }

    // "" when started; else why not. The process dies with ours (a parent
    // killed by any signal takes it along), and the kernel caps its processor
    // time and address space whatever happens to the kill timer here.
    std::string start(const std::string& node, const std::string& script, unsigned memoryMb, unsigned cpuSeconds) {
        const std::string program = programPath(node);
        if (program.empty()) return "Node.js (" + node + ") is not installed";
        errText_.clear();
        int in[2], out[2], err[2], report[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return std::strerror(errno);
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
            closeAll({in[0], in[1]});
            return std::strerror(errno);
        }
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, err) != 0) {
            closeAll({in[0], in[1], out[0], out[1]});
            return std::strerror(errno);
        }
        if (::pipe2(report, O_CLOEXEC) != 0) {
            closeAll({in[0], in[1], out[0], out[1], err[0], err[1]});
            return std::strerror(errno);
        }
        // Everything the child needs is made before the fork: after it, the
        // child calls nothing but system calls.
        const std::string heap = "--max-old-space-size=" + std::to_string(memoryMb);
        std::vector<std::string> args = {node, heap, "--disallow-code-generation-from-strings", script};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // A small environment: nothing from ours (NODE_OPTIONS, NODE_PATH)
        // reaches the engine.
        std::vector<std::string> envs = {"PATH=" + envOr("PATH", "/usr/bin:/bin"), "LANG=C.UTF-8"};
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        const rlimit cpu = {cpuSeconds, cpuSeconds + 5};
        const rlim_t as = addressSpaceBytes(memoryMb);
        const rlimit space = {as, as};
        const pid_t parent = ::getpid();

        pid_ = ::fork();
        if (pid_ == 0) {
            // SIGKILL when our thread that started it ends, however it ends; a
            // parent that died before this line is caught by the check after it.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::setrlimit(RLIMIT_CPU, &cpu);
            ::setrlimit(RLIMIT_AS, &space);
            ::setrlimit(RLIMIT_CORE, &kNoCore);
            if (::dup2(in[1], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) {
                const int e = errno;
                (void)!::write(report[1], &e, sizeof e);
                ::_exit(127);
            }
            ::execve(program.c_str(), argv.data(), envp.data());
            const int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        const int forkErrno = errno;
        closeAll({in[1], out[1], err[1], report[1]});
        if (pid_ < 0) {
            pid_ = -1;
            closeAll({in[0], out[0], err[0], report[0]});
            return std::string("Node.js could not be started: ") + std::strerror(forkErrno);
        }
        // The report pipe closes at exec; an errno on it means exec failed.
        int execErrno = 0;
        ssize_t n;
        while ((n = ::read(report[0], &execErrno, sizeof execErrno)) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        in_ = in[0];
        out_ = out[0];
        err_ = err[0];
        fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
        fcntl(err_, F_SETFL, fcntl(err_, F_GETFL) | O_NONBLOCK);
        if (n == static_cast<ssize_t>(sizeof execErrno)) {
            stop(true);
            return "Node.js (" + program + ") could not be started: " + std::strerror(execErrno);
        }
        return "";
    }

    // What the process wrote to its standard error (the first few KB), on one line.
    std::string errorText() const {
        std::string t;
        for (char c : errText_) {
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
            if (c == '#' || (c == ' ' && (t.empty() || t.back() == ' '))) continue;
            t += c;
        }
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t.size() > 300 ? t.substr(0, 300) + "..." : t;
    }

    void queue(const std::string& text) { pending_ += text; }

    enum class Got { Line, Timeout, Ended };

    // Writes what is queued and waits for one line of output until the deadline.
    Got next(std::string& line, Clock::time_point deadline) {
        for (;;) {
            std::size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return Got::Line;
            }
            if (out_ < 0) return Got::Ended;
            const auto now = Clock::now();
            if (now >= deadline) return Got::Timeout;
            if (pending_.empty() && in_ >= 0) {
                // Everything is sent: end of input lets the script finish.
                ::shutdown(in_, SHUT_WR);
                ::close(in_);
                in_ = -1;
            }
            // Standard error is read as it comes (so that a chatty engine never
            // blocks on it) and only its start is kept.
            pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
            const int nfds = in_ >= 0 ? 3 : 2;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            const int r = ::poll(fds, nfds, static_cast<int>(std::min<long long>(ms + 1, 1000)));
            if (r < 0 && errno != EINTR) return Got::Ended;
            if (r <= 0) continue;
            if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drainErrors();
            if (nfds == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t w = ::send(in_, pending_.data(),
                                         std::min<std::size_t>(pending_.size(), 1 << 16), MSG_NOSIGNAL);
                if (w > 0)
                    pending_.erase(0, static_cast<std::size_t>(w));
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    pending_.clear();  // the process is gone; its output tells the rest
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[1 << 16];
                const ssize_t n = ::read(out_, chunk, sizeof chunk);
                if (n > 0)
                    buf_.append(chunk, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    ::close(out_);
                    out_ = -1;
                }
            }
        }
    }

    void drainErrors() {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(err_, chunk, sizeof chunk);
            if (n > 0) {
                if (errText_.size() < 4096) errText_.append(chunk, std::min<std::size_t>(n, 4096 - errText_.size()));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) ::close(err_), err_ = -1;
            if (n < 0 && errno == EINTR) continue;
            return;
        }
    }

    // Kills the process when it has not ended by itself; how it ended.
    std::string stop(bool kill = false) {
        std::string how;
        if (in_ >= 0) ::close(in_), in_ = -1;
        if (pid_ > 0) {
            int status = 0;
            struct rusage usage {};
            if (kill) ::kill(pid_, SIGKILL);
            // After end of input the script ends at once; a short grace, then kill.
            for (int i = 0; !kill && i < 200; ++i) {
                if (::wait4(pid_, &status, WNOHANG, &usage) == pid_) {
                    pid_ = -1;
                    break;
                }
                ::usleep(10000);
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::wait4(pid_, &status, 0, &usage);
                pid_ = -1;
            }
            cpuSeconds_ += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            if (WIFSIGNALED(status))
                how = "signal " + std::to_string(WTERMSIG(status));
            else if (WIFEXITED(status))
                how = "exit status " + std::to_string(WEXITSTATUS(status));
        }
        if (out_ >= 0) ::close(out_), out_ = -1;
        if (err_ >= 0) {
            drainErrors();  // what a process that ended had still to say
            if (err_ >= 0) ::close(err_), err_ = -1;
        }
        pending_.clear();
        buf_.clear();
        return how;
    }

    // The processor time of the processes this engine ran and has ended.
    double cpuSeconds() const { return cpuSeconds_; }

  private:
    double cpuSeconds_ = 0;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string pending_, buf_, errText_;
};

std::string jobLine(std::size_t id, const Chart& c) {
    json j;
    j["id"] = id;
    j["label"] = c.label;
    j["template"] = c.spec;
    j["sources"] = json::array();
    for (const Source& s : c.sources)
        j["sources"].push_back({{"name", s.name}, {"kind", s.kind}, {"content", s.content}});
    // Invalid UTF-8 from outside becomes U+FFFD rather than an exception.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

bool jsonNestingWithin(const std::string& text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;  // the escaped character, a quote included, ends nothing
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The drawing script and its packages sit with the other resources (charts/
// under share/viewerxml, found from the loaded host library), so an installed
// or moved copy finds them as it finds its schemas.
std::string chartsDir() {
    const char* env = std::getenv("VX_CHARTS_DIR");
    if (env && *env) return env;
    return kovahost::resourceDir() + "charts";
}

Batch drawCharts(const std::vector<Chart>& charts, const EngineOptions& options) {
    Batch b;
    b.drawings.resize(charts.size());
    if (charts.empty()) return b;
    const auto t0 = Clock::now();
    const std::string node = !options.node.empty() ? options.node : envOr("VX_NODE", "node");
    const std::string dir = !options.dir.empty() ? options.dir : chartsDir();
    const std::string script = dir + "/draw.mjs";
    auto giveUp = [&](std::size_t from, const std::string& why) {
        for (std::size_t i = from; i < charts.size(); ++i) {
            if (!b.drawings[i].error.empty()) continue;  // refused already, for its own reason
            b.drawings[i] = Drawing();
            b.drawings[i].error = why;
        }
    };
    // Charts refused here never reach the engine: data nested too deep for
    // the readers on this side is refused before anything parses it.
    std::vector<bool> refused(charts.size(), false);
    const std::string depth = std::to_string(kMaxJsonDepth);
    for (std::size_t i = 0; i < charts.size(); ++i) {
        std::string why;
        if (!jsonNestingWithin(charts[i].spec)) why = "the template is nested more than " + depth + " levels deep";
        for (const Source& src : charts[i].sources)
            if (why.empty() && src.kind != "csv" && !jsonNestingWithin(src.content))
                why = src.name + " is nested more than " + depth + " levels deep";
        if (why.empty()) continue;
        refused[i] = true;
        b.drawings[i].error = why;
    }
    auto skipRefused = [&](std::size_t& i) {
        while (i < charts.size() && refused[i]) ++i;
    };
    std::size_t next = 0;
    skipRefused(next);
    if (next == charts.size()) return b;

    struct stat st;
    if (::stat(script.c_str(), &st) != 0) {
        b.note =
            "Charts are not drawn: the drawing script " + script + " is missing; " + installHint(dir) + ".";
        giveUp(0, b.note);
        b.totalSeconds = seconds(Clock::now() - t0);
        return b;
    }

    // The kernel's cap on one process's processor time backs the kill timer
    // here: twice what one process may be given, as Node's helper threads
    // count too.
    const unsigned cpuSeconds = 2 * (kStartAllowanceMs + options.outputTimeLimitMs) / 1000 + 10;
    Clock::time_point outputDeadline = Clock::time_point::max();
    const std::string outputLimitText = "not drawn: the charts of this output took longer than " +
                                        std::to_string(options.outputTimeLimitMs / 1000.0).substr(0, 5) +
                                        " s together, the time limit of one output";
    Engine engine;
    while (next < charts.size()) {
        if (Clock::now() >= outputDeadline) {
            giveUp(next, outputLimitText);
            break;
        }
        const std::string why = engine.start(node, script, options.memoryMb, cpuSeconds);
        if (!why.empty()) {
            b.note = "Charts are not drawn: " + why + "; " + installHint(dir) + ".";
            giveUp(next, b.note);
            break;
        }
        ++b.starts;
        const auto started = Clock::now();
        for (std::size_t i = next; i < charts.size(); ++i)
            if (!refused[i]) engine.queue(jobLine(i, charts[i]));

        std::string line;
        auto got = engine.next(line, started + std::chrono::milliseconds(kStartAllowanceMs));
        json ready = got == Engine::Got::Line ? json::parse(line, nullptr, false) : json();
        if (!ready.is_object() || !ready.value("ready", false)) {
            std::string detail;
            if (ready.is_object() && ready.contains("missing")) {
                detail =
                    "the chart packages are not installed (" + ready.value("missing", std::string()) + "); " +
                    installHint(dir);
            } else if (got == Engine::Got::Timeout) {
                engine.stop(true);
                detail = "Node did not start within " + std::to_string(kStartAllowanceMs / 1000) + " s";
            } else {
                // Node is there but could not run: say how it ended and what it said.
                const std::string how = engine.stop();
                const std::string said = engine.errorText();
                detail = "Node could not run the drawing script (it ended with " +
                         (how.empty() ? std::string("no status") : how) + (said.empty() ? "" : ": " + said) + ")";
            }
            engine.stop(true);
            b.note = "Charts are not drawn: " + detail + ".";
            giveUp(next, b.note);
            break;
        }
        if (b.starts == 1) {
            b.startupSeconds = seconds(Clock::now() - t0);
            outputDeadline = Clock::now() + std::chrono::milliseconds(options.outputTimeLimitMs);
        }
        b.versions = "Vega " + ready.value("vega", std::string("?")) + ", Vega-Lite " +
                     ready.value("vegaLite", std::string("?"));

        auto last = Clock::now();
        bool restart = false;
        const std::size_t first = next;
        while (next < charts.size()) {
            // A fresh process compiles Vega's code while it draws its first
            // chart: that one gets twice the time, so that a slow machine does
            // not fail chart after chart on cold starts.
            const unsigned limit = options.timeLimitMs * (next == first ? 2 : 1);
            const auto chartDeadline = last + std::chrono::milliseconds(limit);
            got = engine.next(line, std::min(chartDeadline, outputDeadline));
            if (got == Engine::Got::Line) {
                json r = json::parse(line, nullptr, false);
                if (!r.is_object() ||
                    r.value("id", static_cast<long long>(-1)) != static_cast<long long>(next))
                    continue;
                Drawing& d = b.drawings[next];
                if (r.contains("asked") && r["asked"].is_array())
                    for (const auto& a : r["asked"])
                        if (a.is_string()) d.asked.push_back(a.get<std::string>());
                if (r.value("ok", false)) {
                    std::string why2;
                    d.svg = sanitizeSvg(r.value("svg", std::string()), 1.0, why2);
                    d.ok = !d.svg.empty();
                    d.error = d.ok ? "" : "the drawing is not usable SVG (" + why2 + ")";
                    d.description = r.value("description", std::string());
                } else {
                    d.error = r.value("error", std::string("the chart could not be drawn"));
                }
                if (options.onDrawing) options.onDrawing(next, d);
                ++next;
                skipRefused(next);
                last = Clock::now();
                continue;
            }
            // Timed out or the process died: this chart fails, a fresh process draws the rest.
            const bool timedOut = got == Engine::Got::Timeout;
            const std::string how = engine.stop(true);
            const std::string said = engine.errorText();
            std::string& error = b.drawings[next].error;
            if (timedOut && Clock::now() >= outputDeadline && chartDeadline > outputDeadline)
                error = outputLimitText;
            else if (timedOut)
                error = "drawing took longer than the time limit of " + std::to_string(limit / 1000.0).substr(0, 4) +
                        " s for one chart";
            else if (said.find("out of memory") != std::string::npos)
                error = "the drawing engine ran out of its memory limit of " + std::to_string(options.memoryMb) +
                        " MB (" + said + ")";
            else
                error = "the drawing engine stopped (" + (how.empty() ? std::string("no status") : how) +
                        (said.empty() ? "" : ": " + said) + ")";
            ++next;
            skipRefused(next);
            restart = true;
            break;
        }
        if (!restart) engine.stop();
    }
    engine.stop();
    b.engineCpuSeconds = engine.cpuSeconds();
    b.totalSeconds = seconds(Clock::now() - t0);
    return b;
}

}  // namespace kovacharts
