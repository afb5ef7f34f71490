// Byte helper of the data stream (layout in VarDataProcessor.h): a reader
// that never reads past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vardata {

// Every get returns false once the bytes run out (or a value is malformed);
// after that the reader stays failed.
class Reader {
  public:
    Reader(const char* p, std::size_t n) : p_(reinterpret_cast<const unsigned char*>(p)), n_(n) {}
    bool ok() const { return ok_; }
    std::size_t remaining() const { return n_ - pos_; }
    bool u8(uint8_t& v) {
        if (!need(1)) return false;
        v = p_[pos_++];
        return true;
    }
    bool u32(uint32_t& v) {
        if (!need(4)) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool f64(double& v) {
        if (!need(8)) return false;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p_[pos_ + i]) << (8 * i);
        pos_ += 8;
        std::memcpy(&v, &bits, 8);
        return true;
    }
    bool varint(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b;
            if (!u8(b)) return false;
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return fail();  // more than ten bytes: malformed
    }
    bool zigzag(int64_t& v) {
        uint64_t u;
        if (!varint(u)) return false;
        v = static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
        return true;
    }
    bool str(std::string& s) {
        uint64_t len;
        if (!varint(len) || !need(len)) return fail();
        s.assign(reinterpret_cast<const char*>(p_ + pos_), static_cast<std::size_t>(len));
        pos_ += static_cast<std::size_t>(len);
        return true;
    }
    bool bytes(const unsigned char*& p, std::size_t len) {
        if (!need(len)) return false;
        p = p_ + pos_;
        pos_ += len;
        return true;
    }

  private:
    bool need(uint64_t k) {
        if (!ok_ || k > n_ - pos_) return fail();
        return true;
    }
    bool fail() {
        ok_ = false;
        return false;
    }
    const unsigned char* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace vardata
