/*
 * Checks that tokeniseCommandLine splits on any whitespace and drops empty runs. A quoted path
 * stays one token with its spaces and quote marks, and an unclosed quote takes the rest of the
 * line.
 */
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

TEST (CommandLine, Tokens)
{
    const struct
    {
        const char* line;
        std::vector<const char*> tokens;
    } cases[] = {
        {"", {}},
        {"   \t\r\n ", {}},
        {"/a/song.vesk", {"/a/song.vesk"}},
        {"\"/my music/a b.wav\" /x.wav", {"\"/my music/a b.wav\"", "/x.wav"}},
        {"/a.wav\t/b.wav\r\n/c.wav", {"/a.wav", "/b.wav", "/c.wav"}},
        {"  /a.wav   /b.wav  ", {"/a.wav", "/b.wav"}},
        {"\"unclosed quote /x", {"\"unclosed quote /x"}},
    };
    for (const auto& c : cases)
    {
        const auto tokens = vesk::tokeniseCommandLine (c.line);
        // ASSERT stops the test on a count mismatch, so the indexing below stays in range.
        ASSERT_EQ (tokens.size(), (int) c.tokens.size()) << c.line;
        for (size_t i = 0; i < c.tokens.size(); ++i)
            EXPECT_EQ (tokens[(int) i], juce::String (c.tokens[i])) << c.line;
    }
}
