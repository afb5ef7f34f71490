/*
 * Supplies the seconds-since-epoch time that SCLOCK returns, which kovahost can pin to a fixed
 * value and release again. setTimeZone sets or removes the TZ variable and reloads the zone.
 */
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "KovaServices.h"

namespace {
struct ClockState {
    bool pinned = false;
    double seconds = 0;
};
ClockState& clockState() {
    static ClockState s;
    return s;
}
}  // namespace

double SCLOCK() {
    if (clockState().pinned) return clockState().seconds;
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    // Microseconds become the fraction, so 5 s and 250000 µs give 5.25.
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

namespace kovahost {
void pinClock(double seconds) {
    clockState().pinned = true;
    clockState().seconds = seconds;
}
void unpinClock() { clockState().pinned = false; }
bool clockPinned() { return clockState().pinned; }
void setTimeZone(const std::string& tz) {
    if (tz.empty())
        ::unsetenv("TZ");
    else
        ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
}
}  // namespace kovahost
