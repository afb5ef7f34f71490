// The scenario runner: a JSON file that plays the back end. Running is two
// phases: every call is checked and its host objects are built first, so bad
// input stops the run before anything is sent or written; then the calls run.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "viewerFactory.h"

namespace vxml {

using json = nlohmann::json;

struct ScenarioContext {
    std::string file;  // the scenario file, for messages
    viewerFactory* factory = nullptr;
    std::unique_ptr<viewerFactory> owned;
    bool capture = false;
    // Host objects live as long as the run: the factory keeps pointers to
    // fast tables until GetData.
    std::vector<std::shared_ptr<void>> keep;
    std::string failure;  // set by a call whose check fails (exit 1)
};

// A prepared call: runs one operation on the factory.
using PreparedCall = std::function<void(ScenarioContext&)>;
// Checks a call object and builds its arguments; throws UsageError naming the
// JSON path for anything that does not fit.
using CallPreparer = std::function<PreparedCall(ScenarioContext&, const json& call, const std::string& path)>;

std::map<std::string, CallPreparer>& scenarioOps();
struct OpRegistrar {
    OpRegistrar(const char* name, CallPreparer p) { scenarioOps()[name] = std::move(p); }
};
#define VXML_SCENARIO_OP(name, ...) \
    static ::vxml::OpRegistrar VXML_CONCAT(vxmlOp_, __LINE__)(name, __VA_ARGS__)

// Every operation the format names; those without a registered preparer are
// not built yet and stop the run with a message naming them.
const std::vector<std::string>& knownOperations();

// Typed access with clear errors ("<path>.key: expected a string, got number").
std::string typeName(const json& v);
[[noreturn]] void badInput(const std::string& path, const std::string& expected, const json* got);
const json& member(const json& obj, const char* key, const std::string& path);  // required
const json* optionalMember(const json& obj, const char* key);
std::string getString(const json& obj, const char* key, const std::string& path);
std::string getString(const json& obj, const char* key, const std::string& path, const std::string& dflt);
bool getBool(const json& obj, const char* key, const std::string& path, bool dflt);
double getNumber(const json& obj, const char* key, const std::string& path);
long long getInteger(const json& obj, const char* key, const std::string& path, long long lo, long long hi);
std::vector<std::string> getStringList(const json& obj, const char* key, const std::string& path);
// Checks that obj has no keys outside `allowed`.
void checkKeys(const json& obj, const std::vector<std::string>& allowed, const std::string& path);

// UTF-8 text from the scenario in the back end's multibyte encoding.
std::string toBackendText(const std::string& utf8);

struct RunOptions {
    std::string recording, channel, dumpDir, log;
    // -1: the channel file is written whole after the run. Otherwise it is
    // written as the run goes, each record as soon as it is accepted, with a
    // pause of paceMs milliseconds after every operation (for watching the
    // output arrive in a follower such as vxml serve).
    long paceMs = -1;
};
// Runs a scenario text; returns the exit status. Throws UsageError for bad input.
int runScenario(const std::string& file, const std::string& text, const RunOptions& options);
// The same for a scenario file, read in chunks as it is parsed rather than
// whole: the text is never held beside the objects it builds, so a file may
// be up to kMaxScenarioBytes.
constexpr std::size_t kMaxScenarioBytes = std::size_t(256) << 20;
int runScenarioFile(const std::string& file, const RunOptions& options);
// How a scenario's JSON is read. Streaming: nlohmann-json's streaming reader
// alone. Bulk (what runs use): the same, but the cells arrays of tables go to
// simdjson a piece at a time; what it gives is the same JSON, and for input
// it does not take, the same error (the streaming reader reads it again).
enum class ScenarioReader { Bulk, Streaming };
// The text the bulk reader holds at a time, besides a single longer entry.
constexpr std::size_t kBulkPieceBytes = std::size_t(256) << 10;
// What the bulk reader did, for tests and benchmarks.
struct ScenarioReadReport {
    bool retried = false;  // the streaming reader read it again
    std::size_t pieces = 0, stretches = 0, bulkEntries = 0, plainBulkEntries = 0;
};
// The scenario's JSON as runs take it (a table's cells packed, see
// tableFromJson), its top level checked. Throws UsageError for bad input.
json readScenarioJson(const std::string& file, const std::string& text, ScenarioReader how,
                      std::size_t pieceBytes = kBulkPieceBytes, ScenarioReadReport* report = nullptr);
json readScenarioJsonFile(const std::string& file, ScenarioReader how, std::size_t pieceBytes = kBulkPieceBytes,
                          ScenarioReadReport* report = nullptr);
// Only checks and builds (phase one); used by the fuzz target.
void checkScenario(const std::string& file, const std::string& text);

}  // namespace vxml
