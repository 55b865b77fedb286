#pragma once
// Page 0: the database definition page. Recognises the file's format and version, and the
// RC4-masked area holding the code page, sort order, creation date and database password.

#include <cstdint>
#include <span>
#include <string>

namespace jet {

struct DatabaseHeader {
    std::uint8_t version = 0;       // 0 Jet 3, 1 Jet 4, 2 and up ACE (Access 2007+)
    std::uint16_t codePage = 0;
    std::uint16_t sortOrder = 0;    // 0x0409 = General
    std::uint8_t sortVersion = 0;
    std::uint32_t encodingKey = 0;  // non-zero: pages are RC4-encrypted
    double created = 0;             // Date/Time of creation; also the password mask's seed
    std::string password;           // empty when the file has none
};

namespace header {
inline constexpr std::size_t kVersion = 0x14;
inline constexpr std::size_t kMaskedStart = 0x18;
inline constexpr std::size_t kMaskedLength = 128;   // Jet 4
inline constexpr std::uint32_t kMaskKey = 0x6B39DAC7;
inline constexpr std::size_t kCodePage = 0x3C;
inline constexpr std::size_t kEncodingKey = 0x3E;
inline constexpr std::size_t kPassword = 0x42;
inline constexpr std::size_t kPasswordLength = 40;
inline constexpr std::size_t kSortOrder = 0x6E;
inline constexpr std::size_t kCreated = 0x72;
}  // namespace header

// RC4 keystream XORed into `data`: applying it twice gives the input back.
void rc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

// Masks or unmasks the RC4 area of a copy of page 0 (the same operation both ways).
void toggleHeaderMask(std::span<std::uint8_t> page0);

// Reads a file's first page (or what there is of it) and accepts only an unencrypted Jet 4
// database without password. Errors name what was found, for the user to act on.
DatabaseHeader readHeader(std::span<const std::uint8_t> firstBytes, const std::string& path);

}  // namespace jet
