// One little-endian binary writer and one bounds-checked reader for every
// binary format of the library (messages, records, cell records, table
// stream, data streams).
//
// The writer appends to a std::string and can patch a 32-bit placeholder in
// place. The reader never reads past its buffer: every get returns false (and
// latches failure) when fewer bytes remain than asked for, so a truncated or
// hostile input ends in a defined error.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace vx {

class ByteWriter {
public:
    explicit ByteWriter(std::string& out) : out_(out) {}

    void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u16(uint16_t v) { putLE(v, 2); }
    void u32(uint32_t v) { putLE(v, 4); }
    void u64(uint64_t v) { putLE(v, 8); }
    void f32(float v) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        u32(b);
    }
    void f64(double v) {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        u64(b);
    }
    void bytes(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
    void bytes(const std::string& s) { out_.append(s); }
    // u32 byte count, then the bytes.
    void string32(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        out_.append(s);
    }
    void fill(std::size_t n, char c) { out_.append(n, c); }

    // Reserves a u32 and returns its position for patch32 / closeBlock.
    std::size_t placeholder32() {
        std::size_t at = out_.size();
        u32(0);
        return at;
    }
    void patch32(std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    // A length block: the placeholder receives the count of bytes written after it.
    void closeBlock(std::size_t at) { patch32(at, static_cast<uint32_t>(out_.size() - at - 4)); }

    std::size_t size() const { return out_.size(); }
    std::string& out() { return out_; }

private:
    void putLE(uint64_t v, int n) {
        char b[8];
        for (int i = 0; i < n; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        out_.append(b, static_cast<std::size_t>(n));
    }
    std::string& out_;
};

class ByteReader {
public:
    ByteReader(const void* data, std::size_t size, bool swap = false)
        : p_(static_cast<const unsigned char*>(data)), size_(size), swap_(swap) {}

    // REQUIRES: nothing. Each get returns false once the buffer is exhausted;
    // after the first failure every later get fails too.
    bool u8(uint8_t& v) {
        if (!need(1)) return false;
        v = p_[pos_++];
        return true;
    }
    bool u16(uint16_t& v) {
        uint64_t x;
        if (!get(2, x)) return false;
        v = static_cast<uint16_t>(x);
        return true;
    }
    bool u32(uint32_t& v) {
        uint64_t x;
        if (!get(4, x)) return false;
        v = static_cast<uint32_t>(x);
        return true;
    }
    bool u64(uint64_t& v) { return get(8, v); }
    bool f32(float& v) {
        uint32_t b;
        if (!u32(b)) return false;
        std::memcpy(&v, &b, 4);
        return true;
    }
    bool f64(double& v) {
        uint64_t b;
        if (!u64(b)) return false;
        std::memcpy(&v, &b, 8);
        return true;
    }
    bool bytes(std::size_t n, std::string& out) {
        if (!need(n)) return false;
        out.assign(reinterpret_cast<const char*>(p_ + pos_), n);
        pos_ += n;
        return true;
    }
    bool string32(std::string& out) {
        uint32_t n;
        return u32(n) && bytes(n, out);
    }
    bool skip(std::size_t n) {
        if (!need(n)) return false;
        pos_ += n;
        return true;
    }

    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return size_ - pos_; }
    bool failed() const { return failed_; }
    bool atEnd() const { return pos_ == size_; }
    bool swapped() const { return swap_; }
    void setSwap(bool s) { swap_ = s; }
    const unsigned char* data() const { return p_; }
    std::size_t size() const { return size_; }

private:
    bool need(std::size_t n) {
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            return false;
        }
        return true;
    }
    bool get(int n, uint64_t& v) {
        if (!need(static_cast<std::size_t>(n))) return false;
        v = 0;
        for (int i = 0; i < n; ++i) {
            int shift = swap_ ? 8 * (n - 1 - i) : 8 * i;
            v |= static_cast<uint64_t>(p_[pos_ + i]) << shift;
        }
        pos_ += static_cast<std::size_t>(n);
        return true;
    }

    const unsigned char* p_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool swap_;
    bool failed_ = false;
};

}  // namespace vx
