/*
 * Serves a live HTML view of recording and channel files over HTTP, updated as the files grow. A
 * follow thread polls each source, including new regular files in watched folders. On each change
 * it renders the whole file to a page, cuts that page's outline and main parts into top-level
 * blocks with ids prefixed per source, and broadcasts only the changed tail of each list as a
 * server-sent event to every connected page. Every path must begin with the token, under which sit
 * the shell page, its script, the event stream and per-heading exports. Feeds, clients and the
 * stopping flag are shared under one mutex between the follow thread, the request threads and
 * stop.
 */
#include "Serve.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Command.h"
#include "ExportJson.h"
#include "ExportXML.h"
#include "OutputSections.h"
#include "Recording.h"
#include "Render.h"
#include "VxExport.h"

namespace vxml {

namespace {

using json = nlohmann::json;

// Reads 24 bytes from /dev/urandom, looping over short reads, and returns them as 48 lowercase hex
// digits; for example, a byte 0xA7 becomes "a7".
std::string randomToken() {
    unsigned char raw[24];
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    std::size_t got = 0;
    while (fd >= 0 && got < sizeof raw) {
        const ssize_t n = ::read(fd, raw + got, sizeof raw - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    // A failed open leaves fd at -1, so the loop is skipped and got stays 0; a read that ends
    // early also lands here.
    if (got != sizeof raw) throw UsageError("cannot read /dev/urandom for the access token");
    static const char kHex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char c : raw) {
        t += kHex[c >> 4];
        t += kHex[c & 15];
    }
    return t;
}

// Void elements have no end tag, so topLevelBlocks must not count them as opening a level;
// otherwise depth would stay above zero and everything after would merge into one block.
bool isVoidElement(const std::string& name) {
    static const char* const kVoid[] = {"area", "base", "br",   "col",  "embed", "hr",    "img",
                                        "input", "link", "meta", "param", "source", "track", "wbr"};
    for (const char* v : kVoid)
        if (name == v) return true;
    return false;
}

// The ids a start tag carries (id) and refers to (href="#...", headers), prefixed.
std::string prefixIds(const std::string& tag, const std::string& prefix) {
    std::string out;
    out.reserve(tag.size() + 2 * prefix.size());
    // Only attributes that follow whitespace are rewritten, so names such as data-id or xhref are
    // left alone, and an href not starting with '#' is copied unchanged. With prefix "s0-", <a
    // href="#h3" id="x"> becomes <a href="#s0-h3" id="s0-x">.
    for (std::size_t i = 0; i < tag.size();) {
        const bool afterSpace = i > 0 && (tag[i - 1] == ' ' || tag[i - 1] == '\n' || tag[i - 1] == '\t');
        if (afterSpace && tag.compare(i, 4, "id=\"") == 0) {
            out += "id=\"" + prefix;
            i += 4;
        } else if (afterSpace && tag.compare(i, 7, "href=\"#") == 0) {
            out += "href=\"#" + prefix;
            i += 7;
        } else if (afterSpace && tag.compare(i, 9, "headers=\"") == 0) {
            out += "headers=\"";
            i += 9;
            bool start = true;
            for (; i < tag.size() && tag[i] != '"'; ++i) {
                if (tag[i] == ' ') {
                    start = true;
                } else if (start) {
                    out += prefix;
                    start = false;
                }
                out += tag[i];
            }
        } else {
            out += tag[i++];
        }
    }
    return out;
}

// Returns the text between the first `from` at or after `at` and the next `to`, and moves `at`
// past `to` so a later call continues from there. When either marker is missing, it returns empty
// and leaves `at` as it was.
std::string between(const std::string& page, const std::string& from, const std::string& to, std::size_t& at) {
    std::size_t a = page.find(from, at);
    if (a == std::string::npos) return std::string();
    a += from.size();
    const std::size_t b = page.find(to, a);
    if (b == std::string::npos) return std::string();
    at = b + to.size();
    return page.substr(a, b - a);
}

// download finds a row by its first column. The second column names the spec key, the third is
// used both for the temporary file and for the offered file name, and the fourth becomes the
// Content-Type.
const char* const kFormats[][4] = {
    // name in the address, export element, file suffix, media type
    {"pdf", "pdf", ".pdf", "application/pdf"},
    {"word", "doc", ".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"workbook", "xlsx", ".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"text", "text", ".txt", "text/plain; charset=utf-8"},
    {"png", "png", ".png", "image/png"},
};

// The root element of a viewer-tree document with only its leading labels:
// what tells the outline the procedure before it is named, without content.
std::string labelsOnly(const std::string& xml) {
    // Skips processing instructions and declarations ("<?", "<!") to reach the root start tag.
    std::size_t i = 0;
    for (;;) {
        i = xml.find('<', i);
        if (i == std::string::npos) return std::string();
        if (xml.compare(i, 2, "<?") == 0 || xml.compare(i, 2, "<!") == 0) {
            ++i;
            continue;
        }
        break;
    }
    const std::size_t nameEnd = xml.find_first_of(" \t\r\n/>", i + 1);
    const std::size_t tagEnd = xml.find('>', i);
    // A self-closing or cut-off root gives an empty result, which download takes as "drop this
    // document".
    if (nameEnd == std::string::npos || tagEnd == std::string::npos || xml[tagEnd - 1] == '/') return std::string();
    const std::string root = xml.substr(i + 1, nameEnd - i - 1);
    std::string out = xml.substr(0, tagEnd + 1);
    std::size_t at = tagEnd + 1;
    // Copies the <label> elements that directly follow the root start tag, dropping the whitespace
    // between them, and stops at the first other content. <r a="1"><label>A</label>
    // <label>B</label><p/></r> becomes <r a="1"><label>A</label><label>B</label></r>.
    for (;;) {
        const std::size_t t = xml.find_first_not_of(" \t\r\n", at);
        // The character after "<label" must be '>' or a space, so a tag such as <labels> is not
        // taken for a label.
        if (t == std::string::npos || xml.compare(t, 6, "<label") != 0 ||
            (xml[t + 6] != '>' && xml[t + 6] != ' '))
            break;
        const std::size_t end = xml.find("</label>", t);
        if (end == std::string::npos) break;
        out += xml.substr(t, end + 8 - t);
        at = end + 8;
    }
    return out + "</" + root + ">";
}

// One connected page. Its queue holds shared event strings, so one broadcast is not copied per
// page; bytes counts what is queued against clientQueueBytes; dropped is set once the page falls
// too far behind. All fields are used under the server mutex, and cv wakes the stream provider.
struct Client {
    std::deque<std::shared_ptr<const std::string>> queue;
    std::size_t bytes = 0;
    bool dropped = false;
    std::condition_variable cv;
};

// One followed file: its place in the feeds list, the file identity from its last look, and the
// blocks last broadcast for it.
struct Feed {
    int id = 0;
    std::string path, name;
    // What the follower saw last.
    bool seen = false;
    // Device, inode, size and modification time from the last stat; any difference means the file
    // is read again.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime = {0, 0};
    std::string pendingFault;  // shown once the file stays as it is for one look
    std::string resetNote;     // why it was read again from the start
    // What the pages are shown.
    std::vector<std::string> nav, main;
    std::string note;
    // Index into the rendered document list for each top-level heading, in page order; download
    // picks by a heading's position.
    std::vector<std::size_t> sections;  // the document each top-level heading shows
    bool sectionsKnown = false;
    // The bytes the blocks were rendered from. A download copies this pointer, so it keeps its
    // data even if a later look replaces it.
    std::shared_ptr<const std::string> bytes;
};

// The event carries the feed's whole note and name, but only the blocks from navFrom and mainFrom
// on. The sections count is sent as 0 when the counts disagreed.
std::string eventText(const Feed& f, std::size_t navFrom, std::size_t mainFrom) {
    json e;
    e["s"] = f.id;
    e["name"] = f.name;
    e["note"] = f.note;
    e["navFrom"] = navFrom;
    e["nav"] = std::vector<std::string>(f.nav.begin() + static_cast<long>(navFrom), f.nav.end());
    e["mainFrom"] = mainFrom;
    e["main"] = std::vector<std::string>(f.main.begin() + static_cast<long>(mainFrom), f.main.end());
    e["sections"] = f.sectionsKnown ? f.sections.size() : 0;
    // The replace error handler substitutes invalid UTF-8 in the rendered text instead of
    // throwing, and the blank line ends the event.
    return "event: update\ndata: " + e.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

}  // namespace

// The viewer page's own script and style (ServeAssets.cpp).
extern const char kViewerScript[];
extern const char kViewerCss[];

// Splits rendered HTML into top-level elements by tracking nesting depth, prefixing ids in start
// tags outside svg elements. For example, "<li>a</li>\n<li>b<ul><li>c</li></ul></li>\n" gives two
// blocks, each ending at the newline that follows it at depth 0.
std::vector<std::string> topLevelBlocks(const std::string& html, const std::string& prefix) {
    std::vector<std::string> blocks;
    std::string cur;
    int depth = 0, svg = 0;
    const std::size_t n = html.size();
    auto finish = [&] {
        if (cur.find_first_not_of(" \t\r\n") != std::string::npos) {
            // Whitespace-only pieces are dropped, and text with no tag is appended to the block
            // before it.
            if (blocks.empty() || cur.find('<') != std::string::npos)
                blocks.push_back(std::move(cur));
            else
                blocks.back() += cur;  // bare text stays with the element before it
        }
        cur.clear();
    };
    for (std::size_t i = 0; i < n;) {
        if (html[i] != '<') {
            cur += html[i];
            // A block ends only at a newline outside all elements, so two top-level elements on
            // one line stay one block.
            if (html[i] == '\n' && depth == 0) finish();
            ++i;
            continue;
        }
        // Comments are copied whole, so a '<' or '>' inside them is not read as a tag.
        if (html.compare(i, 4, "<!--") == 0) {
            std::size_t e = html.find("-->", i + 4);
            e = e == std::string::npos ? n : e + 3;
            cur.append(html, i, e - i);
            i = e;
            continue;
        }
        std::size_t e = html.find('>', i);
        e = e == std::string::npos ? n : e + 1;
        std::string tag = html.substr(i, e - i);
        i = e;
        const bool closing = tag.size() > 1 && tag[1] == '/';
        std::size_t k = closing ? 2 : 1;
        std::string name;
        while (k < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[k])) || tag[k] == '-'))
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(tag[k++])));
        const bool selfClosing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
        // A '<' not followed by a letter, digit or hyphen, such as "< " or "<3", is kept as text.
        if (name.empty()) {  // not a tag after all
            cur += tag;
            continue;
        }
        // Start tags inside svg, counted in nesting by svg, are copied without prefixing.
        if (!closing && svg == 0) tag = prefixIds(tag, prefix);
        cur += tag;
        if (name == "svg" && !closing && !selfClosing) ++svg;
        if (name == "svg" && closing && svg > 0) --svg;
        if (closing) {
            // A stray closing tag at depth 0 does not push depth below zero.
            if (depth > 0) --depth;
        } else if (!selfClosing && !isVoidElement(name)) {
            ++depth;
            // Style and script content is copied unparsed up to "</name", so a '<' inside it is
            // not taken as a tag; that end tag is then read as an ordinary closing tag and brings
            // depth back.
            if (name == "style" || name == "script") {  // raw text up to the end tag
                const std::size_t end = html.find("</" + name, i);
                const std::size_t stop = end == std::string::npos ? n : end;
                cur.append(html, i, stop - i);
                i = stop;
            }
        }
    }
    finish();
    return blocks;
}

// Returns false at once on a length mismatch. Otherwise every byte pair is compared and
// differences are ORed together, so the time taken does not depend on where the first mismatch
// lies.
bool tokenMatches(const std::string& given, const std::string& token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

// Holds the server's state. Request handlers and the follow thread reach it through references
// taken in start.
struct LiveServer::Impl {
    ServeOptions opt;
    std::string token, prefix, css;
    httplib::Server svr;
    int port = 0;
    std::thread serveThread, followThread;

    mutable std::mutex mu;  // feeds' shown parts, clients, stopping
    std::condition_variable wake;
    bool stopping = false, started = false;
    std::vector<std::unique_ptr<Feed>> feeds;
    std::vector<std::string> folders;
    std::vector<std::shared_ptr<Client>> clients;
    // How many downloads are running now, checked against maxExports without taking the mutex.
    std::atomic<std::size_t> exporting{0};
    // Keeps pollNow and the follow thread from polling at once; look updates a feed's stat fields
    // and pending fault outside mu, so two looks at one feed must not overlap.
    std::mutex pollMu;

    // The id equals the feed's index, which is how download finds it from s. Feeds are held by
    // unique_ptr, so the returned reference stays valid when the vector grows.
    Feed& addFeed(const std::string& path, const std::string& name) {
        std::lock_guard<std::mutex> lock(mu);
        feeds.push_back(std::make_unique<Feed>());
        Feed& f = *feeds.back();
        f.id = static_cast<int>(feeds.size()) - 1;
        f.path = path;
        f.name = name;
        return f;
    }

    bool known(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& f : feeds)
            if (f->path == path) return true;
        return false;
    }

    // Caller holds mu. Example: with clientQueueBytes 1000, 900 bytes queued and a 200-byte event,
    // the page is dropped and its queue freed; its provider then sends a dropped event and ends
    // the stream.
    void broadcast(const std::shared_ptr<const std::string>& ev) {
        for (auto& c : clients) {
            if (c->dropped) continue;
            if (c->bytes + ev->size() > opt.clientQueueBytes) {
                // Too far behind: let it go rather than hold ever more for it.
                c->dropped = true;
                c->queue.clear();
                c->bytes = 0;
            } else {
                c->queue.push_back(ev);
                c->bytes += ev->size();
            }
            // Notifies on drop too, so a provider that is waiting sees dropped at once.
            c->cv.notify_all();
        }
    }

    // Broadcasts only when the note changes. The from indexes equal the list sizes, so the event
    // carries the note with empty block tails.
    void showNote(Feed& f, const std::string& note) {
        std::lock_guard<std::mutex> lock(mu);
        if (f.note == note) return;
        f.note = note;
        broadcast(std::make_shared<const std::string>(eventText(f, f.nav.size(), f.main.size())));
    }

    // Joins the reset note and the fault with a space, either of which may be empty.
    std::string noteOf(const Feed& f, const std::string& fault) const {
        std::string n = f.resetNote;
        if (!fault.empty()) n += (n.empty() ? "" : " ") + fault;
        return n;
    }

    void look(Feed& f) {
        struct stat st;
        // A file that was never seen is waited for; one that vanished keeps its last blocks on the
        // page.
        if (::stat(f.path.c_str(), &st) != 0) {
            showNote(f, f.seen ? "The file is gone; what was read from it stays shown."
                               : "Waiting for the file to appear.");
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            showNote(f, "Not a regular file: nothing is read from it.");
            return;
        }
        // A different device or inode means another file now has the path, as after a rename over
        // it; a smaller size on the same file means it was truncated.
        const bool replaced = f.seen && (st.st_dev != f.dev || st.st_ino != f.ino);
        const bool shrank = f.seen && !replaced && st.st_size < f.size;
        const bool changed = !f.seen || replaced || shrank || st.st_size != f.size ||
                             st.st_mtim.tv_sec != f.mtime.tv_sec || st.st_mtim.tv_nsec != f.mtime.tv_nsec;
        if (!changed) {
            // A fault that stays after a quiet interval is not a record still being written.
            if (!f.pendingFault.empty()) {
                showNote(f, noteOf(f, f.pendingFault));
                f.pendingFault.clear();
            }
            return;
        }
        f.seen = true;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.size = st.st_size;
        f.mtime = st.st_mtim;
        if (replaced) f.resetNote = "The file was replaced: it was read again from the start.";
        if (shrank) f.resetNote = "The file shrank: it was read again from the start.";
        auto bytes = std::make_shared<std::string>();
        try {
            *bytes = readFile(f.path);
        } catch (const UsageError& e) {
            showNote(f, noteOf(f, e.what()));
            return;
        }
        Recording rec;
        std::string fault;
        if (!decodeRecordingPartly(*bytes, rec)) {
            // Tells "nothing decodable at all" from "decoding stopped partway", and in the second
            // case renders what came before.
            if (rec.records.empty() && !rec.package)
                fault = "This is not a recording or a channel file (" + rec.fault + ").";
            else
                fault = "Reading stopped " + rec.fault + "; what came before it is shown.";
        }
        RenderSource src;
        renderSourceFromRecording(std::move(rec), src);
        std::vector<std::size_t> sections = kovarender::topLevelSectionDocuments(src.document);
        kovarender::RenderOptions ro = opt.render;
        ro.titleFallback = f.name;
        // Rendering happens before mu is taken, so pages and downloads are not held up by it.
        const std::string page = kovarender::renderPage(src.input, ro);
        std::size_t at = 0;
        // Ids get "s<id>-", for example "s2-" for the third feed, so ids from different sources do
        // not clash on the one page.
        const std::string pre = "s" + std::to_string(f.id) + "-";
        std::vector<std::string> nav =
            topLevelBlocks(between(page, "<nav aria-label=\"Outline\"><ul>\n", "</ul></nav>\n<main>\n", at), pre);
        const std::size_t mainStart = at;
        const std::size_t mainEnd = page.rfind("</main>");
        std::vector<std::string> main =
            topLevelBlocks(mainEnd == std::string::npos || mainEnd < mainStart
                               ? std::string()
                               : page.substr(mainStart, mainEnd - mainStart),
                           pre);
        std::size_t shownSections = 0;
        for (const std::string& b : main)
            if (b.compare(0, 24, "<section class=\"heading\"") == 0) ++shownSections;
        std::lock_guard<std::mutex> lock(mu);
        std::size_t navFrom = 0, mainFrom = 0;
        while (navFrom < nav.size() && navFrom < f.nav.size() && nav[navFrom] == f.nav[navFrom]) ++navFrom;
        while (mainFrom < main.size() && mainFrom < f.main.size() && main[mainFrom] == f.main[mainFrom])
            ++mainFrom;
        f.nav.swap(nav);
        f.main.swap(main);
        f.sections.swap(sections);
        // Downloads name a heading by its place; they are offered only where the count agrees.
        f.sectionsKnown = f.sections.size() == shownSections;
        f.bytes = bytes;
        // The new fault waits for one unchanged look before the note shows it.
        f.pendingFault = fault;
        f.note = noteOf(f, "");
        broadcast(std::make_shared<const std::string>(eventText(f, navFrom, mainFrom)));
    }

    // Adds each new regular, non-hidden file in each folder as a feed, in sorted name order, then
    // looks at every feed.
    void poll() {
        std::lock_guard<std::mutex> polling(pollMu);
        for (const std::string& dir : folders) {
            std::vector<std::string> names;
            if (DIR* d = ::opendir(dir.c_str())) {
                while (dirent* e = ::readdir(d))
                    if (e->d_name[0] != '.') names.push_back(e->d_name);
                ::closedir(d);
            }
            std::sort(names.begin(), names.end());
            for (const std::string& nm : names) {
                const std::string p = dir + "/" + nm;
                struct stat st;
                if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !known(p)) addFeed(p, nm);
            }
        }
        // The feed pointers are copied under mu and looked at after it is released, because look
        // takes mu itself. Feeds are only ever added, so the pointers stay valid.
        std::vector<Feed*> list;
        {
            std::lock_guard<std::mutex> lock(mu);
            for (auto& f : feeds) list.push_back(f.get());
        }
        for (Feed* f : list) look(*f);
    }

    // Opens one server-sent event stream. The page first gets a reconnect delay of 2000 ms and a
    // full event for each feed, then each broadcast as it comes.
    void events(const httplib::Request&, httplib::Response& res) {
        auto c = std::make_shared<Client>();
        {
            std::lock_guard<std::mutex> lock(mu);
            // At maxClients open streams, a further page is refused with 503 rather than given a
            // pool thread.
            if (clients.size() >= opt.maxClients) {
                res.status = 503;
                res.set_content("Too many pages follow this server already (at most " +
                                    std::to_string(opt.maxClients) + ").\n",
                                "text/plain");
                return;
            }
            // What there is so far, then whatever comes.
            auto hello = std::make_shared<const std::string>("retry: 2000\n\n");
            c->queue.push_back(hello);
            for (auto& f : feeds) {
                auto ev = std::make_shared<const std::string>(eventText(*f, 0, 0));
                c->bytes += ev->size();
                c->queue.push_back(ev);
            }
            clients.push_back(c);
        }
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, c](std::size_t, httplib::DataSink& sink) {
                // Waits up to five seconds for an event, a drop or stop; returning false ends the
                // stream.
                std::unique_lock<std::mutex> lock(mu);
                c->cv.wait_for(lock, std::chrono::seconds(5),
                               [&] { return stopping || c->dropped || !c->queue.empty(); });
                if (stopping) return false;
                if (c->dropped) {
                    lock.unlock();
                    static const char kDropped[] = "event: dropped\ndata: {}\n\n";
                    sink.write(kDropped, sizeof kDropped - 1);
                    return false;
                }
                if (c->queue.empty()) {
                    lock.unlock();
                    // A comment line sent on a quiet interval; its write fails once the page has
                    // gone, which ends the stream.
                    return sink.write(":\n\n", 3);  // finds out whether the page is still there
                }
                std::shared_ptr<const std::string> ev = c->queue.front();
                c->queue.pop_front();
                // The hello string is queued without being counted in bytes, so the subtraction is
                // clamped rather than left to wrap below zero.
                c->bytes -= std::min(c->bytes, ev->size());
                lock.unlock();
                return sink.write(ev->data(), ev->size());
            },
            [this, c](bool) {
                // Runs when the stream ends for any reason and removes the page, freeing its place
                // under maxClients.
                std::lock_guard<std::mutex> lock(mu);
                clients.erase(std::remove(clients.begin(), clients.end(), c), clients.end());
            });
    }

    void download(const httplib::Request& req, httplib::Response& res) {
        auto fail = [&](int status, const std::string& why) {
            res.status = status;
            res.set_content(why + "\n", "text/plain; charset=utf-8");
        };
        // Accepts only one to nine decimal digits, so the value fits in a long and cannot be
        // negative.
        auto number = [&](const char* key, long& v) {
            if (!req.has_param(key)) return false;
            const std::string s = req.get_param_value(key);
            if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
            v = std::strtol(s.c_str(), nullptr, 10);
            return true;
        };
        long s = 0, sec = 0;
        if (!number("s", s) || !number("sec", sec) || !req.has_param("fmt"))
            return fail(400, "A download names a source (s), a heading (sec) and a format (fmt).");
        const std::string fmt = req.get_param_value("fmt");
        const char* const* format = nullptr;
        for (const auto& f : kFormats)
            if (fmt == f[0]) format = f;
        if (!format) return fail(400, "Unknown format; one of pdf, word, workbook, text, png.");
        std::shared_ptr<const std::string> bytes;
        std::size_t doc = 0;
        std::string name;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (s < 0 || static_cast<std::size_t>(s) >= feeds.size()) return fail(404, "No such source.");
            const Feed& f = *feeds[static_cast<std::size_t>(s)];
            // When the heading count differs from the shown sections, positions cannot be matched
            // to documents, so the answer is 409.
            if (!f.sectionsKnown) return fail(409, "This source's headings cannot be told apart for downloads.");
            if (static_cast<std::size_t>(sec) >= f.sections.size()) return fail(404, "No such heading.");
            doc = f.sections[static_cast<std::size_t>(sec)];
            bytes = f.bytes;
            name = f.name;
        }
        // fetch_add returns the count before this download. With maxExports 2, a third concurrent
        // download sees 2, undoes its increment and gets 503.
        if (exporting.fetch_add(1) >= opt.maxExports) {
            exporting.fetch_sub(1);
            res.set_header("Retry-After", "5");
            return fail(503, "Other downloads are being made; try again in a few seconds.");
        }
        // Decrements the export count on every return from here on, including the failure returns.
        struct Release {
            std::atomic<std::size_t>& n;
            ~Release() { n.fetch_sub(1); }
        } release{exporting};
        Recording rec;
        // The feed's saved bytes are decoded again, and a partial decode is used as it is.
        decodeRecordingPartly(*bytes, rec);
        RenderSource src;
        renderSourceFromRecording(std::move(rec), src);
        auto& docs = src.document.documents;
        if (doc >= docs.size()) return fail(404, "No such heading.");
        // The procedure alone: its document, the next one's labels (which name it), the
        // page setup and table looks; no log.
        std::vector<ExOutputDocument::Document> kept;
        bool named = false;
        // Keeps each document whose kind is not 0, and the chosen one. The first kind-0 document
        // after it is cut to its labels, and other kind-0 documents are dropped. Kinds [1,0,0,0]
        // with doc 1 keep documents 0 and 1 plus a label stub of 2.
        for (std::size_t i = 0; i < docs.size(); ++i) {
            if (docs[i].kind != 0 || i == doc) {
                kept.push_back(std::move(docs[i]));
            } else if (i > doc && !named) {
                named = true;
                std::string stub = labelsOnly(docs[i].xml);
                if (!stub.empty()) {
                    docs[i].xml = std::move(stub);
                    kept.push_back(std::move(docs[i]));
                }
            }
        }
        docs.swap(kept);
        src.document.logTexts.clear();
        src.document.logPositions.clear();
        // mkdtemp fills in the XXXXXX in place, giving each download its own folder, so concurrent
        // exports do not write over each other's files.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vxserveXXXXXX").string();
        if (!::mkdtemp(&tmpl[0])) return fail(500, std::string("Cannot make a temporary folder: ") + std::strerror(errno));
        const std::string folder = tmpl;
        // The png export writes into the imageRoot folder, where the first image is looked for as
        // image1.png; the other formats are given the file path directly.
        const std::string file = fmt == "png" ? folder + "/image1.png" : folder + "/out" + format[2];
        json spec = {{"contents", {{"export", "visible"}, {"layers", "all"}}}};
        if (fmt == "png")
            spec["png"] = {{"optionPresent", true},
                           {"imageRoot", folder},
                           {"percentSize", {{"value", 100}, {"text", "100"}}},
                           {"depth", "true24bit"}};
        else if (fmt == "text")
            spec["text"] = {{"optionPresent", true}, {"documentFile", file}, {"encoding", "utf8"}};
        else
            spec[format[1]] = {{"optionPresent", true}, {"documentFile", file}};
        std::string request, response, error, made;
        try {
            ExportSpec es;
            loadExportSpec(spec, "download", es);
            ExportXML().convertToXML(es, request);
            kovahost::exportOutput(src.input, request, response, error);
            struct stat st;
            // A missing output file leaves made empty, which is then reported as a failure.
            if (::stat(file.c_str(), &st) == 0) made = readFile(file);
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::error_code ec;
        // The folder is removed whatever happened; the error_code overload keeps a failed removal
        // from throwing.
        std::filesystem::remove_all(folder, ec);
        if (made.empty()) {
            // A png export that reports no error yet makes no file means the procedure has nothing
            // to draw, so the answer is 404 rather than 500.
            if (fmt == "png" && error.empty()) return fail(404, "This procedure has no chart or tree to draw.");
            return fail(500, "The export failed: " + (error.empty() ? std::string("no file was made") : error));
        }
        std::string base;
        // Characters other than letters, digits, '-' and '_' become '_', so the name cannot break
        // the header's quoting. The heading number is 1-based: feed "my run.vxr", sec 2, pdf gives
        // my_run_vxr-3.pdf.
        for (char ch : name)
            base += std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' ? ch : '_';
        res.set_header("Content-Disposition", "attachment; filename=\"" + base + "-" + std::to_string(sec + 1) +
                                                  format[2] + "\"");
        res.set_content(made, format[3]);
    }

    // The shell page, whose outline and content the script fills from the event stream. The policy
    // allows scripts only from the same origin, so the script is served separately as app.js. css
    // is the renderer's own style, taken once in start.
    std::string viewerPage() const {
        static const char kCsp[] =
            "default-src 'none'; img-src data:; style-src 'unsafe-inline'; script-src 'self'; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
        return std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n") +
               "<meta http-equiv=\"Content-Security-Policy\" content=\"" + kCsp +
               "\">\n<meta name=\"referrer\" content=\"no-referrer\">\n<title>Output (live)</title>\n<style>\n" +
               css + kViewerCss + "</style>\n<script src=\"app.js\" defer></script>\n</head>\n<body>\n" +
               "<nav aria-label=\"Outline\"><div class=\"vx-tools\">"
               "<input type=\"search\" id=\"vx-search\" placeholder=\"Search outline and texts\" "
               "aria-label=\"Search\">\n<label><input type=\"checkbox\" id=\"vx-show-hidden\"> Show hidden "
               "items <span id=\"vx-hidden-count\"></span></label>\n<p id=\"vx-status\" role=\"status\">"
               "Connecting...</p></div>\n<ul id=\"vx-outline\"></ul></nav>\n<main id=\"vx-content\"></main>\n"
               "</body></html>\n";
    }
};

// Only stores the options; nothing is read or bound until start.
LiveServer::LiveServer(ServeOptions options) : impl_(new Impl) {
    impl_->opt = std::move(options);
}

// Ends the threads if start ran; stop returns at once otherwise.
LiveServer::~LiveServer() {
    stop();
}

// Sorts the sources into feeds and folders, sets the token, does a first poll, registers the
// routes and binds, then starts the serving and follow threads. A UsageError is thrown for no
// sources, a source that is neither file nor folder, or a port that cannot be bound.
void LiveServer::start() {
    Impl& m = *impl_;
    if (m.opt.sources.empty()) throw UsageError("no source given");
    for (const std::string& s : m.opt.sources) {
        struct stat st;
        std::string name = s;
        // The search starts before the last character, so "a/b.vxr" gives "b.vxr" and "logs/run/"
        // gives "run/".
        const std::size_t slash = name.find_last_of('/', name.size() > 1 ? name.size() - 2 : 0);
        if (slash != std::string::npos) name = name.substr(slash + 1);
        if (::stat(s.c_str(), &st) != 0) {
            // A channel file the back end has yet to make is followed from when it appears.
            m.addFeed(s, name);
        } else if (S_ISDIR(st.st_mode)) {
            m.folders.push_back(s);
        } else if (S_ISREG(st.st_mode)) {
            m.addFeed(s, name);
        } else {
            throw UsageError(s + ": not a file or a folder");
        }
    }
    m.token = m.opt.token.empty() ? randomToken() : m.opt.token;
    m.prefix = "/" + m.token + "/";
    {
        // Renders an empty page only to lift its style block, which the shell page reuses.
        kovarender::RenderInput empty;
        const std::string page = kovarender::renderPage(empty);
        std::size_t at = 0;
        m.css = between(page, "<style>\n", "</style>", at);
    }
    // Polled once before listening, so the first pages to connect already get content.
    m.poll();

    httplib::Server& svr = m.svr;
    // Each open event stream holds a pool thread for as long as it lasts, so the pool has room for
    // every stream and export, with eight threads to spare for other requests.
    const std::size_t threads = m.opt.maxClients + m.opt.maxExports + 8;
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    svr.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Cache-Control", "no-store"},
                             {"X-Frame-Options", "DENY"}});
    // Runs before routing: a path whose first segment is not the token gets 404, the same as an
    // unknown path.
    svr.set_pre_routing_handler([&m](const httplib::Request& req, httplib::Response& res) {
        const std::string& p = req.path;
        const std::size_t end = p.find('/', 1);
        const std::string given = p.size() > 1 ? p.substr(1, end == std::string::npos ? std::string::npos : end - 1) : "";
        if (tokenMatches(given, m.token)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 404;
        res.set_content("Not found.\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    const std::string base = "/" + m.token;
    // Redirects to the trailing-slash form, so the page's relative app.js resolves under the
    // token.
    svr.Get(base, [&m](const httplib::Request&, httplib::Response& res) { res.set_redirect(m.prefix); });
    svr.Get(base + "/", [&m](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; img-src data:; style-src 'unsafe-inline'; script-src 'self'; "
                       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        res.set_content(m.viewerPage(), "text/html; charset=utf-8");
    });
    svr.Get(base + "/app.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kViewerScript, "text/javascript; charset=utf-8");
    });
    svr.Get(base + "/events", [&m](const httplib::Request& q, httplib::Response& r) { m.events(q, r); });
    svr.Get(base + "/export", [&m](const httplib::Request& q, httplib::Response& r) { m.download(q, r); });
    // Port 0 asks for any free port, and bind_to_any_port gives the one chosen; a failed bind
    // gives a port of -1.
    m.port = m.opt.port == 0 ? svr.bind_to_any_port(m.opt.bind) : (svr.bind_to_port(m.opt.bind, m.opt.port) ? m.opt.port : -1);
    if (m.port <= 0) throw UsageError("cannot listen on " + m.opt.bind + ":" + std::to_string(m.opt.port));
    m.started = true;
    m.serveThread = std::thread([&m] { m.svr.listen_after_bind(); });
    // Waits pollMs between polls, waking early on stop, and releases mu while polling because look
    // and addFeed take it.
    m.followThread = std::thread([&m] {
        std::unique_lock<std::mutex> lock(m.mu);
        while (!m.stopping) {
            m.wake.wait_for(lock, std::chrono::milliseconds(m.opt.pollMs), [&] { return m.stopping; });
            if (m.stopping) break;
            lock.unlock();
            m.poll();
            lock.lock();
        }
    });
}

// Does nothing before start or when already stopping. Otherwise it sets stopping under mu and
// wakes every stream provider and the follow thread so both return, then stops the server and
// joins the threads.
void LiveServer::stop() {
    Impl& m = *impl_;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        if (!m.started || m.stopping) return;
        m.stopping = true;
        for (auto& c : m.clients) c->cv.notify_all();
        m.wake.notify_all();
    }
    m.svr.stop();
    if (m.serveThread.joinable()) m.serveThread.join();
    if (m.followThread.joinable()) m.followThread.join();
}

// Blocks until the serving thread ends, such as after stop from another thread, then stops the
// rest.
void LiveServer::wait() {
    Impl& m = *impl_;
    if (m.serveThread.joinable()) m.serveThread.join();
    stop();
}

int LiveServer::port() const { return impl_->port; }
const std::string& LiveServer::token() const { return impl_->token; }
std::string LiveServer::url() const {
    // An address containing ':' is an IPv6 literal and needs brackets in a URL.
    const std::string host = impl_->opt.bind.find(':') != std::string::npos ? "[" + impl_->opt.bind + "]" : impl_->opt.bind;
    return "http://" + host + ":" + std::to_string(impl_->port) + impl_->prefix;
}
std::size_t LiveServer::clients() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->clients.size();
}
// Runs one poll on the caller's thread; pollMu keeps it from overlapping a poll on the follow
// thread.
void LiveServer::pollNow() { impl_->poll(); }

}  // namespace vxml
