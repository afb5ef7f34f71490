// The lightweight table generator on large tables, beside a baseline that only
// prints each cell's value with snprintf("%.17g") over the same table, and one
// procedure of 100 tables delivered as items and data.
//
// Counters: cells/s; ns/cell; ratio (generator time per cell over the
// baseline's, measured in the same run); peak B/cell (heap bytes the
// generator holds at its peak, counted by this program's operator new);
// x_zlib and the delivery times (the procedure, below).
//
//   cmake -S . -B build-bench -DVX_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench -j2 --target bench_generator
//   build-bench/bin/bench_generator
// (-DVX_ZLIB_DEFLATE=ON: the library's streams made by zlib instead of libdeflate.)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "ChartBase.h"
#include "KovaZlib.h"
#include "OmOutput.h"
#include "OmPivotTable.h"
#include "Recording.h"
#include "VarDataProcessor.h"
#include "document/FactoryData.h"
#include "viewerFactory.h"
#include "viewerPivotTable.h"
#include "viewerTableGenerator.h"

// ---------------------------------------------------------------- heap counting

// The replaced operators pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void noteAlloc(void* p) {
    if (!p) return;
    long long now = liveBytes += static_cast<long long>(malloc_usable_size(p));
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}
void noteFree(void* p) {
    if (p) liveBytes -= static_cast<long long>(malloc_usable_size(p));
}
void resetPeak() {
    peakBytes = liveBytes.load();
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    noteAlloc(p);
    return p;
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    noteFree(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

// ---------------------------------------------------------------- tables

namespace {

OmStringCell label(const std::string& t) {
    return OmStringCell(t);
}

// Dense: rows x columns, every cell present.
std::unique_ptr<OmPivotTable> denseTable(int rows, int columns, std::mt19937_64& rng) {
    auto t = std::make_unique<OmPivotTable>(label("Dense"), nullptr);
    std::vector<int> sizes{rows, columns};
    for (std::size_t d = 0; d < sizes.size(); ++d) {
        OmDimension& dim = t->AddDimension(label("D" + std::to_string(d)));
        for (int i = 0; i < sizes[d]; ++i)
            dim.AddNewChild(nullptr, label("Category " + std::to_string(i)), i, 0);
    }
    t->Rows() = {0};
    t->Columns() = {1};
    std::uniform_real_distribution<double> value(0.0, 10000.0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) t->Cell({r, c}, OmNumber(value(rng), OmFormatSpec(5, 10, 2)));
    return t;
}

// Sparse: three dimensions of 1000 categories, `cells` distinct random cells.
std::unique_ptr<OmPivotTable> sparseTable(int cells, std::mt19937_64& rng) {
    auto t = std::make_unique<OmPivotTable>(label("Sparse"), nullptr);
    for (int d = 0; d < 3; ++d) {
        OmDimension& dim = t->AddDimension(label("D" + std::to_string(d)));
        for (int i = 0; i < 1000; ++i) dim.AddNewChild(nullptr, label("Category " + std::to_string(i)), i, 0);
    }
    t->Rows() = {0, 1};
    t->Columns() = {2};
    std::uniform_int_distribution<int> index(0, 999);
    std::uniform_real_distribution<double> value(0.0, 10000.0);
    std::vector<uint64_t> keys;
    keys.reserve(static_cast<std::size_t>(cells) * 2);
    while (static_cast<int>(keys.size()) < cells * 2)
        keys.push_back(static_cast<uint64_t>(index(rng)) * 1000000 + index(rng) * 1000 + index(rng));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::shuffle(keys.begin(), keys.end(), rng);
    keys.resize(static_cast<std::size_t>(cells));
    std::sort(keys.begin(), keys.end());  // stored in index order, as the host appends them
    for (uint64_t k : keys)
        t->Cell(
            {static_cast<int>(k / 1000000), static_cast<int>(k / 1000 % 1000), static_cast<int>(k % 1000)},
            OmNumber(value(rng), OmFormatSpec(5, 10, 2)));
    return t;
}

struct Case {
    std::unique_ptr<OmPivotTable> table;
    double baselineNsPerCell = 0;
};

// Tables by benchmark argument: 0..2 dense 10^4, 10^5, 10^6; 3..5 sparse 10^4, 10^5, 10^6.
Case& tableFor(int which) {
    static std::map<int, Case> cache;
    auto it = cache.find(which);
    if (it != cache.end()) return it->second;
    std::mt19937_64 rng(42 + which);
    Case c;
    switch (which) {
        case 0:
            c.table = denseTable(100, 100, rng);
            break;
        case 1:
            c.table = denseTable(100, 1000, rng);
            break;
        case 2:
            c.table = denseTable(1000, 1000, rng);
            break;
        case 3:
            c.table = sparseTable(10000, rng);
            break;
        case 4:
            c.table = sparseTable(100000, rng);
            break;
        default:
            c.table = sparseTable(1000000, rng);
            break;
    }
    return cache.emplace(which, std::move(c)).first->second;
}

const char* nameOf(int which) {
    static const char* names[] = {"dense 100x100",     "dense 100x1000",    "dense 1000x1000",
                                  "sparse 1000^3 1e4", "sparse 1000^3 1e5", "sparse 1000^3 1e6"};
    return names[which];
}

// The baseline: print every cell's value, nothing else.
double printAll(const OmPivotTable& t) {
    char buf[32];
    std::size_t total = 0;
    for (OmPivotTable::Iterator it = t.FirstCell(); it.Cell(); ++it) {
        const OmNumber* n = static_cast<const OmNumber*>(it.Cell());
        total += static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%.17g", n->getValue()));
    }
    return static_cast<double>(total);
}

// CPU time of this thread: the machine is shared, so wall time would count
// other programs' work.
double cpuNs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double baselineNs(Case& c) {
    if (c.baselineNsPerCell == 0) {
        printAll(*c.table);  // warm
        double start = cpuNs();
        int runs = 0;
        double sink = 0;
        do {
            sink += printAll(*c.table);
            ++runs;
        } while (cpuNs() - start < 3e8);
        benchmark::DoNotOptimize(sink);
        c.baselineNsPerCell = (cpuNs() - start) / runs / static_cast<double>(c.table->NCells());
    }
    return c.baselineNsPerCell;
}

void BM_Baseline(benchmark::State& state) {
    Case& c = tableFor(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(printAll(*c.table));
    double cells = static_cast<double>(c.table->NCells());
    state.SetLabel(nameOf(static_cast<int>(state.range(0))));
    state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Generator(benchmark::State& state) {
    Case& c = tableFor(static_cast<int>(state.range(0)));
    const double cells = static_cast<double>(c.table->NCells());
    double base = baselineNs(c);
    long long peak = 0;
    uint64_t gathered = 0;
    for (auto _ : state) {
        long long before = liveBytes.load();
        resetPeak();
        {
            VarDataProcessor vdp;
            viewerTableGenerator g(*c.table, vdp, true, true, false, nullptr);
            gathered = g.getNumCells();
            peak = std::max(peak, peakBytes.load() - before);
        }
    }
    if (gathered != c.table->NCells())
        state.SkipWithError("the generator gathered the wrong number of cells");
    state.SetLabel(nameOf(static_cast<int>(state.range(0))));
    state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns/cell"] = benchmark::Counter(
        cells * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["baseline ns/cell"] = base;
    state.counters["peak B/cell"] = static_cast<double>(peak) / cells;
}

// Generator CPU time over the baseline's: each iteration runs the baseline and
// the generator back to back on the same table, so that both see the same
// machine (it is shared, and its speed drifts).
void BM_GeneratorRatio(benchmark::State& state) {
    Case& c = tableFor(static_cast<int>(state.range(0)));
    const double cells = static_cast<double>(c.table->NCells());
    double gen = 0, base = 0;
    for (auto _ : state) {
        double t0 = cpuNs();
        benchmark::DoNotOptimize(printAll(*c.table));
        double t1 = cpuNs();
        {
            VarDataProcessor vdp;
            viewerTableGenerator g(*c.table, vdp, true, true, false, nullptr);
            benchmark::DoNotOptimize(g.getNumCells());
        }
        double t2 = cpuNs();
        base += t1 - t0;
        gen += t2 - t1;
    }
    state.SetLabel(nameOf(static_cast<int>(state.range(0))));
    state.counters["generator ns/cell"] = gen / static_cast<double>(state.iterations()) / cells;
    state.counters["baseline ns/cell"] = base / static_cast<double>(state.iterations()) / cells;
    state.counters["ratio"] = gen / base;
}

// Wall-clock time, for what the caller waits (compression may run on other
// threads), and the CPU time of every thread of the process.
double wallNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}
double processCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// What a procedure delivered, inflated, with the zlib level each stream is made
// at: documents and table descriptions 6, data streams ("VDP1", u32 length,
// zlib stream) 1.
struct Delivered {
    std::vector<std::string> level6, level1;
};

Delivered inflateDelivery(const std::string& stream) {
    vxml::Recording r;
    vxml::decodeMessageStream(stream, 0, r);
    Delivered out;
    for (const vxml::Payload& p : r.payloads) {
        if (p.type == 69 && p.raw.size() >= 8 && p.raw.compare(0, 4, "VDP1") == 0) {
            const auto* u = reinterpret_cast<const unsigned char*>(p.raw.data());
            std::string body(static_cast<std::size_t>(u[4] | u[5] << 8 | u[6] << 16 | uint32_t(u[7]) << 24),
                             '\0');
            uLongf len = body.size();
            if (uncompress(reinterpret_cast<Bytef*>(&body[0]), &len, u + 8, p.raw.size() - 8) == Z_OK)
                out.level1.push_back(std::move(body));
        } else if (p.inflated) {
            out.level6.push_back(p.data);
        }
    }
    return out;
}

// Plain zlib on one thread, at the same levels, over the same bytes.
void zlibAlone(const Delivered& d) {
    auto pack = [](const std::string& in, int level) {
        std::vector<Bytef> buf(compressBound(static_cast<uLong>(in.size())));
        uLongf n = buf.size();
        compress2(buf.data(), &n, reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()),
                  level);
        benchmark::DoNotOptimize(n);
    };
    for (const std::string& s : d.level6) pack(s, 6);
    for (const std::string& s : d.level1) pack(s, 1);
}

// One procedure: 100 tables of 10^4 cells added to a recording factory and
// delivered by its procedure end (document, table descriptions and data
// streams, recorded as the channel would carry them). In the same iteration,
// plain zlib compresses the same bytes at the same levels on one thread.
//
// Counters: x_zlib (delivery wall time over the zlib time: below 1 means
// delivering costs less than zlib alone would spend compressing); delivery
// ms, zlib ms (wall); main cpu ms (the delivering thread), all cpu ms (every
// thread of the process during the delivery); x_zlib cpu (all cpu over the
// zlib thread's CPU time).
//
// The argument is the number of worker threads (viewerFactory::setWorkerThreads):
// -1 the machine's default, 0 none (everything on the delivering thread), 1 one.
void BM_Procedure100Tables(benchmark::State& state) {
    viewerFactory::setWorkerThreads(static_cast<int>(state.range(0)));
    state.SetLabel("workers " + std::to_string(viewerFactory::getWorkerThreads()));
    std::mt19937_64 rng(7);
    std::vector<std::unique_ptr<OmPivotTable>> tables;
    for (int i = 0; i < 100; ++i) tables.push_back(denseTable(100, 100, rng));
    double wall = 0, mainCpu = 0, allCpu = 0, zlibWall = 0, zlibCpu = 0;
    std::size_t inBytes = 0;
    for (auto _ : state) {
        std::string stream;
        double w0 = wallNs(), c0 = cpuNs(), p0 = processCpuNs();
        {
            viewerFactory f(true);
            OmProcedure proc("BENCH", OmStringCell("Bench"));
            f.addProcedure(proc);
            for (auto& t : tables) f.addPivotTable(*t);
            f.EndProcedure();
            stream.swap(f.data().messageStream);
        }
        double w1 = wallNs(), c1 = cpuNs(), p1 = processCpuNs();
        state.PauseTiming();
        Delivered d = inflateDelivery(stream);
        inBytes = 0;
        for (const auto& s : d.level6) inBytes += s.size();
        for (const auto& s : d.level1) inBytes += s.size();
        if (d.level1.size() != tables.size())
            state.SkipWithError("not every table's data stream was delivered");
        double zw0 = wallNs(), zc0 = cpuNs();
        zlibAlone(d);
        double zw1 = wallNs(), zc1 = cpuNs();
        state.ResumeTiming();
        wall += w1 - w0;
        mainCpu += c1 - c0;
        allCpu += p1 - p0;
        zlibWall += zw1 - zw0;
        zlibCpu += zc1 - zc0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tables/s"] = benchmark::Counter(100, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["delivery ms"] = wall / n * 1e-6;
    state.counters["main cpu ms"] = mainCpu / n * 1e-6;
    state.counters["all cpu ms"] = allCpu / n * 1e-6;
    state.counters["zlib ms"] = zlibWall / n * 1e-6;
    state.counters["x_zlib"] = wall / zlibWall;
    state.counters["x_zlib cpu"] = allCpu / zlibCpu;
    state.counters["MB in"] = static_cast<double>(inBytes) * 1e-6;
    viewerFactory::setWorkerThreads(-1);
}

}  // namespace

BENCHMARK(BM_Baseline)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generator)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratorRatio)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Procedure100Tables)
    ->Arg(-1)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

int main(int argc, char** argv) {
    kovahost::setDebugLogPath("/dev/null");  // the progress lines would drown the figures
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
