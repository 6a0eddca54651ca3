#include "app/moment_needs_app.h"

#include <gtest/gtest.h>

#include "support/app_support.h"
#include "support/test_support.h"

namespace tovik::app {
namespace {

using MomentsThreadStart = test::DataDirTest;

// The "moments" thread runs once per process: a second start keeps the running one. A fresh process
// runs none, so the test reset stops it and the next start makes a new one.
TEST_F(MomentsThreadStart, OncePerProcessAndTheResetStopsIt) {
    const test::TestApp made = test::make_test_app();
    start_moments_thread(made.app);
    start_moments_thread(made.app);
    EXPECT_EQ(test::threads_named("moments", 1), 1);
    test::reset_process();
    EXPECT_EQ(test::threads_named("moments", 0), 0);
    start_moments_thread(made.app);
    EXPECT_EQ(test::threads_named("moments", 1), 1);
}

}  // namespace
}  // namespace tovik::app
