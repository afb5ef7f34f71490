// Workbooks and office documents from the exporter.
//
// BM_BareXlsx writes a numeric table of N cells straight through
// libxlsxwriter (constant-memory mode, no formats): the baseline.
// BM_ExporterXlsx writes the same numbers, as a fast table of the output,
// through the exporter (layout step, number formats, styles, workbook
// writer, the safe writer's copy over the target). Counters: ns/cell, ratio
// (exporter time per cell over the baseline's at the same size, measured in
// the same run; both times are the writing thread's CPU time, which the load
// of a shared machine disturbs least), peak MB (the highest resident memory
// sampled every 2 ms during the export, over what was resident before it;
// the input table itself is built before).
// BM_Office times Office exports through LibreOffice: a two-row crosstab to
// doc, xls and ppt, a procedure of 100 tables to doc and xls, a table of 300
// rows to ppt; the first export (with LibreOffice's start) and the ones after
// it, against LibreOffice's own load and store of the same file (see below).
//
//   cmake -S . -B build-bench -DVX_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench -j2 --target bench_office
//   build-bench/bin/bench_office
//   VX_OFFICE_MODE=oneshot build-bench/bin/bench_office --benchmark_filter=BM_Office   (LibreOffice per export)
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../host/src/exporter/office/OfficeFormats.h"
#include "../host/src/exporter/office/OfficeRunner.h"
#include "OmPivotTable.h"
#include "OutputRenderer.h"

namespace {

// The process's resident memory in MB.
double rssMb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Samples the resident memory every 2 ms while it lives: the peak over what
// was resident when it started.
class PeakWatch {
  public:
    PeakWatch()
        : base_(rssMb()), peak_(base_), thread_([this] {
              while (!stop_) {
                  const double now = rssMb();
                  if (now > peak_) peak_ = now;
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    double stop() {
        stop_ = true;
        thread_.join();
        return std::max(0.0, std::max(peak_.load(), rssMb()) - base_);
    }

  private:
    double base_;
    std::atomic<double> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// CPU time of the calling thread: the figure the load of a shared machine disturbs least.
double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr int kColumns = 1000;
std::map<long, double> bareNsPerCell;  // rows -> baseline ns per cell

std::unique_ptr<OmPivotTable> numericTable(int rows, int columns) {
    auto t = std::make_unique<OmPivotTable>(OmStringCell("Numbers"), nullptr);
    t->SetTableTitle(OmStringCell("Numbers"));
    for (int d = 0; d < 2; ++d) {
        OmDimension& dim = t->AddDimension(OmStringCell(d == 0 ? "Row" : "Column"));
        for (int i = 0; i < (d == 0 ? rows : columns); ++i)
            dim.AddNewChild(nullptr, OmStringCell("C" + std::to_string(i)), i, 0);
    }
    t->Rows() = {0};
    t->Columns() = {1};
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> value(0.0, 10000.0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) t->Cell({r, c}, OmNumber(value(rng), OmFormatSpec(5, 10, 2)));
    return t;
}

std::string scratch() {
    vxoffice::TempDir* d = new vxoffice::TempDir;  // lives for the program
    std::string error;
    if (!d->create(error)) std::fprintf(stderr, "%s\n", error.c_str());
    return d->path();
}
const std::string& dir() {
    static const std::string d = scratch();
    return d;
}

void BM_BareXlsx(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> value(0.0, 10000.0);
    std::vector<double> numbers(static_cast<std::size_t>(rows) * kColumns);
    for (double& v : numbers) v = value(rng);
    double peak = 0, seconds = 0;
    for (auto _ : state) {
        PeakWatch watch;
        const double start = threadSeconds();
        const std::string path = dir() + "/bare.xlsx";
        lxw_workbook_options opt = {};
        opt.constant_memory = LXW_TRUE;
        opt.tmpdir = const_cast<char*>(dir().c_str());
        lxw_workbook* wb = workbook_new_opt(path.c_str(), &opt);
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < kColumns; ++c)
                worksheet_write_number(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                       numbers[static_cast<std::size_t>(r) * kColumns + c], nullptr);
        if (workbook_close(wb) != LXW_NO_ERROR) state.SkipWithError("libxlsxwriter failed");
        seconds += threadSeconds() - start;
        peak = std::max(peak, watch.stop());
    }
    const double cells = static_cast<double>(rows) * kColumns;
    const double nsPerCell = seconds * 1e9 / cells / static_cast<double>(state.iterations());
    bareNsPerCell[rows] = nsPerCell;
    state.counters["cells"] = cells;
    state.counters["ns/cell"] = nsPerCell;
    state.counters["peak MB"] = peak;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cells));
}

void BM_ExporterXlsx(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    auto table = numericTable(rows, kColumns);
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml =
        "<heading xmlns:vtb=\"http://viewerxml.org/kova/viewer/viewer-table\"><label>Bench</label>"
        "<container visibility=\"visible\"><label>Numbers</label><vtb:table tableId=\"1\" "
        "type=\"lightweightTable\"/></container></heading>";
    doc.documents.push_back(d);
    kovarender::RenderInput input;
    input.document = &doc;
    input.tables[1] = table.get();
    kovaexport::WorkbookJob job;
    job.format = "xlsx";
    job.file = dir() + "/exporter.xlsx";
    double peak = 0, seconds = 0;
    for (auto _ : state) {
        PeakWatch watch;
        const double start = threadSeconds();
        kovaexport::OfficeReport report;
        std::string error;
        if (!kovaexport::exportWorkbook(input, job, report, error)) state.SkipWithError(error.c_str());
        seconds += threadSeconds() - start;
        peak = std::max(peak, watch.stop());
    }
    const double cells = static_cast<double>(rows) * kColumns;
    const double nsPerCell = seconds * 1e9 / cells / static_cast<double>(state.iterations());
    state.counters["cells"] = cells;
    state.counters["ns/cell"] = nsPerCell;
    state.counters["peak MB"] = peak;
    auto bare = bareNsPerCell.find(rows);
    if (bare != bareNsPerCell.end() && bare->second > 0) state.counters["ratio"] = nsPerCell / bare->second;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cells));
}

// An output of one procedure: n tables of rows x columns numbers.
struct Procedure {
    std::vector<std::unique_ptr<OmPivotTable>> tables;
    ExOutputDocument doc;
    kovarender::RenderInput input;
    Procedure(int n, int rows, int columns) {
        ExOutputDocument::Document d;
        d.xml = "<heading xmlns:vtb=\"http://viewerxml.org/kova/viewer/viewer-table\"><label>Procedure</label>";
        for (int i = 1; i <= n; ++i) {
            tables.push_back(numericTable(rows, columns));
            d.xml += "<container visibility=\"visible\"><label>Table " + std::to_string(i) +
                     "</label><vtb:table tableId=\"" + std::to_string(i) +
                     "\" type=\"lightweightTable\"/></container>";
            input.tables[static_cast<uint64_t>(i)] = tables.back().get();
        }
        d.xml += "</heading>";
        doc.documents.push_back(d);
        input.document = &doc;
    }
};

bool exportTo(const Procedure& p, const std::string& format, std::string& error) {
    kovaexport::OfficeReport report;
    if (format == "xls") {
        kovaexport::WorkbookJob job;
        job.format = "xls";
        job.file = dir() + "/procedure.xls";
        return kovaexport::exportWorkbook(p.input, job, report, error);
    }
    kovaexport::DocumentJob job;
    job.format = format;
    job.file = dir() + "/procedure." + format;
    return kovaexport::exportDocument(p.input, job, report, error);
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const struct OfficeCase {
    const char* label;
    int tables, rows, columns;
    const char* format;
} kOfficeCases[] = {
    {"crosstab (2 rows) to doc", 1, 2, 4, "doc"},     {"crosstab (2 rows) to xls", 1, 2, 4, "xls"},
    {"crosstab (2 rows) to ppt", 1, 2, 4, "ppt"},     {"100 tables (12 x 6) to doc", 100, 12, 6, "doc"},
    {"100 tables (12 x 6) to xls", 100, 12, 6, "xls"}, {"table of 300 rows x 6 to ppt", 1, 300, 6, "ppt"},
};

// One Office export after another through the process's LibreOffice. first s: the first
// export, LibreOffice's start-up included (the instance is stopped before it, its profile
// kept); next s: the mean of the 4 that follow; LO s: what LibreOffice itself took to load,
// store and close the same file in the running instance (the worker times it), and each
// figure over it. With VX_OFFICE_MODE=oneshot every export starts LibreOffice afresh, as
// before it was kept (LO s is then not measured).
void BM_Office(benchmark::State& state) {
    const OfficeCase& c = kOfficeCases[state.range(0)];
    Procedure procedure(c.tables, c.rows, c.columns);
    std::string program, error;
    if (!vxoffice::findOffice(program, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const bool oneshot = std::getenv("VX_OFFICE_MODE") && std::string(std::getenv("VX_OFFICE_MODE")) == "oneshot";
    const int following = oneshot ? 1 : 4;
    for (auto _ : state) {
        vxoffice::sharedOffice(program).stop();
        double start = wallSeconds();
        if (!exportTo(procedure, c.format, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double first = wallSeconds() - start;
        double next = 0, office = 0;
        for (int i = 0; i < following; ++i) {
            start = wallSeconds();
            if (!exportTo(procedure, c.format, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            next += wallSeconds() - start;
            office += oneshot ? 0 : vxoffice::sharedOffice(program).lastOfficeSeconds();
        }
        next /= following;
        office /= following;
        state.counters["first s"] = first;
        state.counters["next s"] = next;
        if (office > 0) {
            state.counters["LO s"] = office;
            state.counters["first/LO"] = first / office;
            state.counters["next/LO"] = next / office;
        }
    }
    state.SetLabel(c.label);
}

}  // namespace

BENCHMARK(BM_BareXlsx)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExporterXlsx)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Office)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
