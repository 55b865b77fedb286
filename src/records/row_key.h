#pragma once
// Duplicate keys of Tests rows: several cells packed into one byte string that is equal for two
// rows exactly when Jet would find their cells equal, an empty text counting as a null (both
// mean "no value" in Tests) and results equal when they are the same number; and a compact set
// of such keys for a whole table.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "jet/value.h"

namespace records {

// Appends one cell to `key`, so that different values never give the same bytes: texts as Jet
// compares them (without regard to letter case), numbers and dates by value, an empty text
// like a null.
void appendKeyPart(std::string& key, const jet::Value& v);

// Appends a stored result (AlcoholContent): a text that reads as a number by its value, so that
// "0.250" and "0,250" — the same result stored under two locales — are one; any other cell as
// appendKeyPart does.
void appendResultKeyPart(std::string& key, const jet::Value& v);

// The keys of a whole table, a million of them in a few flat arrays: the key bytes one after
// another, and an open-addressing table of key numbers. One string and one hash node per key
// made loading and freeing the set cost more than the rest of a download.
class KeySet {
public:
    // False when the key is there already.
    bool insert(std::string_view key) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const std::uint64_t h = hash(key);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = slotOf(starts_.size(), h);
                starts_.push_back(bytes_.size());
                hashes_.push_back(h);
                bytes_.append(key);
                ++count_;
                return true;
            }
            // The slot's upper half is part of the hash: most other keys are passed over
            // without touching their bytes.
            if ((slot >> 32) == (h >> 32) && keyAt((slot & 0xFFFFFFFFu) - 1) == key) return false;
        }
    }

    bool contains(std::string_view key) const {
        if (slots_.empty()) return false;
        const std::uint64_t h = hash(key);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) return false;
            if ((slot >> 32) == (h >> 32) && keyAt((slot & 0xFFFFFFFFu) - 1) == key) return true;
        }
    }

    // Takes back the keys inserted last, newest first (the rows of a failed write).
    void eraseNewest(std::size_t n) {
        for (; n > 0 && count_ > 0; --n) {
            const std::size_t k = count_ - 1;
            const std::uint64_t h = hashes_[k];
            std::size_t i = h & mask_;
            while (slots_[i] != slotOf(k, h)) i = (i + 1) & mask_;
            slots_[i] = 0;
            // Re-place the keys after the hole so that every probe still reaches them.
            for (std::size_t j = (i + 1) & mask_; slots_[j] != 0; j = (j + 1) & mask_) {
                const std::uint64_t moved = slots_[j];
                slots_[j] = 0;
                std::size_t t = hashes_[(moved & 0xFFFFFFFFu) - 1] & mask_;
                while (slots_[t] != 0) t = (t + 1) & mask_;
                slots_[t] = moved;
            }
            bytes_.resize(starts_[k]);
            starts_.pop_back();
            hashes_.pop_back();
            --count_;
        }
    }

private:
    // Key number + 1 in the lower half (0 = free), the hash's upper half above it.
    static std::uint64_t slotOf(std::size_t k, std::uint64_t h) {
        return (h & 0xFFFFFFFF00000000ull) | static_cast<std::uint64_t>(k + 1);
    }

    static std::uint64_t hash(std::string_view key) {
        std::uint64_t h = 14695981039346656037ull;
        std::size_t i = 0;
        for (; i + 8 <= key.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, key.data() + i, 8);
            h = (h ^ w) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
        }
        for (; i < key.size(); ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 1099511628211ull;
        h ^= h >> 32;
        return h * 0xD6E8FEB86659FD93ull;
    }

    std::string_view keyAt(std::size_t k) const {
        const std::size_t end = k + 1 < starts_.size() ? starts_[k + 1] : bytes_.size();
        return std::string_view(bytes_).substr(starts_[k], end - starts_[k]);
    }

    void grow() {
        const std::size_t size = slots_.empty() ? 1024 : slots_.size() * 2;
        slots_.assign(size, 0);
        mask_ = size - 1;
        for (std::size_t k = 0; k < count_; ++k) {
            std::size_t i = hashes_[k] & mask_;
            while (slots_[i] != 0) i = (i + 1) & mask_;
            slots_[i] = slotOf(k, hashes_[k]);
        }
    }

    std::string bytes_;
    std::vector<std::size_t> starts_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};


}  // namespace records
