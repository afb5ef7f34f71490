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

// Reads a whole file; throws UsageError naming it when it cannot.
std::string readFile(const std::string& path);
// Writes a whole file through the one file writer (VxFile.h): replaced whole, links followed,
// devices and FIFOs written through. Throws UsageError "PATH: reason" on failure.
void writeFileAtomic(const std::string& path, const std::string& bytes);

}  // namespace vxml

#define VXML_CONCAT2(a, b) a##b
#define VXML_CONCAT(a, b) VXML_CONCAT2(a, b)
#define VXML_COMMAND(...) static ::vxml::Registrar VXML_CONCAT(vxmlRegistrar_, __LINE__)(::vxml::Command{__VA_ARGS__})
