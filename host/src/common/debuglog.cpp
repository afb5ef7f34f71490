#include <cstdio>
#include <mutex>
#include <string>

#include "ChartBase.h"
#include "VxFile.h"

namespace {
struct LogState {
    std::mutex m;
    std::string path;
    bool capture = false;
    std::string captured;
};
LogState& logState() {
    static LogState s;
    return s;
}
}  // namespace

namespace ChartBase {
void printDebugInfo(const char* text) { printDebugInfo(std::string(text ? text : "")); }

void printDebugInfo(const std::string& text) {
    LogState& s = logState();
    std::lock_guard<std::mutex> g(s.m);
    if (s.capture) {
        s.captured += text;
        s.captured += '\n';
        return;
    }
    if (s.path.empty()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return;
    }
    // The log file only ever grows; when a line cannot be added, the reason and the line go to
    // standard error rather than being lost without a word.
    std::string error;
    if (!vxio::appendFile(s.path, text + "\n", &error))
        std::fprintf(stderr, "cannot add to the debug log: %s\n%s\n", error.c_str(), text.c_str());
}
}  // namespace ChartBase

namespace kovahost {
void setDebugLogPath(const std::string& path) {
    std::lock_guard<std::mutex> g(logState().m);
    logState().path = path;
}
void captureDebugLog(bool on) {
    std::lock_guard<std::mutex> g(logState().m);
    logState().capture = on;
}
std::string capturedDebugLog() {
    std::lock_guard<std::mutex> g(logState().m);
    return logState().captured;
}
void clearCapturedDebugLog() {
    std::lock_guard<std::mutex> g(logState().m);
    logState().captured.clear();
}
}  // namespace kovahost
