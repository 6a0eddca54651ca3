// setenv and unsetenv for the shared unit tests in the Windows build (the C runtime has _putenv_s).
// Force-included into those tests only.
#pragma once

#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
