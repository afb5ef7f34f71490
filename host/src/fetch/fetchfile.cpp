#include "FetchFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ChartBase.h"

namespace {

// Closes the descriptor on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string failed(const std::string& name, bool quiet, const std::string& reason) {
    if (!quiet) ChartBase::printDebugInfo("FetchFile: cannot fetch '" + name + "': " + reason);
    return std::string();
}

}  // namespace

std::string FetchFile::fetch(const std::string& nameIn, bool trimName, bool quiet) {
    std::string name = nameIn;
    if (trimName) {
        const std::string::size_type end = name.find_last_not_of(' ');
        name.erase(end == std::string::npos ? 0 : end + 1);
    }
    if (name.empty()) return failed(name, quiet, "no file name");
    if (name.find('\0') != std::string::npos) return failed(name, quiet, "the name holds a zero byte");

    // Non-blocking so that opening a FIFO cannot hang; it is refused below.
    Fd f{::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (f.fd < 0) return failed(name, quiet, std::strerror(errno));
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return failed(name, quiet, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failed(name, quiet, "not a regular file");
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxBytes)
        return failed(name, quiet, "larger than " + std::to_string(kMaxBytes) + " bytes");

    // Read until end of file, never more than one byte past the cap: the size
    // from fstat is only a hint when the file changes while it is read.
    std::string content;
    content.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            if (content.size() > kMaxBytes) return failed(name, quiet, "grew past the size limit while read");
            content.resize(std::min(kMaxBytes + 1, content.size() * 2));
        }
        const ssize_t n = ::read(f.fd, &content[used], content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(name, quiet, std::strerror(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (used > kMaxBytes) return failed(name, quiet, "grew past the size limit while read");
    }
    content.resize(used);
    return content;
}
