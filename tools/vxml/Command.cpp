#include "Command.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "FetchFile.h"

namespace vxml {

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> m;
    return m;
}

std::string readFile(const std::string& path, std::size_t maxBytes) {
    std::string content, reason;
    if (!FetchFile::read(path, maxBytes, content, reason)) {
        if (reason.compare(0, 8, "larger t") == 0 || reason.compare(0, 4, "grew") == 0)
            throw UsageError(path + ": cannot read: " + reason + ", the limit for this input");
        throw UsageError(path + ": cannot open file for reading: " + reason);
    }
    return content;
}

void writeFileAtomic(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw UsageError(path + ": cannot open file for writing");
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            throw UsageError(path + ": write error");
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw UsageError(path + ": cannot write file");
    }
}

}  // namespace vxml
