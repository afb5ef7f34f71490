// The one output-file writer (see VxFile.h for the rules it keeps).
#include "VxFile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <dirent.h>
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

// Temporary names are ".NAME.PID.RANDOM.tmp": the pid of the process that made the name tells a
// later run whether the writer is still alive, and the random part makes the name one nobody can
// guess, so that another party cannot prepare it. Created with O_EXCL and O_NOFOLLOW all the same
// (or linked, which never follows a link either), so that a name prepared anyway is never opened.
constexpr std::size_t kRandomChars = 12;

bool randomName(const std::string& target, std::string& name) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kRandomChars];
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    // Keep the name inside NAME_MAX with the prefix and suffix added.
    name = dirName(target) + "/." + baseName(target).substr(0, 200) + "." + std::to_string(::getpid()) + ".";
    for (unsigned char c : random) name += kChars[c % (sizeof kChars - 1)];
    name += ".tmp";
    return true;
}

int createTemporary(const std::string& target, unsigned mode, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name;
        if (!randomName(target, name)) return -1;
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

// Gives the unnamed file open at fd a fresh temporary name beside the target; 0 or an errno.
int linkTemporary(int fd, const std::string& target, std::string& temp) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name;
        if (!randomName(target, name)) return errno;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp = name;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// True when name has the form of our temporary names; pid is the writer's.
bool isOurTemporaryName(const std::string& name, pid_t& pid) {
    const std::string suffix = ".tmp";
    if (name.size() < 1 + 1 + 1 + 1 + kRandomChars + suffix.size() || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::size_t randomAt = name.size() - suffix.size() - kRandomChars;
    if (name[randomAt - 1] != '.') return false;
    for (std::size_t i = randomAt; i < randomAt + kRandomChars; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    const std::size_t pidEnd = randomAt - 1;
    std::size_t pidStart = pidEnd;
    while (pidStart > 0 && std::isdigit(static_cast<unsigned char>(name[pidStart - 1]))) --pidStart;
    if (pidStart == pidEnd || pidEnd - pidStart > 9 || pidStart < 2 || name[pidStart - 1] != '.') return false;
    pid = static_cast<pid_t>(std::stol(name.substr(pidStart, pidEnd - pidStart)));
    return pid > 0;
}

// A writer killed between naming its temporary file and renaming it (or on a file system without
// unnamed files, at any time before its commit) leaves the temporary behind. The first write into
// a folder removes those of ours there: our name pattern, a regular file of our user, and a
// writer pid that no longer runs. Each folder is looked at once per process.
void sweepStaleTemporaries(const std::string& dir) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(dir).second) return;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        pid_t pid = 0;
        if (!isOurTemporaryName(e->d_name, pid) || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // running, or not ours to ask about
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
}

// Naming an unnamed file takes /proc (linking /proc/self/fd/N); without it, named temporaries.
bool procFdsVisible() {
    static const bool visible = ::access("/proc/self/fd", X_OK) == 0;
    return visible;
}

// An unnamed file in the target's folder (O_TMPFILE): nothing is left behind whatever happens to
// the process before the commit names it. -1 with errno when the file system has none.
int createUnnamed(const std::string& target, unsigned mode) {
#ifdef O_TMPFILE
    return ::open(dirName(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    (void)target;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// A FIFO opened for writing blocks until a reader comes. It is opened without blocking: ENXIO
// says nobody reads it, which is given a second to change (a reader about to open it) before it
// becomes the error. The descriptor then blocks again, so that the writes wait for the reader.
int openInPlace(const std::string& target) {
    for (int waited = 0;; waited += 20) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                const int err = errno;
                ::close(fd);
                errno = err;
                return -1;
            }
            return fd;
        }
        if (errno != ENXIO || waited >= 1000) return -1;
        ::usleep(20000);
    }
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
    unnamed_ = false;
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
            sweepStaleTemporaries(dirName(target_));
            const unsigned mode = exists ? 0600 : 0666;
            fd_ = procFdsVisible() ? createUnnamed(target_, mode) : -1;
            unnamed_ = fd_ >= 0;
            if (fd_ < 0) fd_ = createTemporary(target_, mode, temp_);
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
        fd_ = openInPlace(target_);
        if (fd_ < 0) {
            if (errno == ELOOP) continue;
            if (errno == ENXIO && S_ISFIFO(st.st_mode)) {
                abandon();
                setError(error, path_, "a named pipe no process reads from");
                return false;
            }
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

std::string FileReplacement::writeError() const {
    return writeErrno_ == 0 ? std::string() : path_ + ": " + std::strerror(writeErrno_);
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
    // An unnamed file gets its temporary name only now, just before it takes the target's place.
    if (unnamed_) {
        if (const int err = linkTemporary(fd_, target_, temp_)) return fail(error, err);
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
