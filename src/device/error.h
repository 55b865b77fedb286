#pragma once
// The one exception type of the device layer. Its message is Russian and meant for the user;
// the kind lets callers and tests tell the faults apart without parsing the text.

#include <stdexcept>
#include <string>

namespace device {

enum class ErrorKind {
    NotOpen,        // the tester was found but a handle could not be opened (no access rights)
    WriteFailed,    // the request did not go out
    ReadFailed,     // the read failed, typically because the tester was unplugged
    NoReply,        // no reply within the read time limit
    ShortReply,     // a reply came but with fewer bytes than a whole report
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

}  // namespace device
