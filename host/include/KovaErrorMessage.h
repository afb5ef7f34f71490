// Back-end services: messages for the user of the client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Delivers `length` bytes of `text` (multibyte, no terminator needed) to the
// user; a and b are the two values of the back end's common block. Ours
// writes the text to the host debug log as one line "warning: <text>" and
// keeps it in a list (kovahost::clientErrorMessages). Returns 0; -1 (and
// nothing delivered) for a null text or a negative length.
int ERRORMSGTOCLIENT(const char* text, int64_t* length, int64_t* a, int64_t* b);

namespace kovahost {
struct ClientErrorMessage {
    std::string text;
    int64_t a = 0, b = 0;
};
std::vector<ClientErrorMessage> clientErrorMessages();
void clearClientErrorMessages();
}  // namespace kovahost
