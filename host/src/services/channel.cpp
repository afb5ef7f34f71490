// The client message channel. A real back end hands messages to the display
// client's pipe; ours appends each accepted message as a record to a file
// (the same record layout as a recording) and/or keeps it in memory.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "KovaServices.h"
#include "VxFile.h"

namespace {
struct Channel {
    std::mutex m;
    std::string path;
    long long refuseAfter = -1;
    long long offered = 0;
    bool keep = false;
    std::string memory;
};
Channel& channel() {
    static Channel c;
    return c;
}

void appendRecord(std::string& out, int64_t type, int64_t length, const void* buffer) {
    unsigned char head[4] = {static_cast<unsigned char>(type & 0xFF), static_cast<unsigned char>((type >> 8) & 0xFF),
                             static_cast<unsigned char>(length & 0xFF),
                             static_cast<unsigned char>((length >> 8) & 0xFF)};
    std::size_t start = out.size();
    out.append(reinterpret_cast<const char*>(head), 4);
    out.append(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    while ((out.size() - start) % 8 != 0) out.push_back(' ');
}
}  // namespace

int IpcPutC(int64_t* type, int64_t* /*zero1*/, int64_t* length, void* buffer, int64_t* /*zero2*/) {
    if (!type || !length || (!buffer && *length > 0) || *length < 0 || *length > 65535) return 1;
    Channel& c = channel();
    std::lock_guard<std::mutex> g(c.m);
    ++c.offered;
    if (c.refuseAfter >= 0 && c.offered > c.refuseAfter) return 1;
    std::string record;
    appendRecord(record, *type, *length, buffer);
    // The channel file only ever grows; a record that cannot be added in full refuses the message.
    if (!c.path.empty() && !vxio::appendFile(c.path, record, nullptr)) return 1;
    if (c.keep) c.memory += record;
    return 0;
}

namespace kovahost {
void setChannelFile(const std::string& path) {
    std::lock_guard<std::mutex> g(channel().m);
    channel().path = path;
}
void setChannelRefuseAfter(long long count) {
    std::lock_guard<std::mutex> g(channel().m);
    channel().refuseAfter = count;
}
void keepChannelInMemory(bool on) {
    std::lock_guard<std::mutex> g(channel().m);
    channel().keep = on;
}
std::string channelMemory() {
    std::lock_guard<std::mutex> g(channel().m);
    return channel().memory;
}
long long channelMessageCount() {
    std::lock_guard<std::mutex> g(channel().m);
    return channel().offered;
}
void resetChannel() {
    std::lock_guard<std::mutex> g(channel().m);
    Channel& c = channel();
    c.path.clear();
    c.refuseAfter = -1;
    c.offered = 0;
    c.keep = false;
    c.memory.clear();
}
}  // namespace kovahost
