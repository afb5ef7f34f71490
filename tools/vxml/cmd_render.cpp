// vxml render: a recording or a channel file as one self-contained HTML page.
#include <cstdio>

#include "Command.h"
#include "Recording.h"
#include "Render.h"

namespace vxml {
namespace {

const char* kHelp =
    "usage: vxml render FILE [-o OUT.html] [--max-rows N]\n"
    "\n"
    "Writes the output held in a recording or a channel file as one HTML page with no outside\n"
    "references: the outline as a navigation tree, text blocks, pivot tables, charts, models,\n"
    "interactive outputs and trees. Objects in hidden containers stay hidden. Tables show at\n"
    "most N body rows (default 1000) with a note of the rest. Without -o the page goes to\n"
    "standard output. A truncated or corrupt file is reported; exit 2.\n";

int render(const std::vector<std::string>& args) {
    std::string file, out;
    RenderOptions opt;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" || args[i] == "--max-rows") {
            if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
            if (args[i] == "-o") {
                out = args[++i];
            } else {
                const std::string& v = args[++i];
                char* end = nullptr;
                unsigned long n = std::strtoul(v.c_str(), &end, 10);
                if (v.empty() || *end || n == 0 || n > 10000000)
                    throw UsageError("--max-rows needs a positive number");
                opt.maxTableRows = n;
            }
        } else if (!args[i].empty() && args[i][0] == '-') {
            throw UsageError("unknown option " + args[i]);
        } else if (file.empty()) {
            file = args[i];
        } else {
            throw UsageError("only one file may be given");
        }
    }
    if (file.empty()) throw UsageError("no file given (see vxml render --help)");
    Recording rec;
    try {
        rec = decodeRecording(readFile(file));
    } catch (const DecodeError& e) {
        throw UsageError(file + ": " + e.what());
    }
    std::string::size_type slash = file.find_last_of('/');
    opt.pageTitle = slash == std::string::npos ? file : file.substr(slash + 1);
    std::string html = renderHtml(rec, opt);
    if (out.empty())
        std::fwrite(html.data(), 1, html.size(), stdout);
    else
        writeFileAtomic(out, html);
    return kExitOk;
}

}  // namespace
}  // namespace vxml

VXML_COMMAND("render", "write a recording or a channel file as one HTML page", vxml::kHelp, vxml::render);
