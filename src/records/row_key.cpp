/*
 * Builds byte keys for comparing rows, with cells appended one after another to the same string.
 * Each part opens with a tag byte for its kind, so a null, a text and a number differ at their
 * first byte.
 */
#include "records/row_key.h"

#include "jetsql/values.h"
#include "records/result_evaluation.h"

namespace records {

namespace {

void appendNumber(std::string& key, double d) {
    if (d == 0) d = 0;  // -0 and 0 are one value
    key += '\2';
    key.append(reinterpret_cast<const char*>(&d), sizeof d);
}

}  // namespace

void appendKeyPart(std::string& key, const jet::Value& v) {
    if (jet::isNull(v)) {
        key += '\0';
        return;
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty()) {
            key += '\0';
            return;
        }
        bool ascii = true;
        // Pure ASCII text skips foldCase and is lowered in place once it has been appended.
        for (char c : *s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        const std::string folded = ascii ? std::string() : jetsql::foldCase(*s);
        const std::string& text = ascii ? *s : folded;
        key += '\1';
        // The length marks where the text ends, so bytes inside it cannot be taken for the tag of
        // the next cell.
        const auto n = static_cast<std::uint32_t>(text.size());
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
        const std::size_t at = key.size();
        key += text;
        if (ascii) {
            for (std::size_t i = at; i < key.size(); ++i)
                if (key[i] >= 'A' && key[i] <= 'Z') key[i] = static_cast<char>(key[i] + 32);
        }
        return;
    }
    double d = 0;
    if (const auto* t = std::get_if<jet::DateTime>(&v))
        d = t->days;
    else if (auto n = jetsql::numericValue(v))
        d = *n;
    else {
        key += '\3';  // a value of another kind: never equal to what we store
        key += jetsql::valueToText(v);
        return;
    }
    appendNumber(key, d);
}

void appendResultKeyPart(std::string& key, const jet::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        // "0.250" and "0,250" both become tag 2 with the bytes of 0.25, the same part a numeric
        // cell of 0.25 gets.
        if (const std::optional<double> number = ReadResultNumber(*s)) {
            appendNumber(key, *number);
            return;
        }
    }
    appendKeyPart(key, v);
}


}  // namespace records
