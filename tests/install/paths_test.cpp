// The build tree finds its resources by the same rule as an installation
// (share/viewerxml beside the library folder), and the version function and
// commands agree with the version header. scripts/test-install.sh checks the
// installed and moved layouts.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "PathFactory.h"
#include "common/CommandRun.h"
#include "viewerxmlVersion.h"

namespace {

// Resolves p to an absolute path with links and dot segments removed; any failure gives an empty
// string, so the expectation that uses it fails instead of crashing.
std::string real(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

TEST(Resources, BuildTreeFindsShareBesideItsLibraryFolder) {
    // The test is skipped only when the variable is set and non-empty; an empty value still runs
    // it.
    if (const char* env = std::getenv("VIEWERXML_DATA_DIR"); env && *env)
        GTEST_SKIP() << "VIEWERXML_DATA_DIR is set";
    const std::string dir = kovahost::resourceDir();
    // resourceDir must end with a slash and match the real path, so links in the build directory
    // are resolved before comparing.
    EXPECT_EQ(dir, real(VX_BINARY_DIR "/share/viewerxml") + "/");
    for (const char* f : {"strings/en.txt", "schemas/tableProperties.xsd", "java/vxtables.jar"})
        EXPECT_EQ(::access((dir + f).c_str(), R_OK), 0) << dir + f;
    // The path instance of kind 3 must agree with resourceDir: its base is that folder, and its
    // string table is the English file checked above.
    EXPECT_EQ(PathFactory::getPathInstance(3)->getBasePath(), dir);
    EXPECT_EQ(PathFactory::getPathInstance(3)->getStringTablePath(), dir + "strings/en.txt");
}

TEST(Version, FunctionCommandAndHeaderAgree) {
    const std::string expected = std::to_string(VIEWERXML_VERSION_MAJOR) + "." +
                                 std::to_string(VIEWERXML_VERSION_MINOR) + "." +
                                 std::to_string(VIEWERXML_VERSION_PATCH);
    // The parts are joined with dots, so 1, 4 and 0 give "1.4.0", which must equal the header's
    // string.
    EXPECT_EQ(expected, VIEWERXML_VERSION_STRING);
    EXPECT_EQ(std::string(viewerxmlVersion()), expected);
    EXPECT_EQ(viewerxmlVersionMajor(), VIEWERXML_VERSION_MAJOR);
    const std::string vxml = VX_BINARY_DIR "/bin/vxml";
    // Both forms must exit 0 and print exactly "vxml X.Y.Z" and a newline; stderr is merged in, so
    // any stray warning breaks the equality.
    for (const char* arg : {" --version", " version"}) {
        vxtest::CommandResult r = vxtest::runCommand(vxml + arg + " 2>&1");
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out, "vxml " + expected + "\n") << arg;
    }
    // An extra argument after version must be refused with exit status 2.
    vxtest::CommandResult bad = vxtest::runCommand(vxml + " version extra 2>&1");
    EXPECT_EQ(bad.status, 2) << bad.out;
}

}  // namespace
