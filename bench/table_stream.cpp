// Writing and reading the table stream for tables of 10^4, 10^5 and 10^6
// cells, dense numeric and mixed (strings, footnotes, styles). Each run also
// times a memcpy of the same output bytes, and reports the ratio to it
// ("x_memcpy"), the cells per second and the bytes per cell.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OmPivotTable.h"
#include "TableStream.h"

namespace {

// Thread CPU time: the machine may be shared, and both the operation and
// its memcpy baseline are timed the same way.
double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

enum Kind { kDense = 0, kMixed = 1 };

std::unique_ptr<OmPivotTable> makeTable(int64_t cells, Kind kind) {
    const int cols = cells >= 1000000 ? 1000 : 100;
    const int rows = static_cast<int>(cells / cols);
    auto t = std::make_unique<OmPivotTable>(OmStringCell("Bench"), nullptr);
    OmDimension& r = t->AddDimension(OmStringCell("Rows"));
    for (int i = 0; i < rows; ++i) r.AddNewChild(nullptr, OmStringCell("r" + std::to_string(i)), i, 0);
    OmDimension& c = t->AddDimension(OmStringCell("Columns"));
    for (int i = 0; i < cols; ++i) c.AddNewChild(nullptr, OmStringCell("c" + std::to_string(i)), i, 0);
    t->Rows().push_back(0);
    t->Columns().push_back(1);
    t->Footnote(OmFootnote(std::make_unique<OmStringCell>("note")), true);
    std::vector<int> idx(2);
    for (int i = 0; i < rows; ++i) {
        idx[0] = i;
        for (int j = 0; j < cols; ++j) {
            idx[1] = j;
            const int64_t n = int64_t(i) * cols + j;
            if (kind == kMixed && n % 3 == 1) {
                auto s = std::make_unique<OmStringCell>("text " + std::to_string(n % 100));
                if (n % 10 == 1) s->Footnote(0);
                t->Cell(idx, std::move(s));
                continue;
            }
            auto num = std::make_unique<OmNumber>(n * 0.5, OmFormatSpec(5, 8, 2));
            if (kind == kMixed && n % 7 == 0) {
                num->setTextBold(true);
                num->setBackgroundColor("#ffeeee");
            }
            t->Cell(idx, std::move(num));
        }
    }
    return t;
}

// Cached tables: building them is not what is measured.
OmPivotTable& table(int64_t cells, Kind kind) {
    static std::map<std::pair<int64_t, int>, std::unique_ptr<OmPivotTable>> cache;
    auto& slot = cache[{cells, kind}];
    if (!slot) slot = makeTable(cells, kind);
    return *slot;
}

// Seconds per memcpy of `bytes` bytes, timed over enough repetitions.
double memcpySeconds(const std::string& bytes) {
    std::string dst(bytes.size(), '\0');
    int reps = 1;
    for (;;) {
        const double start = cpuSeconds();
        for (int i = 0; i < reps; ++i) {
            std::memcpy(&dst[0], bytes.data(), bytes.size());
            benchmark::ClobberMemory();
        }
        const double s = cpuSeconds() - start;
        if (s > 0.05 || reps > (1 << 20)) return s / reps;  // the first pass also faults dst in
        reps *= 4;
    }
}

void report(benchmark::State& state, int64_t cells, const std::string& bytes, double secondsPerOp) {
    state.counters["cells_per_s"] =
        benchmark::Counter(static_cast<double>(cells) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bytes_per_cell"] = static_cast<double>(bytes.size()) / static_cast<double>(cells);
    state.counters["x_memcpy"] = secondsPerOp / memcpySeconds(bytes);
}

void BM_Write(benchmark::State& state) {
    const int64_t cells = state.range(0);
    OmPivotTable& t = table(cells, static_cast<Kind>(state.range(1)));
    std::string out;
    double total = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        vx::serializeTable(out, t);
        benchmark::DoNotOptimize(out.data());
        total += cpuSeconds() - start;
    }
    report(state, cells, out, total / static_cast<double>(state.iterations()));
}

void BM_Read(benchmark::State& state) {
    const int64_t cells = state.range(0);
    std::string bytes;
    vx::serializeTable(bytes, table(cells, static_cast<Kind>(state.range(1))));
    double total = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        std::unique_ptr<OmPivotTable> t = vx::readTableStream(bytes.data(), bytes.size());
        total += cpuSeconds() - start;
        if (!t || t->NCells() != static_cast<std::size_t>(cells)) state.SkipWithError("read failed");
        state.PauseTiming();
        t.reset();  // freeing the table is not reading
        state.ResumeTiming();
    }
    report(state, cells, bytes, total / static_cast<double>(state.iterations()));
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int kind : {kDense, kMixed})
        for (int64_t n : {10000, 100000, 1000000}) b->Args({n, kind});
    b->ArgNames({"cells", "mixed"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Write)->Apply(sizes);
BENCHMARK(BM_Read)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
