#include "common/c_numeric_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <locale.h>
#else
#include <locale.h>
#endif

namespace common {

#if defined(_WIN32)

CNumericLocale::CNumericLocale() {
    perThread_ = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    if (const char* name = std::setlocale(LC_NUMERIC, nullptr))
        previous_ = _strdup(name);
    std::setlocale(LC_NUMERIC, "C");
}

CNumericLocale::~CNumericLocale() {
    if (previous_) {
        std::setlocale(LC_NUMERIC, static_cast<const char*>(previous_));
        std::free(previous_);
    }
    _configthreadlocale(perThread_);
}

#else

CNumericLocale::CNumericLocale() {
    // The thread's locale as it is, with only the numbers' category taken from "C".
    const locale_t current = uselocale(static_cast<locale_t>(nullptr));
    if (const locale_t copy = duplocale(current)) {
        if (const locale_t numeric = newlocale(LC_NUMERIC_MASK, "C", copy)) {
            own_ = numeric;
            previous_ = uselocale(numeric);
        } else {
            freelocale(copy);
        }
    }
}

CNumericLocale::~CNumericLocale() {
    if (!own_)
        return;
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(own_));
}

#endif

}  // namespace common
