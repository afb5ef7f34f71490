/*
 * Checks ByteWriter output byte by byte, including a length patched in after later writes, and
 * ByteReader failure that stays set once a read runs past the end. Also checks that the reader
 * swaps byte order when asked.
 */
#include <gtest/gtest.h>

#include "common/Bytes.h"

using vx::ByteReader;
using vx::ByteWriter;

TEST(Bytes, WritesLittleEndianAndPatchesBlocks) {
    std::string out;
    ByteWriter w(out);
    w.u16(0x0102);
    std::size_t at = w.placeholder32();
    w.u32(0x0A0B0C0D);
    w.string32("hi");
    w.closeBlock(at);
    // The placeholder at offset 2 becomes 10, the bytes written after it: four for the u32, four
    // for the string's length and two for "hi".
    const std::string expect("\x02\x01\x0a\x00\x00\x00\x0d\x0c\x0b\x0a\x02\x00\x00\x00hi", 16);
    EXPECT_EQ(out, expect);
}

TEST(Bytes, ReaderStopsAtEndAndStaysFailed) {
    const unsigned char buf[] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'};
    ByteReader r(buf, sizeof buf);
    uint32_t n = 0;
    ASSERT_TRUE(r.u32(n));
    EXPECT_EQ(n, 1u);
    std::string s;
    EXPECT_FALSE(r.string32(s));  // claims 4 GiB, has one byte
    EXPECT_TRUE(r.failed());
    uint8_t b;
    EXPECT_FALSE(r.u8(b));
}

TEST(Bytes, ReaderSwapsWhenAsked) {
    const unsigned char buf[] = {0, 0, 0, 1, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    ByteReader r(buf, sizeof buf, true);
    uint32_t n;
    double d;
    ASSERT_TRUE(r.u32(n));
    ASSERT_TRUE(r.f64(d));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(d, 1.0);
}
