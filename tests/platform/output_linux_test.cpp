/*
 * Checks how a process's privileges are judged, from sample status texts and from live processes,
 * and how virtual key codes map to X keysyms. The live checks depend on who runs them, so they
 * branch on the effective user.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>

#include "platform/linux/foreground_ewmh.h"
#include "platform/linux/input_xtest.h"

namespace tovik::platform::linux_desktop {
namespace {

TEST(EffectiveUidOfStatus, ReadsTheSecondNumber) {
    // The Uid line lists the real user first and the effective one second, so 1000 then 0 gives 0.
    // The label has to start its line, which rules out "XUid:".
    const std::pair<std::string, std::optional<unsigned long>> cases[] = {
        {"Name:\tbash\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n", 0},
        {"Uid:\t0\t1000\t1000\t1000\n", 1000},
        {"Name:\tx\n", std::nullopt},
        {"Uid:\t1000\n", std::nullopt},
        {"Uid:\tabc\tdef\n", std::nullopt},
        {"", std::nullopt},
        {"XUid:\t5\t5\n", std::nullopt},
    };
    for (const auto& [text, uid] : cases) EXPECT_EQ(effective_uid_of_status(text), uid) << text;
}

TEST(EwmhForeground, ElevationByUser) {
    EwmhForeground foreground;
    // The test's own process gives No even under root, because elevation is judged against the
    // user asking; self_elevation() looks at root alone.
    EXPECT_EQ(foreground.process_elevation(::getpid()), Elevation::No);
    EXPECT_EQ(foreground.process_elevation(0), Elevation::Unknown);
    EXPECT_EQ(foreground.process_elevation(2147483647), Elevation::Unknown);
    EXPECT_EQ(foreground.self_elevation(), ::geteuid() == 0 ? Elevation::Yes : Elevation::No);
}

TEST(EwmhForeground, AnotherUsersProcessCountsAsElevated) {
    EwmhForeground foreground;
    if (::geteuid() != 0) {
        EXPECT_EQ(foreground.process_elevation(1), Elevation::Yes);  // init runs as root
        return;
    }
    // As root: a child that gives up root for the nobody user.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, changing the group would be
        // refused.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    Elevation seen = Elevation::Unknown;
    // The child may not have switched users yet, so this polls for up to about 5 s.
    for (int i = 0; i < 1000 && seen != Elevation::Yes; ++i) {
        seen = foreground.process_elevation(child);
        if (seen != Elevation::Yes) ::usleep(5000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(seen, Elevation::Yes);
}

TEST(KeysymOfVk, Table) {
    // Letter codes map to the lower-case keysyms, and codes without a key give NoSymbol.
    const std::pair<std::uint16_t, KeySym> cases[] = {
        {0x56, XK_v}, {0x41, XK_a}, {0x5A, XK_z}, {0x30, XK_0}, {0x11, XK_Control_L}, {0xA3, XK_Control_R},
        {0xA5, XK_Alt_R}, {0x10, XK_Shift_L}, {0x0D, XK_Return}, {0xE8, NoSymbol}, {0, NoSymbol}, {0xFFFF, NoSymbol},
    };
    for (const auto& [vk, sym] : cases) EXPECT_EQ(keysym_of_vk(vk), sym) << vk;
}

}  // namespace
}  // namespace tovik::platform::linux_desktop
