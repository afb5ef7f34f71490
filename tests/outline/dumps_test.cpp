// Diagnostic dump files: numbering, names, and where they may go.
#include <dirent.h>

#include <fstream>
#include <set>
#include <sstream>

#include "OutlineTest.h"

using namespace outline_test;

namespace {

// Fixture that nests the dump directory inside a temporary parent, so a test can check that
// nothing lands beside it, and points DumpXMLPath at the nested directory.
class Dumps : public OutlineTest {
  protected:
    void SetUp() override {
        OutlineTest::SetUp();
        char tmpl[] = "/tmp/vxdumpXXXXXX";
        parent_ = ::mkdtemp(tmpl);
        dir_ = parent_ + "/dumps";
        ::mkdir(dir_.c_str(), 0700);
        ::setenv("DumpXMLPath", dir_.c_str(), 1);
    }
    void TearDown() override {
        // Removes the parent along with every dump written under it.
        std::system(("rm -rf " + parent_).c_str());
        OutlineTest::TearDown();
    }
    static std::set<std::string> list(const std::string& dir) {
        std::set<std::string> names;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The number the next dump will take (the counter is process-wide).
    unsigned nextNumber(viewerFactory& f) {
        // The counter is shared by the whole process, so a probe dump shows the current number.
        // stoul reads the leading digits ("007_probe.txt" gives 7), the next number is 8, and all
        // files are then deleted so tests start from an empty directory.
        EXPECT_TRUE(f.data().dumpToFile("probe", "probe", ".txt"));
        unsigned n = 0;
        for (const auto& name : list(dir_))
            if (name.find("_probe.txt") != std::string::npos) n = std::max(n, unsigned(std::stoul(name)) + 1);
        for (const auto& name : list(dir_)) std::remove((dir_ + "/" + name).c_str());
        return n;
    }
    static std::string numbered(unsigned n, const std::string& rest) {
        char buf[16];
        // Zero-padded to at least three digits and followed by an underscore: 5 gives "005_", and
        // 1234 gives "1234_".
        std::snprintf(buf, sizeof buf, "%03u_", n);
        return buf + rest;
    }
    std::string parent_, dir_;
};

TEST_F(Dumps, NumbersAndNames) {
    viewerFactory f(true);
    unsigned n = nextNumber(f);
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"Frequencies", "Frequencies.xml"},
        {"a:b", "a_b.xml"},
        {"q\"s*l/c:l<g>q?b\\p|e", "q_s_l_c_l_g_q_b_p_e.xml"},
        {"..", "...xml"},
        {"../../escape", ".._.._escape.xml"},
        {"/etc/x", "_etc_x.xml"},
    };
    std::set<std::string> expect;
    for (const auto& c : cases) {
        EXPECT_TRUE(f.data().dumpToFile("<x/>", c.name, ".xml")) << c.name;
        expect.insert(numbered(n++, c.file));
    }
    EXPECT_EQ(list(dir_), expect);
    EXPECT_EQ(list(parent_), std::set<std::string>{"dumps"}) << "nothing outside the dump directory";
    // n was advanced once per case, six times, so n - 6 is the number of the first case's file.
    EXPECT_EQ(read(dir_ + "/" + numbered(n - 6, "Frequencies.xml")), "<x/>");
}

TEST_F(Dumps, NothingToWriteOrNowhereToWriteIt) {
    viewerFactory f(true);
    unsigned n = nextNumber(f);
    // Empty content, an empty name, an empty DumpXMLPath and an unset DumpXMLPath all fail without
    // using a number. Only the attempt on the missing directory uses n, so the successful dump
    // gets n + 1.
    EXPECT_FALSE(f.data().dumpToFile("", "name", ".xml"));
    EXPECT_FALSE(f.data().dumpToFile("content", "", ".xml"));
    ::setenv("DumpXMLPath", "", 1);  // empty counts as unset, not as the root directory
    EXPECT_FALSE(f.data().dumpToFile("content", "name", ".xml"));
    ::unsetenv("DumpXMLPath");
    EXPECT_FALSE(f.data().dumpToFile("content", "name", ".xml"));
    ::setenv("DumpXMLPath", (dir_ + "/missing").c_str(), 1);
    EXPECT_FALSE(f.data().dumpToFile("content", "name", ".xml"));  // skipped; the number is used up
    ::setenv("DumpXMLPath", dir_.c_str(), 1);
    EXPECT_TRUE(f.data().dumpToFile("content", "name", ".xml"));
    EXPECT_EQ(list(dir_), std::set<std::string>{numbered(n + 1, "name.xml")});
}

// Each sent document is also dumped: a procedure under its command name, SetPageTitle under
// "page-title". Each file's bytes equal the document as sent.
TEST_F(Dumps, ProcedureAndPageTitleDocuments) {
    viewerFactory f(true);
    unsigned n = nextNumber(f);
    f.addProcedure(*procedure("FREQUENCIES", "Frequencies"));
    f.addTextBlock(*textBlock("T", {"t"}));
    f.EndProcedure();
    std::string second = "second";
    f.SetPageTitle("Title", second);
    const std::set<std::string> expect = {numbered(n, "FREQUENCIES.xml"), numbered(n + 1, "page-title.xml")};
    ASSERT_EQ(list(dir_), expect);
    auto docs = documents(f.data().messageStream, vx::kDocProcedure);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(read(dir_ + "/" + numbered(n, "FREQUENCIES.xml")), docs[0]);
    EXPECT_EQ(read(dir_ + "/" + numbered(n + 1, "page-title.xml")), docs[1]);
}

}  // namespace
