// Chart drawing through one Node process per call (see ChartEngine.h).
#include "ChartEngine.h"
#include "PathFactory.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kovacharts {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr unsigned kStartAllowanceMs = 60000;  // Node's own start on a busy machine
constexpr int kMaxEngineFailures = 3;          // timeouts and crashes before the rest is given up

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

// A running Node with the drawing script; stdin and stdout are socket pairs
// so that writing to a process that died gives an error, not SIGPIPE.
class Engine {
  public:
    ~Engine() { stop(); }

    // "" when started; else why not.
    std::string start(const std::string& node, const std::string& script, unsigned memoryMb) {
        int in[2], out[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return std::strerror(errno);
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return std::strerror(errno);
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[1], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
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
        const int rc = posix_spawnp(&pid_, node.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[1]);
        ::close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(in[0]);
            ::close(out[0]);
            return rc == ENOENT ? "Node.js (" + node + ") is not installed" : std::strerror(rc);
        }
        in_ = in[0];
        out_ = out[0];
        fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
        return "";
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
            pollfd fds[2] = {{out_, POLLIN, 0}, {in_, POLLOUT, 0}};
            const int nfds = in_ >= 0 ? 2 : 1;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            const int r = ::poll(fds, nfds, static_cast<int>(std::min<long long>(ms + 1, 1000)));
            if (r < 0 && errno != EINTR) return Got::Ended;
            if (r <= 0) continue;
            if (nfds == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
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
        pending_.clear();
        buf_.clear();
        return how;
    }

    // The processor time of the processes this engine ran and has ended.
    double cpuSeconds() const { return cpuSeconds_; }

  private:
    double cpuSeconds_ = 0;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_, buf_;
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
            b.drawings[i] = Drawing();
            b.drawings[i].error = why;
        }
    };
    struct stat st;
    if (::stat(script.c_str(), &st) != 0) {
        b.note =
            "Charts are not drawn: the drawing script " + script + " is missing; " + installHint(dir) + ".";
        giveUp(0, b.note);
        b.totalSeconds = seconds(Clock::now() - t0);
        return b;
    }

    std::size_t next = 0;
    int failures = 0;
    Engine engine;
    while (next < charts.size()) {
        const std::string why = engine.start(node, script, options.memoryMb);
        if (!why.empty()) {
            b.note = "Charts are not drawn: " + why + "; " + installHint(dir) + ".";
            giveUp(next, b.note);
            break;
        }
        ++b.starts;
        const auto started = Clock::now();
        for (std::size_t i = next; i < charts.size(); ++i) engine.queue(jobLine(i, charts[i]));

        std::string line;
        auto got = engine.next(line, started + std::chrono::milliseconds(kStartAllowanceMs));
        json ready = got == Engine::Got::Line ? json::parse(line, nullptr, false) : json();
        if (!ready.is_object() || !ready.value("ready", false)) {
            std::string detail;
            if (ready.is_object() && ready.contains("missing"))
                detail =
                    "the chart packages are not installed (" + ready.value("missing", std::string()) + ")";
            else if (got == Engine::Got::Timeout)
                detail = "Node did not start in time";
            else
                detail = "Node could not run the drawing script (" + engine.stop() + ")";
            engine.stop(true);
            b.note = "Charts are not drawn: " + detail + "; " + installHint(dir) + ".";
            giveUp(next, b.note);
            break;
        }
        if (b.starts == 1) b.startupSeconds = seconds(Clock::now() - t0);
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
            got = engine.next(line, last + std::chrono::milliseconds(limit));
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
                ++next;
                last = Clock::now();
                continue;
            }
            // Timed out or the process died: this chart fails, a fresh process draws the rest.
            const bool timedOut = got == Engine::Got::Timeout;
            const std::string how = engine.stop(true);
            b.drawings[next].error = timedOut
                                         ? "drawing took longer than the time limit of " +
                                               std::to_string(limit / 1000.0).substr(0, 4) + " s"
                                         : "the drawing engine stopped (" + how + "; the memory limit is " +
                                               std::to_string(options.memoryMb) + " MB)";
            ++next;
            restart = true;
            if (++failures >= kMaxEngineFailures) {
                giveUp(next, "not drawn: the drawing engine failed " + std::to_string(failures) +
                                 " times for this output");
                next = charts.size();
            }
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
