// The unit tests' entry: runs the tests, then ends the process the way every program of this project
// ends (core::end_process), so no static is torn down under a thread a test left running.
#include <gtest/gtest.h>

#include "core/tasks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // The leak check the sanitizer would run at exit; _Exit skips it. Ends the process when it finds a
    // leak.
    __lsan_do_leak_check();
#endif
    tovik::core::end_process(code);
}
