#include "jetsql/value_hash.h"

#include <cstring>
#include <string>

#include "jetsql/values.h"

namespace jetsql {

using jet::Value;

void hashBytes(std::uint64_t& h, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
}

bool hashValue(std::uint64_t& h, const Value& v) {
    if (jet::isNull(v)) return false;
    if (const auto* s = std::get_if<std::string>(&v)) {
        // ASCII (most texts) is folded byte by byte as it is hashed; at the first other byte the
        // hash starts again from the text folded as a whole.
        const std::uint64_t start = h;
        for (char c : *s) {
            auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) {
                h = start;
                const std::string f = foldCase(*s);
                hashBytes(h, f.data(), f.size());
                break;
            }
            if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u + 32);
            h ^= u;
            h *= 1099511628211ull;
        }
        h ^= 0xFF;  // end of text
        h *= 1099511628211ull;
        return true;
    }
    if (const auto* b = std::get_if<jet::Bytes>(&v)) {
        hashBytes(h, b->data(), b->size());
        return true;
    }
    if (const auto* g = std::get_if<jet::Guid>(&v)) {
        hashBytes(h, g->bytes.data(), g->bytes.size());
        return true;
    }
    if (auto d = numericValue(v)) {
        double x = *d == 0 ? 0.0 : *d;
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        hashBytes(h, &bits, sizeof bits);
        return true;
    }
    return false;
}

}  // namespace jetsql
