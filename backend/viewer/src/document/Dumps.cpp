// Diagnostic dump files: numbered copies of what was sent, written into the
// directory named by DumpXMLPath.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "VxFile.h"
#include "XmlDataHandler.h"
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
    // A missing or read-only directory: skipped silently, as dumps are a debugging aid.
    return vxio::replaceFile(path, content, nullptr);
}

void viewerFactory::Data::dumpWithSource(const std::string& xml, const char* data, std::size_t length,
                                         const std::string& name) {
    if (vx::dumpDirectory().empty()) return;
    std::string out = xml;
    std::string text;
    if (data && XmlDataHandler(data, length).GetXmlData(text, false)) {
        // Put the data, as an embeddedSource element, where the description
        // names its user source, so the dump is readable on its own.
        std::size_t us = xml.find("<userSource");
        std::size_t usEnd = us == std::string::npos ? us : xml.find('>', us);
        std::size_t es = text.find("<embeddedSource");
        static const std::string kClose = "</embeddedSource>";
        std::size_t esEnd = es == std::string::npos ? es : text.find(kClose, es);
        if (usEnd != std::string::npos && esEnd != std::string::npos)
            out = xml.substr(0, us) + text.substr(es, esEnd + kClose.size() - es) + xml.substr(usEnd + 1);
    }
    dumpToFile(out, name, ".xml");
}

void viewerFactory::Data::dumpBinaryCsv(const char* data, std::size_t length, const std::string& name) {
    if (vx::dumpDirectory().empty()) return;
    std::string text;
    if (!XmlDataHandler(data, length).GetXmlData(text, false)) return;
    // The names line, then one line per row.
    std::string csv;
    std::size_t n = text.find("<names>");
    std::size_t ne = n == std::string::npos ? n : text.find("</names>", n);
    if (n != std::string::npos && ne != std::string::npos) csv = text.substr(n + 7, ne - n - 7);
    std::size_t pos = 0;
    for (;;) {
        std::size_t r = text.find("<row>", pos);
        if (r == std::string::npos) break;
        std::size_t re = text.find("</row>", r);
        if (re == std::string::npos) break;
        csv += '\n';
        csv.append(text, r + 5, re - r - 5);
        pos = re + 6;
    }
    dumpToFile(csv, name, ".csv");
}
