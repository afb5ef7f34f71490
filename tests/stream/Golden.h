// Builds expected bytes by hand, field by field, in either byte order, so
// that golden streams in the tests follow the format's rules rather than
// the writer under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace golden {

class Bytes {
  public:
    explicit Bytes(bool bigEndian = false) : be_(bigEndian) {}
    Bytes& u8(unsigned v) {
        s_.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Bytes& u16(uint32_t v) { return put(v, 2); }
    Bytes& u32(uint32_t v) { return put(v, 4); }
    Bytes& u64(uint64_t v) { return put(v, 8); }
    Bytes& f64(double d) {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        return put(v, 8);
    }
    Bytes& f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return put(v, 4);
    }
    Bytes& str(const std::string& t) {
        u32(static_cast<uint32_t>(t.size()));
        s_ += t;
        return *this;
    }
    Bytes& raw(const std::string& t) {
        s_ += t;
        return *this;
    }
    Bytes& zeros(std::size_t n) {
        s_.append(n, '\0');
        return *this;
    }
    // A length block: open() writes a placeholder, close() fills in the count
    // of the bytes written since.
    Bytes& open() {
        open_.push_back(s_.size());
        return u32(0);
    }
    Bytes& close() {
        const std::size_t at = open_.back();
        open_.pop_back();
        const uint32_t n = static_cast<uint32_t>(s_.size() - at - 4);
        for (int i = 0; i < 4; ++i) {
            const int shift = be_ ? 8 * (3 - i) : 8 * i;
            s_[at + i] = static_cast<char>((n >> shift) & 0xFF);
        }
        return *this;
    }
    const std::string& str() const { return s_; }
    std::size_t size() const { return s_.size(); }

  private:
    Bytes& put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            const int shift = be_ ? 8 * (n - 1 - i) : 8 * i;
            s_.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
        return *this;
    }
    bool be_;
    std::string s_;
    std::vector<std::size_t> open_;
};

// A plain string cell record without meta: code 3, display text, "X", the
// auxiliary string, text1, display mode.
inline void stringCell(Bytes& b, const std::string& text, const std::string& aux = "") {
    b.u8(3).str(text).u8('X').str(aux).str(text).u8(0);
}

}  // namespace golden
