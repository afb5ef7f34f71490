// For tests that run commands: a shell command's exit status and what it
// printed, a scratch folder removed with the test, and a file's bytes.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vxtest {

struct CommandResult {
    int status = -1;  // the exit status; -1 when the command did not exit normally
    std::string out;
};

// Runs cmd through the shell and collects its standard output (a command that
// ends in "2>&1" gives its standard error too).
inline CommandResult runCommand(const std::string& cmd) {
    CommandResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A new folder under /tmp, removed with everything in it at the end.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "vxtest") {
        std::string tmpl = "/tmp/" + prefix + "XXXXXX";
        if (mkdtemp(&tmpl[0])) path_ = tmpl;
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name)) << text;
        return file(name);
    }

  private:
    std::string path_;
};

}  // namespace vxtest
