/*
 * Parses the arguments of vxml run into RunOptions and one scenario file name, then passes both to
 * runScenarioFile and returns its exit status. Options are read in a single pass. Each option that
 * takes a value consumes the next argument, and the numeric ones are checked for trailing text and
 * range before use. --worker-threads is not stored in the options: it is applied to viewerFactory
 * as soon as it is parsed. Usage errors raised by the run come back with the file name in front.
 */
#include <cstdlib>

#include "Command.h"
#include "Scenario.h"
#include "viewerFactory.h"

namespace {
const char* kHelp =
    "usage: vxml run SCENARIO.json [--recording FILE] [--channel FILE] [--dump-dir DIR] [--log FILE]\n"
    "                [--worker-threads N] [--pace MS]\n"
    "\n"
    "Runs a scenario: sets up the host, makes the factory and calls its operations in order.\n"
    "  --recording FILE  after the last call, write GetData() of the (recording) factory to FILE\n"
    "  --channel FILE    write every message the host channel accepts to FILE as records\n"
    "                    (u16 type, u16 length, the bytes, spaces to a multiple of 8)\n"
    "  --dump-dir DIR    diagnostics directory (DumpXMLPath) for the run\n"
    "  --log FILE        host debug log (default: standard error)\n"
    "  --worker-threads N  threads that compress a procedure's tables beside the run (0: none;\n"
    "                    default: one fewer than the cores); the output is the same for every N\n"
    "  --pace MS         write the --channel file as the run goes, each record flushed as soon as\n"
    "                    it is accepted, and wait MS milliseconds (0 to 60000) after every operation,\n"
    "                    so that a follower (vxml serve) sees the output arrive; a run stopped by an\n"
    "                    error then leaves the records written so far\n"
    "Bad input stops the run before anything is written, with the JSON path; exit status 2.\n";

int run(const std::vector<std::string>& args) {
    std::string file;
    vxml::RunOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Copies the argument after the option into the given string and moves i past it, so the
        // loop never reads that value as a file name. An option in last place has no value and is
        // a usage error.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) throw vxml::UsageError(a + " needs a value");
            into = args[++i];
        };
        if (a == "--recording")
            value(o.recording);
        else if (a == "--channel")
            value(o.channel);
        else if (a == "--dump-dir")
            value(o.dumpDir);
        else if (a == "--log")
            value(o.log);
        else if (a == "--worker-threads") {
            std::string n;
            value(n);
            char* end = nullptr;
            long v = std::strtol(n.c_str(), &end, 10);
            // strtol leaves end at the first character it did not use, so "4x" stops at 'x' and is
            // rejected. An empty string also leaves end at the terminator, which is why it needs
            // its own test.
            if (n.empty() || *end || v < 0 || v > 64)
                throw vxml::UsageError("--worker-threads needs a number from 0 to 64, not \"" + n + "\"");
            // Set on the factory at once, before the scenario file has been checked, rather than
            // carried in o.
            viewerFactory::setWorkerThreads(static_cast<int>(v));
        } else if (a == "--pace") {
            std::string n;
            value(n);
            char* end = nullptr;
            long v = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end || v < 0 || v > 60000)
                throw vxml::UsageError("--pace needs a number of milliseconds from 0 to 60000, not \"" + n + "\"");
            o.paceMs = v;
        } else if (!a.empty() && a[0] == '-')
            throw vxml::UsageError("unknown option " + a);
        else if (file.empty())
            file = a;
        else
            throw vxml::UsageError("only one scenario file may be given");
    }
    if (file.empty()) throw vxml::UsageError("no scenario file given (see vxml run --help)");
    // --pace counts as given when paceMs is zero or more. Pacing only changes how the channel file
    // is written, so it needs --channel.
    if (o.paceMs >= 0 && o.channel.empty()) throw vxml::UsageError("--pace needs --channel FILE");
    // Errors from reading or checking the scenario carry only the JSON path. Adding the file name
    // lets the message point to both.
    try {
        return vxml::runScenarioFile(file, o);
    } catch (const vxml::UsageError& e) {
        throw vxml::UsageError(file + ": " + e.what());
    }
}
}  // namespace

VXML_COMMAND("run", "run a scenario file through the library", kHelp, run);
