/*
 * Reads a key=value table from a file and looks texts up in it, checking a process-wide override
 * map first. Found texts are converted from UTF-8 to the multibyte encoding, and unknown keys are
 * returned as they are.
 */
#include <fstream>
#include <string>

#include "ChartString.h"
#include "FacSTDictionary.h"

namespace {
std::map<std::string, std::string>& overrides() {
    static std::map<std::string, std::string> m;
    return m;
}
}  // namespace

FacSTDictionary::FacSTDictionary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // A file that cannot be opened leaves the table empty, so every lookup falls back to the
    // overrides or the key itself.
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first '=', so "a=b=c" maps a to "b=c"; a later duplicate key replaces the
        // earlier one.
        std::string::size_type eq = line.find('=');
        if (eq == std::string::npos) continue;
        texts_[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

std::string FacSTDictionary::LookUp(const std::string& key) const {
    auto o = overrides().find(key);
    const std::string* u8 = nullptr;
    if (o != overrides().end())
        u8 = &o->second;
    else {
        auto t = texts_.find(key);
        if (t != texts_.end()) u8 = &t->second;
    }
    if (!u8) return key;
    // The table is UTF-8; the back end's callers expect its multibyte encoding.
    return ChartString().assignUTF8(*u8).toKOVAMB();
}

bool FacSTDictionary::Has(const std::string& key) const {
    return overrides().count(key) != 0 || texts_.count(key) != 0;
}

namespace kovahost {
// Replaces the whole map rather than merging, so earlier overrides not in texts are dropped.
void setStringOverrides(const std::map<std::string, std::string>& texts) { overrides() = texts; }
}  // namespace kovahost
