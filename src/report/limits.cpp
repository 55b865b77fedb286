/*
 * Turns a crossed limit into an exception whose message shows the number in groups of three
 * digits.
 */
#include "report/limits.h"

#include "report/error.h"

namespace report::limits {

void Refuse(const std::string& what) {
    throw LimitExceeded("Шаблон отчёта превышает предел программы: " + what);
}

std::string Number(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For 1234567 a space goes in before index 1 and index 4, where six and three digits
        // remain.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(' ');
        out.push_back(digits[i]);
    }
    return n < 0 ? "-" + out : out;
}

void WorkBudget::refuse() const {
    Refuse("больше " + Number(limit_) + " шагов вычислений");
}

}  // namespace report::limits
