/*
 * Takes the fake credential store through reading, writing and removing, then makes it fail, and
 * last looks through its log of calls. The log is read at the end so that it covers the write that
 * carried the secret.
 */
#include <gtest/gtest.h>

#include "platform/fake/fakes.h"

namespace tovik::platform {
namespace {

TEST(PlatformCredentials, FakeKeepsSecretsAndNeverRecordsThem) {
    fake::FakeCredentials store;
    EXPECT_EQ(store.read("Tovik", "velmo").value(), std::nullopt);
    ASSERT_TRUE(store.write("Tovik", "velmo", "sk-1").has_value());
    EXPECT_EQ(store.read("Tovik", "velmo").value(), "sk-1");
    EXPECT_EQ(store.read("Tovik", "google").value(), std::nullopt);
    ASSERT_TRUE(store.remove("Tovik", "velmo").has_value());
    ASSERT_TRUE(store.remove("Tovik", "velmo").has_value());
    EXPECT_EQ(store.read("Tovik", "velmo").value(), std::nullopt);
    // From here on both calls give this text as their error.
    store.fail_with = "locked";
    EXPECT_EQ(store.read("Tovik", "velmo").error(), "locked");
    EXPECT_EQ(store.write("Tovik", "velmo", "x").error(), "locked");
    for (const auto& call : store.calls()) EXPECT_EQ(call.find("sk-1"), std::string::npos) << call;
    EXPECT_EQ(store.calls().front(), "read Tovik velmo");
}

}  // namespace
}  // namespace tovik::platform
