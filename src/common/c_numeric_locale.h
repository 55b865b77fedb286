#pragma once

// While one lives, the calling thread writes and reads numbers with a decimal point whatever the
// user's locale. Libraries that write file formats through printf (libxlsxwriter's cells, column
// widths and page margins) would otherwise write "0,7" under a Russian locale, which Excel
// rejects or misreads.

namespace common {

class CNumericLocale {
public:
    CNumericLocale();
    ~CNumericLocale();
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    void* previous_ = nullptr;  // the thread's locale before (POSIX) or its LC_NUMERIC name (Windows)
    void* own_ = nullptr;       // the locale made here (POSIX)
    int perThread_ = 0;         // the thread-locale setting before (Windows)
};

}  // namespace common
