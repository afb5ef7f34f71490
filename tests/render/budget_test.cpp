// The page's budget: tables of many nested dimensions, of many layers and one
// big table shown many times stay within the page's cells and bytes, say
// what they leave out with true counts, and run in a child process held to
// 1 GiB of address space and 30 s, so that a blow-up fails the test rather
// than the machine. Each case prints its time and peak memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ExAccessor.h"
#include "OmPivotTable.h"
#include "OutputRenderer.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_BUDGET_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_BUDGET_ASAN 1
#endif
#endif

namespace {

// Runs `body` in a forked child under the limits; its result is "" or what went wrong.
void underLimits(const char* what, const std::function<std::string()>& body) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
#ifndef VX_BUDGET_ASAN
        // AddressSanitizer reserves terabytes of shadow address space, so the
        // address-space limit only applies to the plain build; the peak memory
        // printed below still shows what the child used.
        struct rlimit as = {rlim_t(1) << 30, rlim_t(1) << 30};
        setrlimit(RLIMIT_AS, &as);
#endif
        alarm(30);
        std::string why;
        try {
            why = body();
        } catch (const std::exception& e) {
            why = std::string("threw ") + e.what();
        }
        if (!why.empty() && write(fds[1], why.data(), why.size()) < 0) _exit(3);
        _exit(why.empty() ? 0 : 1);
    }
    close(fds[1]);
    std::string why;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) why.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    struct rusage use {};
    ASSERT_EQ(wait4(pid, &status, 0, &use), pid);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ budget ] %s: %.2f s, peak %.0f MB\n", what, secs, use.ru_maxrss / 1024.0);
    ASSERT_TRUE(WIFEXITED(status)) << what << ": the child was killed by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << what << ": " << why;
}

// A table of `dims` dimensions of two categories each.
std::unique_ptr<OmPivotTable> binaryTable(int dims) {
    auto t = std::make_unique<OmPivotTable>(OmStringCell("Wide"), nullptr);
    t->setFastTable(true);
    for (int d = 0; d < dims; ++d) {
        OmDimension& dim = t->AddDimension(OmStringCell("Dimension " + std::to_string(d)));
        dim.AddNewChild(nullptr, OmStringCell("no"), 0, 0);
        dim.AddNewChild(nullptr, OmStringCell("yes"), 1, 0);
    }
    return t;
}

// A document with `refs` containers that all show table `id`.
struct Input {
    ExOutputDocument doc;
    kovarender::RenderInput in;
    Input(uint64_t id, const OmPivotTable* t, int refs) {
        ExOutputDocument::Document d;
        d.xml = "<heading xmlns:vtb=\"http://viewerxml.org/kova/viewer/viewer-table\"><label>Out</label>";
        for (int i = 0; i < refs; ++i)
            d.xml += "<container visibility=\"visible\"><label>Copy " + std::to_string(i) +
                     "</label><vtb:table tableId=\"" + std::to_string(id) +
                     "\" type=\"lightweightTable\"/></container>";
        d.xml += "</heading>";
        doc.documents.push_back(d);
        in.document = &doc;
        in.tables[id] = t;
    }
};

// The page through the streaming call, measured rather than kept whole.
struct Streamed {
    uint64_t bytes = 0;
    std::size_t cells = 0, headers = 0;
    std::string head;  // the first 64 KiB
    std::string notes;
};

Streamed stream(const kovarender::RenderInput& in, const kovarender::RenderOptions& opt) {
    Streamed s;
    std::string carry;
    kovarender::renderPage(in, opt, [&](const char* p, std::size_t n) {
        s.bytes += n;
        std::string text = carry + std::string(p, n);
        if (s.head.size() < (1 << 16)) s.head += text.substr(0, (1 << 16) - s.head.size());
        // Count what whole tags show; a tag cut between pieces is kept for the next one.
        std::size_t end = text.rfind('>');
        end = end == std::string::npos ? 0 : end + 1;
        // Data cells: a corner cell names its class.
        for (std::size_t at = text.find("<td", 0); at != std::string::npos && at < end;
             at = text.find("<td", at + 3))
            if (text.compare(at, 4, "<td>") == 0 || text.compare(at, 12, "<td headers=") == 0 ||
                text.compare(at, 10, "<td style=") == 0 || text.compare(at, 15, "<td class=\"num\"") == 0)
                ++s.cells;
        for (std::size_t at = text.find(" headers=\""); at != std::string::npos && at < end;
             at = text.find(" headers=\"", at + 1))
            ++s.headers;
        for (std::size_t at = text.find("<p class=\"note\">"); at != std::string::npos && at < end;
             at = text.find("<p class=\"note\">", at + 1))
            s.notes += text.substr(at, text.find("</p>", at) - at) + "\n";
        carry = text.substr(end);
        return true;
    });
    return s;
}

TEST(PageBudget, SixtyFourRowAndColumnDimensionsStaySmall) {
    underLimits("64 x 64 dimensions of 2 categories", [] {
        auto t = binaryTable(128);
        for (int16_t d = 0; d < 64; ++d) t->Rows().push_back(d), t->Columns().push_back(int16_t(64 + d));
        for (int i = 0; i < 300; ++i) {
            std::vector<int> at(128);
            for (int d = 0; d < 128; ++d) at[d] = (i >> (d % 9)) & 1;
            t->Cell(at, OmNumber(i, OmFormatSpec(5, 8, 0)));
        }
        Input input(77, t.get(), 1);
        const Streamed s = stream(input.in, kovarender::RenderOptions());
        if (s.bytes > (uint64_t(64) << 20)) return "page of " + std::to_string(s.bytes) + " bytes";
        if (s.cells != 500 * 1000) return "cells shown: " + std::to_string(s.cells);
        if (s.headers != 0) return "cells carry " + std::to_string(s.headers) + " header lists";
        if (s.notes.find("Showing 500 of more than 9007199254740992 rows and the first 1000 columns") ==
            std::string::npos)
            return "notes: " + s.notes;
        return std::string();
    });
}

TEST(PageBudget, LayerCountIsTrue) {
    underLimits("21 layer dimensions", [] {
        auto t = binaryTable(23);
        t->Rows().push_back(0);
        t->Columns().push_back(1);
        for (int16_t d = 2; d < 23; ++d) t->Layers().push_back(d);
        t->Cell(std::vector<int>(23, 0), OmNumber(1, OmFormatSpec(5, 8, 0)));
        Input input(78, t.get(), 1);
        const Streamed s = stream(input.in, kovarender::RenderOptions());
        if (s.notes.find("Showing 100 of 2097152 layers.") == std::string::npos) return "notes: " + s.notes;
        // Small tables keep the cell header lists.
        if (s.headers == 0) return std::string("no header lists in a small table");
        return std::string();
    });
}

TEST(PageBudget, OneTableShownTwoThousandTimes) {
    struct Case {
        const char* what;
        std::size_t cells;
        uint64_t bytes;
        uint64_t pageAtMost;  // the outline and the 2,000 containers come on top of the budget
        bool cut;             // one copy is cut short
    } cases[] = {
        {"a 200,000-cell table referenced 2,000 times (default budget)", 2000000, uint64_t(128) << 20,
         uint64_t(129) << 20, false},
        {"the same within 1 MiB", 2000000, uint64_t(1) << 20, (uint64_t(1) << 20) + (512 << 10), true},
        {"the same within 300,000 cells", 300000, uint64_t(128) << 20, uint64_t(129) << 20, true},
    };
    for (const Case& c : cases)
        underLimits(c.what, [&c] {
            auto t = std::make_unique<OmPivotTable>(OmStringCell("Big"), nullptr);
            OmDimension& rows = t->AddDimension(OmStringCell("Row"));
            for (int i = 0; i < 400; ++i)
                rows.AddNewChild(nullptr, OmStringCell("r" + std::to_string(i)), i, 0);
            OmDimension& cols = t->AddDimension(OmStringCell("Column"));
            for (int j = 0; j < 500; ++j)
                cols.AddNewChild(nullptr, OmStringCell("c" + std::to_string(j)), j, 0);
            t->Rows().push_back(0);
            t->Columns().push_back(1);
            t->ReserveCells(200000);
            for (int i = 0; i < 400; ++i)
                for (int j = 0; j < 500; ++j) t->Cell({i, j}, OmNumber(i * 500 + j, OmFormatSpec(5, 8, 0)));
            Input input(79, t.get(), 2000);
            kovarender::RenderOptions opt;
            opt.maxPageCells = c.cells;
            opt.maxPageBytes = c.bytes;
            const Streamed s = stream(input.in, opt);
            if (s.bytes > c.pageAtMost) return "page of " + std::to_string(s.bytes) + " bytes";
            if (s.cells > c.cells) return "cells shown: " + std::to_string(s.cells);
            std::smatch m;
            const std::regex left("(\\d+) objects left out: the page has reached its size budget");
            if (!std::regex_search(s.notes, m, left)) return "notes: " + s.notes.substr(0, 2000);
            // Every copy is either shown whole, cut with a note, or counted as left out.
            const std::size_t whole = s.cells / 200000, leftOut = std::stoul(m[1]);
            if (whole + leftOut > 2000 || whole + leftOut < 1998)
                return std::to_string(whole) + " copies shown whole and " + std::to_string(leftOut) +
                       " left out";
            if (c.cut !=
                (s.notes.find(" of 400 rows; the page has reached its size budget.") != std::string::npos))
                return std::string(c.cut ? "no" : "a") + " copy is noted as cut: " + s.notes.substr(0, 2000);
            return std::string();
        });
}

}  // namespace
