#include "jet/object_names.h"

#include "jet/text_codec.h"

namespace jet {

std::string objectNameProblem(std::string_view name) {
    if (name.empty()) return "a name cannot be empty";
    if (utf16Length(name) > 64) return "a name can be at most 64 characters long";
    if (name.front() == ' ') return "a name cannot begin with a space";
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) return "a name cannot contain control characters";
        switch (c) {
        case '.': case '!': case '`': case '[': case ']':
            return std::string("a name cannot contain the character ") + ch;
        default: break;
        }
    }
    return {};
}

bool isSystemTableName(std::string_view name) {
    return name.size() >= 4 && sameName(name.substr(0, 4), "MSys");
}

}  // namespace jet
