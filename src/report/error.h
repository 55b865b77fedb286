#pragma once
// Every failure of the report layer: a file that is not a template, a template the program
// cannot print, a file that cannot be written. The message is meant for the user.

#include <stdexcept>

namespace report {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace report
