// Log lines for the client: sent at once, or held while a procedure runs and
// sent after its document.
#include "document/FactoryData.h"

void viewerFactory::Data::LogLine(std::string& line) {
    if (isExcluded(4, std::string(), std::string(), std::string())) return;
    // One line end comes off: LF (with a CR or FF before it), a lone CR, or
    // a trailing FF when the line is more than that FF.
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && (line.back() == '\r' || line.back() == '\f')) line.pop_back();
    } else if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    } else if (line.size() >= 2 && line.back() == '\f') {
        line.pop_back();
    }
    if (inProcedure)
        pendingLogLines.push_back(line);
    else
        sendLogText(line);
}

void viewerFactory::LogLine(std::string& line) {
    vx::guarded("LogLine", [&] { d_->LogLine(line); });
}

// The client shows log lines as they come; there is nothing to flush or close.
void viewerFactory::FlushLog() {}
void viewerFactory::EndLog() {}
