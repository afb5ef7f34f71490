// For tests that look at screenshots: how much of a PNG is not background.
#pragma once

#include "KovaZlib.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace vxtest {

// Counts the pixels of an 8-bit RGB or RGBA PNG that differ from its first
// pixel (the page background); -1 when the file is not such a PNG. With
// `counted`, only the pixels (x, y) for which it says true.
inline long long inkPixels(const std::string& png,
                           const std::function<bool(uint32_t x, uint32_t y)>& counted = nullptr) {
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return -1;
    auto u32 = [&](std::size_t i) {
        return (uint32_t(uint8_t(png[i])) << 24) | (uint32_t(uint8_t(png[i + 1])) << 16) |
               (uint32_t(uint8_t(png[i + 2])) << 8) | uint32_t(uint8_t(png[i + 3]));
    };
    const uint32_t w = u32(16), h = u32(20);
    const int depth = uint8_t(png[24]), colour = uint8_t(png[25]);
    if (depth != 8 || (colour != 2 && colour != 6) || uint8_t(png[28]) != 0 || w == 0 || h == 0 ||
        w > 10000 || h > 10000)
        return -1;
    const std::size_t bpp = colour == 6 ? 4 : 3, stride = w * bpp;
    std::string idat;
    for (std::size_t i = 8; i + 12 <= png.size();) {
        const uint32_t len = u32(i);
        if (len > png.size() - i - 12) return -1;
        if (png.compare(i + 4, 4, "IDAT") == 0) idat.append(png, i + 8, len);
        i += 12 + len;
    }
    std::string raw;
    if (!zlib1211kova1::decompressString(idat, raw) || raw.size() < h * (stride + 1)) return -1;
    std::vector<uint8_t> prev(stride, 0), cur(stride);
    std::vector<uint8_t> background;
    long long ink = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t filter = uint8_t(raw[y * (stride + 1)]);
        const uint8_t* line = reinterpret_cast<const uint8_t*>(raw.data()) + y * (stride + 1) + 1;
        for (std::size_t x = 0; x < stride; ++x) {
            const int a = x >= bpp ? cur[x - bpp] : 0, b = prev[x], c = x >= bpp ? prev[x - bpp] : 0;
            int v = line[x];
            switch (filter) {
                case 1:
                    v += a;
                    break;
                case 2:
                    v += b;
                    break;
                case 3:
                    v += (a + b) / 2;
                    break;
                case 4: {
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default:
                    break;
            }
            cur[x] = static_cast<uint8_t>(v);
        }
        if (y == 0) background.assign(cur.begin(), cur.begin() + 3);
        for (std::size_t x = 0; x < w; ++x)
            if ((!counted || counted(x, y)) &&
                !std::equal(background.begin(), background.end(), cur.begin() + x * bpp))
                ++ink;
        prev.swap(cur);
    }
    return ink;
}

}  // namespace vxtest
