// vxml render: a recording, a channel file or a native output document as one
// self-contained HTML page.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Command.h"
#include "ExAccessor.h"
#include "Render.h"
#include "VxFile.h"

namespace vxml {
namespace {

const char* kHelp =
    "usage: vxml render FILE [-o OUT.html] [--max-rows N] [--page-rows N] [--max-page-cells N]\n"
    "                   [--max-page-bytes N]\n"
    "\n"
    "Writes the output held in a recording, a channel file or a native output document as one\n"
    "HTML page with no outside references: the outline as a navigation tree, page titles, text\n"
    "blocks, pivot tables (with their footnotes, markers, formats and colours), warnings and\n"
    "notes, charts, models, interactive outputs and trees. Objects in hidden containers stay\n"
    "hidden. Table rows come in pages of --page-rows (default 200), all shown in a box that\n"
    "scrolls under the column headers; a table shows at most N rows (default 100000) with a note of\n"
    "the rest. The whole page shows at most --max-page-cells table cells (default 2000000)\n"
    "and holds at most about --max-page-bytes bytes (default 134217728): tables past that\n"
    "are cut or left out, with a note saying what and how much. Without -o the page goes to\n"
    "standard output as it is made. A truncated or corrupt file is reported; exit 2.\n";

const char kNativeMagic[] = "VXNATIVE";

// Parses a base-10 count and rejects empty text, a leading '-', trailing characters, out-of-range
// errors, zero and anything above most. The '-' test is needed because strtoull accepts a minus
// sign and negates, so "-1" would otherwise become a huge value; "12x" fails because end stops at
// 'x'.
std::size_t positive(const std::string& option, const std::string& v, uint64_t most = 10000000) {
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    if (v.empty() || v[0] == '-' || *end || errno || n == 0 || n > most)
        throw UsageError(option + " needs a positive number up to " + std::to_string(most));
    return static_cast<std::size_t>(n);
}

// Parses the arguments, loads the file, picks a decoder from its leading bytes, then streams the
// page to standard output or to a replacement file. Every failure leaves as a UsageError, and
// success returns kExitOk.
int render(const std::vector<std::string>& args) {
    std::string file, out;
    kovarender::RenderOptions opt;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Each of these options takes the following argument as its value, so the loop skips it;
        // if an option is given twice, the later value wins.
        if (args[i] == "-o" || args[i] == "--max-rows" || args[i] == "--page-rows" ||
            args[i] == "--max-page-cells" || args[i] == "--max-page-bytes") {
            if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
            const std::string& v = args[++i];
            if (args[i - 1] == "-o")
                out = v;
            else if (args[i - 1] == "--max-rows")
                opt.maxTableRows = positive("--max-rows", v);
            else if (args[i - 1] == "--page-rows")
                opt.pageRows = positive("--page-rows", v);
            else if (args[i - 1] == "--max-page-cells")
                opt.maxPageCells = positive("--max-page-cells", v, 1000000000);
            else
                opt.maxPageBytes = positive("--max-page-bytes", v, uint64_t(1) << 40);
        } else if (!args[i].empty() && args[i][0] == '-') {
            // Any other argument starting with '-', including a lone "-", is rejected rather than
            // taken as the file.
            throw UsageError("unknown option " + args[i]);
        } else if (file.empty()) {
            file = args[i];
        } else {
            throw UsageError("only one file may be given");
        }
    }
    if (file.empty()) throw UsageError("no file given (see vxml render --help)");
    std::string bytes = readFile(file);
    RenderSource src;
    // sizeof minus one leaves the terminating NUL out of the comparison. A file shorter than the
    // magic compares unequal, so it goes to the recording decoder.
    if (bytes.compare(0, sizeof kNativeMagic - 1, kNativeMagic) == 0) {
        std::string error;
        if (!ExAccessor::ReadOutputDocument(bytes, src.document, error))
            throw UsageError(file + ": " + error);
        src.input.document = &src.document;
        // This is the message the renderer is given for tables, since a native document holds none
        // of the fast tables.
        src.input.missingTable = "fast tables are not kept in native output documents";
    } else {
        try {
            // Decoding failures surface as DecodeError and are turned into usage errors prefixed
            // with the file name.
            renderSourceFromRecording(decodeRecording(bytes), src);
        } catch (const DecodeError& e) {
            throw UsageError(file + ": " + e.what());
        }
    }
    // Swapping with an empty string releases the buffer's memory before rendering, which clear()
    // would not do.
    std::string().swap(bytes);  // everything the page needs is in src now
    std::string::size_type slash = file.find_last_of('/');
    // This is the part after the last '/', so "runs/day.vx" gives "day.vx"; a name with no slash
    // is used whole.
    opt.titleFallback = slash == std::string::npos ? file : file.substr(slash + 1);
    if (out.empty()) {
        const bool ok = kovarender::renderPage(
            src.input, opt, [](const char* s, std::size_t n) { return std::fwrite(s, 1, n, stdout) == n; });
        // The flush is checked as well, because buffered output can fail only once it is flushed.
        if (!ok || std::fflush(stdout) != 0) throw UsageError("cannot write the page to standard output");
    } else {
        // Written into the replacement file as it is made; the old file stays until the page is whole.
        vxio::FileReplacement page(out);
        std::string error;
        if (!page.open(&error)) throw UsageError(error);
        // This tells a failed write apart from a render failure that has some other cause.
        bool writeFailed = false;
        const bool ok = kovarender::renderPage(src.input, opt, [&](const char* s, std::size_t n) {
            writeFailed = !page.write(s, n);
            return !writeFailed;
        });
        if (!ok) {
            // After a failed write, commit names the reason and replaces nothing.
            if (writeFailed && !page.commit(&error)) throw UsageError(error);
            // Reached when rendering failed with no write failure, or when commit after a failed
            // write returned true; the temporary file is then dropped.
            page.abandon();
            throw UsageError(out + ": cannot make the page (no room for its temporary file)");
        }
        // The destination is replaced only here, after the whole page has been written.
        if (!page.commit(&error)) throw UsageError(error);
    }
    return kExitOk;
}

}  // namespace
}  // namespace vxml

// Registers the command with its name, one-line summary, help text and handler.
VXML_COMMAND("render", "write a recording, a channel file or a native output document as one HTML page",
             vxml::kHelp, vxml::render);
