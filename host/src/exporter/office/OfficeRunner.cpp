// Converting documents with LibreOffice running headless.
#include "OfficeRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VxFile.h"

extern char** environ;

namespace vxoffice {

const char* const kOfficeMissing = "LibreOffice is not installed";

namespace {

bool isExecutable(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The last lines of what LibreOffice printed, for the error text.
std::string tail(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (s.size() > 400) s = "..." + s.substr(s.size() - 400);
    for (char& ch : s)
        if (ch == '\n') ch = ' ';
    return s;
}

// The file's first bytes, up to n.
std::string head(const std::string& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(&s[0], static_cast<std::streamsize>(n));
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
}

// True when a zip file names a part starting with prefix: a zip keeps every
// name in its central directory at the end, so the whole file is searched.
bool zipHolds(const std::string& path, const std::string& prefix) {
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s.find(prefix) != std::string::npos;
}

enum class RunResult { Exited, TimedOut, NotStarted };

// Starts argv[0] with argv in its own process group, stdin from /dev/null and
// stdout and stderr into logPath; waits at most timeoutSeconds, then kills
// the whole group. status is the exit status when it exited.
RunResult run(const std::vector<std::string>& args, const std::string& home, const std::string& logPath,
              int timeoutSeconds, int& status, std::string& error) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The environment as given, but HOME is the private folder: nothing of
    // the user's own settings is read or changed.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
    env.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
        return RunResult::NotStarted;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
            error = std::string("lost the LibreOffice process: ") + std::strerror(errno);
            ::kill(-pid, SIGKILL);
            return RunResult::NotStarted;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return RunResult::TimedOut;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(100)) pause *= 2;
    }
    // Helpers LibreOffice may have left behind in its group go with it.
    ::kill(-pid, SIGKILL);
    return RunResult::Exited;
}

std::string fileUrl(const std::string& path) {
    // The profile folder is ours (mkdtemp), so its name holds only safe characters.
    return "file://" + path;
}

}  // namespace

int defaultTimeout() {
    const char* v = std::getenv("VX_OFFICE_TIMEOUT");
    if (v && *v) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 3600) return static_cast<int>(n);
    }
    return 300;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool TempDir::create(std::string& error) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vxoffice-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        error = "cannot make a private temporary folder under " + templ.substr(0, templ.rfind('/')) + ": " +
                std::strerror(errno);
        return false;
    }
    path_ = buf.data();
    return true;
}

bool checkOutput(const std::string& path, FileType type, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "LibreOffice made no output file";
        return false;
    }
    if (st.st_size == 0) {
        error = "LibreOffice made an empty output file";
        return false;
    }
    const std::string h = head(path, 8);
    bool ok = false;
    const char* what = "";
    switch (type) {
        case FileType::Ole2:
            ok = h == std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
            what = "a compound document file";
            break;
        case FileType::Docx:
        case FileType::Xlsx:
        case FileType::Pptx: {
            const char* part = type == FileType::Docx ? "word/" : type == FileType::Xlsx ? "xl/" : "ppt/";
            ok = h.compare(0, 4, "PK\x03\x04") == 0 && zipHolds(path, part);
            what = type == FileType::Docx   ? "a zip package holding word/"
                   : type == FileType::Xlsx ? "a zip package holding xl/"
                                            : "a zip package holding ppt/";
            break;
        }
        case FileType::FlatOdf:
            ok = h.compare(0, 5, "<?xml") == 0;
            what = "an XML file";
            break;
        case FileType::Text:
            ok = true;
            break;
    }
    if (!ok) {
        error = std::string("LibreOffice's output is not ") + what;
        return false;
    }
    return true;
}

bool findOffice(std::string& program, std::string& error) {
    const char* given = std::getenv("VX_SOFFICE");
    if (given && *given) {
        if (isExecutable(given)) {
            program = given;
            return true;
        }
        error =
            std::string(kOfficeMissing) + ": VX_SOFFICE names " + given + ", which is not an executable file";
        return false;
    }
    // soffice on PATH is a launcher script; the program behind it is run
    // directly, so that no shell stands between us and LibreOffice.
    std::vector<std::string> candidates;
    if (const char* path = std::getenv("PATH")) {
        std::string p = path;
        std::size_t start = 0;
        while (start <= p.size()) {
            const std::size_t end = p.find(':', start);
            const std::string dir =
                p.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!dir.empty()) {
                std::error_code ec;
                const auto real = std::filesystem::canonical(dir + "/soffice", ec);
                if (!ec) candidates.push_back(real.parent_path().string() + "/soffice.bin");
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    candidates.push_back("/usr/lib/libreoffice/program/soffice.bin");
    candidates.push_back("/opt/libreoffice/program/soffice.bin");
    for (const auto& c : candidates) {
        if (isExecutable(c)) {
            program = c;
            return true;
        }
    }
    error = std::string(kOfficeMissing) +
            ": install the packages libreoffice-writer-nogui, libreoffice-calc-nogui and "
            "libreoffice-impress-nogui (scripts/install-deps.sh does), or name the program with VX_SOFFICE";
    return false;
}

bool convert(const Conversion& c, const std::string& outDir, std::string& output, std::string& error) {
    std::string program = c.program;
    if (program.empty() && !findOffice(program, error)) return false;
    if (!isExecutable(program)) {
        error = std::string(kOfficeMissing) + ": " + program + " is not an executable file";
        return false;
    }
    const std::string profile = outDir + "/profile";
    const std::string home = outDir + "/home";
    const std::string out = outDir + "/out";
    for (const auto& d : {profile, home, out}) {
        if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make " + d + ": " + std::strerror(errno);
            return false;
        }
    }
    std::vector<std::string> args = {program,
                                     "-env:UserInstallation=" + fileUrl(profile),
                                     "--headless",
                                     "--invisible",
                                     "--norestore",
                                     "--nologo",
                                     "--nodefault",
                                     "--nolockcheck",
                                     "--nofirststartwizard"};
    if (!c.inputFilter.empty()) args.push_back("--infilter=" + c.inputFilter);
    args.insert(args.end(), {"--convert-to", c.target, "--outdir", out, c.input});
    const std::string log = outDir + "/soffice.log";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.timeoutSeconds);
    int status = 0;
    // A fresh profile makes LibreOffice set itself up and ask to be started
    // again (exit status 81); the second start does the work.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto left =
            std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now())
                .count();
        const RunResult r =
            run(args, home, log, static_cast<int>(std::max<long long>(1, left)), status, error);
        if (r == RunResult::NotStarted) return false;
        if (r == RunResult::TimedOut) {
            error = "LibreOffice did not finish within " + std::to_string(c.timeoutSeconds) +
                    " seconds and was stopped";
            return false;
        }
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 81)) break;
    }
    if (WIFSIGNALED(status)) {
        error = "LibreOffice was ended by signal " + std::to_string(WTERMSIG(status));
        const std::string t = tail(log);
        if (!t.empty()) error += " (" + t + ")";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "LibreOffice failed with exit status " + std::to_string(WEXITSTATUS(status));
        const std::string t = tail(log);
        if (!t.empty()) error += ": " + t;
        return false;
    }
    std::string stem = c.input.substr(c.input.find_last_of('/') + 1);
    const std::size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos) stem.erase(dot);
    output = out + "/" + stem + "." + c.extension;
    if (!checkOutput(output, c.type, error)) {
        const std::string t = tail(log);
        if (!t.empty()) error += " (" + t + ")";
        return false;
    }
    return true;
}

bool installFile(const std::string& from, const std::string& target, std::string& error) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        error = "cannot read " + from + ": " + std::strerror(errno);
        return false;
    }
    vxio::FileReplacement file(target);
    if (!file.open(&error)) return false;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const std::streamsize n = in.gcount();
        if (n > 0 && !file.write(buf.data(), static_cast<std::size_t>(n))) break;
    }
    if (in.bad()) {
        error = "cannot read " + from;
        return false;  // the replacement is abandoned: the target stays as it was
    }
    return file.commit(&error);
}

}  // namespace vxoffice
