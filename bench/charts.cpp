// Charts drawn by Vega-Lite under Node: a page of 100 charts of 1,000 points
// each (scatter plots with colour, line charts, bar charts), drawn by one Node
// process. Prints the start-up time, the charts per second after it and the
// start-up's share of the whole.
//   cmake -DVX_BENCH=ON ... && build/bin/bench_charts
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChartEngine.h"

namespace {

std::vector<kovacharts::Chart> page(int charts, int points) {
    std::vector<kovacharts::Chart> out;
    for (int c = 0; c < charts; ++c) {
        std::string csv = "x,y,group\n";
        unsigned v = 12345u + static_cast<unsigned>(c);
        for (int i = 0; i < points; ++i) {
            v = v * 1103515245u + 12345u;
            csv +=
                std::to_string(i) + "," + std::to_string((v >> 8) % 1000) + "," + "ABCD"[(v >> 4) % 4] + "\n";
        }
        static const char* const marks[] = {R"({"type":"point","filled":true})", R"("line")", R"("bar")"};
        const std::string templ = std::string(R"({"title":"Chart )") + std::to_string(c) +
                                  R"(","data":{"name":"points.csv"},"mark":)" + marks[c % 3] +
                                  R"(,"encoding":{"x":{"field":"x","type":"quantitative","title":"X"},)"
                                  R"("y":{"field":"y","type":"quantitative","title":"Y"})" +
                                  (c % 3 == 0 ? R"(,"color":{"field":"group","type":"nominal"})" : "") + "}}";
        out.push_back({"Chart " + std::to_string(c), templ, {{"points.csv", "csv", csv}}});
    }
    return out;
}

void BM_PageOf100ChartsOf1000Points(benchmark::State& state) {
    const std::vector<kovacharts::Chart> charts = page(100, 1000);
    kovacharts::Batch b;
    for (auto _ : state) b = kovacharts::drawCharts(charts);
    std::size_t drawn = 0;
    for (const auto& d : b.drawings) drawn += d.ok;
    if (!b.note.empty()) state.SkipWithError(b.note.c_str());
    for (std::size_t i = 0; i < b.drawings.size(); ++i)
        if (!b.drawings[i].ok) {
            std::printf("chart %zu not drawn: %s\n", i, b.drawings[i].error.c_str());
            break;
        }
    const double drawing = b.totalSeconds - b.startupSeconds;
    state.counters["node_starts"] = b.starts;
    state.counters["drawn"] = static_cast<double>(drawn);
    state.counters["startup_s"] = b.startupSeconds;
    state.counters["total_s"] = b.totalSeconds;
    state.counters["charts_per_s"] = drawing > 0 ? static_cast<double>(drawn) / drawing : 0;
    state.counters["startup_share"] = b.totalSeconds > 0 ? b.startupSeconds / b.totalSeconds : 0;
    state.counters["node_cpu_s"] = b.engineCpuSeconds;
    std::printf(
        "%zu of %zu charts drawn by %u Node start(s) (%s): start-up %.2f s, total %.2f s, "
        "%.1f charts/s after start-up, start-up share %.1f%%; Node used %.2f s of processor time "
        "(the wall time above also holds the waits of a shared machine)\n",
        drawn, charts.size(), b.starts, b.versions.c_str(), b.startupSeconds, b.totalSeconds,
        drawing > 0 ? static_cast<double>(drawn) / drawing : 0.0,
        b.totalSeconds > 0 ? 100.0 * b.startupSeconds / b.totalSeconds : 0.0, b.engineCpuSeconds);
}
BENCHMARK(BM_PageOf100ChartsOf1000Points)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
