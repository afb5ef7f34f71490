// Converting documents with LibreOffice running headless.
//
// The exporter writes a document LibreOffice reads faithfully (a workbook, or
// an OpenDocument flat XML file) into a private folder and has LibreOffice
// convert it. LibreOffice is started without a shell, from an argument
// vector, in a process group of its own, with a private profile folder (so
// that neither a running LibreOffice of the user nor an earlier run is
// touched), with its own folder as HOME and with a time limit after which the
// whole group is killed. Its output is checked (present, not empty, of the
// right file type) before it replaces the target through the safe writer.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

namespace vxoffice {

// A private folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
  public:
    TempDir() = default;
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Makes the folder (mode 0700); false with the reason.
    bool create(std::string& error);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The file types the conversions produce, told apart by their first bytes
// (and, for the zip-based ones, by the main part they must hold).
enum class FileType {
    Ole2,     // doc, xls, ppt: a compound file
    Docx,     // zip holding word/
    Xlsx,     // zip holding xl/ (xlsx and xlsm)
    Pptx,     // zip holding ppt/
    FlatOdf,  // an OpenDocument flat XML file (used when reading output back)
    Text,     // plain text (used when reading output back)
};

// True when the file at path is a non-empty file of the type; else the reason.
bool checkOutput(const std::string& path, FileType type, std::string& error);

// The time limit of one conversion: $VX_OFFICE_TIMEOUT seconds (1 to 3600)
// when set, else 300.
int defaultTimeout();

struct Conversion {
    std::string input;        // the file to convert
    std::string inputFilter;  // LibreOffice import filter name; "" lets it choose
    std::string target;       // "<extension>:<export filter name>", as --convert-to takes it
    std::string extension;    // the extension LibreOffice gives the output ("doc", "xlsm", ...)
    FileType type = FileType::Ole2;
    int timeoutSeconds = defaultTimeout();
    std::string program;  // soffice.bin (or a stand-in); "" finds LibreOffice
};

// The LibreOffice program to run: $VX_SOFFICE when set, else soffice.bin of
// the installed LibreOffice. False with a text that says what to install.
bool findOffice(std::string& program, std::string& error);

// Runs one conversion into outDir (which must exist and be private). On
// success output is the path of the checked file LibreOffice made. On
// failure the error says why: LibreOffice missing, killed after the time
// limit, exiting non-zero (with the end of what it printed), or an output
// that is missing or of the wrong type.
//
// LibreOffice itself (a program named soffice.bin) is kept running for the
// process and converts every document (see ResidentOffice); any other program
// (the tests' stand-ins), $VX_OFFICE_MODE=oneshot, or a machine without
// python3-uno get the one-shot way: the program started for this document
// alone with --convert-to.
bool convert(const Conversion& c, const std::string& outDir, std::string& output, std::string& error);

// The one-shot way alone.
bool convertOnce(const Conversion& c, const std::string& outDir, std::string& output, std::string& error);

// How the resident LibreOffice is run.
struct ResidentSetup {
    std::string python;       // the interpreter with python3-uno (Debian's /usr/bin/python3)
    std::string worker;       // the worker script (share/viewerxml/office/vx_office_worker.py)
    std::string program;      // soffice.bin
    std::string profileBase;  // where its profile is made once and kept
    int idleSeconds = 300;    // the worker ends LibreOffice after this long without a document
};

// The setup from the installation and the environment: $VX_OFFICE_PYTHON,
// $VX_OFFICE_PROFILE (else $XDG_CACHE_HOME/viewerxml, else ~/.cache/viewerxml),
// $VX_OFFICE_IDLE (1 to 86400 seconds).
ResidentSetup residentSetup(const std::string& program);

// One LibreOffice kept running for many conversions, driven over UNO by a
// small Python worker (the worker script) that this object starts in a
// process group of its own and talks to over a socket, a JSON line each way.
// The worker starts LibreOffice on the first document and keeps it; each
// conversion has its time limit here: past it, or when the worker or
// LibreOffice dies, the whole group is killed, the conversion fails with the
// reason, and the next one starts afresh. The worker and LibreOffice end with
// this object, after the idle time, or when this process ends in any way (the
// worker watches its parent; LibreOffice gets SIGKILL when the worker goes).
// Conversions are serialised: one instance converts one document at a time.
class ResidentOffice {
  public:
    explicit ResidentOffice(ResidentSetup setup);
    ~ResidentOffice();
    ResidentOffice(const ResidentOffice&) = delete;
    ResidentOffice& operator=(const ResidentOffice&) = delete;

    // As convert(). unavailable is set when the worker cannot run here at
    // all (python3-uno missing, no interpreter): the caller may fall back.
    bool convert(const Conversion& c, const std::string& outDir, std::string& output, std::string& error,
                 bool& unavailable);
    // Ends the worker and LibreOffice (LibreOffice shuts down properly when it can).
    void stop();
    // How many workers were started so far; the running worker's pid (-1: none).
    int starts() const;
    pid_t workerPid() const;
    // The seconds LibreOffice itself took to load, store and close the last document.
    double lastOfficeSeconds() const;

  private:
    bool startWorker(long long deadlineMs, std::string& error, bool& unavailable);
    bool readLine(long long deadlineMs, std::string& line, bool& timedOut);
    void killWorker();
    bool workerAlive();
    std::string workerEnd();

    ResidentSetup setup_;
    mutable std::mutex mutex_;
    pid_t pid_ = -1;
    int fd_ = -1;
    int errFd_ = -1;  // the worker's stderr, for the error text when it dies
    int status_ = 0;  // the worker's wait status once reaped
    std::string buffer_;
    std::string pipe_;
    int starts_ = 0;
    double officeSeconds_ = 0;
};

// The process's resident LibreOffice for program, made on first use.
ResidentOffice& sharedOffice(const std::string& program);

// Copies the file at from over target through the safe writer: the target
// is replaced whole or not at all.
bool installFile(const std::string& from, const std::string& target, std::string& error);

// True when path is a regular file this process may run.
bool isExecutableFile(const std::string& path);

// The limit on LibreOffice's data size: $VX_OFFICE_MEMORY_MB (256 to 65536) or 4096 MB.
unsigned long long officeMemoryLimitBytes();

// The text the error starts with when LibreOffice is not installed.
extern const char* const kOfficeMissing;

}  // namespace vxoffice
