// Charts drawn by Vega-Lite under Node: a page of 100 charts of 1,000 points
// each (scatter plots with colour, line charts, bar charts), drawn by the
// chart engine. Prints the start-up time, the charts per second after it, the
// start-up's share of the whole, and the whole against plain Vega drawing the
// same templates and items in one Node process (bench/charts-bare.mjs), both
// timed in the same run from the start of Node to the last SVG; with the
// processes the engine chooses, then with one.
//   cmake -DVX_BENCH=ON ... && build/bin/bench_charts
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "ChartEngine.h"

namespace {

std::vector<kovacharts::Chart> page(int charts, int points) {
    // Builds a fixed page of charts. Each chart's data comes from a linear congruential sequence
    // seeded by its number, so every run draws the same points. Marks cycle through point, line
    // and bar, and only the point charts (every third) get a colour encoding.
    std::vector<kovacharts::Chart> out;
    for (int c = 0; c < charts; ++c) {
        std::string csv = "x,y,group\n";
        unsigned v = 12345u + static_cast<unsigned>(c);
        for (int i = 0; i < points; ++i) {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
            v = v * 1103515245u + 12345u;
            // The y value (0 to 999) comes from the bits above bit 8, and the group letter from
            // bits 4 and 5.
            csv +=
                std::to_string(i) + "," + std::to_string((v >> 8) % 1000) + "," + "ABCD"[(v >> 4) % 4] + "\n";
        }
        static const char* const marks[] = {R"({"type":"point","filled":true})", R"("line")", R"("bar")"};
        const std::string templ = std::string(R"({"title":"Chart )") + std::to_string(c) +
                                  R"(","data":{"name":"points.csv"},"mark":)" + marks[c % 3] +
                                  R"(,"encoding":{"x":{"field":"x","type":"quantitative","title":"X"},)"
                                  R"("y":{"field":"y","type":"quantitative","title":"Y"})" +
                                  (c % 3 == 0 ? R"(,"color":{"field":"group","type":"nominal"})" : "") + "}}";
        // The single CSV source is named points.csv, matching the data name in the template.
        out.push_back({"Chart " + std::to_string(c), templ, {{"points.csv", "csv", csv}}});
    }
    return out;
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for, so Node's time counts
// only after pclose.
double childrenCpu() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Bare {
    double wallSeconds = 0, drawSeconds = 0, cpuSeconds = 0;
    std::size_t drawn = 0;
    std::string error;
};

// Plain Vega in Node drawing the same charts, timed from Node's start to its end.
Bare bareVega(const std::vector<kovacharts::Chart>& charts) {
    Bare r;
    char path[] = "/tmp/vx-bench-charts-XXXXXX";
    const int fd = ::mkstemp(path);
    // The comma expression sets the error and returns the result with its times still zero.
    if (fd < 0) return r.error = "no temporary file", r;
    std::FILE* f = ::fdopen(fd, "w");
    for (const auto& c : charts) {
        nlohmann::json j = {{"template", c.spec}, {"sources", nlohmann::json::array()}};
        for (const auto& s : c.sources) j["sources"].push_back({{"name", s.name}, {"kind", s.kind}, {"content", s.content}});
        // Each chart becomes one JSON line holding its template and sources, written to the
        // temporary file read by the script.
        std::fprintf(f, "%s\n", j.dump().c_str());
    }
    std::fclose(f);
    const char* node = std::getenv("VX_NODE");
    // VX_NODE can name another Node binary. The paths are single-quoted for the shell.
    const std::string cmd = std::string(node && *node ? node : "node") + " '" VX_BENCH_SOURCE_DIR "/charts-bare.mjs' '" +
                            kovacharts::chartsDir() + "' '" + path + "'";
    // Timing starts before Node is launched, so its start-up counts, as it does in the engine's
    // total.
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = childrenCpu();
    std::FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = p ? ::pclose(p) : -1;
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpuSeconds = childrenCpu() - cpu0;
    ::unlink(path);
    // Parsing without exceptions gives a discarded value on bad output, which fails the is_object
    // test.
    const auto j = nlohmann::json::parse(out, nullptr, false);
    // The error carries whatever the script printed.
    if (status != 0 || !j.is_object()) return r.error = "plain Vega did not run: " + out, r;
    r.drawSeconds = j.value("drawSeconds", 0.0);
    r.drawn = j.value("drawn", std::size_t{0});
    return r;
}

void BM_PageOf100ChartsOf1000Points(benchmark::State& state) {
    const std::vector<kovacharts::Chart> charts = page(100, 1000);
    kovacharts::Batch b;
    Bare bare;
    auto ownCpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    double hostCpu = 0;
    // There is a single iteration. Plain Vega runs first, and the processor time of this process
    // covers only drawCharts.
    for (auto _ : state) {
        bare = bareVega(charts);
        const double before = ownCpu();
        kovacharts::EngineOptions opt;
        // The benchmark argument sets the number of Node processes.
        opt.workers = static_cast<unsigned>(state.range(0));
        b = kovacharts::drawCharts(charts, opt);
        hostCpu = ownCpu() - before;
    }
    std::size_t drawn = 0;
    // Each drawing adds 1 when it succeeded.
    for (const auto& d : b.drawings) drawn += d.ok;
    // The engine's note marks the run as failed, but the figures are still printed.
    if (!b.note.empty()) state.SkipWithError(b.note.c_str());
    // Only the first failed chart is printed.
    for (std::size_t i = 0; i < b.drawings.size(); ++i)
        if (!b.drawings[i].ok) {
            std::printf("chart %zu not drawn: %s\n", i, b.drawings[i].error.c_str());
            break;
        }
    // The per-second rate excludes start-up.
    const double drawing = b.totalSeconds - b.startupSeconds;
    state.counters["node_starts"] = b.starts;
    state.counters["drawn"] = static_cast<double>(drawn);
    state.counters["startup_s"] = b.startupSeconds;
    state.counters["total_s"] = b.totalSeconds;
    state.counters["charts_per_s"] = drawing > 0 ? static_cast<double>(drawn) / drawing : 0;
    state.counters["startup_share"] = b.totalSeconds > 0 ? b.startupSeconds / b.totalSeconds : 0;
    state.counters["node_cpu_s"] = b.engineCpuSeconds;
    std::printf(
        "%zu of %zu charts drawn by %u Node start(s), %u at once (%s): start-up %.2f s, total %.2f s, "
        "%.1f charts/s after start-up, start-up share %.1f%%; Node used %.2f s of processor time, "
        "this process %.2f s (the wall time above also holds the waits of a shared machine)\n",
        drawn, charts.size(), b.starts, b.workers, b.versions.c_str(), b.startupSeconds, b.totalSeconds,
        drawing > 0 ? static_cast<double>(drawn) / drawing : 0.0,
        b.totalSeconds > 0 ? 100.0 * b.startupSeconds / b.totalSeconds : 0.0, b.engineCpuSeconds, hostCpu);
    state.counters["host_cpu_s"] = hostCpu;
    // Without a plain Vega run, the comparison counters are left out.
    if (!bare.error.empty()) {
        std::printf("%s\n", bare.error.c_str());
        return;
    }
    // A ratio above 1 means the engine took longer than plain Vega.
    const double ratio = bare.wallSeconds > 0 ? b.totalSeconds / bare.wallSeconds : 0;
    state.counters["bare_vega_s"] = bare.wallSeconds;
    state.counters["vs_bare_vega"] = ratio;
    std::printf(
        "plain Vega, one Node process: %zu charts in %.2f s (drawing %.2f s, %.1f charts/s), "
        "%.2f s of processor time; the engine took %.2fx the time of plain Vega and %.2fx its processor time "
        "(Node and this process)\n",
        bare.drawn, bare.wallSeconds, bare.drawSeconds, bare.drawSeconds > 0 ? bare.drawn / bare.drawSeconds : 0.0,
        bare.cpuSeconds, ratio, bare.cpuSeconds > 0 ? (b.engineCpuSeconds + hostCpu) / bare.cpuSeconds : 0.0);
    // The engine side adds Node's processor time to this process's own time, because drawCharts
    // works in both.
    state.counters["cpu_vs_bare_vega"] = bare.cpuSeconds > 0 ? (b.engineCpuSeconds + hostCpu) / bare.cpuSeconds : 0;
}
// The argument is the number of Node processes: 0 as the engine chooses (two
// when a second processor is idle), 1 or 2 as asked.
BENCHMARK(BM_PageOf100ChartsOf1000Points)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
