// Chart-utility library: the debug log (and, with the generator, the formatters).
#pragma once

#include <cstdio>
#include <string>

namespace ChartBase {
// Writes one diagnostic line to the host debug log.
void printDebugInfo(const std::string& text);
void printDebugInfo(const char* text);
}  // namespace ChartBase

namespace kovahost {
// Where the debug log goes: a file path ("" = standard error). Lines are
// written whole and flushed, so a crash loses none.
void setDebugLogPath(const std::string& path);
// Tests capture the log in memory instead.
void captureDebugLog(bool on);
std::string capturedDebugLog();
void clearCapturedDebugLog();
}  // namespace kovahost
