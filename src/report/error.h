#pragma once
// Every failure of the report layer: a file that is not a template, a template the program
// cannot print, a file that cannot be written. The message is meant for the user.

#include <stdexcept>

namespace report {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A template that asks for more than the program allows (report/limits.h): its message names
// the limit.
class LimitExceeded : public Error {
public:
    using Error::Error;
};

}  // namespace report
