// "--help" and "--version" are answered from the arguments alone; every other start is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console_options.h"

namespace tovik::app {
namespace {

TEST(ConsoleOptions, AnswersHelpAndVersionOnly) {
    const std::string version = "Tovik " TOVIK_VERSION "\n";
    struct Case {
        std::vector<std::string> args;
        std::string starts;  // empty: no answer
    };
    const Case cases[] = {
        {{"--version"}, version},  {{"--background", "--version"}, version},   {{"--help"}, "Usage: tovik "},
        {{"-h"}, "Usage: tovik "}, {{"--version", "--help"}, "Usage: tovik "}, {{}, ""},
        {{"--background"}, ""},    {{"tovik://open?x=--help-me"}, ""},         {{"--transcribe", "a.wav"}, ""},
        {{"--versions"}, ""},
    };
    for (const auto& c : cases) {
        const auto answer = console_answer(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        if (c.starts.empty()) {
            EXPECT_FALSE(answer) << joined;
        } else {
            ASSERT_TRUE(answer) << joined;
            EXPECT_EQ(answer->substr(0, c.starts.size()), c.starts) << joined;
        }
    }
    // The summary names every option the program takes.
    const std::string help = *console_answer({"--help"});
    for (const char* option : {"--background", "--transcribe", "--qwen", "--app", "--title", "--help", "--version"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace tovik::app
