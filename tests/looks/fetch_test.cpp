// The host's whole-file reader used for table looks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "ChartBase.h"
#include "FetchFile.h"
#include "looks_support.h"

namespace {

// The literal holds nine bytes: an embedded zero, a CR LF pair, two trailing spaces and a 0xFF
// byte. Passing the length keeps std::string from stopping at the zero, so the check proves the
// content comes back unchanged.
TEST(FetchFile, ReadsTheNamedFileWholeAndByteForByte) {
    looktest::TempDir dir;
    const std::string bytes = std::string("a\0b\r\nc  \xff", 9);
    const std::string file = dir.write("f.stt", bytes);
    EXPECT_EQ(FetchFile::fetch(file, false, true), bytes);
    // Names from fixed-width settings end in spaces that are not part of them.
    EXPECT_EQ(FetchFile::fetch(file + "   ", true, true), bytes);
    // With the second argument false the three spaces stay in the name, no such file exists, and
    // the failure shows as an empty string.
    EXPECT_EQ(FetchFile::fetch(file + "   ", false, true), "");
    // The name before the zero byte is the real file, so an empty result shows the name is refused
    // rather than cut at the zero.
    EXPECT_EQ(FetchFile::fetch(file + std::string("\0x", 2), false, true), "") << "a name with a zero byte";
}

TEST(FetchFile, SizeLimitIsExact) {
    looktest::TempDir dir;
    const std::string file = dir.file("big.stt");
    std::ofstream(file) << "x";
    // A file of exactly kMaxBytes comes back whole, and one byte more gives the empty string, so
    // the limit is inclusive.
    ASSERT_EQ(::truncate(file.c_str(), FetchFile::kMaxBytes), 0);  // sparse: zero bytes after the x
    const std::string whole = FetchFile::fetch(file, false, true);
    EXPECT_EQ(whole.size(), FetchFile::kMaxBytes);
    EXPECT_EQ(whole[0], 'x');
    ASSERT_EQ(::truncate(file.c_str(), FetchFile::kMaxBytes + 1), 0);
    EXPECT_EQ(FetchFile::fetch(file, false, true), "");
}

TEST(FetchFile, FailuresAreReportedUnlessQuiet) {
    looktest::TempDir dir;
    kovahost::captureDebugLog(true);
    // A missing file and a folder both give the empty string. Only the third argument decides
    // whether each failure leaves a log line naming the file.
    for (bool quiet : {true, false}) {
        kovahost::clearCapturedDebugLog();
        EXPECT_EQ(FetchFile::fetch(dir.file("missing.stt"), true, quiet), "");
        EXPECT_EQ(FetchFile::fetch(dir.path(), true, quiet), "");
        const std::string log = kovahost::capturedDebugLog();
        if (quiet) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find("FetchFile: cannot fetch '" + dir.file("missing.stt") + "': "),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("FetchFile: cannot fetch '" + dir.path() + "': not a regular file"),
                      std::string::npos)
                << log;
        }
    }
    // Capture is switched off so later tests start from the normal log.
    kovahost::captureDebugLog(false);
}

}  // namespace
