// vxml serve: the access rules (token, loopback, fixed routes), following a
// channel file as it grows, shrinks, is replaced or holds a bad record,
// many pages following at once, downloads through the exporter, and (label
// external) the viewer in a browser while a paced run writes the channel.
#include <arpa/inet.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Serve.h"
#include "common/CommandRun.h"

namespace {

using vxtest::readFile;
using vxtest::runCommand;
using vxtest::TempDir;

std::string vxml() {
    const char* v = std::getenv("VXML");
    return v ? v : std::string(VX_BINARY_DIR) + "/bin/vxml";
}

// A channel file of the live scenario, made once for the whole program.
const std::string& channelBytes() {
    static const std::string bytes = [] {
        TempDir t;
        const std::string out = t.file("live.chan");
        const auto r = runCommand(vxml() + " run " + VX_TEST_DATA + "/serve/data/live.json --log /dev/null --channel " + out +
                                  " 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        return readFile(out);
    }();
    return bytes;
}

// Where each record of a channel file ends (u16 type, u16 length, bytes, padding to 8).
std::vector<std::size_t> recordEnds(const std::string& b) {
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    while (at + 4 <= b.size()) {
        const std::size_t len = static_cast<unsigned char>(b[at + 2]) | (static_cast<unsigned char>(b[at + 3]) << 8);
        at += (4 + len + 7) / 8 * 8;
        ends.push_back(std::min(at, b.size()));
    }
    return ends;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Server {
    explicit Server(std::vector<std::string> sources, std::size_t maxClients = 64) {
        vxml::ServeOptions o;
        o.sources = std::move(sources);
        o.pollMs = 3600 * 1000;  // the tests look with pollNow(), at the moments they choose
        o.maxClients = maxClients;
        server.reset(new vxml::LiveServer(o));
        server->start();
        client.reset(new httplib::Client("127.0.0.1", server->port()));
        client->set_read_timeout(std::chrono::seconds(60));
    }
    std::string path(const std::string& rest) const { return "/" + server->token() + "/" + rest; }
    std::unique_ptr<vxml::LiveServer> server;
    std::unique_ptr<httplib::Client> client;
};

// Follows the event stream until `enough` says so (or the time runs out); the text read.
std::string follow(int port, const std::string& path, const std::function<bool(const std::string&)>& enough,
                   int seconds = 20) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(seconds));
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    c.Get(path.c_str(), [&](const char* data, std::size_t n) {
        got.append(data, n);
        return !enough(got) && std::chrono::steady_clock::now() < until;
    });
    return got;
}

// The first `n` update events a new page is sent (what there is so far), as JSON.
std::vector<nlohmann::json> snapshot(const Server& s, std::size_t n = 1) {
    const std::string got = follow(s.server->port(), s.path("events"), [n](const std::string& g) {
        std::size_t events = 0, at = 0;
        while ((at = g.find("event: update\ndata: ", at)) != std::string::npos) {
            const std::size_t end = g.find("\n\n", at);
            if (end == std::string::npos) break;
            ++events;
            at = end;
        }
        return events >= n;
    });
    std::vector<nlohmann::json> out;
    for (std::size_t at = 0; (at = got.find("event: update\ndata: ", at)) != std::string::npos;) {
        at += 20;
        const std::size_t end = got.find("\n\n", at);
        if (end == std::string::npos) break;
        out.push_back(nlohmann::json::parse(got.substr(at, end - at)));
        at = end;
    }
    return out;
}

// A source's event as the page's text: its note and blocks.
std::string text(const nlohmann::json& e) {
    std::string t = e["note"].get<std::string>() + "\n";
    for (const auto& b : e["nav"]) t += b.get<std::string>();
    for (const auto& b : e["main"]) t += b.get<std::string>();
    return t;
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

TEST(ServeBlocks, SplitsTopLevelElementsAndPrefixesIds) {
    struct Case {
        const char* html;
        std::vector<std::string> blocks;
    } cases[] = {
        {"<section class=\"heading\" id=\"h1\"><h2>A</h2>\n<div class=\"object\" id=\"o2\"><p>x<br>y</p></div>\n"
         "</section>\n<div class=\"object\" id=\"o3\"></div>\n",
         {"<section class=\"heading\" id=\"s1-h1\"><h2>A</h2>\n<div class=\"object\" id=\"s1-o2\"><p>x<br>y</p></div>\n"
          "</section>\n",
          "<div class=\"object\" id=\"s1-o3\"></div>\n"}},
        // Outline entries: links to ids get the prefix too; data-id and text do not.
        {"<li><a href=\"#h1\">id=\"x\"</a><ul>\n<li><a href=\"#o2\" data-id=\"o2\">B</a></li>\n</ul></li>\n",
         {"<li><a href=\"#s1-h1\">id=\"x\"</a><ul>\n<li><a href=\"#s1-o2\" data-id=\"o2\">B</a></li>\n</ul></li>\n"}},
        // Inline drawings keep their own ids (their references are inside them); void
        // and self-closed elements do not open a level.
        {"<figure id=\"c1\"><svg><clipPath id=\"clip1\"/><g clip-path=\"url(#clip1)\"></g></svg><img src=\"data:,\">"
         "</figure>\n<p class=\"note\">n</p>\n",
         {"<figure id=\"s1-c1\"><svg><clipPath id=\"clip1\"/><g clip-path=\"url(#clip1)\"></g></svg>"
          "<img src=\"data:,\"></figure>\n",
          "<p class=\"note\">n</p>\n"}},
        // Table cells name their headers by id, several at once.
        {"<table><tr><th id=\"t1-r0\"></th><td headers=\"t1-r0 t1-c0\">1</td></tr></table>\n",
         {"<table><tr><th id=\"s1-t1-r0\"></th><td headers=\"s1-t1-r0 s1-t1-c0\">1</td></tr></table>\n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(vxml::topLevelBlocks(c.html, "s1-"), c.blocks) << c.html;
}

TEST(ServeAccess, AnswersOnlyWithTheToken) {
    TempDir t;
    writeBytes(t.file("out.chan"), channelBytes());
    Server s({t.file("out.chan")});
    const std::string token = s.server->token();
    EXPECT_GE(token.size(), 32u);
    EXPECT_EQ(s.server->url(), "http://127.0.0.1:" + std::to_string(s.server->port()) + "/" + token + "/");
    std::string wrong = token;
    wrong[wrong.size() - 1] = wrong.back() == 'a' ? 'b' : 'a';
    for (const std::string& p : {std::string("/"), std::string("/app.js"), std::string("/events"), "/" + wrong + "/",
                                 "/" + wrong + "/events", "/" + token.substr(1) + "/", "/x" + token + "/",
                                 "/" + token.substr(0, 10) + "/app.js", "/?token=" + token}) {
        auto r = s.client->Get(p.c_str());
        ASSERT_TRUE(r) << p;
        EXPECT_EQ(r->status, 404) << p;
        EXPECT_EQ(r->body.find("Frequencies"), std::string::npos) << p;
    }
    auto page = s.client->Get(s.path("").c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // Script only from the viewer itself, nothing from anywhere else, no referrer with the token.
    const std::string csp = page->get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_NE(page->body.find("<script src=\"app.js\""), std::string::npos);
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);
    EXPECT_EQ(page->body.find("http:"), std::string::npos) << "the page refers to nothing outside";
    auto script = s.client->Get(s.path("app.js").c_str());
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_NE(script->body.find("EventSource"), std::string::npos);
}

TEST(ServeAccess, RefusesPathsOutsideItsSources) {
    TempDir t;
    writeBytes(t.file("out.chan"), channelBytes());
    writeBytes(t.file("secret.txt"), "do not serve me");
    Server s({t.file("out.chan")});
    for (const std::string& p :
         {s.path("../secret.txt"), s.path("%2e%2e/secret.txt"), s.path(t.file("secret.txt").substr(1)),
          s.path("out.chan"), s.path("events/../../secret.txt"), s.path("export/../../etc/passwd"),
          s.path("index.html")}) {
        auto r = s.client->Get(p.c_str());
        ASSERT_TRUE(r) << p;
        EXPECT_EQ(r->status, 404) << p;
        EXPECT_EQ(r->body.find("do not serve"), std::string::npos) << p;
    }
    // Downloads name a source and a heading by number, nothing else.
    struct Case {
        std::string query;
        int status;
    } cases[] = {{"s=0&sec=0&fmt=../../secret.txt", 400}, {"s=1&sec=0&fmt=pdf", 404},
                 {"s=0&sec=99&fmt=pdf", 404},           {"s=-1&sec=0&fmt=pdf", 400},
                 {"s=0&sec=0", 400},                    {"s=0x1&sec=0&fmt=pdf", 400}};
    for (const Case& c : cases) {
        auto r = s.client->Get(s.path("export?" + c.query).c_str());
        ASSERT_TRUE(r) << c.query;
        EXPECT_EQ(r->status, c.status) << c.query << ": " << r->body;
    }
}

// Only on the loopback address: a non-loopback address of this machine gets no answer.
TEST(ServeAccess, ListensOnLoopbackOnly) {
    TempDir t;
    writeBytes(t.file("out.chan"), channelBytes());
    Server s({t.file("out.chan")});
    std::string other;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a && other.empty(); a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            char buf[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
            if (std::string(buf).compare(0, 4, "127.") != 0) other = buf;
        }
        freeifaddrs(list);
    }
    auto ok = s.client->Get(s.path("").c_str());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    if (other.empty()) GTEST_SKIP() << "this machine has no address besides the loopback";
    httplib::Client outside(other, s.server->port());
    outside.set_connection_timeout(std::chrono::seconds(2));
    auto r = outside.Get(s.path("").c_str());
    EXPECT_FALSE(r) << other << " answered";
}

// The outline grows as records arrive; a record cut short while being written
// shows no note until the file stays as it is, and a bad record is named
// while what came before it stays.
TEST(ServeFollow, GrowsWithTheFileAndNotesFaultsThatStay) {
    TempDir t;
    const std::string& all = channelBytes();
    const std::vector<std::size_t> ends = recordEnds(all);
    ASSERT_GE(ends.size(), 5u);
    const std::string chan = t.file("live.chan");
    Server s({chan});  // not there yet
    auto page = [&] { return snapshot(s).at(0); };
    EXPECT_EQ(page()["note"], "Waiting for the file to appear.");
    // Record by record, with a look in the middle of each record (as while it is being
    // written): the procedures shown never go down, come one at a time, and a record cut
    // short is not taken for a fault while the file still grows.
    std::size_t last = 0, steps = 0;
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
        writeBytes(chan, all.substr(0, ends[i]));
        s.server->pollNow();
        const nlohmann::json whole = page();
        const std::size_t now = whole["sections"].get<std::size_t>();
        EXPECT_GE(now, last) << "after record " << i;
        EXPECT_LE(now, last + 1) << "after record " << i;
        if (now > last) ++steps;
        last = now;
        writeBytes(chan, all.substr(0, ends[i] + (ends[i + 1] - ends[i]) / 2));
        s.server->pollNow();
        const nlohmann::json half = page();
        EXPECT_EQ(half["note"], "") << "after half of record " << i + 1;
        EXPECT_EQ(half["sections"], now);
    }
    // The last record stays cut: a note once the file has stayed as it is, what came before stays.
    s.server->pollNow();
    nlohmann::json got = page();
    EXPECT_NE(got["note"].get<std::string>().find("Reading stopped at byte"), std::string::npos) << got["note"];
    EXPECT_NE(text(got).find("Income by Region"), std::string::npos) << "what came before stays";
    // The rest comes: the note goes, the fourth procedure is there.
    writeBytes(chan, all);
    s.server->pollNow();
    got = page();
    EXPECT_EQ(got["note"], "");
    EXPECT_EQ(got["sections"], last + 1);
    if (got["sections"] > last) ++steps;
    EXPECT_EQ(steps, 4u);
    EXPECT_NE(text(got).find("squared"), std::string::npos);

    // A bad record (a length past the end) after them: named, the procedures before it stay.
    writeBytes(chan, all + std::string("\x44\x00\xff\xff", 4) + "junk");
    s.server->pollNow();
    s.server->pollNow();
    got = page();
    EXPECT_NE(got["note"].get<std::string>().find("Reading stopped at byte " + std::to_string(all.size())),
              std::string::npos)
        << got["note"];
    EXPECT_EQ(got["sections"], 4);

    auto r = s.client->Get(s.path("").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST(ServeFollow, StartsOverWhenTheFileShrinksOrIsReplaced) {
    TempDir t;
    const std::string& all = channelBytes();
    const std::string chan = t.file("live.chan");
    writeBytes(chan, all);
    Server s({chan});
    auto page = [&] { return snapshot(s).at(0); };
    EXPECT_EQ(page()["sections"], 4);
    // Shrunk to the first procedure's records.
    const std::vector<std::size_t> ends = recordEnds(all);
    writeBytes(chan, all.substr(0, ends[3]));
    s.server->pollNow();
    nlohmann::json got = page();
    EXPECT_EQ(got["note"], "The file shrank: it was read again from the start.");
    EXPECT_LT(got["sections"].get<std::size_t>(), 4u);
    // Replaced by another file under the same name.
    writeBytes(t.file("new.chan"), all);
    ASSERT_EQ(std::rename(t.file("new.chan").c_str(), chan.c_str()), 0);
    s.server->pollNow();
    got = page();
    EXPECT_EQ(got["note"], "The file was replaced: it was read again from the start.");
    EXPECT_EQ(got["sections"], 4);
    // Removed: what was read stays.
    ASSERT_EQ(std::remove(chan.c_str()), 0);
    s.server->pollNow();
    got = page();
    EXPECT_EQ(got["note"], "The file is gone; what was read from it stays shown.");
    EXPECT_EQ(got["sections"], 4);
}

// A folder: every file in it is a source; one that is not a recording gets a
// note and the others are shown; a file added later is picked up.
TEST(ServeFollow, FolderWithAFileThatIsNotARecording) {
    TempDir t;
    ASSERT_EQ(mkdir(t.file("runs").c_str(), 0700), 0);
    writeBytes(t.file("runs/a.chan"), channelBytes());
    writeBytes(t.file("runs/b.txt"), "this is not a recording at all\n");
    Server s({t.file("runs")});
    s.server->pollNow();  // the fault is shown once the file has stayed as it is
    std::vector<nlohmann::json> got = snapshot(s, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["name"], "a.chan");
    EXPECT_EQ(got[0]["sections"], 4);
    EXPECT_EQ(got[0]["note"], "");
    EXPECT_EQ(got[1]["name"], "b.txt");
    EXPECT_NE(got[1]["note"].get<std::string>().find("This is not a recording or a channel file"), std::string::npos)
        << got[1]["note"];
    writeBytes(t.file("runs/c.chan"), channelBytes());
    s.server->pollNow();
    got = snapshot(s, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2]["name"], "c.chan");
    EXPECT_EQ(got[2]["sections"], 4);
}

// Fifty pages follow one source and all see a new procedure; pages that go
// away mid-stream are let go; one more than allowed is refused.
TEST(ServeLoad, FiftyClientsFollowAndLeave) {
    TempDir t;
    const std::string& all = channelBytes();
    const std::vector<std::size_t> ends = recordEnds(all);
    const std::string chan = t.file("live.chan");
    writeBytes(chan, all.substr(0, ends[3]));
    Server s({chan}, 50);
    std::atomic<int> sawAll{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pages;
    for (int i = 0; i < 50; ++i)
        pages.emplace_back([&] {
            const std::string got = follow(s.server->port(), s.path("events"), [&](const std::string& g) {
                return g.find("squared") != std::string::npos;
            });
            if (got.find("squared") != std::string::npos) ++sawAll;
        });
    // (On a loaded machine fifty connections can take a while.)
    for (int i = 0; i < 3000 && s.server->clients() < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s.server->clients(), 50u);
    if (s.server->clients() == 50u) {
        // The 51st is refused at once; should it be taken as a follower
        // instead, its stream ends at the read timeout rather than never.
        httplib::Client extra("127.0.0.1", s.server->port());
        extra.set_read_timeout(std::chrono::seconds(10));
        auto refused = extra.Get(s.path("events").c_str());
        EXPECT_TRUE(refused && refused->status == 503) << (refused ? refused->status : -1);
        if (refused) EXPECT_NE(refused->body.find("at most 50"), std::string::npos);
    }
    // The pages stop following once they have seen the whole output.
    writeBytes(chan, all);
    s.server->pollNow();
    for (auto& p : pages) p.join();
    EXPECT_EQ(sawAll.load(), 50);
    // They all hung up; the server notices at its next write to each and lets them go.
    for (int i = 0; i < 400 && s.server->clients() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(s.server->clients(), 0u);
    auto r = s.client->Get(s.path("").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    (void)go;
}

// A paced run writes the same channel file as one written at the end; --pace
// needs a channel file and a number in range.
TEST(ServePace, SameRecordsAsTheWholeFile) {
    TempDir t;
    const std::string run = vxml() + " run " + VX_TEST_DATA + "/serve/data/live.json --log /dev/null";
    const auto paced = runCommand(run + " --channel " + t.file("paced.chan") + " --pace 1 2>&1");
    ASSERT_EQ(paced.status, 0) << paced.out;
    EXPECT_EQ(readFile(t.file("paced.chan")), channelBytes());
    struct Case {
        std::string args, message;
    } cases[] = {{" --pace 5", "--pace needs --channel FILE"},
                 {" --channel x.chan --pace -1", "--pace needs a number of milliseconds from 0 to 60000"},
                 {" --channel x.chan --pace 60001", "--pace needs a number of milliseconds from 0 to 60000"},
                 {" --channel x.chan --pace", "--pace needs a value"}};
    for (const Case& c : cases) {
        const auto r = runCommand("cd " + t.path() + " && " + run + c.args + " 2>&1");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    }
}

// A heading's downloads are made by the exporter from that procedure alone.
TEST(ServeDownload, PdfTextAndWorkbookOfOneProcedure) {
    TempDir t;
    writeBytes(t.file("live.chan"), channelBytes());
    Server s({t.file("live.chan")});
    // Heading 2 is Crosstabs.
    auto pdf = s.client->Get(s.path("export?s=0&sec=2&fmt=pdf").c_str());
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->status, 200) << pdf->body;
    EXPECT_EQ(pdf->body.compare(0, 5, "%PDF-"), 0);
    EXPECT_NE(pdf->get_header_value("Content-Disposition").find("live_chan-3.pdf"), std::string::npos);
    writeBytes(t.file("c.pdf"), pdf->body);
    const auto text = runCommand("pdftotext " + t.file("c.pdf") + " - 2>&1");
    EXPECT_NE(text.out.find("Income by Region"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("Valid"), std::string::npos) << "only the one procedure";
    auto txt = s.client->Get(s.path("export?s=0&sec=0&fmt=text").c_str());
    ASSERT_TRUE(txt);
    ASSERT_EQ(txt->status, 200) << txt->body;
    EXPECT_NE(txt->body.find("Valid"), std::string::npos) << txt->body;
    EXPECT_EQ(txt->body.find("Income by Region"), std::string::npos);
    auto book = s.client->Get(s.path("export?s=0&sec=2&fmt=workbook").c_str());
    ASSERT_TRUE(book);
    ASSERT_EQ(book->status, 200) << book->body;
    EXPECT_EQ(book->body.compare(0, 2, "PK"), 0);
    // No chart in it: said so.
    auto png = s.client->Get(s.path("export?s=0&sec=0&fmt=png").c_str());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 404);
    EXPECT_NE(png->body.find("no chart"), std::string::npos) << png->body;
}

// The viewer in a browser while a paced run writes the channel file: the
// outline grows in one page load, an item collapses, and a table's PDF and
// workbook downloads read back (tests/serve/browser_check.py does the
// browser's part over its debugging pipe).
TEST(Serve, BrowserFollowsAPacedRun) {
    const char* browser = "/usr/bin/chromium";
    if (access(browser, X_OK) != 0) {
        const char* require = std::getenv("VX_REQUIRE_BROWSER");
        if (require && std::string(require) == "1") FAIL() << "no " << browser << " and VX_REQUIRE_BROWSER=1";
        GTEST_SKIP() << "no " << browser;
    }
    TempDir t;
    const auto r = runCommand("timeout 300 /usr/bin/python3 " + std::string(VX_TEST_DATA) + "/serve/browser_check.py " +
                              vxml() + " " + VX_TEST_DATA + "/serve/data/live.json " + t.path() + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("browser check passed"), std::string::npos) << r.out;
}

}  // namespace
