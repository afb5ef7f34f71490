#include "Command.h"

#include <fstream>
#include <sstream>

#include "VxFile.h"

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
    std::string error;
    if (!vxio::replaceFile(path, bytes, &error)) throw UsageError(error);
}

}  // namespace vxml
