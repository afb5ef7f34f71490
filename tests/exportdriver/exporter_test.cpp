// Our exporter: reading recorded streams, the native output file, HTML and
// report exports, and the driver running it for real.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ChartBase.h"
#include "ExAccessor.h"
#include "ExportSpec.h"
#include "ExportXML.h"
#include "KovaPlatform.h"
#include "ResponseSpec.h"
#include "document/FactoryData.h"
#include "viewerFactory.h"

namespace {

// The root carries the creator-version read back as versionText; the nested heading is named by
// commandName; the text holds an escaped &nbsp;, an escaped script tag and a page break; the table
// element has no data. The HTML tests check each of these.
const char* const kProcedureXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<heading xmlns:vtx=\"http://x.example/kova/viewer/viewer-text\" creator-version=\"28000000\">"
    "<label>Frequencies</label>"
    "<container><label>Title</label><vtx:text type=\"title\"><html xmlns=\"http://www.w3.org/1999/xhtml\">"
    "<head><style type=\"text/css\"/></head><body><p>Frequencies</p></body></html></vtx:text></container>"
    "<heading commandName=\"FREQ\"><label>Notes &amp; more</label>"
    "<container><label>Text Output</label><vtx:text type=\"text\"><html "
    "xmlns=\"http://www.w3.org/1999/xhtml\">"
    "<head><style type=\"text/css\"/></head><body><p>a&amp;nbsp;b<br/>&lt;script&gt;<br "
    "page-break-before=\"always\"/>"
    "end</p></body></html></vtx:text></container>"
    "<container><label>Statistics</label><vtb:table xmlns:vtb=\"http://x.example/t\"/></container>"
    "</heading></heading>";

// Returns an empty string if the file cannot be opened.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// True for any entry stat can see, file or directory.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The same seed always gives the same bytes; each byte is the low eight bits of one generator
// draw.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

class Exporter : public ::testing::Test {
  protected:
    // Each test gets its own temporary directory, which TearDown removes with rm -rf, and a fresh
    // factory whose data collects the recorded stream.
    void SetUp() override {
        kovahost::captureDebugLog(true);
        char tmpl[] = "/tmp/vx_exporter_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        factory_.reset(new viewerFactory(true));
    }
    void TearDown() override {
        factory_.reset();
        kovahost::captureDebugLog(false);
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // A recording with one procedure document, a multi-chunk binary item, a
    // compressed XML item and a log text.
    std::string recording() {
        // The four messages enter the factory's data in this order, and messageStream is the whole
        // recording; the log text follows the one document, so it is read back at position 1.
        viewerFactory::Data& d = factory_->data();
        EXPECT_TRUE(d.sendDocument(kProcedureXml, 0, 0));
        // At 80000 bytes this item spans several chunk records, which the reader must join back
        // into one.
        EXPECT_TRUE(d.sendBinaryData(big_.data(), big_.size(), 9, "blob"));
        // The true flag compresses the item; it is read back with type 70, ids 5 and 6, and
        // inflated set.
        EXPECT_TRUE(d.sendItem("<t>table</t>", true, 5, 6, 70));
        EXPECT_TRUE(d.sendLogText("log line"));
        return d.messageStream;
    }
    // Builds a request through ExportSpec and ExportXML the way a caller would: format 2 is HTML,
    // 9 a document, anything else a report, which becomes a web archive for 15. Script and style
    // are set only when non-empty, so an empty argument requests none.
    std::string request(int format, const std::string& file, const std::string& script = "",
                        const std::string& style = "") {
        ExportSpec opts;
        std::string f = file;
        if (format == 2) {
            opts.html.setOptionPresent(true);
            opts.html.setDocumentFile(f);
            std::string js = script, css = style;
            if (!js.empty()) opts.html.setJavascriptFileName(js);
            if (!css.empty()) opts.html.setTableStyle(css);
        } else if (format == 9) {
            opts.doc.setOptionPresent(true);
            opts.doc.setDocumentFile(f);
        } else {
            opts.report.setOptionPresent(true);
            opts.report.setDocumentFile(f);
            opts.report.setMHT(format == 15);
            // One link has a query whose ampersand must be escaped; the other has a javascript:
            // address the report must not turn into a link.
            opts.report.addURL("Home", "https://example.org/a?b=1&c=2");
            opts.report.addURL("Bad", "javascript:alert(1)");
        }
        std::string out;
        ExportXML().convertToXML(opts, out);
        return out;
    }
    std::string dir_;
    std::unique_ptr<viewerFactory> factory_;
    const std::string big_ = randomBytes(80000, 7);  // three type-69 chunks
};

// The reader keeps the encoding it is given and reassembles the binary item into exactly big_
// without inflating it. It inflates the compressed item and places the log text after the one
// document.
TEST_F(Exporter, ReadsTheRecordedStream) {
    std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
    ASSERT_TRUE(ex->CreateOutputDocument(recording(), "1252"));
    const ExOutputDocument& doc = ex->outputDocument();
    EXPECT_EQ(doc.encoding, "1252");
    EXPECT_EQ(doc.versionText, "28000000");
    EXPECT_EQ(doc.documentStarts, 1u);
    ASSERT_EQ(doc.documents.size(), 1u);
    EXPECT_EQ(doc.documents[0].xml, kProcedureXml);
    ASSERT_EQ(doc.items.size(), 2u);
    EXPECT_EQ(doc.items[0].type, 69);
    EXPECT_EQ(doc.items[0].id1, 9u);
    EXPECT_FALSE(doc.items[0].inflated);
    EXPECT_EQ(doc.items[0].data, big_);
    EXPECT_EQ(doc.items[1].type, 70);
    EXPECT_EQ(doc.items[1].id1, 5u);
    EXPECT_EQ(doc.items[1].id2, 6u);
    EXPECT_TRUE(doc.items[1].inflated);
    EXPECT_EQ(doc.items[1].data, "<t>table</t>");
    EXPECT_EQ(doc.logTexts, (std::vector<std::string>{"log line"}));
    EXPECT_EQ(doc.logPositions, (std::vector<uint32_t>{1})) << "after the one document";
}

// Each corruption must fail with its own message after the common prefix "the recorded output
// cannot be read", never crashing or reading past the buffer.
TEST_F(Exporter, CorruptStreamsAreReportedNotCrashed) {
    const std::string good = recording();
    std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
    struct Case {
        std::string bytes;
        std::string error;
    };
    std::string badType = good;
    // Offset 24 follows the 8-byte start record and the 16-byte version record, so the message
    // type there becomes one the reader does not know.
    badType[24] = 99;  // the first record after the version record
    std::string longChunk = good;
    // Two 0xFF bytes give a chunk length larger than its message can hold.
    longChunk[28] = '\xFF';  // chunk length of the document message
    longChunk[29] = '\xFF';
    std::string inflateFails = good;
    // XOR with 0x55 changes one byte inside the compressed document, so inflating it fails.
    inflateFails[24 + 4 + 24 + 3] ^= 0x55;  // inside the compressed document
    const std::vector<Case> cases = {
        {badType, "unknown message type 99"},
        {longChunk, "exceeds the message"},
        {good.substr(0, good.size() - 3), "runs past the end"},
        {inflateFails, "does not inflate"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ex->CreateOutputDocument(c.bytes, "UTF-8"));
        EXPECT_NE(ex->getError().find(c.error), std::string::npos) << ex->getError();
        EXPECT_NE(ex->getError().find("the recorded output cannot be read"), std::string::npos);
    }
    // A payload whose middle chunk never comes: it falls short when the next payload starts.
    std::size_t secondChunk = 0;
    {
        // Records: 8 (start) + 16 (version) + document record, then the binary chunks.
        std::size_t pos = 24;
        // Each record is a 4-byte header plus its length, padded to a multiple of 8, with the
        // length stored little-endian at header bytes 2 and 3; a length of 5 gives (4+5+7)/8*8 =
        // 16. Two steps pass the document record and the first binary chunk, stopping at the
        // second chunk.
        for (int r = 0; r < 2; ++r) {
            const std::size_t len =
                static_cast<unsigned char>(good[pos + 2]) | static_cast<unsigned char>(good[pos + 3]) << 8;
            pos += (4 + len + 7) / 8 * 8;
        }
        secondChunk = pos;
    }
    // Cuts out exactly that second chunk record, sized the same way. The reader then holds 80000 −
    // 33972 = 46028 bytes of the item when the next payload starts, and reports both counts.
    std::string dropped =
        good.substr(0, secondChunk) + good.substr(secondChunk + (4 + 33972 + 24 + 7) / 8 * 8);
    EXPECT_FALSE(ex->CreateOutputDocument(dropped, "UTF-8"));
    EXPECT_NE(ex->getError().find("(46028 of its 80000 bytes so far)"), std::string::npos) << ex->getError();
    // Every prefix: a clean result or a clear error, never a crash or an overread.
    for (std::size_t n = 0; n < 400; ++n) {
        if (!ex->CreateOutputDocument(good.substr(0, n), "UTF-8")) {
            EXPECT_FALSE(ex->getError().empty());
        }
    }
    // A failed read refuses to write or export rather than writing a partial document.
    ASSERT_FALSE(ex->CreateOutputDocument(badType, "UTF-8"));
    EXPECT_FALSE(ex->WriteOutputDocumentFile(dir_ + "/out.vxo", true, true));
    EXPECT_FALSE(exists(dir_ + "/out.vxo"));
    EXPECT_FALSE(ex->ExportOutput(request(2, dir_ + "/out.html")));
    EXPECT_FALSE(exists(dir_ + "/out.html"));
}

// A document written with allowPivoting false reads back with every field equal, the flag
// included.
TEST_F(Exporter, NativeFileRoundTrip) {
    std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
    ASSERT_TRUE(ex->CreateOutputDocument(recording(), "UTF-8"));
    const std::string path = dir_ + "/out.vxo";
    ASSERT_TRUE(ex->WriteOutputDocumentFile(path, false, true)) << ex->getError();
    ExOutputDocument back;
    std::string error;
    ASSERT_TRUE(ExAccessor::ReadOutputDocumentFile(path, back, error)) << error;
    const ExOutputDocument& doc = ex->outputDocument();
    EXPECT_FALSE(back.allowPivoting);
    EXPECT_EQ(back.encoding, doc.encoding);
    EXPECT_EQ(back.versionText, doc.versionText);
    EXPECT_EQ(back.documentStarts, doc.documentStarts);
    ASSERT_EQ(back.documents.size(), 1u);
    EXPECT_EQ(back.documents[0].xml, kProcedureXml);
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.items[0].data, big_);
    EXPECT_EQ(back.items[1].inflated, true);
    EXPECT_EQ(back.logTexts, doc.logTexts);
    EXPECT_EQ(back.logPositions, doc.logPositions);
    // Truncated or extended files are refused.
    const std::string bytes = readAll(path);
    // Lengths of 0, 7, 30, half, and one byte short each fail with "not a native output document";
    // one byte too many fails too.
    for (std::size_t n :
         {std::size_t(0), std::size_t(7), std::size_t(30), bytes.size() / 2, bytes.size() - 1}) {
        EXPECT_FALSE(ExAccessor::ReadOutputDocument(bytes.substr(0, n), back, error)) << n;
        EXPECT_NE(error.find("not a native output document"), std::string::npos);
    }
    EXPECT_FALSE(ExAccessor::ReadOutputDocument(bytes + "x", back, error));

    // A file of the first version (log texts without their places) is still
    // read, its log texts after the documents; a place beyond the documents is refused.
    auto file = [](uint32_t version, const std::string& logEntry) {
        std::string f = "VXNATIVE";
        // Appends v as four bytes, low byte first.
        auto u32 = [&f](uint32_t v) {
            for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        u32(version);
        f.push_back('\1');
        u32(0), u32(0), u32(0);                                  // encoding, version text, document starts
        u32(1), u32(0), f.append(8, '\0'), u32(4), f += "<a/>";  // one document
        u32(0);                                                  // no items
        u32(1), f += logEntry;
        return f + "VXEN";
    };
    // A log text is a 4-byte little-endian length, here 4, followed by "GET.".
    const std::string text = std::string("\x04\0\0\0", 4) + "GET.";
    // A version-1 entry has no position, so its text goes after the documents, at 1. Version 2
    // reads a position first: 0 is kept, 2 lies past the single document and is refused, and
    // version 3 is not read at all.
    ASSERT_TRUE(ExAccessor::ReadOutputDocument(file(1, text), back, error)) << error;
    EXPECT_EQ(back.logTexts, std::vector<std::string>{"GET."});
    EXPECT_EQ(back.logPositions, std::vector<uint32_t>{1});
    ASSERT_TRUE(ExAccessor::ReadOutputDocument(file(2, std::string(4, '\0') + text), back, error)) << error;
    EXPECT_EQ(back.logPositions, std::vector<uint32_t>{0});
    EXPECT_FALSE(ExAccessor::ReadOutputDocument(file(2, std::string("\2\0\0\0", 4) + text), back, error));
    EXPECT_NE(error.find("bad log text position"), std::string::npos) << error;
    EXPECT_FALSE(ExAccessor::ReadOutputDocument(file(3, std::string(4, '\0') + text), back, error));

    // Unwritable places and other formats give error texts.
    EXPECT_FALSE(ex->WriteOutputDocumentFile(dir_ + "/no/such/dir/out.vxo", true, true));
    EXPECT_EQ(ex->getError().rfind("cannot write " + dir_ + "/no/such/dir/out.vxo: ", 0), 0u)
        << ex->getError();
    EXPECT_FALSE(ex->WriteOutputDocumentFile(dir_ + "/other.out", true, false));
    EXPECT_NE(ex->getError().find("only the native output document"), std::string::npos);
    EXPECT_FALSE(exists(dir_ + "/other.out"));
}

TEST_F(Exporter, HtmlShowsTheOutlineAndTexts) {
    std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
    ASSERT_TRUE(ex->CreateOutputDocument(recording(), "UTF-8"));
    // The name has spaces and an ampersand: the request carries it escaped by convertForXML, and
    // the file appears under the plain name.
    const std::string path = dir_ + "/out & more.html";
    ASSERT_TRUE(ex->ExportOutput(request(2, vx::convertForXML(path)))) << ex->getError();
    const std::string html = readAll(path);
    // The root label names the whole output; the procedure whose items stand
    // under the root has no label of its own in a last document, so its
    // command names it.
    for (const char* s : {"<title>Frequencies</title>", "<h2>FREQ</h2>", "<div class=\"text title\">",
                          "<h3>Notes &amp; more</h3>", "data-label=\"Text Output\"",
                          "a\xC2\xA0"
                          "b\n&lt;script&gt;<br class=\"page-break\" style=\"page-break-before:always\">end",
                          "Statistics: the table names no data", "default-src 'none'"}) {
        // The escaped &nbsp; text becomes the UTF-8 no-break space C2 A0, a plain <br/> a line
        // feed, and the page-break <br/> a classed break. The escaped script tag stays escaped,
        // and the content security policy blocks everything by default.
        EXPECT_NE(html.find(s), std::string::npos) << s << "\n" << html;
    }
    // With no script requested, the page has no script element and no script-src policy.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("script-src"), std::string::npos);
}

// The style sheet and script a request names are inlined into the self-contained
// page when they are plain; anything that could load or break out is refused.
TEST_F(Exporter, RequestedStyleAndScriptAreInlinedOrRefused) {
    std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
    ASSERT_TRUE(ex->CreateOutputDocument(recording(), "UTF-8"));
    // Writes a file into the test directory and returns its full path.
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name) << text;
        return dir_ + "/" + name;
    };
    const std::string js = write("run.js", "var shown = 1;"),
                      css = write("look.css", "td { color: #336699 }");
    const std::string path = dir_ + "/page.html";
    ASSERT_TRUE(ex->ExportOutput(request(2, path, js, css))) << ex->getError();
    const std::string html = readAll(path);
    // A plain script is inlined between line feeds, and the policy then allows inline script.
    EXPECT_NE(html.find("<script>\nvar shown = 1;\n</script>"), std::string::npos) << html;
    EXPECT_NE(html.find("td { color: #336699 }"), std::string::npos) << html;
    EXPECT_NE(html.find("script-src 'unsafe-inline'"), std::string::npos) << html;
    // A FIFO named as the script must be refused, not waited on for a writer.
    const std::string fifo = dir_ + "/pipe.js";
    // Opening a FIFO for reading blocks until a writer appears, so the exporter has to check the
    // file type before reading.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The inputs refused below: a missing file, a FIFO, a script that closes its element in upper
    // case, and a directory given as the style sheet. The style sheet cases are an external url(),
    // one that closes its element, an address inside image-set, and an escaped url().
    struct Case {
        std::string script, style, error;
    } cases[] = {
        {dir_ + "/absent.js", "", "cannot read the JavaScript file " + dir_ + "/absent.js"},
        {fifo, "", "cannot read the JavaScript file " + fifo + ": not a regular file (a FIFO)"},
        {write("bad.js", "x()</SCRIPT><img src=y>"), "",
         "the JavaScript file " + dir_ + "/bad.js is refused"},
        {"", dir_, "cannot read the table style sheet " + dir_},
        {"", write("remote.css", "td{background:URL(http://x/y.png)}"), "the table style sheet"},
        {"", write("close.css", "td{}</style><script>x()</script>"), "the table style sheet"},
        // An address without url(), and url() spelt with an escape.
        {"", write("set.css", "td{background:image-set(\"http://x/y.png\" 1x)}"), "the table style sheet"},
        {"", write("escaped.css", "td{background:\\75 rl(http://x/y.png)}"), "the table style sheet"},
    };
    for (const Case& c : cases) {
        // Removes the previous page, so the exists check sees only what this refused request
        // wrote.
        std::remove(path.c_str());
        EXPECT_FALSE(ex->ExportOutput(request(2, path, c.script, c.style))) << c.script << c.style;
        // rfind at position 0 returning 0 means the error starts with the expected text.
        EXPECT_EQ(ex->getError().rfind(c.error, 0), 0u) << ex->getError();
        EXPECT_FALSE(exists(path));
    }
}

// Images are inlined, scaled by the chart size (a factor up to 10, else a
// percentage), or left out when the request asks for no images.
TEST_F(Exporter, ImagesFollowTheRequest) {
    // The image element's VDPId 9 matches the id of the binary data sent next, which links the
    // picture to its bytes.
    viewerFactory::Data& d = factory_->data();
    const std::string png = "\x89PNG\r\n\x1a\n-image-";
    ASSERT_TRUE(
        d.sendDocument("<heading xmlns:vgr=\"http://x.example/g\"><label>Charts</label>"
                       "<container><label>Scatter</label><vgr:image VDPId=\"9\" type=\"png\"/>"
                       "</container></heading>",
                       0, 0));
    ASSERT_TRUE(d.sendBinaryData(png.data(), png.size(), 9, "image"));
    std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
    ASSERT_TRUE(ex->CreateOutputDocument(d.messageStream, "UTF-8"));
    // Sizes 1 and 100 add no zoom. 1.5 is at most 10, so it is a factor: zoom:1.5. 50 is above 10,
    // so it is a percentage: zoom:0.5. With images off, the page names the image that was left
    // out.
    const struct {
        bool images;
        double size;
        const char* expected;
    } cases[] = {
        {true, 1.0, "<img alt=\"Scatter\" src=\"data:image/png;base64,"},
        {true, 100.0, "<img alt=\"Scatter\" src=\"data:image/png;base64,"},
        {true, 1.5, "<img alt=\"Scatter\" style=\"zoom:1.500000\" src=\"data:image/png;base64,"},
        {true, 50.0, "<img alt=\"Scatter\" style=\"zoom:0.500000\" src=\"data:image/png;base64,"},
        {false, 1.0, "Scatter: image left out of this export."},
    };
    const std::string path = dir_ + "/images.html";
    for (const auto& c : cases) {
        ExportSpec opts;
        std::string file = path;
        opts.html.setOptionPresent(true);
        opts.html.setDocumentFile(file);
        opts.html.setExportImages(c.images);
        opts.html.setChartSize(c.size);
        std::string req;
        ExportXML().convertToXML(opts, req);
        ASSERT_TRUE(ex->ExportOutput(req)) << ex->getError();
        const std::string html = readAll(path);
        EXPECT_NE(html.find(c.expected), std::string::npos) << c.size << "\n" << html;
        // A data:image address appears exactly when images are requested.
        EXPECT_EQ(html.find("data:image") != std::string::npos, c.images) << c.size;
    }
    ExportSpec opts;
    std::string file = path;
    opts.html.setOptionPresent(true);
    opts.html.setDocumentFile(file);
    // -2 is outside the accepted range, so the export fails and the error states the range.
    opts.html.setChartSize(-2);
    std::string req;
    ExportXML().convertToXML(opts, req);
    EXPECT_FALSE(ex->ExportOutput(req));
    EXPECT_EQ(ex->getError(), "the export request's chart size -2 is not a size from 0 to 1000");
}

// The first part of a web archive: its base64 body decoded.
std::string mhtPage(const std::string& mht) {
    // Finds the first base64 part; its body starts after the blank line and ends at the next
    // "\r\n--" boundary, or at the end of the file.
    const std::size_t head = mht.find("Content-Transfer-Encoding: base64");
    if (head == std::string::npos) return std::string();
    std::size_t at = mht.find("\r\n\r\n", head);
    if (at == std::string::npos) return std::string();
    const std::size_t end = mht.find("\r\n--", at + 4);
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each alphabet character adds 6 bits, and once 8 or more are waiting the top 8 become a byte.
    // In "TWE=", T (19) and W (22) give 12 bits and emit 0x4D 'M', leaving 4; E (4) makes 10 and
    // emits 0x61 'a'; '=' is skipped, giving "Ma".
    std::string out;
    uint32_t bits = 0;
    int n = 0;
    for (std::size_t i = at + 4; i < end && i < mht.size(); ++i) {
        const std::size_t v = kAlphabet.find(mht[i]);
        if (v == std::string::npos) continue;  // line ends and padding
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if ((n += 6) >= 8) {
            n -= 8;
            out += static_cast<char>((bits >> n) & 0xFF);
        }
    }
    return out;
}

TEST_F(Exporter, ReportCarriesTitleAndSafeLinksAndMhtWrapsIt) {
    std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
    ASSERT_TRUE(ex->CreateOutputDocument(recording(), "UTF-8"));
    // Both formats show the title as passed and escape the query's ampersand in the href. The
    // javascript: entry shows as its label with no link, and an empty label shows the relative
    // address instead. Only the web archive begins with the MIME header.
    for (int format : {14, 15}) {
        const std::string path = dir_ + "/report" + std::to_string(format);
        ExportSpec opts;
        std::string file = path, title = "R&amp;D";
        opts.report.setOptionPresent(true);
        opts.report.setDocumentFile(file);
        opts.report.setTitle(title);  // the writer takes the title as given, so it comes escaped
        opts.report.setMHT(format == 15);
        opts.report.addURL("Home", "https://example.org/a?b=1&c=2");
        opts.report.addURL("Bad", "javascript:alert(1)");
        opts.report.addURL("", "relative/page.html");
        std::string req;
        ExportXML().convertToXML(opts, req);
        ASSERT_TRUE(ex->ExportOutput(req)) << ex->getError();
        // The raw file of either format; only format 15 needs decoding.
        const std::string file15 = readAll(path);
        // The web archive carries the page base64-encoded: read it back.
        const std::string out = format == 15 ? mhtPage(file15) : file15;
        for (const char* s :
             {"<title>R&amp;D</title>", "<h1 class=\"report-title\">R&amp;D</h1>",
              "<li><a href=\"https://example.org/a?b=1&amp;c=2\">Home</a></li>", "<li>Bad</li>",
              "<li><a href=\"relative/page.html\">relative/page.html</a></li>", "<h2>FREQ</h2>"}) {
            EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
        }
        EXPECT_EQ(out.find("javascript:"), std::string::npos);
        EXPECT_EQ(file15.rfind("MIME-Version: 1.0\r\nContent-Type: multipart/related;", 0) == 0, format == 15);
        EXPECT_NE(out.find("data-label=\"Text Output\""), std::string::npos);
    }
    // A report that leaves texts out keeps the titles.
    ExportSpec opts;
    std::string file = dir_ + "/no-texts.html";
    opts.report.setOptionPresent(true);
    opts.report.setDocumentFile(file);
    opts.report.excludeTexts();
    std::string req;
    ExportXML().convertToXML(opts, req);
    ASSERT_TRUE(ex->ExportOutput(req)) << ex->getError();
    const std::string out = readAll(file);
    EXPECT_EQ(out.find("Text Output"), std::string::npos) << out;
    EXPECT_NE(out.find("data-label=\"Title\""), std::string::npos) << out;
    // The log line stands after the document it followed, unless logs are left out.
    EXPECT_NE(out.find("Statistics"), std::string::npos);
    // The log text's position 1 puts it after the document, so it follows the table's placeholder.
    EXPECT_GT(out.find("<pre class=\"log\">log line</pre>"), out.find("Statistics")) << out;
    ExportSpec noLogs;
    file = dir_ + "/no-logs.html";
    noLogs.report.setOptionPresent(true);
    noLogs.report.setDocumentFile(file);
    // excludeLogs removes the log text from the page entirely.
    noLogs.report.excludeLogs();
    req.clear();
    ExportXML().convertToXML(noLogs, req);
    ASSERT_TRUE(ex->ExportOutput(req)) << ex->getError();
    EXPECT_EQ(readAll(file).find("log line"), std::string::npos);
}

// Each refused request fails with its own message and writes nothing: EMF is unsupported, an empty
// spec names no format, and both non-XML and a DOCTYPE with an entity are invalid XML. An HTML
// request with no file is refused too.
TEST_F(Exporter, RefusedRequestsWriteNothing) {
    std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
    ASSERT_TRUE(ex->CreateOutputDocument(recording(), "UTF-8"));
    const std::string path = dir_ + "/refused";
    std::string noFormat;
    ExportSpec none;
    ExportXML().convertToXML(none, noFormat);
    std::string withDoctype = request(2, path);
    // Inserts an internal DTD that declares an entity, just before the root element.
    withDoctype.insert(withDoctype.find("<outputExport"), "<!DOCTYPE outputExport [<!ENTITY x \"y\">]>\n");
    struct Case {
        std::string request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[&] {
             ExportSpec emf;
             std::string root = path;
             emf.emf.setOptionPresent(true);
             emf.emf.setImageRoot(root);
             std::string out;
             ExportXML().convertToXML(emf, out);
             return out;
         }(),
         "emf format not supported by this exporter"},
        {noFormat, "the export request names no output format"},
        {"not xml", "the export request is not valid XML"},
        {withDoctype, "the export request is not valid XML"},
        {request(2, ""), "the export request gives no document file for html"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ex->ExportOutput(c.request));
        EXPECT_EQ(ex->getError().rfind(c.error, 0), 0u) << ex->getError();
        EXPECT_FALSE(exists(path));
    }
    // A file in a missing directory fails with "cannot write <path>: " followed by the reason.
    EXPECT_FALSE(ex->ExportOutput(request(2, dir_ + "/missing/out.html")));
    EXPECT_EQ(ex->getError().rfind("cannot write " + dir_ + "/missing/out.html: ", 0), 0u) << ex->getError();
}

// The exporter keeps the response document of its last export, for the response reader.
TEST_F(Exporter, KeepsTheResponseOfItsLastExport) {
    // After each export, lastResponse holds a response document that ResponseSpec parses. After
    // HTML it reports success and the document file; after the EMF refusal it reports failure and
    // carries the error text.
    std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
    ASSERT_TRUE(ex->CreateOutputDocument(recording(), "UTF-8"));
    const std::string html = dir_ + "/r.html";
    ASSERT_TRUE(ex->ExportOutput(request(2, html))) << ex->getError();
    ResponseSpec ok;
    ASSERT_TRUE(ok.processResponse(ex->lastResponse())) << ex->lastResponse();
    EXPECT_TRUE(ok.getSuccessCode());
    EXPECT_EQ(ok.getDocumentFile(), html);
    // A format no engine here writes (EMF) fails, and the response says so.
    ExportSpec emf;
    std::string root = dir_;
    emf.emf.setOptionPresent(true);
    emf.emf.setImageRoot(root);
    std::string emfRequest;
    ExportXML().convertToXML(emf, emfRequest);
    EXPECT_FALSE(ex->ExportOutput(emfRequest));
    ResponseSpec failed;
    ASSERT_TRUE(failed.processResponse(ex->lastResponse())) << ex->lastResponse();
    EXPECT_FALSE(failed.getSuccessCode());
    EXPECT_NE(ex->lastResponse().find("emf format not supported by this exporter"), std::string::npos);
}

TEST_F(Exporter, FactoryExportRunsTheRealExporter) {
    // With no format set, the factory writes the native document under the unescaped name, so the
    // file at "a&b.vxo" reads back.
    factory_->data().sendDocument(kProcedureXml, 0, 0);
    // Native document by default, the name passed unescaped.
    const std::string native = dir_ + "/a&b.vxo";
    factory_->setFileName(native);
    factory_->Export();
    ExOutputDocument back;
    std::string error;
    ASSERT_TRUE(ExAccessor::ReadOutputDocumentFile(native, back, error)) << error;
    EXPECT_EQ(back.documents.size(), 1u);
    // HTML through the request, whose escaped name the exporter reads back.
    const std::string html = dir_ + "/a&b.html";
    // For HTML the name goes into the request escaped, and the exporter writes the file under the
    // plain name.
    factory_->setOutputFormat(OMSDestination::FORMAT_HTML);
    factory_->setFileName(html);
    factory_->Export();
    EXPECT_EQ(factory_->getError(), "");
    EXPECT_NE(readAll(html).find("<h3>Notes &amp; more</h3>"), std::string::npos);
    // Failures reach getError.
    factory_->setFileName(dir_ + "/missing/x.html");
    factory_->Export();
    EXPECT_EQ(factory_->getError().rfind("cannot write ", 0), 0u) << factory_->getError();
    // XLSX also fails on the missing directory, but its error is the path followed by the system's
    // text, with no "cannot write" prefix, and it replaces the earlier error.
    factory_->setOutputFormat(OMSDestination::FORMAT_XLSX);
    factory_->Export();
    EXPECT_EQ(factory_->getError(), dir_ + "/missing/x.html: No such file or directory");
}

}  // namespace
