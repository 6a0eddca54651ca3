// The unit tests' entry: starts every test as a fresh process (test::reset_process), runs the tests, then
// ends the process the way every program of this project ends (core::end_process), so no static is torn
// down under a thread a test left running.
#include <gtest/gtest.h>

#include "core/tasks.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Resets the process before each test, whatever an earlier test in this process left behind.
class FreshProcess : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { tovik::test::reset_process(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcess);
    const int code = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // The leak check the sanitizer would run at exit; _Exit skips it. Ends the process when it finds a
    // leak.
    __lsan_do_leak_check();
#endif
    tovik::core::end_process(code);
}
