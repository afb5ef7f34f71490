// Temporary-path library: the host's path service and temporary file names.
#pragma once

#include <string>

class PathFinder {
public:
    virtual ~PathFinder() = default;
    // Base path of the installation's resources, ending in "/"; the document's
    // `creator` text and the prefix the XML entity resolver puts before schema names.
    virtual std::string getBasePath() const;
    // The installation path (where the exporter looks for its own files).
    virtual std::string getInstallPath() const;
    // The string-table file (key=value lines, UTF-8).
    virtual std::string getStringTablePath() const;
    // The directory for temporary files, ending in "/".
    virtual std::string getTempPath() const;
};

namespace PathFactory {
// Kind 3 is the installation's path finder, the only one the library asks for.
// Never null; the object lives for the process.
PathFinder* getPathInstance(int kind);
}  // namespace PathFactory

// A new, unused file name in the temporary directory that starts with prefix.
// The file is created empty (mode 0600) so that the name is reserved; the
// result is empty when no name can be reserved.
std::string FormTempName(const std::string& prefix, const std::string& extension = "");

namespace kovahost {
// The installation's resource folder (schemas/, strings/, java/), ending in "/":
// $VIEWERXML_DATA_DIR when set, else share/viewerxml found relative to the
// folder libvxhost.so was loaded from. Read once per process. It is the default
// base path (and so the document's `creator` text).
std::string resourceDir();
// Overrides for tests and the scenario runner ("" restores the default).
void setBasePath(const std::string& path);
void setTempPath(const std::string& path);
void setStringTablePath(const std::string& path);
}  // namespace kovahost
