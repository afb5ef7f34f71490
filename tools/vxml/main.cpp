// vxml: runs scenario files through the library and reads back what it made.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Command.h"

#if defined(__SANITIZE_ADDRESS__)
// A scenario that exports fast tables starts the JVM; its thread-local storage
// and its own allocations are not ours to check; nor are those OpenSSL (loaded
// with the HTTP library of vxml serve) keeps from its one-time set-up.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjvm.so\nleak:libjava.so\nleak:libzip.so\nleak:libcrypto.so\nleak:libssl.so\n";
}
#endif

namespace {
void printUsage(FILE* to) {
    std::fprintf(to, "usage: vxml COMMAND [ARGS...]\n\ncommands:\n");
    for (const auto& [name, cmd] : vxml::commands()) std::fprintf(to, "  %-16s %s\n", name.c_str(), cmd.summary.c_str());
    std::fprintf(to, "\n'vxml help COMMAND' or 'vxml COMMAND --help' describes one command.\n");
}
}  // namespace

int main(int argc, char** argv) {
    // Under a file size limit the kernel would end the process with SIGXFSZ in the middle of a
    // write, with no message and the exit status of a signal. Ignored, the write fails with
    // EFBIG instead, and the writer reports it and keeps the old file.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        printUsage(args.empty() ? stderr : stdout);
        return args.empty() ? vxml::kExitBadInput : vxml::kExitOk;
    }
    std::string name = args[0];
    args.erase(args.begin());
    if (name == "--version") name = "version";
    if (name == "help") {
        if (args.empty()) {
            printUsage(stdout);
            return vxml::kExitOk;
        }
        name = args[0];
        args = {"--help"};
    }
    auto it = vxml::commands().find(name);
    if (it == vxml::commands().end()) {
        std::fprintf(stderr, "vxml: unknown command '%s'\n", name.c_str());
        printUsage(stderr);
        return vxml::kExitBadInput;
    }
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(it->second.help.c_str(), stdout);
            return vxml::kExitOk;
        }
    try {
        return it->second.run(args);
    } catch (const vxml::UsageError& e) {
        std::fprintf(stderr, "vxml %s: %s\n", name.c_str(), e.what());
        return vxml::kExitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vxml %s: failed: %s\n", name.c_str(), e.what());
        return vxml::kExitFailed;
    }
}
