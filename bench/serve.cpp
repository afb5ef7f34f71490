// vxml serve under load: the time from a procedure's delivery (its records
// written to the followed channel file) to its arrival in every connected
// page's event stream, for a procedure with a 10^4-cell table, with 50 pages
// following; and the server's memory (resident set, peak) with them
// connected. The server is the real `vxml serve` in a process of its own
// (VXML, else the vxml beside this program).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Measures how long `vxml serve` takes to push a table-bearing procedure to many following pages,
// and how much memory the server uses. The benchmark runs the scenario once to get a full channel
// file. It writes only the records before the table's procedure to a live file, spawns the server
// on that file, and starts one Page thread per follower reading the event stream. Each iteration
// appends the remaining records and waits until every page has counted one more TABLEMARK. It then
// reports the slowest page's delay as manual iteration time, and shrinks the file back so the
// server starts over. Page threads hand marks and arrival times to the benchmark thread, and a
// shared stop flag ends their streams before they are joined.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// If the link cannot be read, the path is empty, find_last_of finds nothing and an empty string
// comes back.
std::string here() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return p.substr(0, p.find_last_of('/'));
}

std::string vxml() {
    const char* v = std::getenv("VXML");
    return v ? v : here() + "/vxml";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Kilobytes of a /proc/PID/status line (VmRSS, VmHWM).
long statusKb(pid_t pid, const std::string& key) {
    // Matching the key with its colon at the line start means "VmRSS" picks only the "VmRSS:"
    // line; atol skips the spaces and stops at " kB". It returns -1 when no line matches.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// Three procedures; the second holds a rows x cols table titled TABLEMARK.
std::string scenario(int rows, int cols) {
    using json = nlohmann::json;
    json rowCats = json::array(), colCats = json::array(), cells = json::array();
    for (int r = 0; r < rows; ++r) rowCats.push_back({{"label", "Row " + std::to_string(r)}, {"key", r}});
    for (int c = 0; c < cols; ++c) colCats.push_back({{"label", "Col " + std::to_string(c)}, {"key", c}});
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            cells.push_back({{"at", {c, r}},
                             {"cell",
                              {{"kind", "number"},
                               {"value", r * 1000 + c + 0.25},
                               {"format", {{"type", 5}, {"width", 10}, {"decimals", 2}}}}}});
    // Columns is dimension 0 and Rows dimension 1, so each cell's "at" is {c, r}, with rows {1}
    // and columns {0}; for 100x100 that is 10^4 cells, e.g. r=2, c=3 holds 2003.25.
    json table = {{"label", "TABLEMARK"},
                  {"title", {{"kind", "string"}, {"text1", "TABLEMARK"}}},
                  {"tableId", 301},
                  {"dimensions",
                   {{{"label", "Columns"}, {"categories", colCats}}, {{"label", "Rows"}, {"categories", rowCats}}}},
                  {"rows", {1}},
                  {"columns", {0}},
                  {"layers", json::array()},
                  {"cells", cells}};
    json calls = json::array();
    // Adds one procedure holding a single text block; FIRST and LAST use it to place the table's
    // procedure between two others.
    auto text = [&](const char* name, const char* label) {
        calls.push_back({{"op", "addProcedure"}, {"procedure", {{"name", name}, {"label", label}}}});
        calls.push_back({{"op", "addTextBlock"}, {"textBlock", {{"label", "Notes"}, {"lines", {"a few words"}}}}});
        calls.push_back({{"op", "EndProcedure"}});
    };
    text("FIRST", "First");
    calls.push_back({{"op", "addProcedure"}, {"procedure", {{"name", "TABLES", }, {"label", "Tables"}}}});
    calls.push_back({{"op", "addPivotTable"}, {"table", table}});
    calls.push_back({{"op", "EndProcedure"}});
    text("LAST", "Last");
    return json({{"factory", "shared"}, {"calls", calls}}).dump();
}

struct Server {
    pid_t pid = -1;
    std::string url, host, base;
    int port = 0;
    Server(const std::string& file, int pollMs) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string bin = vxml(), poll = std::to_string(pollMs);
        std::vector<char*> argv = {const_cast<char*>(bin.c_str()), const_cast<char*>("serve"),
                                   const_cast<char*>("--poll-ms"), const_cast<char*>(poll.c_str()),
                                   const_cast<char*>("--max-clients"), const_cast<char*>("64"),
                                   const_cast<char*>(file.c_str()), nullptr};
        posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // Closing the parent's write end lets the read loop stop at end of file if the server
        // exits without printing a line.
        close(out[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') url += c;
        close(out[0]);
        // http://127.0.0.1:PORT/TOKEN/
        const std::size_t colon = url.find(':', 7), slash = url.find('/', colon);
        port = std::atoi(url.substr(colon + 1, slash - colon - 1).c_str());
        base = url.substr(slash);
    }
    ~Server() {
        // The benchmark stops the server itself and sets pid to -1, so this only acts when the run
        // ends early.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A page following the event stream: when TABLEMARK has come how many times.
struct Page {
    std::atomic<int> marks{0};
    std::atomic<bool> connected{false};
    std::vector<Clock::time_point> at;  // written by the page's thread before marks grows
    std::thread thread;
    std::atomic<bool>* stop = nullptr;
    // Partial events stay in buffer across chunks; each complete event ends at a blank line.
    void run(int port, const std::string& path) {
        thread = std::thread([this, port, path] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(std::chrono::seconds(120));
            std::string buffer;
            // Reserving up front keeps the vector from reallocating during the first 64 marks,
            // while the benchmark thread reads earlier entries.
            at.reserve(64);
            c.Get(path.c_str(), [&](const char* data, std::size_t n) {
                connected = true;
                buffer.append(data, n);
                for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                    const std::string event = buffer.substr(0, end);
                    buffer.erase(0, end + 2);
                    // The table is in the content blocks this event brings.
                    const std::size_t main = event.find("\"main\":["), from = event.find("\"mainFrom\"");
                    // A TABLEMARK counts only between "main":[ and "mainFrom"; if "mainFrom" is
                    // absent, any TABLEMARK after "main":[ counts.
                    const std::size_t mark = event.find("TABLEMARK", main == std::string::npos ? 0 : main);
                    if (main != std::string::npos && mark != std::string::npos && mark < from) {
                        at.push_back(Clock::now());
                        ++marks;
                    }
                }
                // Returning false ends the download, but stop is only checked when a chunk
                // arrives.
                return !stop->load();
            });
        });
    }
};

void BM_DeliveryToPages(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const int pollMs = static_cast<int>(state.range(1));
    char dir[] = "/tmp/vxservebenchXXXXXX";
    if (!mkdtemp(dir)) return state.SkipWithError("no temporary folder");
    const std::string d = dir;
    put(d + "/s.json", scenario(100, 100));
    // The full run gives every record the live file will later receive.
    if (std::system((vxml() + " run " + d + "/s.json --log /dev/null --channel " + d + "/all.chan").c_str()) != 0)
        return state.SkipWithError("the scenario did not run");
    const std::string all = slurp(d + "/all.chan");
    // The records before the table's procedure: up to the end of the first procedure.
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at + 4 <= all.size();) {
        const std::size_t len = static_cast<unsigned char>(all[at + 2]) | (static_cast<unsigned char>(all[at + 3]) << 8);
        // Bytes 2 and 3 hold the payload length, little-endian; with the 4-byte header the record
        // is padded to 8 bytes, e.g. length 13 gives (4+13+7)/8*8 = 24.
        at += (4 + len + 7) / 8 * 8;
        ends.push_back(std::min(at, all.size()));
    }
    const std::size_t tableAt = all.find("TABLEMARK");
    std::size_t before = 0;
    // before becomes the end of the last whole record that ends at or before the first TABLEMARK
    // byte.
    for (std::size_t e : ends)
        if (e <= tableAt) before = e;
    // The table's records are zlib streams, so TABLEMARK may not show in the bytes; then the
    // table's procedure is all but the first procedure's records.
    if (tableAt == std::string::npos) before = ends.size() > 1 ? ends[0] : 0;
    const std::string file = d + "/live.chan";
    put(file, all.substr(0, before));
    Server server(file, pollMs);
    if (server.port <= 0) return state.SkipWithError("vxml serve did not start");
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Page>> list;
    for (int i = 0; i < pages; ++i) {
        list.emplace_back(new Page);
        list.back()->stop = &stop;
        list.back()->run(server.port, server.base + "events");
    }
    // Waits up to 3000 x 10 ms = 30 s for every page's first chunk, then 300 ms more before
    // sampling the server's resident set.
    for (int i = 0; i < 3000; ++i) {
        if (std::all_of(list.begin(), list.end(), [](const auto& p) { return p->connected.load(); })) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long rssConnected = statusKb(server.pid, "VmRSS");
    std::vector<double> latencies;
    int round = 0;
    for (auto _ : state) {
        ++round;
        const Clock::time_point delivered = Clock::now();
        {
            // Appending every record from before onward delivers the table's procedure and the
            // last one in a single write.
            std::ofstream(file, std::ios::binary | std::ios::app) << all.substr(before);
        }
        const Clock::time_point until = delivered + std::chrono::seconds(60);
        // Waits up to 60 s for each page's mark count to reach this round.
        while (Clock::now() < until &&
               !std::all_of(list.begin(), list.end(), [&](const auto& p) { return p->marks.load() >= round; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        double worst = 0;
        for (const auto& p : list) {
            // at[round-1] is read only after marks reaches round, relying on the page thread
            // pushing the time before incrementing.
            if (p->marks.load() < round) return state.SkipWithError("a page never saw the table");
            const double ms =
                std::chrono::duration<double, std::milli>(p->at[static_cast<std::size_t>(round - 1)] - delivered)
                    .count();
            latencies.push_back(ms);
            worst = std::max(worst, ms);
        }
        // An iteration lasts as long as its slowest page.
        state.SetIterationTime(worst / 1000.0);
        // Back to before the table (the server starts over from the shrunk file), for the next round.
        state.PauseTiming();
        put(file, all.substr(0, before));
        // Waits three poll intervals plus 200 ms (500 ms at 100 ms polling, 260 ms at 20) so the
        // server sees the shrunk file before the next append.
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs * 3 + 200));
        state.ResumeTiming();
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["pages"] = pages;
    // Latencies pool all pages and rounds, e.g. 50 x 5 = 250 values, with the median at index 125.
    state.counters["median_ms"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    state.counters["worst_ms"] = latencies.empty() ? 0 : latencies.back();
    state.counters["server_rss_MB_connected"] = rssConnected / 1024.0;
    state.counters["server_peak_MB"] = statusKb(server.pid, "VmHWM") / 1024.0;
    // The stop flag is set before the server dies, so each Get that returns because the connection
    // closed leaves its thread joinable; pid -1 keeps the destructor from killing again.
    stop = true;
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
    for (auto& p : list) p->thread.join();
    std::system(("rm -rf '" + d + "'").c_str());
}

}  // namespace

// Args: pages following, the server's poll interval (ms).
BENCHMARK(BM_DeliveryToPages)
    ->Args({1, 100})
    ->Args({50, 100})
    ->Args({50, 20})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
