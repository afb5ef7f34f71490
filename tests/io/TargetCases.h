// The kinds of output target every writer of the project must handle the same way, as a table
// shared by the tests of the file writer itself, the exporter and `vxml ... -o`.
//
// A Scene prepares one case in a fresh folder (the old file, links, a FIFO with a reading thread),
// names the target to write to, and afterwards checks what became of it: the bytes, the kind of
// file, the permission bits, the links, and that nothing else appeared in the folder.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/CommandRun.h"

namespace vxtest {
namespace targetcases {

enum class Kind {
    NewFile,
    Replace0444,
    Replace0600,
    Link,
    LinkChain,
    DanglingLink,
    DanglingLinkMissingDir,
    Fifo,
    DevNull,
    Directory,
    MissingDirectory,
};

struct Case {
    std::string name;
    Kind kind;
};

inline const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"new file", Kind::NewFile},
        {"replaced file with mode 0444", Kind::Replace0444},
        {"replaced file with mode 0600", Kind::Replace0600},
        {"symbolic link", Kind::Link},
        {"chain of links", Kind::LinkChain},
        {"dangling link", Kind::DanglingLink},
        {"dangling link into a missing folder", Kind::DanglingLinkMissingDir},
        {"FIFO read by another thread", Kind::Fifo},
        {"/dev/null", Kind::DevNull},
        {"directory", Kind::Directory},
        {"missing directory", Kind::MissingDirectory},
    };
    return all;
}

// The names in a folder and below it ("sub/name"), sorted.
inline void listInto(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
    DIR* d = ::opendir((rel.empty() ? root : root + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string r = rel.empty() ? n : rel + "/" + n;
        out.push_back(r);
        struct stat st;
        if (::lstat((root + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) listInto(root, r, out);
    }
    ::closedir(d);
}

inline std::vector<std::string> entries(const std::string& root) {
    std::vector<std::string> out;
    listInto(root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

inline unsigned currentUmask() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

inline std::string linkText(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

class Scene {
  public:
    explicit Scene(const Case& c) : case_(c), dir_("vxtarget") {
        const std::string out = dir_.file("out");
        const std::string real = dir_.file("real");
        ::mkdir(out.c_str(), 0755);
        ::mkdir(real.c_str(), 0755);
        switch (c.kind) {
            case Kind::NewFile:
                target_ = dir_.file("out/new.html");
                written_ = target_;
                break;
            case Kind::Replace0444:
            case Kind::Replace0600:
                target_ = dir_.file("out/old.html");
                written_ = target_;
                oldFile(target_, c.kind == Kind::Replace0444 ? 0444 : 0600);
                break;
            case Kind::Link:
                target_ = dir_.file("out/link.html");
                written_ = dir_.file("real/target.html");
                oldFile(written_, 0644);
                link("../real/target.html", target_);
                break;
            case Kind::LinkChain:
                target_ = dir_.file("out/first.html");
                written_ = dir_.file("real/last.html");
                oldFile(written_, 0640);
                link("second.html", target_);
                link(dir_.file("real/third.html"), dir_.file("out/second.html"));
                link("last.html", dir_.file("real/third.html"));
                break;
            case Kind::DanglingLink:
                target_ = dir_.file("out/dangling.html");
                written_ = dir_.file("real/created.html");
                link("../real/created.html", target_);
                break;
            case Kind::DanglingLinkMissingDir:
                target_ = dir_.file("out/nowhere.html");
                link("../missing/created.html", target_);
                fails_ = "No such file or directory";
                break;
            case Kind::Fifo:
                target_ = dir_.file("out/pipe");
                EXPECT_EQ(::mkfifo(target_.c_str(), 0600), 0);
                reader_ = std::thread([this] {
                    const int fd = ::open(target_.c_str(), O_RDONLY);
                    if (fd < 0) return;
                    char buf[4096];
                    ssize_t n;
                    while ((n = ::read(fd, buf, sizeof buf)) > 0)
                        received_.append(buf, static_cast<std::size_t>(n));
                    ::close(fd);
                });
                break;
            case Kind::DevNull:
                target_ = "/dev/null";
                break;
            case Kind::Directory:
                target_ = dir_.file("out/folder");
                ::mkdir(target_.c_str(), 0755);
                fails_ = "Is a directory";
                break;
            case Kind::MissingDirectory:
                target_ = dir_.file("missing/new.html");
                fails_ = "No such file or directory";
                break;
        }
        before_ = entries(dir_.path());
        if (c.kind == Kind::DevNull) devBefore_ = entries("/dev");
    }

    ~Scene() { finishReader(); }

    const std::string& target() const { return target_; }
    const std::string& folder() const { return dir_.path(); }
    bool shouldFail() const { return !fails_.empty(); }

    // Bytes for writers that take them directly: larger than a pipe's buffer, so a FIFO only
    // takes them while it is being read.
    std::string newBytes() const {
        std::string s;
        for (int i = 0; s.size() < 200000; ++i) s += "line " + std::to_string(i) + " \x01\xff\n";
        return s;
    }

    // While a replacement is under way, the target still holds the old bytes.
    void expectUnchangedSoFar() const {
        if (!oldBytes_.empty()) {
            EXPECT_EQ(readFile(written_), oldBytes_);
        }
    }

    // After the write: `ok` and `error` are what the writer reported; `expected` is what the
    // target should now hold (empty: any bytes other than the old ones).
    void check(bool ok, const std::string& error, const std::string& expected = std::string()) {
        finishReader();
        if (shouldFail()) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(target_), std::string::npos) << error;
            EXPECT_NE(error.find(fails_), std::string::npos) << error;
        } else {
            EXPECT_TRUE(ok) << error;
        }
        // Nothing appeared but the file a new name or dangling link creates; no temporary file.
        std::vector<std::string> want = before_;
        if (ok && (case_.kind == Kind::NewFile || case_.kind == Kind::DanglingLink))
            want.push_back(written_.substr(dir_.path().size() + 1));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(entries(dir_.path()), want);

        struct stat st;
        switch (case_.kind) {
            case Kind::NewFile:
            case Kind::Replace0444:
            case Kind::Replace0600:
            case Kind::Link:
            case Kind::LinkChain:
            case Kind::DanglingLink: {
                const std::string now = readFile(written_);
                if (expected.empty()) {
                    EXPECT_FALSE(now.empty());
                    EXPECT_NE(now, oldBytes_);
                } else {
                    EXPECT_EQ(now, expected);
                }
                ASSERT_EQ(::lstat(written_.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                const unsigned mode = oldMode_ ? oldMode_ : (0666 & ~currentUmask());
                EXPECT_EQ(st.st_mode & 07777, mode);
                break;
            }
            case Kind::Fifo:
                if (expected.empty()) {
                    EXPECT_FALSE(received_.empty());
                } else {
                    EXPECT_EQ(received_, expected);
                }
                ASSERT_EQ(::lstat(target_.c_str(), &st), 0);
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                break;
            case Kind::DevNull:
                ASSERT_EQ(::lstat("/dev/null", &st), 0);
                EXPECT_TRUE(S_ISCHR(st.st_mode));
                EXPECT_EQ(st.st_rdev, makedev(1, 3));
                EXPECT_EQ(entries("/dev"), devBefore_);
                break;
            case Kind::Directory:
                ASSERT_EQ(::lstat(target_.c_str(), &st), 0);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                break;
            case Kind::DanglingLinkMissingDir:
            case Kind::MissingDirectory:
                break;
        }
        for (const auto& l : links_) {
            ASSERT_EQ(::lstat(l.second.c_str(), &st), 0) << l.second;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << l.second;
            EXPECT_EQ(linkText(l.second), l.first);
        }
    }

  private:
    void oldFile(const std::string& path, unsigned mode) {
        oldBytes_ = "old bytes of " + path;
        std::ofstream(path, std::ios::binary) << oldBytes_;
        ::chmod(path.c_str(), mode);
        oldMode_ = mode;
    }
    void link(const std::string& to, const std::string& at) {
        EXPECT_EQ(::symlink(to.c_str(), at.c_str()), 0);
        links_.emplace_back(to, at);
    }
    // A writer that failed before opening the FIFO leaves the reader waiting in open(); a
    // writer's open that does not block wakes it, and closing it ends the read.
    void finishReader() {
        if (!reader_.joinable()) return;
        const int fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        reader_.join();
    }

    Case case_;
    TempDir dir_;
    std::string target_;   // the name handed to the writer
    std::string written_;  // the regular file that should hold the new bytes
    std::string oldBytes_;
    unsigned oldMode_ = 0;
    std::string fails_;                                       // the system's reason when the case must fail
    std::vector<std::pair<std::string, std::string>> links_;  // (link text, link path)
    std::vector<std::string> before_, devBefore_;
    std::thread reader_;
    std::string received_;
};

}  // namespace targetcases
}  // namespace vxtest
