// Platform library of the back end: multibyte text, locale, the re-entrant
// process lock and the control-transfer exception.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// Thrown by the back end to unwind to its caller; the library lets it pass.
class KovaGoToCaller {
public:
    KovaGoToCaller() = default;
    explicit KovaGoToCaller(int code) : code_(code) {}
    int code() const { return code_; }

private:
    int code_ = 0;
};

// Non-zero when the back end runs in UTF-8 mode (its multibyte encoding is UTF-8).
int qUTF8mode();

// The back end's default locale name ("en_US.UTF-8", "English_United States.1252");
// null when it has none. The pointer stays valid until the setting changes.
const char* KOVAMBDefaultLocaleName_A();

// Byte length (1..4) of the multibyte character that starts at p; 1 for a byte
// that starts no valid character, 0 at the terminating NUL.
int KOVAMBmbclen_A(const char* p);

// Case-insensitive comparison of two multibyte strings (ASCII letters folded).
int KOVAMBstricmp_A(const char* a, const char* b);

// Converts len bytes of text from one encoding to another (iconv names; an empty
// or null name means the back end's multibyte encoding). Returns a block that the
// caller frees with KOVAMBRelease, NUL-terminated, with its byte length in
// *outLen; null when the conversion is impossible. Invalid input bytes are
// replaced, never dropped silently into undefined behaviour.
char* KOVAMBTranscodeGeneric(const char* text, std::size_t len, const char* fromEncoding,
                             const char* toEncoding, std::size_t* outLen);
void KOVAMBRelease(void* block);

// The back end's multibyte encoding as an iconv name ("UTF-8" in UTF-8 mode).
std::string KOVAMBEncodingName();

namespace CriticalSection {
// A scoped hold on one re-entrant, process-wide lock (the JVM's lock).
class Lock {
public:
    Lock();
    // Holds the given section instead (KovaJVM::CritSect() hands out the same one).
    explicit Lock(std::recursive_mutex& section);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    static std::recursive_mutex& mutex();

private:
    std::recursive_mutex* section_;
};
}  // namespace CriticalSection

// Settings of the host environment; the scenario runner and tests set them.
namespace kovahost {
void setUTF8Mode(bool on);
void setDefaultLocaleName(const char* name);  // null: the host gives no name
void setEncoding(const std::string& iconvName);  // used when UTF-8 mode is off
void resetPlatform();
}  // namespace kovahost
