/*
 * Checks how the focused control is asked for in a helper process, from the text lines up to
 * starting and replacing the process. A question line carries a sequence number and a pid, and the
 * answer line repeats the number, which lets the reader tell a late answer from the current one.
 * Small shell scripts play the helper where timing or exit matters, and a scripted reader is
 * served directly or from a forked child. The tests with time limits rely on sleeps being clearly
 * longer or shorter than those limits.
 */
#include "platform/linux/focus_helper.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/focus_line.h"

namespace tovik::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

// The fractions 10.5 and 15.25 are exact in binary, so they can be compared with plain equality
// after the trip through text. They also show that the numbers aren't cut to integers.
FocusedControl edit_with_caret() {
    FocusedControl c;
    c.kind = ControlKind::Edit;
    c.has_text = true;
    c.has_editable_text = true;
    c.editable = Answer::Yes;
    c.read_only = Answer::No;
    c.caret_char = ScreenRect{10.5, 20, 5, 15.25};
    c.caret_at_end = true;
    return c;
}

// The failed assertions leave only this function, not the test that called it. They stand before
// each dereference, so a missing control or caret is reported instead of being read.
void expect_same(const std::optional<FocusedControl>& a, const std::optional<FocusedControl>& b) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) return;
    EXPECT_EQ(a->kind, b->kind);
    EXPECT_EQ(a->terminal, b->terminal);
    EXPECT_EQ(a->has_text, b->has_text);
    EXPECT_EQ(a->has_editable_text, b->has_editable_text);
    EXPECT_EQ(a->editable, b->editable);
    EXPECT_EQ(a->read_only, b->read_only);
    ASSERT_EQ(a->caret_char.has_value(), b->caret_char.has_value());
    if (a->caret_char) {
        EXPECT_EQ(a->caret_char->x, b->caret_char->x);
        EXPECT_EQ(a->caret_char->y, b->caret_char->y);
        EXPECT_EQ(a->caret_char->width, b->caret_char->width);
        EXPECT_EQ(a->caret_char->height, b->caret_char->height);
    }
    EXPECT_EQ(a->caret_at_end, b->caret_at_end);
}

TEST(FocusLine, AnswersReadBackAsWritten) {
    FocusedControl terminal;
    terminal.kind = ControlKind::Edit;
    terminal.terminal = true;
    FocusedControl unknown;  // every field "not known"
    // No control, one with all parts, one without a caret, and one left at its defaults: together
    // they cover the short form, the numbers and the dashes.
    const std::optional<FocusedControl> cases[] = {std::nullopt, edit_with_caret(), terminal, unknown};
    for (const auto& control : cases) {
        const std::string line = write_focus_answer({42, control});
        auto back = read_focus_answer(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->seq, 42u);
        expect_same(back->control, control);
    }
    EXPECT_EQ(write_focus_answer({7, std::nullopt}), "7 none");
    // After the number 3 come the kind 0 (Edit), terminal 0, has_text 1, has_editable_text 1,
    // editable 1 (Yes) and read_only 0 (No). The four caret numbers follow as x, y, width and
    // height, and the last 1 is caret_at_end.
    EXPECT_EQ(write_focus_answer({3, edit_with_caret()}), "3 0 0 1 1 1 0 10.5 20 5 15.25 1");
}

TEST(FocusLine, MalformedLinesAreRefused) {
    // The lines break one rule or another: the kind ends at 9, flags are 0 or 1, an answer is at
    // most 2, and the caret is four finite numbers or four dashes. A caret at the end needs a
    // caret. Fields are parted by exactly one space, with none after the last.
    const char* answers[] = {"",
                             "none",
                             "x none",
                             "1",
                             "1 nothing",
                             "1 0 0 1 1 1 0 1 2 3 4",
                             "1 10 0 1 1 1 0 1 2 3 4 0",
                             "1 -1 0 1 1 1 0 1 2 3 4 0",
                             "1 0 2 1 1 1 0 1 2 3 4 0",
                             "1 0 0 1 1 3 0 1 2 3 4 0",
                             "1 0 0 1 1 1 0 1 2 - 4 0",
                             "1 0 0 1 1 1 0 nan 2 3 4 0",
                             "1 0 0 1 1 1 0 - - - - 1",
                             "1 0 0 1 1 1 0 1 2 3 4 0 ",
                             "1  0 0 1 1 1 0 1 2 3 4 0"};
    for (const char* line : answers) {
        auto read = read_focus_answer(line);
        ASSERT_FALSE(read) << line;
        EXPECT_EQ(read.error(), "bad focus answer");
    }
    // A question is exactly two numbers without a sign or trailing letters. The last one is 2 to
    // the power of 64, one more than a 64-bit sequence number can hold.
    const char* questions[] = {"", "1", "1 2 3", "a 2", "1 -2", "1 2x", "18446744073709551616 1"};
    for (const char* line : questions) EXPECT_FALSE(read_focus_question(line)) << line;
    auto q = read_focus_question(write_focus_question({9, 1234}));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->seq, 9u);
    EXPECT_EQ(q->pid, 1234);
}

// A helper written in shell: answers each question "SEQ PID" with the control of kind PID mod 10 and
// no caret; for PID 7 it first sleeps a second.
std::vector<std::string> shell_helper(const std::string& body) { return {"/bin/sh", "-c", body}; }

// The question "4 12" is answered with "4 2 0 0 0 2 2 - - - - 0". In the tests below pid 1
// therefore gives Document and pid 2 ComboBox, so the kind shows which question an answer belongs
// to.
const char* kKindHelper =
    "while read seq pid; do [ \"$pid\" = 7 ] && sleep 1; echo \"$seq $((pid % 10)) 0 0 0 2 2 - - - - 0\"; done";

TEST(FocusHelperProcess, AnswersComeFromTheHelper) {
    FocusHelperProcess reader(shell_helper("while read seq pid; do echo \"$seq 0 0 1 1 1 0 10.5 20 5 15.25 1\"; "
                                           "done"),
                              5s);
    reader.watch();
    // Two questions go to the same process, and the script repeats each number it reads. A fixed
    // number would fit only one of them.
    for (int pid : {0, 1234}) expect_same(reader.focused_control(pid), edit_with_caret());

    // This reader is asked without a watch() before it, and the answer "none" arrives as an empty
    // optional.
    FocusHelperProcess nothing(shell_helper("while read seq pid; do echo \"$seq none\"; done"), 5s);
    EXPECT_FALSE(nothing.focused_control(0));
}

TEST(FocusHelperProcess, ALateAnswerIsNoneAndNeverAnswersTheNextQuestion) {
    // The limit of 300 ms lies well above what a direct answer takes and well below the second
    // that pid 7 sleeps.
    FocusHelperProcess reader(shell_helper(kKindHelper), 300ms);
    auto first = reader.focused_control(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, ControlKind::Document);
    EXPECT_FALSE(reader.focused_control(7));  // answered after a second: too late
    std::this_thread::sleep_for(1200ms);      // the late answer is waiting on the socket now
    // The answer to pid 7 still comes first on the socket. It has to be passed over by its number,
    // or this question would get kind 7 instead of ComboBox.
    auto next = reader.focused_control(2);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind, ControlKind::ComboBox);
}

TEST(FocusHelperProcess, AHelperSlowToStartIsWaitedForUntilItsStartBound) {
    // The first answer comes a second after the start; then pid 7 takes a second again.
    FocusHelperProcess reader(shell_helper(std::string("sleep 1; ") + kKindHelper), 300ms, 10s);
    auto first = reader.focused_control(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, ControlKind::Document);
    EXPECT_FALSE(reader.focused_control(7));  // it answered once: the bound holds

    // The first answer would need 3 s but the start bound is 500 ms, so the longer wait has an end
    // too.
    FocusHelperProcess hung(shell_helper(std::string("sleep 3; ") + kKindHelper), 300ms, 500ms);
    EXPECT_FALSE(hung.focused_control(1));  // its answer would come after the start bound
}

TEST(FocusHelperProcess, AHelperThatEndsOrNeverStartsGivesNone) {
    // The script reads one line, answers with kind 3 (Custom) and exits, so the second question
    // meets a closed socket.
    FocusHelperProcess once(shell_helper("read seq pid; echo \"$seq 3 0 0 0 2 2 - - - - 0\""), 5s);
    auto first = once.focused_control(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, ControlKind::Custom);
    EXPECT_FALSE(once.focused_control(0));  // it ended: none, and no SIGPIPE
    EXPECT_FALSE(once.focused_control(0));  // not started again within 5 s

    // A command that can't be run must show only as a missing answer: neither watch() nor the
    // question may bring the program down.
    FocusHelperProcess missing({"/nonexistent/tovik-focus-helper"}, 5s);
    missing.watch();
    EXPECT_FALSE(missing.focused_control(0));
}

// Answers pid 42 with an edit box, anything else with none; counts watch().
class ScriptedFocusForHelper : public FocusReader {
public:
    void watch() override { ++watched; }
    std::optional<FocusedControl> focused_control(int pid) override {
        if (pid == 42) return edit_with_caret();
        return std::nullopt;
    }
    std::optional<ScreenRect> window_caret() override { return std::nullopt; }
    int watched = 0;
};

TEST(FocusHelperServe, AnswersEachQuestionAndSkipsOtherLines) {
    // In both pairs the test keeps end 0 and the served side gets end 1.
    int in[2], out[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, in), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
    // The last question is split over two writes, "3 4" and then "2" with the line end, and has to
    // be read as pid 42. Pid 4 would be answered with none.
    const std::string questions = "1 42\nnot a question\n2 0\n3 4";
    ASSERT_EQ(::write(in[0], questions.data(), questions.size()), static_cast<ssize_t>(questions.size()));
    ASSERT_EQ(::write(in[0], "2\n", 2), 2);
    ::shutdown(in[0], SHUT_WR);
    ScriptedFocusForHelper reader;
    // Serving runs on this thread, so the questions must already be in the socket. Shutting down
    // the writing end before this gives the end of input on which it returns 0.
    EXPECT_EQ(serve_focus_helper(reader, in[1], out[1]), 0);
    EXPECT_EQ(reader.watched, 1);
    ::shutdown(out[1], SHUT_WR);
    std::string answers;
    char buf[512];
    // The loop ends because the other end was shut down for writing. Both ends are open in this
    // process, so otherwise the last read would wait forever.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answers.append(buf, static_cast<std::size_t>(n));
    // The line that is no question leaves no trace, not even an error line, so the answers stay in
    // step with the numbers 1, 2 and 3.
    EXPECT_EQ(answers, "1 0 0 1 1 1 0 10.5 20 5 15.25 1\n2 none\n3 0 0 1 1 1 0 10.5 20 5 15.25 1\n");
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

// A sleeping helper forked off the test: once woken it leaves a marker file and answers through the
// scripted reader; the command (kind Custom) is never run while it serves.
TEST(FocusHelperProcess, AnAdoptedHelperSleepsUntilTheFirstQuestionAndAnswersIt) {
    // The pid in the name keeps test processes running side by side apart. A file left from an
    // earlier run is removed, since it would look like a helper that is already awake.
    const auto marker = std::filesystem::path(::testing::TempDir()) / ("focus-woken-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    const ForkedHelper forked = fork_sleeping_helper();
    // This is the child, which gets here only once it is woken. It leaves through _Exit so that it
    // neither goes on with the test nor runs the exit handlers copied from the parent.
    if (forked.pid == 0) {
        if (std::FILE* file = std::fopen(marker.c_str(), "w")) std::fclose(file);
        ScriptedFocusForHelper scripted;
        std::_Exit(serve_focus_helper(scripted, STDIN_FILENO, STDOUT_FILENO));
    }
    ASSERT_GT(forked.pid, 0);
    FocusHelperProcess reader(shell_helper("while read seq pid; do echo \"$seq 3 0 0 0 2 2 - - - - 0\"; done"), 5s);
    reader.adopt(forked.pid, forked.fd);
    EXPECT_FALSE(std::filesystem::exists(marker));  // asleep: nothing of it ran
    // This first question wakes the child. The edit box can come only from the scripted reader, as
    // the command would answer Custom.
    expect_same(reader.focused_control(42), edit_with_caret());
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(reader.focused_control(0));  // the scripted reader's none, not the command's Custom
    std::filesystem::remove(marker);
}

TEST(FocusHelperProcess, ASleepingHelperEndsUnwokenOrIsReplacedWhenGone) {
    // The program ended before it needed the helper: the helper ends without running anything.
    const ForkedHelper unneeded = fork_sleeping_helper();
    // A child that was woken would exit with 7, so the status 0 checked below shows that it ended
    // in its sleep. Closing the descriptor is what ends it.
    if (unneeded.pid == 0) std::_Exit(7);
    ASSERT_GT(unneeded.pid, 0);
    ::close(unneeded.fd);
    int status = -1;
    ASSERT_EQ(::waitpid(unneeded.pid, &status, 0), unneeded.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Gone before the first question: the command serves instead.
    const ForkedHelper gone = fork_sleeping_helper();
    if (gone.pid == 0) std::_Exit(7);
    ASSERT_GT(gone.pid, 0);
    ::kill(gone.pid, SIGKILL);
    siginfo_t info{};
    // Waits until the killed child is really dead, so that the question can't reach it first.
    // WNOWAIT leaves it uncollected, and its pid can't pass to another process before it is
    // adopted.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(gone.pid), &info, WEXITED | WNOWAIT), 0);
    FocusHelperProcess reader(shell_helper("while read seq pid; do echo \"$seq 3 0 0 0 2 2 - - - - 0\"; done"), 5s);
    reader.adopt(gone.pid, gone.fd);
    const auto answer = reader.focused_control(0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, ControlKind::Custom);
}

}  // namespace
}  // namespace tovik::platform::linux_desktop
