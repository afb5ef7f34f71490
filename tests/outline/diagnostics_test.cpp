// Log lines for the client and the XML error handler's log.
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/IOException.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include <fstream>
#include <sstream>

#include "OutlineTest.h"
#include "PathFactory.h"
#include "viewerErrorHandler.h"

using namespace xercesc;
using namespace outline_test;

namespace {

// Fixture that gives each test a fresh temporary directory for the error handler's log file and
// removes it again in TearDown.
class Diagnostics : public OutlineTest {
  protected:
    void SetUp() override {
        OutlineTest::SetUp();
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/vxdiagXXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        // The log file goes first because rmdir removes only empty directories.
        std::remove(errorLog().c_str());
        ::rmdir(dir_.c_str());
        OutlineTest::TearDown();
    }
    std::string errorLog() const { return dir_ + "/viewerxml_error.log"; }
    std::string readErrorLog() const {
        std::ifstream in(errorLog());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

// Exactly one line ending is removed: "\n" with an optional "\r" or "\f" before it, or else a lone
// trailing "\r" or "\f". "abc\r\r\n" keeps one "\r", and a string that is only "\f" is left as it
// is.
TEST_F(Diagnostics, LogLineStripsOneLineEnd) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},       {"abc\r\n", "abc"},     {"abc\f\n", "abc"},   {"abc\n", "abc"},
        {"\n", ""},           {"abc\r", "abc"},       {"abc\f", "abc"},     {"\f", "\f"},
        {"abc\n\n", "abc\n"}, {"abc\r\r\n", "abc\r"}, {"abc\n\f", "abc\n"}, {"", ""},
    };
    viewerFactory f(true);
    for (const auto& c : cases) {
        std::string line = c.in;
        const std::size_t before = f.data().messageStream.size();
        f.LogLine(line);
        // LogLine edits its argument in place. With no procedure running, it also sends one log
        // record right away with the stripped text.
        EXPECT_EQ(line, c.out) << "shortened in place";
        EXPECT_EQ(logTexts(f.data().messageStream.substr(before)), std::vector<std::string>{c.out});
    }
}

// While a procedure runs, LogLine and even FlushLog send nothing. EndProcedure then sends the
// document record followed by one record per held line, in the order the lines were given.
TEST_F(Diagnostics, LinesAreHeldUntilTheDocumentIsSent) {
    viewerFactory f(true);
    f.addProcedure(*procedure("P", "P"));
    f.addTextBlock(*textBlock("T", {"t"}));
    const std::size_t before = f.data().messageStream.size();
    for (const char* l : {"one\n", "two", "three\r\n"}) {
        std::string line = l;
        f.LogLine(line);
    }
    f.FlushLog();
    EXPECT_EQ(f.data().messageStream.size(), before) << "nothing sent while the procedure runs";
    f.EndProcedure();
    f.EndLog();
    const std::string sent = f.data().messageStream.substr(before);
    EXPECT_EQ(recordTypes(sent), (std::vector<int>{68, 73, 73, 73}));
    EXPECT_EQ(logTexts(sent), (std::vector<std::string>{"one", "two", "three"}));
}

// Each handler entry point writes a line to the error log and rethrows, except error() for a
// SAXParseException, which writes nothing and returns. Each entry has the severity, the source
// (SAX Parser, DOM or SAX), the message and the place.
TEST_F(Diagnostics, ErrorLogEntries) {
    ::setenv("DumpXMLPath", dir_.c_str(), 1);
    viewerErrorHandler h;
    const std::u16string message = u"bad thing";
    SAXParseException parse(message.c_str(), u"", u"file:///tmp/in.xml", 12, 7);
    EXPECT_THROW(h.fatalError(parse), SAXParseException);
    EXPECT_THROW(h.warning(parse), SAXParseException);
    EXPECT_NO_THROW(h.error(parse));  // ignored: nothing written
    EXPECT_THROW(h.error(DOMException(13)), DOMException);
    EXPECT_THROW(h.warning(DOMException(99)), DOMException);
    EXPECT_THROW(h.fatalError(SAXException(u"sax trouble")), SAXException);
    EXPECT_THROW(h.warning(SAXException(u"sax warning")), SAXException);
    const std::string own = "backend/viewer/src/document/viewerErrorHandler.cpp";
    const std::string stamp = "Tue Mar  5 07:08:09.042 2024 ";
    // For DOM and SAX exceptions, which carry no parse position, the expected place is the
    // handler's own source file.
    const std::string expect =
        stamp + "Fatal Error -- SAX Parser: bad thing at file file:///tmp/in.xml, line 12, char 7\n" + stamp +
        "Warning -- SAX Parser: bad thing at file file:///tmp/in.xml, line 12, char 7\n" + stamp +
        "Error -- DOM: invalid modication error at file " + own + ", line 261, char 0\n" + stamp +
        "Warning -- DOM: unknown DOM error at file " + own + ", line 261, char 0\n" + stamp +
        "Fatal Error -- SAX: sax trouble at file " + own + ", line 196, char 0\n" + stamp +
        "Warning -- SAX: sax warning at file " + own + ", line 196, char 0\n";
    EXPECT_EQ(readErrorLog(), expect);
}

// XML library exceptions are written to the log at all three severities and none of them is
// rethrown.
TEST_F(Diagnostics, XmlExceptionsAreLoggedNotThrown) {
    ::setenv("DumpXMLPath", dir_.c_str(), 1);
    viewerErrorHandler h;
    const IOException e("reader.cpp", 42, XMLExcepts::File_CouldNotOpenFile, u"in.xml");
    EXPECT_NO_THROW(h.warning(e));
    EXPECT_NO_THROW(h.error(e));
    EXPECT_NO_THROW(h.fatalError(e));
    std::istringstream lines(readErrorLog());
    std::string line;
    for (const char* prefix : {"Warning -- XML: ", "Error -- XML: ", "Fatal Error -- XML: "}) {
        ASSERT_TRUE(std::getline(lines, line));
        // The first 29 characters are the timestamp prefix (the same width as the stamp in the
        // previous test), so the comparison starts after it.
        EXPECT_EQ(line.compare(29, std::string(prefix).size(), prefix), 0) << line;
        // The library's message for a file that cannot be opened includes the file name, so only
        // that part of the message is checked.
        EXPECT_NE(line.find("in.xml"), std::string::npos) << line;  // the library's message
        const std::string place = " at file reader.cpp, line 42, char 0";
        EXPECT_EQ(line.substr(line.size() - place.size()), place) << line;
    }
}

// Before DumpXMLPath is set in this test, no log file appears in dir_. Pointing it at a directory
// that does not exist also only suppresses the write; in both cases the exception still
// propagates.
TEST_F(Diagnostics, NoDirectoryWritesNothingButStillThrows) {
    viewerErrorHandler h;
    EXPECT_THROW(h.fatalError(DOMException(3)), DOMException);
    EXPECT_FALSE(std::ifstream(errorLog()).good());
    ::setenv("DumpXMLPath", (dir_ + "/missing").c_str(), 1);  // a directory that is not there
    EXPECT_THROW(h.fatalError(DOMException(3)), DOMException);
}

TEST_F(Diagnostics, ParserFindsTheEntryPlace) {
    ::setenv("DumpXMLPath", dir_.c_str(), 1);
    viewerErrorHandler h;
    XercesDOMParser parser;
    parser.setErrorHandler(&h);
    const std::string xml = "<a>\n<b></a>";
    MemBufInputSource in(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "memory-doc");
    EXPECT_THROW(parser.parse(in), SAXParseException);
    const std::string entry = readErrorLog();
    EXPECT_NE(entry.find("Fatal Error -- SAX Parser: "), std::string::npos) << entry;
    EXPECT_NE(entry.find(" at file memory-doc, line 2, char "), std::string::npos) << entry;
}

// resolveEntity keeps only the last '/'-separated part of the system id and appends it to the base
// path, so URL and "../" prefixes collapse to a file name, while backslashes are not separators.
// Empty ids, ids ending in "/", "." or "..", and null all throw SAXException.
TEST_F(Diagnostics, ResolveEntityStaysInTheBaseDirectory) {
    viewerErrorHandler h;
    const std::string base = PathFactory::getPathInstance(3)->getBasePath();
    const struct {
        const char16_t* systemId;
        const char* file;  // under the base path
    } cases[] = {
        {u"viewer-tree-1.2.xsd", "viewer-tree-1.2.xsd"},
        {u"http://example.org/a/b/tree.dtd", "tree.dtd"},
        {u"../../../etc/passwd", "passwd"},
        {u"C:\\dir\\x.xsd", "C:\\dir\\x.xsd"},  // a backslash is part of a file name here
    };
    for (const auto& c : cases) {
        // The caller owns the returned source, which is why it goes into a unique_ptr here and is
        // deleted inside EXPECT_THROW below.
        std::unique_ptr<InputSource> src(h.resolveEntity(u"ignored", c.systemId));
        ASSERT_NE(src, nullptr);
        // The base path is joined to the file name with nothing in between, so it already ends
        // with a separator.
        EXPECT_EQ(utf8(src->getSystemId()), base + c.file);
    }
    for (const char16_t* bad : {u"", u"http://example.org/", u"..", u"a/.", u"a/.."})
        EXPECT_THROW(delete h.resolveEntity(nullptr, bad), SAXException);
    EXPECT_THROW(delete h.resolveEntity(nullptr, nullptr), SAXException);
}

}  // namespace
