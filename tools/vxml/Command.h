// The vxml command registry. Each command lives in its own source file and
// registers itself with a static VXML_COMMAND object, so commands are added
// without touching main.cpp.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vxml {

// Exit statuses: 0 success, 1 the operation failed, 2 bad input or usage.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

// Thrown for bad input or usage; main prints "vxml: <what>" and exits 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Command {
    std::string name;     // "run", "dump", "table", ...
    std::string summary;  // one line for `vxml --help`
    std::string help;     // full text for `vxml help NAME` / `vxml NAME --help`
    std::function<int(const std::vector<std::string>& args)> run;
};

std::map<std::string, Command>& commands();

struct Registrar {
    explicit Registrar(Command c) { commands()[c.name] = std::move(c); }
};

// The most any command reads from one input file: recordings, channel files
// and native documents (whose payloads may inflate up to 256 MiB in all, see
// KovaZlib.h) and table streams.
constexpr std::size_t kMaxInputBytes = std::size_t(256) << 20;
// The most read from one JSON file (scenario, table, export options): the
// parsed form takes several times the text.
constexpr std::size_t kMaxJsonBytes = std::size_t(64) << 20;

// Reads a whole file; throws UsageError naming it when it cannot. Anything
// but a regular file (a directory, a FIFO, a device) is refused before any
// read, and so is a file larger than maxBytes (its size is checked first, and
// the read stops one byte past the limit should it grow meanwhile).
std::string readFile(const std::string& path, std::size_t maxBytes = kMaxInputBytes);
// Writes a whole file through the one file writer (VxFile.h): replaced whole, links followed,
// devices and FIFOs written through. Throws UsageError "PATH: reason" on failure.
void writeFileAtomic(const std::string& path, const std::string& bytes);

}  // namespace vxml

#define VXML_CONCAT2(a, b) a##b
#define VXML_CONCAT(a, b) VXML_CONCAT2(a, b)
#define VXML_COMMAND(...) static ::vxml::Registrar VXML_CONCAT(vxmlRegistrar_, __LINE__)(::vxml::Command{__VA_ARGS__})
