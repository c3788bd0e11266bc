/*
 * Tests vesk::trace, which appends each line to VESK-TRACE.txt beside the executable, ending it
 * with CRLF. Other tests check that lines from two threads do not mix, that a path the log cannot
 * open is skipped quietly, and that after the file is renamed, removed or replaced the next line
 * goes to whatever file the path names then.
 */
#include "platform/Trace.h"
#include "support/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace
{
juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// The size is read before the call, so only the bytes this call appended are returned and earlier
// lines do not matter.
std::string bytesWritten (const juce::String& line)
{
    const auto file = vesk::traceFile();
    const auto before = file.getSize();
    vesk::trace (line);
    const auto all = fileBytes (file);
    return std::string (static_cast<const char*> (all.getData()) + before, all.getSize() - (size_t) before);
}
} // namespace

TEST (Trace, LineEndingTable)
{
    // Each \n, with or without a \r before it, becomes CRLF and one CRLF is added at the end, so a
    // line already ending in \r\n gets an empty line after it. A lone \r is kept as it is.
    const struct
    {
        const char* line;
        const char* written;
    } cases[] = {
        {"", "\r\n"},
        {"first\nsecond", "first\r\nsecond\r\n"},
        {"done\r\n", "done\r\n\r\n"},
        {"lone\rcr", "lone\rcr\r\n"},
        {"\n\n", "\r\n\r\n\r\n"},
        {"PLAY: caf\xc3\xa9", "PLAY: caf\xc3\xa9\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (bytesWritten (juce::String::fromUTF8 (c.line)), c.written) << "line: " << c.line;
}

TEST (Trace, FileSitsBesideTheExecutable)
{
    const auto exeFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    EXPECT_EQ (vesk::traceFile(), exeFolder.getChildFile ("VESK-TRACE.txt"));
    vesk::trace ("render: beside the executable");
    EXPECT_TRUE (exeFolder.getChildFile ("VESK-TRACE.txt").existsAsFile());
}

TEST (Trace, TwoThreadsWriteWholeLines)
{
    const vesk::test::TraceCapture capture;
    constexpr int perThread = 400;
    // Each line is 300 copies of the tag followed by its index, so any mixing of the two threads
    // inside a line shows up as a wrong body or a tail that is not all digits.
    auto writer = [] (char tag)
    {
        for (int i = 0; i < perThread; ++i)
            vesk::trace (juce::String::repeatedString (juce::String::charToString (tag), 300) + juce::String (i));
    };
    std::thread a (writer, 'a');
    std::thread b (writer, 'b');
    a.join();
    b.join();

    const auto lines = capture.lines();
    ASSERT_EQ (lines.size(), 2 * perThread);
    int countA = 0, countB = 0;
    for (const auto& line : lines)
    {
        const auto tag = line[0];
        ASSERT_TRUE (tag == 'a' || tag == 'b');
        const auto body = line.substring (0, 300);
        ASSERT_EQ (body, juce::String::repeatedString (juce::String::charToString (tag), 300)) << line;
        ASSERT_TRUE (line.substring (300).containsOnly ("0123456789"));
        (tag == 'a' ? countA : countB)++;
    }
    EXPECT_EQ (countA, perThread);
    EXPECT_EQ (countB, perThread);
}

TEST (Trace, UnwritableFileIsIgnored)
{
    // A folder where the file should be: the open fails, and the call still returns quietly.
    const auto file = vesk::traceFile();
    // The real log is moved aside and put back at the end, so later tests still find their file.
    const auto saved = file.getSiblingFile ("VESK-TRACE.saved");
    file.moveFileTo (saved);
    // The folder takes the log's path, so the open must fail.
    ASSERT_TRUE (file.createDirectory());
    vesk::trace ("dropped");
    EXPECT_TRUE (file.isDirectory());
    file.deleteRecursively();
    saved.moveFileTo (file);
}

TEST (Trace, FollowsTheFileThePathNames)
{
    const auto file = vesk::traceFile();
    const auto other = file.getSiblingFile ("VESK-TRACE.other");
    // Each change falls between two traces. The second line must land in the file now at the path,
    // after what that file already held (before), and not in the file moved to other.
    const struct
    {
        const char* what;
        std::function<void()> change;
        const char* before; // the file at the path before the line
    } cases[] = {
        {"replaced by a rename",
         [&]
         {
             other.replaceWithText ("kept\r\n");
             other.moveFileTo (file);
         },
         "kept\r\n"},
        {"removed", [&] { file.deleteFile(); }, ""},
        {"moved away", [&] { file.moveFileTo (other); }, ""},
        {"emptied through a temporary file", [&] { file.replaceWithText ({}); }, ""},
    };
    for (const auto& c : cases)
    {
        vesk::trace ("before"); // the log is open
        c.change();
        const auto line = juce::String ("after ") + c.what;
        vesk::trace (line);
        EXPECT_EQ (file.loadFileAsString(), c.before + line + "\r\n");
        EXPECT_FALSE (other.loadFileAsString().contains (line));
        // other is removed each round so the next case's check starts clean.
        other.deleteFile();
    }
}
