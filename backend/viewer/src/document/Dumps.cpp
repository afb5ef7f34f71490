// Diagnostic dump files: numbered copies of what was sent, written into the
// directory named by DumpXMLPath.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "document/FactoryData.h"
#include "document/Outline.h"

namespace {
// Numbers the dump files of the whole process.
std::atomic<uint32_t> dumpCounter{0};
}  // namespace

std::string vx::dumpDirectory() {
    const char* dir = std::getenv("DumpXMLPath");
    return dir ? std::string(dir) : std::string();
}

std::string vx::dumpSafeName(std::string name) {
    for (char& c : name) {
        switch (c) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return name;
}

bool viewerFactory::Data::dumpToFile(const std::string& content, const std::string& name,
                                     const std::string& extension) {
    // With "/" and "\" replaced and the number in front, the name cannot
    // leave the directory: even ".." becomes the file "NNN_..".
    const std::string safe = vx::dumpSafeName(name);
    const std::string dir = vx::dumpDirectory();
    if (content.empty() || safe.empty() || dir.empty()) return false;
    const uint32_t n = dumpCounter.fetch_add(1);
    char number[16];
    std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(n));
    // A NUL byte would cut the path short; the file keeps the part before it.
    const std::string path = dir + "/" + number + "_" + safe.c_str() + extension;
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;  // a missing or read-only directory: skipped silently
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && ok;
}

void viewerFactory::Data::dumpWithSource(const std::string& xml, const char* data, std::size_t length,
                                         const std::string& name) {
    if (vx::dumpDirectory().empty()) return;
    // The host has no converter of data streams to XML text here, so the
    // embedded copy of the data cannot be made; the table XML is written as is.
    (void)data;
    (void)length;
    dumpToFile(xml, name, ".xml");
}
