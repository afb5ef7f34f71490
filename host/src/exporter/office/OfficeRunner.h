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
bool convert(const Conversion& c, const std::string& outDir, std::string& output, std::string& error);

// Copies the file at from over target through the safe writer: the target
// is replaced whole or not at all.
bool installFile(const std::string& from, const std::string& target, std::string& error);

// The text the error starts with when LibreOffice is not installed.
extern const char* const kOfficeMissing;

}  // namespace vxoffice
