// Chart drawing through Node processes (see ChartEngine.h).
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

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <deque>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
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
        // Drawing makes many short-lived objects: a larger young generation
        // (a sixteenth of the heap limit, up to 32 MB a half) saves about a
        // tenth of the processor time in collections. Below 512 MB the
        // default (16 MB) stays.
        if (memoryMb / 16 > 16)
            args.insert(args.begin() + 2, "--max-semi-space-size=" + std::to_string(std::min(memoryMb / 16, 32u)));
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

    // Input for the process, sent as it reads.
    void queue(const std::string& text) { pending_ += text; }

    // The line of standard error that says the process ran out of memory
    // (V8 prints its last collections before it), or "".
    std::string outOfMemoryLine() const {
        const std::size_t at = errText_.find("out of memory");
        if (at == std::string::npos) return "";
        const std::size_t from = errText_.rfind('\n', at), to = errText_.find('\n', at);
        std::string line = errText_.substr(from == std::string::npos ? 0 : from + 1,
                                           to == std::string::npos ? std::string::npos : to - (from == std::string::npos ? 0 : from + 1));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        return line.size() > 300 ? line.substr(0, 300) + "..." : line;
    }

    // No more input comes: once what is queued is sent, end of input lets the
    // script finish.
    void endInput() { inputEnded_ = true; }
    bool inputEnded() const { return inputEnded_; }

    // One whole line of output, when there is one.
    bool takeLine(std::string& line) {
        const std::size_t nl = buf_.find('\n');
        if (nl == std::string::npos) return false;
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
    }
    bool hasLine() const { return buf_.find('\n') != std::string::npos; }
    // The process closed its output (it ended); lines read before may remain.
    bool outputClosed() const { return out_ < 0; }

    // The descriptors to wait on: output, errors and (while there is input to
    // send) input. A closed one is -1, which poll passes over.
    void pollEntries(pollfd* fds) {
        if (inputEnded_ && pending_.empty() && in_ >= 0) {
            ::shutdown(in_, SHUT_WR);
            ::close(in_);
            in_ = -1;
        }
        fds[0] = {out_, POLLIN, 0};
        fds[1] = {err_, POLLIN, 0};
        fds[2] = {!pending_.empty() ? in_ : -1, POLLOUT, 0};
    }

    // Acts on what poll found for the entries pollEntries gave. Standard
    // error is read as it comes (so that a chatty engine never blocks on it)
    // and only its start is kept.
    void serve(const pollfd* fds) {
        if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drainErrors();
        if (in_ >= 0 && fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w =
                ::send(in_, pending_.data(), std::min<std::size_t>(pending_.size(), 1 << 16), MSG_NOSIGNAL);
            if (w > 0)
                pending_.erase(0, static_cast<std::size_t>(w));
            else if (w < 0 && errno != EAGAIN && errno != EINTR)
                pending_.clear();  // the process is gone; its output tells the rest
        }
        if (out_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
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
        inputEnded_ = false;
        return how;
    }

    // The processor time of the processes this engine ran and has ended.
    double cpuSeconds() const { return cpuSeconds_; }

  private:
    double cpuSeconds_ = 0;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool inputEnded_ = false;
    std::string pending_, buf_, errText_;
};

// Waits until one of the engines has a line of output or has ended, or until
// the deadline, sending their input meanwhile. What is ready to be sent or
// read is always served once, a deadline already past or not.
void waitForAny(const std::vector<Engine*>& engines, Clock::time_point deadline) {
    std::vector<pollfd> fds(3 * engines.size());
    for (;;) {
        for (Engine* e : engines)
            if (e->hasLine() || e->outputClosed()) return;
        if (engines.empty()) return;
        const auto now = Clock::now();
        const long long ms =
            now >= deadline ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        for (std::size_t i = 0; i < engines.size(); ++i) engines[i]->pollEntries(&fds[3 * i]);
        const int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(ms, 1000)));
        if (r < 0 && errno != EINTR) return;
        if (r > 0)
            for (std::size_t i = 0; i < engines.size(); ++i) engines[i]->serve(&fds[3 * i]);
        if (ms == 0) return;
    }
}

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

// Vega names the gradients and clip paths of a drawing gradient_N (a radial
// one's pattern p_gradient_N) and clipN, from counters of its own. Each
// process starts its counters at each chart (draw.mjs), and here they are
// carried on from chart to chart in the output's order, so that the drawings
// of one output, inlined in one page, never share an id, and come out as
// one process drawing them one after another has always named them.
class DefIds {
  public:
    // The drawing (sanitized SVG: attribute values in double quotes, "<"
    // only opening a tag) with its ids moved past those of the drawings
    // before it.
    void renumber(std::string& svg) {
        std::string out;
        out.reserve(svg.size() + 64);
        unsigned gradients = 0, clips = 0;  // how many this drawing uses
        bool inTag = false;
        for (std::size_t i = 0; i < svg.size();) {
            const char c = svg[i];
            if (!inTag) {
                inTag = c == '<';
                out += c;
                ++i;
                continue;
            }
            if (c == '>') inTag = false;
            if (c != '"') {
                out += c;
                ++i;
                continue;
            }
            const std::size_t end = svg.find('"', i + 1);
            if (end == std::string::npos) break;
            const std::string value = svg.substr(i + 1, end - i - 1);
            // The attribute's name: what the output holds before its "=".
            std::size_t nameAt = out.size() >= 1 ? out.size() - 1 : 0;
            while (nameAt > 0 && out[nameAt - 1] != ' ') --nameAt;
            const std::string name = out.substr(nameAt, out.size() - 1 - nameAt);
            out += '"';
            // An id stands as the value of id, after "#" in a link, and in url(#...).
            for (std::size_t k = 0; k < value.size();) {
                std::size_t len = 0;
                if ((name == "id" && k == 0) || ((name == "href" || name == "xlink:href") && k == 1 && value[0] == '#') ||
                    (k >= 5 && value.compare(k - 5, 5, "url(#") == 0))
                    len = moved(value, k, out, gradients, clips);
                if (len == 0)
                    out += value[k++];
                else
                    k += len;
            }
            out += '"';
            i = end + 1;
        }
        svg.swap(out);
        gradientBase_ += gradients;
        clipBase_ += clips;
    }

  private:
    // When an id starts at value[at] and ends at the value's end or at ")":
    // writes it renumbered and returns its length; else 0.
    std::size_t moved(const std::string& value, std::size_t at, std::string& out, unsigned& gradients,
                      unsigned& clips) const {
        for (const char* prefix : {"p_gradient_", "gradient_", "clip"}) {
            const std::size_t p = std::strlen(prefix);
            if (value.compare(at, p, prefix) != 0) continue;
            std::size_t e = at + p;
            while (e < value.size() && std::isdigit(static_cast<unsigned char>(value[e]))) ++e;
            if (e == at + p || e - at - p > 9 || (e < value.size() && value[e] != ')')) return 0;
            const unsigned n = static_cast<unsigned>(std::stoul(value.substr(at + p, e - at - p)));
            const bool clip = prefix[0] == 'c';
            // Gradients count from 0 and clip paths from 1 in each process.
            if (clip)
                clips = std::max(clips, n);
            else
                gradients = std::max(gradients, n + 1);
            out += prefix;
            out += std::to_string(n + (clip ? clipBase_ : gradientBase_));
            return e - at;
        }
        return 0;
    }

    unsigned gradientBase_ = 0, clipBase_ = 0;
};

// How many Node processes draw at once: as asked, else one per processor this
// process may run on, at most two (each holds its own heap of up to the
// memory limit).
unsigned workerCount(unsigned asked) {
    if (asked > 0) return std::min(asked, 8u);
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return cores >= 2 ? 2 : 1;
}

// The machine's processor time so far from /proc/stat, in ticks summed over
// its processors: idle (with I/O wait) and all. False when unreadable.
bool processorTicks(unsigned long long& idle, unsigned long long& total) {
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return false;
    unsigned long long v[8] = {};
    const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                              &v[5], &v[6], &v[7]);
    std::fclose(f);
    if (n < 4) return false;
    idle = v[3] + v[4];
    total = 0;
    for (unsigned long long x : v) total += x;
    return total > 0;
}

// Whether the machine has a processor to spare for a further Node: judged
// over the first moments of a call (while the first Node starts), from the
// processor time the machine left idle. On a machine whose processors are
// busy a further process would only add its start and its own compiling of
// Vega's code.
class SpareProcessor {
  public:
    static constexpr std::chrono::milliseconds kWindow{200};

    explicit SpareProcessor(bool decided) : state_(decided ? State::Yes : State::Undecided) {
        if (state_ == State::Undecided && !processorTicks(idle0_, total0_)) state_ = State::Yes;
        from_ = Clock::now();
    }
    bool undecided() const { return state_ == State::Undecided; }
    Clock::time_point decideAt() const { return from_ + kWindow; }

    // Yes, no, or not yet known (false until the window has passed).
    bool spare() {
        if (state_ == State::Undecided && Clock::now() >= decideAt()) {
            unsigned long long idle = 0, total = 0;
            const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
            if (!processorTicks(idle, total) || total <= total0_ || online < 1) {
                state_ = State::Yes;
            } else {
                const double idleProcessors =
                    static_cast<double>(idle - idle0_) / static_cast<double>(total - total0_) * static_cast<double>(online);
                state_ = idleProcessors >= 0.6 ? State::Yes : State::No;
            }
        }
        return state_ == State::Yes;
    }

  private:
    enum class State { Undecided, Yes, No } state_;
    unsigned long long idle0_ = 0, total0_ = 0;
    Clock::time_point from_;
};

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

    // Charts go to the workers a few at a time, each to the first worker with
    // room, and come back to the caller in order; a worker runs at most
    // kWindow charts ahead of the first one not yet handed over, which bounds
    // the drawings held for that.
    const std::size_t n = charts.size();
    constexpr std::size_t kWindow = 24;
    std::set<std::size_t> pool;  // not yet sent to a worker
    std::vector<char> done(n, 0), answered(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (refused[i])
            done[i] = 1;
        else
            pool.insert(i);
    }
    struct Worker {
        Engine engine;
        bool live = false, ready = false, fresh = true, off = false;
        Clock::time_point since;     // its start, then its last answer
        std::deque<std::size_t> sent;  // charts sent and not answered, in order
    };
    const unsigned wanted = workerCount(options.workers);
    // Processes asked for are started; chosen ones only when the machine can run them.
    SpareProcessor spare(options.workers > 0 || wanted < 2);
    std::vector<Worker> workers(wanted);
    b.workers = 0;
    bool everReady = false;
    DefIds defIds;
    std::size_t handed = 0;  // charts before this one are handed over
    // The charts a worker had not answered go back to the pool; the first of
    // them (when it is to blame) has already failed.
    auto putBack = [&](Worker& w) {
        for (std::size_t i : w.sent)
            if (!done[i]) pool.insert(i);
        w.sent.clear();
    };
    // Every chart not yet drawn fails with why; the workers are stopped.
    auto failRest = [&](const std::string& why) {
        for (Worker& w : workers) {
            putBack(w);
            if (w.live) w.engine.stop(true), w.live = false;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (!done[i]) {
                b.drawings[i] = Drawing();
                b.drawings[i].error = why;
                done[i] = 1;
            }
        pool.clear();
    };
    auto liveOthers = [&](const Worker& self) {
        for (const Worker& w : workers)
            if (&w != &self && w.live) return true;
        return false;
    };
    // A worker that did not get ready: with no other worker to draw, every
    // chart left fails with the reason as the batch's note; otherwise the
    // others draw the rest and this one stays off.
    auto notReady = [&](Worker& w, const std::string& detail) {
        w.engine.stop(true);
        w.live = false;
        putBack(w);
        if (liveOthers(w)) {
            w.off = true;
            return;
        }
        b.note = "Charts are not drawn: " + detail + ".";
        failRest(b.note);
    };

    while (handed < n) {
        const auto now = Clock::now();
        if (now >= outputDeadline) {
            failRest(outputLimitText);
        } else {
            // Workers for the charts left: one whenever there are any, a
            // further one only for enough charts to repay its start and
            // with a processor to run it.
            for (Worker& w : workers) {
                if (pool.empty()) break;
                const bool another =
                    std::any_of(workers.begin(), workers.end(), [](const Worker& x) { return x.live; });
                if (w.live || w.off || (another && (pool.size() < 4 || !spare.spare()))) continue;
                const std::string why = w.engine.start(node, script, options.memoryMb, cpuSeconds);
                if (!why.empty()) {
                    w.off = true;
                    if (liveOthers(w)) continue;
                    b.note = "Charts are not drawn: " + why + "; " + installHint(dir) + ".";
                    failRest(b.note);
                    break;
                }
                ++b.starts;
                w.live = true;
                w.ready = false;
                w.fresh = true;
                w.since = Clock::now();
                b.workers = std::max<unsigned>(b.workers, static_cast<unsigned>(
                                                              std::count_if(workers.begin(), workers.end(),
                                                                            [](const Worker& x) { return x.live; })));
            }
            // Work for every worker that is about to run out: several charts
            // in one message while many are left, one at a time near the end
            // so that no worker sits on charts another could draw.
            for (Worker& w : workers) {
                if (!w.live || w.engine.inputEnded() || w.sent.size() > 1) continue;
                const std::size_t share = pool.size() / (2 * std::max<std::size_t>(1, wanted));
                const std::size_t chunk = std::clamp<std::size_t>(share, 1, 4);
                std::string message;
                for (std::size_t c = 0; c < chunk && !pool.empty() && *pool.begin() < handed + kWindow; ++c) {
                    const std::size_t i = *pool.begin();
                    pool.erase(pool.begin());
                    message += jobLine(i, charts[i]);
                    w.sent.push_back(i);
                }
                w.engine.queue(message);
                if (pool.empty()) w.engine.endInput();
            }
        }
        // Hand over, in order, what is done.
        for (; handed < n && done[handed]; ++handed) {
            if (b.drawings[handed].ok) defIds.renumber(b.drawings[handed].svg);
            if (answered[handed] && options.onDrawing) options.onDrawing(handed, b.drawings[handed]);
        }
        if (handed >= n) break;

        // Wait for the first answer, or the first deadline: a worker's start,
        // its oldest chart (the first of a fresh process gets twice the time,
        // as it compiles Vega's code while it draws it), the output's limit.
        std::vector<Engine*> running;
        Clock::time_point deadline = outputDeadline;
        spare.spare();  // decided once its window has passed
        if (spare.undecided() && !pool.empty()) deadline = std::min(deadline, spare.decideAt());
        for (Worker& w : workers) {
            if (!w.live) continue;
            running.push_back(&w.engine);
            if (!w.ready)
                deadline = std::min(deadline, w.since + std::chrono::milliseconds(kStartAllowanceMs));
            else if (!w.sent.empty())
                deadline = std::min(deadline, w.since + std::chrono::milliseconds(options.timeLimitMs * (w.fresh ? 2 : 1)));
        }
        if (running.empty()) {
            // Nothing runs and nothing can start: whatever is left fails.
            failRest(b.note.empty() ? "Charts are not drawn: no drawing engine could be started." : b.note);
            continue;
        }
        waitForAny(running, deadline);

        for (Worker& w : workers) {
            if (!w.live) continue;
            std::string line;
            while (w.live && w.engine.takeLine(line)) {
                if (!w.ready) {
                    const json ready = json::parse(line, nullptr, false);
                    if (!ready.is_object() || !ready.value("ready", false)) {
                        if (ready.is_object() && ready.contains("missing"))
                            notReady(w, "the chart packages are not installed (" +
                                            ready.value("missing", std::string()) + "); " + installHint(dir));
                        else {
                            const std::string how = w.engine.stop();
                            const std::string said = w.engine.errorText();
                            notReady(w, "Node could not run the drawing script (it ended with " +
                                            (how.empty() ? std::string("no status") : how) +
                                            (said.empty() ? "" : ": " + said) + ")");
                        }
                        break;
                    }
                    w.ready = true;
                    w.since = Clock::now();
                    if (!everReady) {
                        everReady = true;
                        b.startupSeconds = seconds(w.since - t0);
                        outputDeadline = w.since + std::chrono::milliseconds(options.outputTimeLimitMs);
                    }
                    b.versions = "Vega " + ready.value("vega", std::string("?")) + ", Vega-Lite " +
                                 ready.value("vegaLite", std::string("?"));
                    continue;
                }
                const json r = json::parse(line, nullptr, false);
                if (w.sent.empty() || !r.is_object() ||
                    r.value("id", static_cast<long long>(-1)) != static_cast<long long>(w.sent.front()))
                    continue;
                const std::size_t i = w.sent.front();
                w.sent.pop_front();
                Drawing& d = b.drawings[i];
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
                answered[i] = 1;
                done[i] = 1;
                w.since = Clock::now();
                w.fresh = false;
            }
            if (!w.live) continue;
            const auto at = Clock::now();
            if (!w.ready) {
                if (w.engine.outputClosed()) {
                    // Node is there but could not run: say how it ended and what it said.
                    const std::string how = w.engine.stop();
                    const std::string said = w.engine.errorText();
                    notReady(w, "Node could not run the drawing script (it ended with " +
                                    (how.empty() ? std::string("no status") : how) +
                                    (said.empty() ? "" : ": " + said) + ")");
                } else if (at >= w.since + std::chrono::milliseconds(kStartAllowanceMs)) {
                    notReady(w, "Node did not start within " + std::to_string(kStartAllowanceMs / 1000) + " s");
                }
                continue;
            }
            if (w.sent.empty()) {
                // Every chart it was given is answered: after the end of its input it ends.
                if (w.engine.outputClosed()) {
                    w.engine.stop();
                    w.live = false;
                }
                continue;
            }
            const unsigned limit = options.timeLimitMs * (w.fresh ? 2 : 1);
            const auto chartDeadline = w.since + std::chrono::milliseconds(limit);
            const bool timedOut = at >= chartDeadline;
            if (!timedOut && !w.engine.outputClosed()) continue;
            // Timed out or the process died: its oldest chart fails, the rest
            // go back to be drawn by a fresh process (or the other worker).
            const std::size_t i = w.sent.front();
            w.sent.pop_front();
            const std::string how = w.engine.stop(true);
            const std::string said = w.engine.errorText();
            const std::string memory = w.engine.outOfMemoryLine();
            w.live = false;
            putBack(w);
            Drawing& d = b.drawings[i];
            d = Drawing();
            if (timedOut && at >= outputDeadline && chartDeadline > outputDeadline)
                d.error = outputLimitText;
            else if (timedOut)
                d.error = "drawing took longer than the time limit of " + std::to_string(limit / 1000.0).substr(0, 4) +
                          " s for one chart";
            else if (!memory.empty())
                d.error = "the drawing engine ran out of its memory limit of " + std::to_string(options.memoryMb) +
                          " MB (" + memory + ")";
            else
                d.error = "the drawing engine stopped (" + (how.empty() ? std::string("no status") : how) +
                          (said.empty() ? "" : ": " + said) + ")";
            done[i] = 1;
        }
    }
    for (Worker& w : workers) {
        w.engine.stop();
        b.engineCpuSeconds += w.engine.cpuSeconds();
    }
    b.totalSeconds = seconds(Clock::now() - t0);
    return b;
}

namespace {

// What is drawn from a chart, as one string: the label is left out (the
// drawing does not show it); lengths keep the parts apart.
std::string drawnFrom(const Chart& c) {
    std::string key;
    auto put = [&key](const std::string& part) {
        key += std::to_string(part.size());
        key += ':';
        key += part;
    };
    put(c.spec);
    for (const Source& s : c.sources) {
        put(s.name);
        put(s.kind);
        put(s.content);
    }
    return key;
}

}  // namespace

Batch DrawingCache::draw(const std::vector<Chart>& charts, const EngineOptions& options) {
    std::vector<std::string> keys;
    keys.reserve(charts.size());
    std::vector<Chart> fresh;
    std::vector<std::size_t> freshAt;  // per fresh chart, its first place in charts
    std::map<std::string, std::size_t> newKeys;
    for (std::size_t i = 0; i < charts.size(); ++i) {
        keys.push_back(drawnFrom(charts[i]));
        if (held_.count(keys.back()) || !newKeys.emplace(keys.back(), fresh.size()).second) continue;
        fresh.push_back(charts[i]);
        freshAt.push_back(i);
    }
    Batch b;
    if (!fresh.empty()) {
        EngineOptions run = options;
        std::vector<bool> answered(fresh.size(), false);
        run.onDrawing = [&answered](std::size_t i, Drawing&) { answered[i] = true; };
        b = drawCharts(fresh, run);
        ++runs_;
        versions_ = b.versions;
        if (!b.note.empty()) note_ = b.note;
        for (std::size_t f = 0; f < fresh.size(); ++f) {
            Held& h = held_[keys[freshAt[f]]];
            h.drawing = std::move(b.drawings[f]);
            h.answered = answered[f];
            keep(h);
        }
    }
    b.versions = versions_;
    b.note = note_;
    b.drawings.assign(charts.size(), Drawing());
    for (std::size_t i = 0; i < charts.size(); ++i) {
        const Held& h = held_.at(keys[i]);
        b.drawings[i] = h.drawing;
        if (h.at >= 0) {
            b.drawings[i].svg = svgOf(h);
            if (b.drawings[i].svg.empty()) {
                b.drawings[i].ok = false;
                b.drawings[i].error = "the drawing could not be read back from its temporary file";
            }
        }
        if (h.answered && options.onDrawing) options.onDrawing(i, b.drawings[i]);
    }
    return b;
}

DrawingCache::~DrawingCache() {
    if (spool_) std::fclose(spool_);
}

void DrawingCache::keep(Held& h) {
    std::string& svg = h.drawing.svg;
    if (svg.empty()) return;
    if (!spool_) spool_ = std::tmpfile();
    // Each drawing goes at the file's end as it is then, so that one that
    // did not fit (and stays in memory) moves no later one.
    long at = -1;
    if (!spool_ || std::fseek(spool_, 0, SEEK_END) != 0 || (at = std::ftell(spool_)) < 0 ||
        std::fwrite(svg.data(), 1, svg.size(), spool_) != svg.size())
        return;
    h.at = at;
    h.size = svg.size();
    std::string().swap(svg);
}

std::string DrawingCache::svgOf(const Held& h) const {
    std::string svg(h.size, '\0');
    if (std::fflush(spool_) != 0 || std::fseek(spool_, static_cast<long>(h.at), SEEK_SET) != 0 ||
        std::fread(&svg[0], 1, h.size, spool_) != h.size)
        return "";
    return svg;
}

}  // namespace kovacharts
