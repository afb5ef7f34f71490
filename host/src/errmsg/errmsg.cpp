// Messages for the user: written to the debug log and kept for tests.
#include <mutex>

#include "ChartBase.h"
#include "KovaErrorMessage.h"

namespace {
// Function-local statics are built on the first call, whatever order the files are initialized in.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::vector<kovahost::ClientErrorMessage>& store() {
    static std::vector<kovahost::ClientErrorMessage> s;
    return s;
}
}  // namespace

// Takes *length bytes of text, so text needs no terminating zero; a null text or length, or a
// negative length, returns -1 and stores nothing, and a null a or b records 0.
int ERRORMSGTOCLIENT(const char* text, int64_t* length, int64_t* a, int64_t* b) {
    if (!text || !length || *length < 0) return -1;
    kovahost::ClientErrorMessage m;
    m.text.assign(text, static_cast<std::size_t>(*length));
    m.a = a ? *a : 0;
    m.b = b ? *b : 0;
    ChartBase::printDebugInfo("warning: " + m.text);
    std::lock_guard<std::mutex> g(lock());
    store().push_back(std::move(m));
    return 0;
}

namespace kovahost {
std::vector<ClientErrorMessage> clientErrorMessages() {
    std::lock_guard<std::mutex> g(lock());
    return store();
}
void clearClientErrorMessages() {
    std::lock_guard<std::mutex> g(lock());
    store().clear();
}
}  // namespace kovahost
