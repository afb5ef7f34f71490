// The lightweight table generator on large tables, beside a baseline that only
// prints each cell's value with snprintf("%.17g") over the same table, and one
// procedure of 100 tables delivered as items and data.
//
// Counters: cells/s; ns/cell; ratio (generator time per cell over the
// baseline's, measured in the same run); peak B/cell (heap bytes the
// generator holds at its peak, counted by this program's operator new);
// compress share (delivery).
//
//   cmake -S . -B build-bench -DVX_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench -j2 --target bench_generator
//   build-bench/bin/bench_generator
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
#include "OmPivotTable.h"
#include "VarDataProcessor.h"
#include "document/FactoryData.h"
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

// One procedure: 100 tables of 10^4 cells, each made into its description and
// data and sent as the procedure end sends them (recording factory); the share
// of the time spent compressing is measured by compressing the same bytes again.
void BM_Procedure100Tables(benchmark::State& state) {
    std::mt19937_64 rng(7);
    std::vector<std::unique_ptr<OmPivotTable>> tables;
    for (int i = 0; i < 100; ++i) tables.push_back(denseTable(100, 100, rng));
    double compressShare = 0;
    for (auto _ : state) {
        double start = cpuNs();
        viewerFactory f(true);
        viewerFactory::Data& d = f.data();
        d.procedureName = "BENCH";
        for (auto& t : tables) f.addPivotTable(*t);
        std::vector<std::string> xmls, bodies;
        for (auto& e : d.pendingTables) {
            e->createTable(true, true, false, nullptr);
            std::string xml;
            int64_t id2 = 0, dataId = 0;
            int64_t id = e->getXMLAsString(xml, id2);
            unsigned size = 0;
            const char* data = e->getCompressedData(size, dataId);
            d.sendBinaryData(data, size, static_cast<uint64_t>(dataId), "bench");
            d.sendItem(xml, true, static_cast<uint64_t>(id), static_cast<uint64_t>(id2), 70);
            // Keep what was compressed, to time the compression alone afterwards.
            std::string body(size >= 8 ? static_cast<std::size_t>(static_cast<unsigned char>(data[4]) |
                                                                  static_cast<unsigned char>(data[5]) << 8 |
                                                                  static_cast<unsigned char>(data[6]) << 16 |
                                                                  static_cast<unsigned char>(data[7]) << 24)
                                       : 0,
                             '\0');
            uLongf len = body.size();
            if (size >= 8)
                uncompress(reinterpret_cast<Bytef*>(&body[0]), &len, reinterpret_cast<const Bytef*>(data + 8),
                           size - 8);
            std::free(const_cast<char*>(data));
            xmls.push_back(std::move(xml));
            bodies.push_back(std::move(body));
        }
        d.pendingTables.clear();
        double total = cpuNs() - start;
        state.PauseTiming();
        double cstart = cpuNs();
        for (std::size_t i = 0; i < xmls.size(); ++i) {
            std::string out;
            zlib1211kova1::compressString(xmls[i], out);
            std::vector<Bytef> buf(compressBound(static_cast<uLong>(bodies[i].size())));
            uLongf n = buf.size();
            compress2(buf.data(), &n, reinterpret_cast<const Bytef*>(bodies[i].data()),
                      static_cast<uLong>(bodies[i].size()), 1);
        }
        double compressing = cpuNs() - cstart;
        compressShare = compressing / total;
        state.ResumeTiming();
    }
    state.counters["tables/s"] = benchmark::Counter(100, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["compress share"] = compressShare;
}

}  // namespace

BENCHMARK(BM_Baseline)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generator)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratorRatio)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Procedure100Tables)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    kovahost::setDebugLogPath("/dev/null");  // the progress lines would drown the figures
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
