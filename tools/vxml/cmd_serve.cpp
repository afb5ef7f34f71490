// vxml serve: the output of recordings and channel files in a local web
// viewer, followed as the files grow.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Command.h"
#include "Serve.h"

namespace vxml {
namespace {

const char* kHelp =
    "usage: vxml serve [--port N] [--bind ADDR] [--poll-ms N] [--max-clients N] SOURCE...\n"
    "\n"
    "Serves a web viewer of the output in each SOURCE: a channel file the back end is writing\n"
    "(followed as it grows; a file that shrinks or is replaced is read again from the start,\n"
    "with a note), a recording, or a folder of them (files added later are shown too). The\n"
    "viewer shows the outline as a tree (collapse and expand; hidden items on request), the\n"
    "output beside it, new procedures as they arrive, a search box, and downloads of each\n"
    "procedure made by the exporter (PDF, Word, workbook, text, PNG of a chart).\n"
    "\n"
    "It prints the address to open; every request must carry its random token, so another user\n"
    "of the machine cannot read the output. It listens on 127.0.0.1 only unless --bind names\n"
    "another address: anyone who can reach that address and learns the token (it travels\n"
    "unencrypted) can read the output; see docs/serve.md.\n"
    "  --port N         port to listen on (default: any free port)\n"
    "  --poll-ms N      how often the sources are looked at, 10 to 10000 (default 100)\n"
    "  --max-clients N  pages following at once, 1 to 1000 (default 64)\n"
    "Runs until interrupted (SIGINT or SIGTERM). Exit status 2 for bad arguments or an address\n"
    "that cannot be used.\n";

// Returns v as a base-10 number when all of it is digits in lo..hi inclusive. Otherwise it throws
// a UsageError naming the option and the range. An empty v must be tested on its own, because
// strtol("") leaves end on the terminator and would pass the *end test.
long number(const std::string& option, const std::string& v, long lo, long hi) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || n < lo || n > hi)
        throw UsageError(option + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return n;
}

int serve(const std::vector<std::string>& args) {
    ServeOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The four options that take a value share one check for a following argument. v is taken
        // from it and i moves past it.
        if (a == "--port" || a == "--bind" || a == "--poll-ms" || a == "--max-clients") {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            const std::string& v = args[++i];
            if (a == "--port")
                o.port = static_cast<int>(number(a, v, 1, 65535));
            else if (a == "--bind")
                o.bind = v;
            else if (a == "--poll-ms")
                o.pollMs = static_cast<int>(number(a, v, 10, 10000));
            else
                o.maxClients = static_cast<std::size_t>(number(a, v, 1, 1000));
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            // Anything that does not start with '-' is a source. Any number may be given, and
            // their order is kept.
            o.sources.push_back(a);
        }
    }
    if (o.sources.empty()) throw UsageError("no source given (see vxml serve --help)");
    // The signals are taken by this thread alone, with sigwait, not by a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The signals are blocked before the server starts. Threads created after this point inherit
    // the mask, so SIGINT and SIGTERM stay pending until sigwait below collects them, instead of
    // reaching some other thread.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a client that has gone away fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    LiveServer server(o);
    server.start();
    if (o.bind != "127.0.0.1" && o.bind != "::1" && o.bind != "localhost")
        std::fprintf(stderr, "vxml serve: listening on %s, not only this machine: the output is readable "
                             "by anyone who has the address\n", o.bind.c_str());
    std::printf("%s\n", server.url().c_str());
    // Flushed at once, so a caller reading standard output through a pipe gets the address while
    // the server keeps running.
    std::fflush(stdout);
    int sig = 0;
    // Blocks until SIGINT or SIGTERM arrives. Either signal leads to an orderly stop and exit
    // status kExitOk.
    sigwait(&stopSignals, &sig);
    server.stop();
    return kExitOk;
}

}  // namespace
}  // namespace vxml

VXML_COMMAND("serve", "show recordings and channel files in a local web viewer, live as they grow", vxml::kHelp,
             vxml::serve);
