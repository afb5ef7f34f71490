/*
 * Holds the command registry and the whole-file helpers. commands() keeps its map in a
 * function-local static, so Registrar objects can fill it during static initialization. readFile
 * and writeFileAtomic turn FetchFile and vxio failures into UsageError.
 */
#include "Command.h"

#include <fstream>
#include <sstream>

#include "VxFile.h"

#include "FetchFile.h"

namespace vxml {

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> m;
    return m;
}

std::string readFile(const std::string& path, std::size_t maxBytes) {
    std::string content, reason;
    if (!FetchFile::read(path, maxBytes, content, reason)) {
        // Reasons that begin with these prefixes are size-limit refusals, so the message names the
        // limit rather than reporting a failed open.
        if (reason.compare(0, 8, "larger t") == 0 || reason.compare(0, 4, "grew") == 0)
            throw UsageError(path + ": cannot read: " + reason + ", the limit for this input");
        throw UsageError(path + ": cannot open file for reading: " + reason);
    }
    return content;
}

void writeFileAtomic(const std::string& path, const std::string& bytes) {
    std::string error;
    if (!vxio::replaceFile(path, bytes, &error)) throw UsageError(error);
}

}  // namespace vxml
