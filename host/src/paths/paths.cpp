#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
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

#ifndef VX_DATA_FROM_LIBDIR
#define VX_DATA_FROM_LIBDIR "../share/viewerxml"
#endif

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder this library was loaded from, with symbolic links resolved, so
// that a link to the library elsewhere still leads to its installation.
std::string loadedLibraryDir() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&loadedLibraryDir), &info) || !info.dli_fname) return std::string();
    char real[PATH_MAX];
    std::string path = ::realpath(info.dli_fname, real) ? std::string(real) : std::string(info.dli_fname);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// VIEWERXML_DATA_DIR when set; else the installed layout beside the library
// (libdir/VX_DATA_FROM_LIBDIR); else lib/../share/viewerxml, the build tree's
// layout when the install's library folder is deeper (lib/<multiarch>). Nothing
// here is a path of the machine that built the library.
std::string findResourceDir() {
    const char* env = std::getenv("VIEWERXML_DATA_DIR");
    if (env && *env) return withSlash(env);
    const std::string lib = loadedLibraryDir();
    if (lib.empty()) return std::string();
    const std::string candidates[] = {lib + "/" VX_DATA_FROM_LIBDIR, lib + "/../share/viewerxml"};
    for (const std::string& c : candidates) {
        char real[PATH_MAX];
        if (isDirectory(c) && ::realpath(c.c_str(), real)) return withSlash(real);
    }
    return withSlash(candidates[0]);
}
}  // namespace

namespace kovahost {
std::string resourceDir() {
    static std::once_flag once;
    static std::string dir;
    std::call_once(once, [] { dir = findResourceDir(); });
    return dir;
}
}  // namespace kovahost

std::string PathFinder::getBasePath() const {
    if (!paths().base.empty()) return withSlash(paths().base);
    return kovahost::resourceDir();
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
