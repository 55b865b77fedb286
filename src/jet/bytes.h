#pragma once
// Little-endian loads and stores, and a bounds-checked view for parsing structures whose sizes
// come from the file itself.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "jet/value.h"

namespace jet {

inline std::uint16_t load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load24(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16);
}
inline std::uint32_t load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load64(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);  // one move; the byte form below is not always merged
        return v;
    }
    return static_cast<std::uint64_t>(load32(p)) | (static_cast<std::uint64_t>(load32(p + 4)) << 32);
}
inline std::uint32_t load32be(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint32_t load24be(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
           static_cast<std::uint32_t>(p[2]);
}
inline double loadDouble(const std::uint8_t* p) {
    const std::uint64_t bits = load64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline float loadFloat(const std::uint8_t* p) {
    const std::uint32_t bits = load32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline void store16(std::uint8_t* p, std::uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);  // one move; the loop below is not always merged
        return;
    }
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void store64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void storeDouble(std::uint8_t* p, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    store64(p, bits);
}

// The message for a structure that does not hold together. The form for a fixed text keeps the
// building of the message out of the hot code that checks.
[[noreturn]] void throwDamaged(const std::string& what);
[[noreturn, gnu::cold]] void throwDamaged(const char* what);
// The same naming the page that does not hold together.
[[noreturn, gnu::cold]] void throwDamagedPage(std::uint32_t page, const std::string& what);

// A window over bytes read from the file. Every access is checked, so a length or offset taken
// from a damaged file turns into an Error instead of a read past the buffer.
class ByteView {
public:
    ByteView(std::span<const std::uint8_t> bytes, const char* what) : bytes_(bytes), what_(what) {}

    std::size_t size() const { return bytes_.size(); }
    const std::uint8_t* data() const { return bytes_.data(); }

    void need(std::size_t offset, std::size_t length) const {
        if (offset > bytes_.size() || length > bytes_.size() - offset)
            throwDamaged(std::string(what_) + " is cut short");
    }
    std::uint8_t u8(std::size_t offset) const { need(offset, 1); return bytes_[offset]; }
    std::uint16_t u16(std::size_t offset) const { need(offset, 2); return load16(bytes_.data() + offset); }
    std::uint32_t u32(std::size_t offset) const { need(offset, 4); return load32(bytes_.data() + offset); }
    std::span<const std::uint8_t> slice(std::size_t offset, std::size_t length) const {
        need(offset, length);
        return bytes_.subspan(offset, length);
    }

private:
    std::span<const std::uint8_t> bytes_;
    const char* what_;
};

}  // namespace jet
