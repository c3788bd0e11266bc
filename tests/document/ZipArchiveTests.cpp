/*
 * Tests ZipWriter and ZipReader together. It checks how a time is packed into DOS date and time
 * fields, and that a saved project stamps every entry with the save time in both its local header
 * and its central directory record. It also checks that the reader returns exactly the bytes the
 * writer stored. The save test walks the archive's raw records with fieldAt and, where the tools
 * are installed, asks zipinfo and unzip to list and test the file.
 */
#include "DocumentFixtures.h"
#include "document/ProjectFile.h"
#include "document/ZipReader.h"
#include "document/ZipWriter.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vesk
{
namespace
{
using test::fieldAt;

// "YYYYMMDD.hhmmss" of a DOS date and time, as zipinfo -T prints it.
juce::String dosStamp (juce::uint32 date, juce::uint32 time)
{
    // Unpacks the DOS fields: the year since 1980 is in bits 9 and up, the month in bits 5-8 and
    // the day in bits 0-4. The hour is in bits 11 and up, the minutes in bits 5-10 and the halved
    // seconds in bits 0-4, so 41 seconds is stored as 20 and printed as 40.
    return juce::String::formatted ("%04u%02u%02u.%02u%02u%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                                    time >> 11, (time >> 5) & 63, (time & 31) * 2);
}

juce::String stampOf (juce::Time time)
{
    return time.formatted ("%Y%m%d.%H%M%S");
}

TEST (ZipWriter, DosTimesHalveTheSecondsAndStayInRange)
{
    // juce::Time counts months from zero, so 11 is December. A time before 1980 clamps to the
    // first DOS moment, and a time past the seven-bit year range clamps to its last, 2107-12-31
    // 23:59:58.
    const struct
    {
        juce::Time time;
        const char* stamp;
    } cases[] = {
        {juce::Time (2026, 11, 16, 11, 51, 41), "20261216.115140"},
        {juce::Time (2026, 11, 16, 11, 59, 59), "20261216.115958"},
        {juce::Time (2026, 0, 1, 0, 0, 0), "20260101.000000"},
        {juce::Time (1975, 5, 1, 12, 0, 0), "19800101.000000"},
        {juce::Time (2150, 5, 1, 12, 0, 0), "21071231.235958"},
    };
    for (const auto& c : cases)
    {
        const auto [date, time] = ZipWriter::dosDateAndTime (c.time);
        EXPECT_EQ (dosStamp (date, time), c.stamp);
    }
}

// Every entry of a saved project carries the save time in its local header and its directory
// record, and archive tools list that time and find every CRC right.
TEST (ZipWriter, SavedEntriesCarryTheSaveTime)
{
    const auto file = test::makeTempFolder ("dostime").getChildFile ("Song.vesk");
    // Rounded down to an even second, because DOS times keep only two-second steps and the stored
    // stamp may fall below the unrounded start time.
    const auto before = juce::Time ((juce::Time::currentTimeMillis() / 2000) * 2000);
    juce::String error;
    ASSERT_TRUE (saveProject (test::fullDocument(), file, error)) << error;
    const auto after = juce::Time::getCurrentTime();

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    // The end-of-central-directory record is 22 bytes when the archive has no comment. Offset 10
    // of that record holds the entry count and offset 16 holds where the central directory starts.
    const auto end = bytes.getSize() - 22;
    const auto count = (int) fieldAt (bytes, end + 10, 2);
    ASSERT_EQ (count, 3);
    juce::StringArray stamps;
    auto record = (size_t) fieldAt (bytes, end + 16, 4);
    for (int i = 0; i < count; ++i)
    {
        // In a central directory record the time is at 12 and the date at 14, and offset 42 points
        // to the entry's local header, where the time and date sit at 10 and 12.
        const auto stamp = dosStamp (fieldAt (bytes, record + 14, 2), fieldAt (bytes, record + 12, 2));
        const auto local = (size_t) fieldAt (bytes, record + 42, 4);
        EXPECT_EQ (dosStamp (fieldAt (bytes, local + 12, 2), fieldAt (bytes, local + 10, 2)), stamp);
        // Stamps have fixed-width digits, so string order is the same as time order.
        EXPECT_GE (stamp, stampOf (before));
        EXPECT_LE (stamp, stampOf (after));
        stamps.add (stamp);
        // Each record is 46 fixed bytes followed by its name, extra field and comment, whose
        // lengths are stored at 28, 30 and 32.
        record +=
            46 + fieldAt (bytes, record + 28, 2) + fieldAt (bytes, record + 30, 2) + fieldAt (bytes, record + 32, 2);
    }

    if (! juce::File ("/usr/bin/zipinfo").existsAsFile())
        GTEST_SKIP() << "zipinfo is not installed (scripts/install-deps.sh installs it)";
    juce::ChildProcess zipinfo;
    ASSERT_TRUE (zipinfo.start (juce::StringArray{"zipinfo", "-T", file.getFullPathName()}));
    const auto listing = zipinfo.readAllProcessOutput();
    for (const auto& stamp : stamps)
        EXPECT_TRUE (listing.contains (" " + stamp + " ")) << stamp << "\n" << listing;
    juce::ChildProcess test;
    ASSERT_TRUE (test.start (juce::StringArray{"unzip", "-tq", file.getFullPathName()}));
    EXPECT_TRUE (test.readAllProcessOutput().startsWith ("No errors detected")) << "unzip -t";
}

// What the writer writes, the reader reads back byte for byte, stored or deflated, empty or not.
TEST (ZipWriter, ReaderReadsWhatTheWriterWrote)
{
    const auto file = test::makeTempFolder ("zipround").getChildFile ("a.zip");
    juce::MemoryBlock noise (70000);
    // The fixed seed gives the same random bytes on every run, and zeros of the same length should
    // deflate to far less, so both a poorly and a well compressing body are tried.
    juce::Random (3).fillBitsRandomly (noise.getData(), noise.getSize());
    const juce::MemoryBlock zeros (200000, true);
    const std::pair<const char*, const juce::MemoryBlock*> contents[] = {
        {"noise", &noise}, {"zeros", &zeros}, {"empty", nullptr}};
    {
        juce::FileOutputStream out (file);
        ZipWriter writer (out);
        for (const auto method : {ZipWriter::Method::stored, ZipWriter::Method::deflated})
            for (const auto& [name, content] : contents)
                ASSERT_TRUE (writer.add (juce::String (name) + (method == ZipWriter::Method::stored ? ".s" : ".d"),
                                         content != nullptr ? content->getData() : nullptr,
                                         content != nullptr ? content->getSize() : 0, method, juce::Time()));
        ASSERT_TRUE (writer.finish());
    }

    ZipReader reader (file);
    ASSERT_EQ (reader.getNumEntries(), 6);
    for (const auto* suffix : {".s", ".d"})
        for (const auto& [name, content] : contents)
        {
            const auto* entry = reader.find (juce::String (name) + suffix);
            ASSERT_NE (entry, nullptr);
            juce::MemoryBlock bytes;
            ASSERT_EQ (reader.read (*entry, bytes), ZipReader::Result::read) << name << suffix;
            const auto expectedSize = content != nullptr ? content->getSize() : 0;
            ASSERT_EQ (bytes.getSize(), expectedSize) << name << suffix;
            EXPECT_TRUE (expectedSize == 0 || std::memcmp (bytes.getData(), content->getData(), expectedSize) == 0)
                << name << suffix;
        }
    // Lookup is by exact name: a name that differs only in case finds nothing.
    EXPECT_EQ (reader.find ("NOISE.s"), nullptr);
}
} // namespace
} // namespace vesk
