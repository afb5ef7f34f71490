#include <cstdio>
#include <mutex>
#include <string>

#include "ChartBase.h"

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
    FILE* f = s.path.empty() ? stderr : std::fopen(s.path.c_str(), "ab");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    if (f == stderr)
        std::fflush(f);
    else
        std::fclose(f);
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
