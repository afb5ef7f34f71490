// Back-end services library: the client message channel and the clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Sends one message to the display client. Arguments: the message type, a
// zero, the message length, the buffer, another zero. Returns 0 when the
// channel accepted the message, non-zero when it refused it.
int IpcPutC(int64_t* type, int64_t* zero1, int64_t* length, void* buffer, int64_t* zero2);

// The host clock: seconds since 1970-01-01 UTC, with a fraction.
double SCLOCK();

namespace kovahost {
// The channel's sink: a file that receives every accepted message as a record
// (u16 type, u16 length, the bytes, 0x20 padding to a multiple of 8), and/or
// an in-memory copy for tests.
void setChannelFile(const std::string& path);  // "" = none
void setChannelRefuseAfter(long long count);   // -1 = never refuse
void keepChannelInMemory(bool on);
std::string channelMemory();                   // records accepted so far (when kept)
long long channelMessageCount();               // messages offered so far
void resetChannel();

// Pins the clock to a fixed time (seconds since 1970); unpinClock restores the real clock.
void pinClock(double seconds);
void unpinClock();
bool clockPinned();
// The time zone for local times (TZ syntax); "" = the process's.
void setTimeZone(const std::string& tz);
}  // namespace kovahost
