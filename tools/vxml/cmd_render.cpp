// vxml render: a recording, a channel file or a native output document as one
// self-contained HTML page.
#include <cstdio>
#include <cstdlib>

#include "Command.h"
#include "ExAccessor.h"
#include "Render.h"

namespace vxml {
namespace {

const char* kHelp =
    "usage: vxml render FILE [-o OUT.html] [--max-rows N] [--page-rows N]\n"
    "\n"
    "Writes the output held in a recording, a channel file or a native output document as one\n"
    "HTML page with no outside references: the outline as a navigation tree, page titles, text\n"
    "blocks, pivot tables (with their footnotes, markers, formats and colours), warnings and\n"
    "notes, charts, models, interactive outputs and trees. Objects in hidden containers stay\n"
    "hidden. Table rows come in pages of --page-rows (default 200), the first shown and the\n"
    "others behind disclosures; a table shows at most N rows (default 100000) with a note of\n"
    "the rest. Without -o the page goes to standard output. A truncated or corrupt file is\n"
    "reported; exit 2.\n";

const char kNativeMagic[] = "VXNATIVE";

std::size_t positive(const std::string& option, const std::string& v) {
    char* end = nullptr;
    unsigned long n = std::strtoul(v.c_str(), &end, 10);
    if (v.empty() || v[0] == '-' || *end || n == 0 || n > 10000000)
        throw UsageError(option + " needs a positive number");
    return n;
}

int render(const std::vector<std::string>& args) {
    std::string file, out;
    kovarender::RenderOptions opt;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" || args[i] == "--max-rows" || args[i] == "--page-rows") {
            if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
            const std::string& v = args[++i];
            if (args[i - 1] == "-o")
                out = v;
            else if (args[i - 1] == "--max-rows")
                opt.maxTableRows = positive("--max-rows", v);
            else
                opt.pageRows = positive("--page-rows", v);
        } else if (!args[i].empty() && args[i][0] == '-') {
            throw UsageError("unknown option " + args[i]);
        } else if (file.empty()) {
            file = args[i];
        } else {
            throw UsageError("only one file may be given");
        }
    }
    if (file.empty()) throw UsageError("no file given (see vxml render --help)");
    const std::string bytes = readFile(file);
    RenderSource src;
    if (bytes.compare(0, sizeof kNativeMagic - 1, kNativeMagic) == 0) {
        std::string error;
        if (!ExAccessor::ReadOutputDocument(bytes, src.document, error))
            throw UsageError(file + ": " + error);
        src.input.document = &src.document;
        src.input.missingTable = "fast tables are not kept in native output documents";
    } else {
        try {
            renderSourceFromRecording(decodeRecording(bytes), src);
        } catch (const DecodeError& e) {
            throw UsageError(file + ": " + e.what());
        }
    }
    std::string::size_type slash = file.find_last_of('/');
    opt.pageTitle = slash == std::string::npos ? file : file.substr(slash + 1);
    std::string html = kovarender::renderPage(src.input, opt);
    if (out.empty())
        std::fwrite(html.data(), 1, html.size(), stdout);
    else
        writeFileAtomic(out, html);
    return kExitOk;
}

}  // namespace
}  // namespace vxml

VXML_COMMAND("render", "write a recording, a channel file or a native output document as one HTML page",
             vxml::kHelp, vxml::render);
