#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "PathFactory.h"

namespace {
struct PathState {
    std::string base, temp, strings;
};
PathState& paths() {
    static PathState s;
    return s;
}
std::string withSlash(std::string p) {
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}
}  // namespace

std::string PathFinder::getBasePath() const {
    if (!paths().base.empty()) return withSlash(paths().base);
    return withSlash(VX_HOST_RESOURCES);
}
std::string PathFinder::getInstallPath() const { return getBasePath(); }
std::string PathFinder::getStringTablePath() const {
    if (!paths().strings.empty()) return paths().strings;
    return getBasePath() + "strings/en.txt";
}
std::string PathFinder::getTempPath() const {
    if (!paths().temp.empty()) return withSlash(paths().temp);
    const char* t = std::getenv("TMPDIR");
    return withSlash(t && *t ? t : "/tmp");
}

PathFinder* PathFactory::getPathInstance(int /*kind*/) {
    static PathFinder finder;
    return &finder;
}

std::string FormTempName(const std::string& prefix, const std::string& extension) {
    static std::atomic<unsigned> counter{0};
    std::string dir = PathFactory::getPathInstance(3)->getTempPath();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = dir + prefix + std::to_string(::getpid()) + "_" + std::to_string(counter++) + extension;
        int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
    }
    // No name could be reserved (the directory is missing or not writable): a
    // name nobody reserved could be taken over by someone else, so give none.
    return std::string();
}

namespace kovahost {
void setBasePath(const std::string& path) { paths().base = path; }
void setTempPath(const std::string& path) { paths().temp = path; }
void setStringTablePath(const std::string& path) { paths().strings = path; }
}  // namespace kovahost
