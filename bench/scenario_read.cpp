// Reading a scenario's JSON (vxml run's first step) for a table of 10^5 and
// 10^6 cells: plain number cells as bench/million.py writes them, and a
// mixed table (a third text cells with escapes, some -0 and numbers past 64
// bits, which go through nlohmann-json). Each iteration reads the same text
// twice, with the bulk reader (tables' cells parsed by simdjson) and with
// nlohmann-json's streaming reader alone, and reports both per cell and
// their ratio ("x_streaming": how many times longer the streaming reader
// takes).
#include <benchmark/benchmark.h>

#include <time.h>

#include <map>
#include <string>

#include "Scenario.h"

namespace {

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

enum Kind { kPlain = 0, kMixed = 1 };

std::string makeScenario(int64_t cells, Kind kind) {
    const int64_t cols = 1000, rows = cells / cols;
    std::string s =
        R"({"description": "bench", "factory": "capture", "calls": [{"op": "addProcedure", "procedure": )"
        R"({"name": "BIG", "label": "Big"}}, {"op": "addPivotTable", "table": {"label": "Big Table", "cells": [)";
    s.reserve(static_cast<std::size_t>(cells) * 120);
    for (int64_t i = 0; i < rows; ++i) {
        for (int64_t j = 0; j < cols; ++j) {
            const int64_t n = i * cols + j;
            if (n) s += ",\n";
            if (kind == kMixed && n % 3 == 1) {
                s += R"({"at": [)" + std::to_string(i) + ", " + std::to_string(j) +
                     R"(], "cell": {"kind": "text", "value": "row \"r)" + std::to_string(i) +
                     R"(\" \u00e9\ud83d\ude00 [x]"}})";
                continue;
            }
            std::string value =
                nlohmann::json(static_cast<double>((i * 7919 + j * 104729) % 1000003) / 100.0).dump();
            if (kind == kMixed && n % 100 == 0) value = "-0";
            if (kind == kMixed && n % 1000 == 500) value = "18446744073709551616";
            s += R"({"at": [)" + std::to_string(i) + ", " + std::to_string(j) +
                 R"(], "cell": {"kind": "number", "value": )" + value +
                 R"(, "format": {"type": 5, "width": 10, "decimals": 2}}})";
        }
    }
    s += "]}}, {\"op\": \"EndProcedure\"}]}\n";
    return s;
}

const std::string& scenario(int64_t cells, Kind kind) {
    static std::map<std::pair<int64_t, int>, std::string> made;
    std::string& s = made[{cells, kind}];
    if (s.empty()) s = makeScenario(cells, kind);
    return s;
}

void BM_ReadScenario(benchmark::State& state) {
    const int64_t cells = state.range(0);
    const std::string& text = scenario(cells, static_cast<Kind>(state.range(1)));
    double bulk = 0, streaming = 0;
    vxml::ScenarioReadReport report;
    for (auto _ : state) {
        double start = cpuSeconds();
        {
            nlohmann::json root = vxml::readScenarioJson("bench.json", text, vxml::ScenarioReader::Bulk,
                                                         vxml::kBulkPieceBytes, &report);
            benchmark::DoNotOptimize(root);
            bulk += cpuSeconds() - start;
        }
        start = cpuSeconds();
        {
            nlohmann::json root = vxml::readScenarioJson("bench.json", text, vxml::ScenarioReader::Streaming);
            benchmark::DoNotOptimize(root);
            streaming += cpuSeconds() - start;
        }
    }
    if (report.retried || report.bulkEntries != static_cast<std::size_t>(cells)) {
        state.SkipWithError("the bulk reader did not take the cells");
        return;
    }
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(cells);
    state.counters["bulk_ns_per_cell"] = bulk * 1e9 / n;
    state.counters["streaming_ns_per_cell"] = streaming * 1e9 / n;
    state.counters["x_streaming"] = streaming / bulk;
    state.counters["plain_share"] = static_cast<double>(report.plainBulkEntries) / static_cast<double>(cells);
    state.counters["MB_per_s"] =
        static_cast<double>(text.size()) * static_cast<double>(state.iterations()) / bulk / 1e6;
}

}  // namespace

BENCHMARK(BM_ReadScenario)
    ->ArgNames({"cells", "mixed"})
    ->Args({100000, kPlain})
    ->Args({100000, kMixed})
    ->Args({1000000, kPlain})
    ->Args({1000000, kMixed})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
