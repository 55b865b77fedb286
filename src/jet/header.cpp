/*
 * Turns the first bytes of a database file into a DatabaseHeader, or throws an Error with an
 * ErrorKind for a file it does not accept. The signature and version byte lie before the masked
 * area, so readHeader judges them on the raw bytes. It then unmasks a copy of the page through
 * toggleHeaderMask, which runs rc4 with a fixed key, and takes the remaining fields from that
 * copy. The encoding key is tested before the password, so a file with both is reported as
 * encrypted.
 */
#include "jet/header.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/text_codec.h"

namespace jet {

// The key must not be empty, because its length is the divisor when its bytes are repeated over
// the 256 steps; a 4-byte key is used 64 times. The state table is built anew on each call, which
// is why a second call with the same key produces the same keystream and undoes the first.
void rc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
    std::array<std::uint8_t, 256> s;
    for (int i = 0; i < 256; ++i) s[i] = std::uint8_t(i);
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = std::uint8_t(j + s[i] + key[std::size_t(i) % key.size()]);
        std::swap(s[i], s[j]);
    }
    // Both indexes restart at zero while the shuffled table is kept. The casts to one byte do the
    // modulo 256 that RC4 needs: 200 + 100 selects entry 44.
    std::uint8_t a = 0;
    j = 0;
    for (auto& byte : data) {
        a = std::uint8_t(a + 1);
        j = std::uint8_t(j + s[a]);
        std::swap(s[a], s[j]);
        byte ^= s[std::uint8_t(s[a] + s[j])];
    }
}

// Needs at least 152 bytes (0x18 + 128); a shorter span is left as it was, without an error.
void toggleHeaderMask(std::span<std::uint8_t> page0) {
    if (page0.size() < header::kMaskedStart + header::kMaskedLength) return;
    std::array<std::uint8_t, 4> key;
    store32(key.data(), header::kMaskKey);
    rc4(key, page0.subspan(header::kMaskedStart, header::kMaskedLength));
}

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

const char* aceVersionName(std::uint8_t version) {
    switch (version) {
        case 2: return "Access 2007 (ACE 12)";
        case 3: return "Access 2010 (ACE 14)";
        case 4: return "Access 2013 (ACE 15)";
        case 5: return "Access 2016 (ACE 16)";
        case 6: return "Access 2019 (ACE 17)";
        default: return "Access 2007 or later (ACE)";
    }
}

}  // namespace

DatabaseHeader readHeader(std::span<const std::uint8_t> bytes, const std::string& path) {
    static constexpr char kJet[] = "Standard Jet DB";
    static constexpr char kAce[] = "Standard ACE DB";
    // 0x18 bytes cover the signature and the version byte at 0x14, so neither read can pass the
    // end of a short file.
    const bool magic = bytes.size() >= 0x18 && bytes[0] == 0x00 && bytes[1] == 0x01 && bytes[2] == 0x00 &&
                       bytes[3] == 0x00;
    // sizeof counts the closing zero, so 16 bytes are compared, from offset 4 up to the version
    // byte.
    const bool jet = magic && std::memcmp(bytes.data() + 4, kJet, sizeof kJet) == 0;
    const bool ace = magic && std::memcmp(bytes.data() + 4, kAce, sizeof kAce) == 0;
    if (!jet && !ace)
        throw Error(quoted(path) + " is not a Microsoft Access database (no Jet header found).", ErrorKind::NotAccessFile,
                    ErrorFacts::ofFile(path));

    DatabaseHeader h;
    h.version = bytes[header::kVersion];
    if (ace || h.version >= 2)
        throw Error(quoted(path) + " is an " + aceVersionName(h.version) +
                    " database (.accdb). Only Access 2000-2003 (Jet 4) .mdb files can be opened; "
                    "save it in Access as an \"Access 2002-2003 database\" first.",
                    ErrorKind::AceFile, ErrorFacts::ofFile(path));
    if (h.version == 0)
        throw Error(quoted(path) + " is a Jet 3 (Access 97) database. Only Access 2000-2003 (Jet 4) "
                    ".mdb files can be opened; convert it in Access to the Access 2000 format first.",
                    ErrorKind::Jet3File, ErrorFacts::ofFile(path));
    if (h.version != 1)
        throw Error(quoted(path) + " has an unknown Jet version (" + std::to_string(h.version) + ").",
                    ErrorKind::UnknownVersion, ErrorFacts::ofFile(path));
    // Tested after the version, so a short file of another format still gets the message that
    // names its format.
    if (bytes.size() < format::kPageSize)
        throw Error(quoted(path) + " is damaged: it is shorter than one database page (" +
                    std::to_string(bytes.size()) + " bytes).",
                    ErrorKind::Damaged, ErrorFacts::ofFile(path));

    // The input is read-only, so the mask is taken off a copy of exactly one page.
    std::vector<std::uint8_t> page(bytes.begin(), bytes.begin() + format::kPageSize);
    toggleHeaderMask(page);
    h.codePage = load16(&page[header::kCodePage]);
    h.encodingKey = load32(&page[header::kEncodingKey]);
    h.sortOrder = load16(&page[header::kSortOrder]);
    // The version is the high byte of the 16-bit word that follows the sort order.
    h.sortVersion = page[header::kSortOrder + 3];
    h.created = loadDouble(&page[header::kCreated]);

    if (h.encodingKey != 0)
        throw Error(quoted(path) + " is encrypted. Encrypted databases cannot be opened; "
                    "decrypt it in Access (Tools > Security > Encode/Decode Database) first.",
                    ErrorKind::Encrypted, ErrorFacts::ofFile(path));

    // Jet 4 masks the password once more with the whole days of the creation date.
    std::array<std::uint8_t, header::kPasswordLength> pw;
    std::memcpy(pw.data(), &page[header::kPassword], pw.size());
    std::array<std::uint8_t, 4> mask{};
    // The range test keeps the conversion to a 32-bit integer defined; a date outside it leaves
    // the mask at zero. A creation value of 36526.5 gives 36526, or 0x8EAE, and the four mask
    // bytes repeat over the 40 password bytes.
    if (std::isfinite(h.created) && std::fabs(h.created) < 2147483647.0)
        store32(mask.data(), std::uint32_t(std::int32_t(std::floor(h.created))));
    bool any = false;
    for (std::size_t i = 0; i < pw.size(); ++i) {
        pw[i] ^= mask[i % 4];
        any = any || pw[i] != 0;
    }
    // An absent password is all zeros once both masks are off, so one non-zero byte is enough to
    // refuse the file. A header that is returned therefore has an empty password.
    if (any) {
        decodeText(pw, h.password);
        h.password.erase(std::find(h.password.begin(), h.password.end(), '\0'), h.password.end());
        throw Error(quoted(path) + " is protected by a database password. Password-protected databases "
                    "cannot be opened; remove the password in Access (Tools > Security > "
                    "Unset Database Password) first.",
                    ErrorKind::PasswordProtected, ErrorFacts::ofFile(path));
    }
    return h;
}

}  // namespace jet
