/*
 * Reads a whole regular file into a string under a byte cap, refusing directories, FIFOs, devices
 * and other non-regular files. fetch trims trailing spaces when asked, rejects empty names and
 * names holding a zero byte, and reports failures through ChartBase's debug output unless quiet;
 * read does the work and hands back the reason instead. An empty result from fetch means either an
 * empty file or a failure.
 */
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
    // -1 means there is nothing to close.
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Returns an empty string so that callers can return its result directly.
std::string failed(const std::string& name, bool quiet, const std::string& reason) {
    if (!quiet) ChartBase::printDebugInfo("FetchFile: cannot fetch '" + name + "': " + reason);
    return std::string();
}

}  // namespace

std::string FetchFile::fetch(const std::string& nameIn, bool trimName, bool quiet) {
    std::string name = nameIn;
    if (trimName) {
        // Only trailing spaces go: "a.txt  " becomes "a.txt", and an all-space name becomes empty
        // and is refused below.
        const std::string::size_type end = name.find_last_not_of(' ');
        name.erase(end == std::string::npos ? 0 : end + 1);
    }
    if (name.empty()) return failed(name, quiet, "no file name");
    // c_str() would end the name at the zero byte and open a different file.
    if (name.find('\0') != std::string::npos) return failed(name, quiet, "the name holds a zero byte");

    std::string content, reason;
    if (!read(name, kMaxBytes, content, reason)) return failed(name, quiet, reason);
    return content;
}

bool FetchFile::read(const std::string& name, std::size_t maxBytes, std::string& out, std::string& reason) {
    auto no = [&](const std::string& why) {
        reason = why;
        return false;
    };
    if (name.find('\0') != std::string::npos) return no("the name holds a zero byte");
    // Non-blocking so that opening a FIFO cannot hang; it is refused below.
    Fd f{::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (f.fd < 0) return no(std::strerror(errno));
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return no(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return no("not a regular file (a directory)");
    if (S_ISFIFO(st.st_mode)) return no("not a regular file (a FIFO)");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return no("not a regular file (a device)");
    if (!S_ISREG(st.st_mode)) return no("not a regular file");
    const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) return no(tooLarge);

    // Read until end of file, never more than one byte past the cap: the size
    // from fstat is only a hint when the file changes while it is read.
    std::string content;
    // The extra byte lets end of file show as a zero read without growing: a 10-byte file fills 10
    // of 11 bytes, then reads 0.
    content.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            if (content.size() > maxBytes) return no("grew past the size limit while read");
            // With maxBytes 100 and a 60-byte file, the buffer grows to 101 at most; filling it
            // means more than 100 bytes.
            content.resize(std::min(maxBytes + 1, content.size() * 2));
        }
        const ssize_t n = ::read(f.fd, &content[used], content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return no(std::strerror(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (used > maxBytes) return no("grew past the size limit while read");
    }
    // Drops the unused room.
    content.resize(used);
    out.swap(content);
    return true;
}
