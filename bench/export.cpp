// Exporting to PDF and text beside rendering the same output as HTML, in the
// same run: one procedure of 100 tables of 10^4 cells, and one table of 10^5
// cells.
//
// Counters: pages/s (PDF), cells/s, peak heap MB (the largest heap in use
// while the export ran above what was in use before, sampled every 2 ms
// through mallinfo2: cairo, Pango and the exporter all allocate through
// malloc), ratio (export time over the HTML render time of the same output).
//
//   cmake -S . -B build-bench -DVX_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench -j2 --target bench_export
//   build-bench/bin/bench_export
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>

#include "../host/src/draw/Draw.h"
#include "../host/src/draw/Images.h"
#include "ExportSpec.h"
#include "ExportXML.h"
#include "OmPivotTable.h"
#include "OutputRenderer.h"
#include "VxExport.h"

namespace {

std::unique_ptr<OmPivotTable> numbers(const std::string& title, int rows, int cols) {
    auto t = std::make_unique<OmPivotTable>(OmStringCell(title), nullptr);
    t->SetTableTitle(OmStringCell(title));
    OmDimension& r = t->AddDimension(OmStringCell("Row"));
    OmDimension& c = t->AddDimension(OmStringCell("Column"));
    for (int i = 0; i < rows; ++i) r.AddNewChild(nullptr, OmStringCell("case " + std::to_string(i)), i, 0);
    for (int j = 0; j < cols; ++j) c.AddNewChild(nullptr, OmStringCell("var" + std::to_string(j)), j, 0);
    t->Rows() = {0};
    t->Columns() = {1};
    t->ReserveCells(static_cast<std::size_t>(rows) * cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) t->Cell({i, j}, OmNumber(i * 1.5 + j, OmFormatSpec(5, 10, 2)));
    return t;
}

// The texts of the tables above (labels, headers and numbers), each drawn
// once onto PDF pages with cairo and Pango; seconds.
double bareDrawing(int count, int rows, int cols) {
    // The elapsed time covers creating the PDF surface, drawing every text, and finishing and
    // destroying the surface, so it includes cairo's PDF serialisation.
    const auto t0 = std::chrono::steady_clock::now();
    // The sink accepts and discards every byte and reports success, so no file I/O enters the
    // time.
    vxdraw::ByteWriter sink = [](const unsigned char*, std::size_t) { return true; };
    cairo_surface_t* surface = vxdraw::pdfSurface(&sink, 612, 792);
    cairo_t* cr = cairo_create(surface);
    {
        vxdraw::Painter painter(cr);
        vxdraw::Font font;
        font.size = 8;
        const vxdraw::Rgb black{0, 0, 0};
        double y = 36;
        int x = 0;
        // Texts go in rows of nine, 60 apart from x = 36, with 12 between rows; a new page starts
        // once y passes 750. For example, the ninth call wraps x to 0 and moves y from 36 to 48.
        auto draw = [&](const std::string& text) {
            painter.text(text, font, black, 36 + 60 * x, y);
            if (++x == 9) x = 0, y += 12;
            if (y > 750) cairo_show_page(cr), y = 36;
        };
        char buf[32];
        for (int t = 0; t < count; ++t) {
            for (int j = 0; j < cols; ++j) draw("var" + std::to_string(j));
            for (int i = 0; i < rows; ++i) {
                draw("case " + std::to_string(i));
                for (int j = 0; j < cols; ++j) {
                    std::snprintf(buf, sizeof buf, "%.2f", i * 1.5 + j);
                    draw(buf);
                }
            }
        }
    }
    // Finishing the surface before destroying it makes cairo emit the remaining PDF into the sink,
    // so that work is timed too.
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Owns the tables and the document that input points into; input.tables holds raw pointers into
// tables, so an Output must outlive every use of its input.
struct Output {
    ExOutputDocument doc;
    std::vector<std::unique_ptr<OmPivotTable>> tables;
    kovarender::RenderInput input;
    double cells = 0;
    int count = 0, rows = 0, cols = 0;
    Output(int count, int rows, int cols) : count(count), rows(rows), cols(cols) {
        ExOutputDocument::Document d;
        d.xml = "<heading xmlns:vtb=\"http://x.example/t\" commandName=\"BENCH\"><label>Bench</label>";
        for (int i = 0; i < count; ++i) {
            tables.push_back(numbers("Table " + std::to_string(i + 1), rows, cols));
            // Key i + 1 matches the tableId written into the XML just below, so table ids run
            // 1..count.
            input.tables[static_cast<uint64_t>(i + 1)] = tables.back().get();
            d.xml += "<container><label>Table " + std::to_string(i + 1) + "</label><vtb:table tableId=\"" +
                     std::to_string(i + 1) + "\"/></container>";
        }
        d.xml += "</heading>";
        doc.documents.push_back(d);
        input.document = &doc;
        // For example, procedure() gives 100 * 100 * 100 = 10^6 cells, and bigTable() gives 1 *
        // 10000 * 10 = 10^5.
        cells = static_cast<double>(count) * rows * cols;
    }
};

// Built on first call and reused by every later benchmark run, so table building happens before
// the timed loop.
Output& procedure() {
    static Output o(100, 100, 100);
    return o;
}
Output& bigTable() {
    static Output o(1, 10000, 10);
    return o;
}
Output& outputFor(int which) {
    return which == 0 ? procedure() : bigTable();
}

// Peak heap in use while fn runs, above the start, sampled in the background.
template <class F>
double peakHeapMb(F&& fn) {
    // The in-use arena bytes plus the mmapped bytes. peak starts at this value, so the result is
    // never negative. A spike shorter than the 2 ms sampling interval can be missed.
    const long long start = static_cast<long long>(mallinfo2().uordblks + mallinfo2().hblkhd);
    std::atomic<bool> done{false};
    std::atomic<long long> peak{start};
    std::thread sampler([&] {
        while (!done) {
            const long long now = static_cast<long long>(mallinfo2().uordblks + mallinfo2().hblkhd);
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    fn();
    done = true;
    sampler.join();
    // Bytes to MB: divides by 2^20.
    return static_cast<double>(peak - start) / (1 << 20);
}

double seconds(const std::chrono::steady_clock::time_point& a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

std::string tempName(const char* ext) {
    return "/tmp/vx_bench_export_" + std::to_string(::getpid()) + ext;
}

// Counts page objects by reading the whole file and finding each "/Type /Page".
int pdfPages(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    int n = 0;
    for (std::size_t at = s.find("/Type /Page"); at != std::string::npos; at = s.find("/Type /Page", at + 1))
        n += s.compare(at, 12, "/Type /Pages") != 0;
    return n;
}

// which: 0 the 100-table procedure, 1 the 10^5-cell table. format: 0 PDF, 1 text.
void BM_Export(benchmark::State& state) {
    Output& o = outputFor(static_cast<int>(state.range(0)));
    const bool pdf = state.range(1) == 0;
    std::string file = tempName(pdf ? ".pdf" : ".txt");
    ExportSpec opts;
    if (pdf) {
        opts.pdf.setOptionPresent(true);
        opts.pdf.setDocumentFile(file);
    } else {
        opts.text.setOptionPresent(true);
        opts.text.setDocumentFile(file);
        opts.text.setEncoding(ExportTextSpec::UTF8);
    }
    std::string request;
    // The request XML is built once from the spec and reused by every iteration.
    ExportXML().convertToXML(opts, request);
    kovarender::RenderOptions htmlOptions;
    // Set higher than the 10^5 cells of the largest table here.
    htmlOptions.maxTableCells = 500000;
    double exportTime = 0, htmlTime = 0, peak = 0;
    for (auto _ : state) {
        // t0 is taken before peakHeapMb, so exportTime also includes starting and joining the
        // sampler thread.
        auto t0 = std::chrono::steady_clock::now();
        std::string response, error;
        bool ok = false;
        peak = std::max(peak,
                        peakHeapMb([&] { ok = kovahost::exportOutput(o.input, request, response, error); }));
        exportTime += seconds(t0);
        // Stops before the HTML render, so the counters below are computed from the iterations
        // that finished.
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
        // The HTML render is left out of the benchmark's own time and timed separately in
        // htmlTime, which the ratio counter uses.
        state.PauseTiming();
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(kovarender::renderPage(o.input, htmlOptions).size());
        htmlTime += seconds(t1);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    // For example, 10^6 cells over 2 iterations in 4 s of export gives 5 * 10^5 cells/s.
    state.counters["cells/s"] = o.cells * n / exportTime;
    // pdfPages reads the file left by the last iteration; each iteration writes the same output to
    // the same path.
    if (pdf) state.counters["pages/s"] = pdfPages(file) * n / exportTime;
    if (pdf) state.counters["pages"] = pdfPages(file);
    state.counters["peak heap MB"] = peak;
    state.counters["ratio to HTML"] = exportTime / htmlTime;
    // exportTime / n is the mean time of one export. bareDrawing runs once here, outside the timed
    // loop, over the same texts.
    if (pdf) state.counters["ratio to bare drawing"] = exportTime / n / bareDrawing(o.count, o.rows, o.cols);
    state.SetLabel(std::string(state.range(0) == 0 ? "100 tables x 10^4 cells" : "one 10^5-cell table") +
                   (pdf ? ", PDF" : ", text"));
    std::remove(file.c_str());
}

}  // namespace

// The argument product gives four runs: each output with PDF and with text.
BENCHMARK(BM_Export)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

BENCHMARK_MAIN();
