// The one way this project writes an output file.
//
// Every file the library, the host layer and the tools produce goes through here, so that an
// export never destroys what the name pointed at: a regular file is replaced atomically (the old
// bytes survive any failure), a symbolic link keeps being a link to the file that changes, and a
// device or named pipe is written to rather than replaced by a regular file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vxio {

// Replaces the file at `path` with `size` bytes at `data`. On failure returns false, sets *error
// (when not null) to "<path>: <system error text>" or a fixed reason, leaves the old file
// untouched and no temporary file behind.
//
// - A regular file or a new name: a temporary file in the directory of the real target is
//   written in full, flushed to disk, given the old file's permission bits (a new file gets 0666
//   under the umask), renamed over the target, and the directory is flushed. The temporary file
//   is unnamed (O_TMPFILE) while it is written and linked to ".NAME.PID.RANDOM.tmp" only at the
//   commit, so a process killed while writing leaves nothing behind; where the file system has
//   no unnamed files it is created under that name (O_EXCL, O_NOFOLLOW). The first write into a
//   folder removes temporaries of that pattern there that belong to this user and whose pid no
//   longer runs.
// - A FIFO nobody reads from is an error naming it, after waiting a second for a reader; it is
//   never waited on without end.
//
// A file size limit (RLIMIT_FSIZE) makes the kernel send SIGXFSZ, which ends the process by
// default before any error can be reported. A program that wants the write error instead (as
// `vxml` does) ignores SIGXFSZ; a write past the limit then fails with "File too large" and the
// old file stays.
// - A symbolic link (or a chain of them) is followed; the file it points to is replaced and the
//   link stays a link. A dangling link creates its target when that directory exists.
// - An existing target that is not a regular file (character or block device, FIFO, socket) is
//   written through in place, never truncated or renamed over.
// - A directory is refused.
bool replaceFile(const std::string& path, const void* data, std::size_t size, std::string* error);
bool replaceFile(const std::string& path, std::string_view bytes, std::string* error);

// The same for output produced in pieces (PDF pages, streamed pages, workbooks copied in):
// open(), any number of write(), then commit(). Destroying it (or abandon()) without a successful
// commit removes the temporary file and leaves the target as it was.
class FileReplacement {
  public:
    explicit FileReplacement(std::string path);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool open(std::string* error);
    bool write(const void* data, std::size_t size);  // false once any write failed
    bool write(std::string_view bytes);
    bool commit(std::string* error);  // reports the first write failure too
    void abandon();
    const std::string& path() const { return path_; }  // the target as given
    // "<path>: <system error text>" of the first write that failed; "" while all went well.
    std::string writeError() const;

  private:
    bool fail(std::string* error, int err);
    void closeQuietly();

    std::string path_;    // as given by the caller (used in messages)
    std::string target_;  // the real file after following links
    std::string temp_;    // the temporary file; empty when writing in place
    int fd_ = -1;
    bool opened_ = false;
    bool inPlace_ = false;  // device, FIFO or socket: written through, no rename
    bool unnamed_ = false;  // an O_TMPFILE file, named (temp_) only at commit
    bool hadOld_ = false;   // the target existed as a regular file
    unsigned oldMode_ = 0;
    unsigned oldUid_ = 0, oldGid_ = 0;
    int writeErrno_ = 0;  // first write failure (errno), 0 while all went well
};

// Appends to a file that must only ever grow (channel file, error logs); creates it (0666 under
// the umask) when missing; never truncates. False with the reason on any failure, a short write
// included.
bool appendFile(const std::string& path, std::string_view bytes, std::string* error);

}  // namespace vxio
