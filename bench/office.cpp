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
// BM_OfficeConvert times a procedure of 100 tables exported to Word (doc)
// and Excel 97 (xls), both through LibreOffice (one conversion each).
//
//   cmake -S . -B build-bench -DVX_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench -j2 --target bench_office
//   build-bench/bin/bench_office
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

void BM_OfficeConvert(benchmark::State& state) {
    const bool xls = state.range(0) == 1;
    std::vector<std::unique_ptr<OmPivotTable>> tables;
    ExOutputDocument doc;
    ExOutputDocument::Document d;
    d.xml = "<heading xmlns:vtb=\"http://viewerxml.org/kova/viewer/viewer-table\"><label>Procedure</label>";
    kovarender::RenderInput input;
    for (int i = 1; i <= 100; ++i) {
        tables.push_back(numericTable(12, 6));
        d.xml += "<container visibility=\"visible\"><label>Table " + std::to_string(i) +
                 "</label><vtb:table tableId=\"" + std::to_string(i) +
                 "\" type=\"lightweightTable\"/></container>";
        input.tables[static_cast<uint64_t>(i)] = tables.back().get();
    }
    d.xml += "</heading>";
    doc.documents.push_back(d);
    input.document = &doc;
    for (auto _ : state) {
        kovaexport::OfficeReport report;
        std::string error;
        bool ok;
        if (xls) {
            kovaexport::WorkbookJob job;
            job.format = "xls";
            job.file = dir() + "/procedure.xls";
            ok = kovaexport::exportWorkbook(input, job, report, error);
        } else {
            kovaexport::DocumentJob job;
            job.format = "doc";
            job.file = dir() + "/procedure.doc";
            ok = kovaexport::exportDocument(input, job, report, error);
        }
        if (!ok) state.SkipWithError(error.c_str());
    }
    state.SetLabel(xls ? "100 tables to xls" : "100 tables to doc");
}

}  // namespace

BENCHMARK(BM_BareXlsx)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExporterXlsx)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OfficeConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
