#include "Command.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace vxml {

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> m;
    return m;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(path + ": cannot open file for reading");
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw UsageError(path + ": read error");
    return ss.str();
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
