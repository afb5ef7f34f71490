// The one output-file writer (see VxFile.h for the rules it keeps).
#include "VxFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vxio {
namespace {

// More links than this in a row is treated as a loop, as the kernel does.
constexpr int kMaxLinkHops = 40;

void setError(std::string* error, const std::string& path, const std::string& reason) {
    if (error) *error = path + ": " + reason;
}

std::string dirName(const std::string& p) {
    const std::size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string baseName(const std::string& p) {
    const std::size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Follows symbolic links from `path` to the name that is really written. Returns 0 with
// `target` set and `exists` telling whether it is there (then `st` describes it), or an errno.
int resolveTarget(const std::string& path, std::string& target, struct stat& st, bool& exists) {
    std::string p = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            // A new name, or the end of a dangling link: created when its directory exists.
            target = p;
            exists = false;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = p;
            exists = true;
            return 0;
        }
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= buf.size()) return ENAMETOOLONG;
        const std::string link(buf.data(), static_cast<std::size_t>(n));
        p = (!link.empty() && link[0] == '/') ? link : dirName(p) + "/" + link;
    }
    return ELOOP;
}

// A name nobody can guess, so that another party cannot prepare it; created with O_EXCL and
// O_NOFOLLOW all the same, so that a name prepared anyway is never opened.
int createTemporary(const std::string& target, unsigned mode, std::string& temp) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Keep the name inside NAME_MAX with the prefix and suffix added.
    const std::string stem = dirName(target) + "/." + baseName(target).substr(0, 200) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[12];
        std::size_t got = 0;
        while (got < sizeof random) {
            const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            got += static_cast<std::size_t>(n);
        }
        std::string name = stem;
        for (unsigned char c : random) name += kChars[c % (sizeof kChars - 1)];
        name += ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            temp = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Writing to a pipe or socket whose reader has gone raises SIGPIPE, which would end the whole
// process. While this lives, SIGPIPE is held for the calling thread and a signal raised by our
// own write is consumed, so the write just fails with EPIPE.
class PipeSignalHold {
  public:
    PipeSignalHold() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~PipeSignalHold() {
        if (!pendingBefore_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const struct timespec none = {0, 0};
                while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalHold(const PipeSignalHold&) = delete;
    PipeSignalHold& operator=(const PipeSignalHold&) = delete;

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool pendingBefore_ = false;
};

// Writes all of it; returns 0 or the errno of the write that failed.
int writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    PipeSignalHold hold;
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// A socket cannot be opened like a file; a stream (or datagram) connection to it is the way to
// write to it in place.
int connectSocket(const std::string& target) {
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (target.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
    for (int type : {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) return fd;
        const int err = errno;
        ::close(fd);
        if (err != EPROTOTYPE) {
            errno = err;
            return -1;
        }
    }
    errno = EPROTOTYPE;
    return -1;
}

}  // namespace

FileReplacement::FileReplacement(std::string path) : path_(std::move(path)) {}

FileReplacement::~FileReplacement() {
    abandon();
}

void FileReplacement::closeQuietly() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void FileReplacement::abandon() {
    closeQuietly();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    opened_ = false;
    inPlace_ = false;
    writeErrno_ = 0;
}

bool FileReplacement::fail(std::string* error, int err) {
    abandon();
    setError(error, path_, std::strerror(err));
    return false;
}

bool FileReplacement::open(std::string* error) {
    abandon();
    if (path_.empty()) {
        if (error) *error = "no output file name";
        return false;
    }
    // A name that changes kind between the look and the open (say, a device swapped for a
    // regular file) is looked at again rather than written the wrong way.
    for (int tries = 0; tries < 3; ++tries) {
        struct stat st;
        bool exists = false;
        if (const int err = resolveTarget(path_, target_, st, exists)) return fail(error, err);
        if (exists && S_ISDIR(st.st_mode)) return fail(error, EISDIR);

        if (!exists || S_ISREG(st.st_mode)) {
            hadOld_ = exists;
            oldMode_ = exists ? (st.st_mode & 07777) : 0;
            oldUid_ = exists ? st.st_uid : 0;
            oldGid_ = exists ? st.st_gid : 0;
            // A new file is created with the usual bits under the umask; a replacement starts
            // private and is given the old file's bits before it takes its place.
            fd_ = createTemporary(target_, exists ? 0600 : 0666, temp_);
            if (fd_ < 0) return fail(error, errno);
            opened_ = true;
            return true;
        }

        // A device, FIFO or socket: written through where it is.
        inPlace_ = true;
        if (S_ISSOCK(st.st_mode)) {
            fd_ = connectSocket(target_);
            if (fd_ < 0) return fail(error, errno);
            opened_ = true;
            return true;
        }
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            if (errno == ELOOP) continue;
            return fail(error, errno);
        }
        struct stat now;
        if (::fstat(fd_, &now) != 0) return fail(error, errno);
        if (S_ISREG(now.st_mode) || S_ISDIR(now.st_mode)) {
            closeQuietly();
            inPlace_ = false;
            continue;
        }
        opened_ = true;
        return true;
    }
    return fail(error, EAGAIN);
}

bool FileReplacement::write(const void* data, std::size_t size) {
    if (!opened_ || fd_ < 0) {
        if (writeErrno_ == 0) writeErrno_ = EBADF;
        return false;
    }
    if (writeErrno_ != 0) return false;
    writeErrno_ = writeAll(fd_, data, size);
    return writeErrno_ == 0;
}

bool FileReplacement::write(std::string_view bytes) {
    return write(bytes.data(), bytes.size());
}

bool FileReplacement::commit(std::string* error) {
    if (!opened_ || fd_ < 0) return fail(error, writeErrno_ ? writeErrno_ : EBADF);
    if (writeErrno_ != 0) return fail(error, writeErrno_);

    if (inPlace_) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) return fail(error, errno);
        opened_ = false;
        inPlace_ = false;
        return true;
    }

    if (::fsync(fd_) != 0) return fail(error, errno);
    if (hadOld_) {
        // Ownership is kept where the process may keep it (as root, or within its own groups);
        // where it may not, the file becomes the writer's, as any new file would.
        struct stat st;
        if (::fstat(fd_, &st) == 0 && (st.st_uid != oldUid_ || st.st_gid != oldGid_)) {
            if (::fchown(fd_, oldUid_, oldGid_) != 0) {
                if (::fchown(fd_, static_cast<uid_t>(-1), oldGid_) != 0) {
                    // Not ours to give away; the file stays the writer's.
                }
            }
        }
        if (::fchmod(fd_, oldMode_) != 0) return fail(error, errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(error, errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(error, errno);
    temp_.clear();
    opened_ = false;

    // The rename is only on the disk once the directory is; a file system that cannot flush a
    // directory has still replaced the file, so that is not reported as a failure.
    const int dir = ::open(dirName(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool replaceFile(const std::string& path, const void* data, std::size_t size, std::string* error) {
    FileReplacement out(path);
    if (!out.open(error)) return false;
    out.write(data, size);
    return out.commit(error);
}

bool replaceFile(const std::string& path, std::string_view bytes, std::string* error) {
    return replaceFile(path, bytes.data(), bytes.size(), error);
}

bool appendFile(const std::string& path, std::string_view bytes, std::string* error) {
    if (path.empty()) {
        if (error) *error = "no output file name";
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        setError(error, path, std::strerror(errno));
        return false;
    }
    const int err = writeAll(fd, bytes.data(), bytes.size());
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    const int closeErr = errno;
    if (err != 0 || !closed) {
        setError(error, path, std::strerror(err != 0 ? err : closeErr));
        return false;
    }
    return true;
}

}  // namespace vxio
