/*
 * Points the URL opener at a shell script that records its argument count and arguments. It then
 * checks that openUrlInBrowser passes a URL with spaces, & and $(...) as exactly one argument with
 * no shell reading it, and returns false when the program cannot be started.
 */
#include "platform/UrlOpener.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (UrlOpener, HandsTheUrlOverAsOneArgumentWithoutAShell)
{
    const auto folder = vesk::test::makeTempFolder ("opener");
    const auto record = folder.getChildFile ("args.txt");
    const auto opener = folder.getChildFile ("fake-open");
    // Written beside and moved into place, so the record never shows half written.
    const auto path = record.getFullPathName();
    opener.replaceWithText ("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + path + ".part\" && mv \"" + path
                                + ".part\" \"" + path + "\"\n",
                            false, false, "\n");
    opener.setExecutePermission (true);
    vesk::setUrlOpenerProgram (opener.getFullPathName());

    const juce::String url = "https://example.invalid/a b?x=1&y=$(touch pwned);echo";
    ASSERT_TRUE (vesk::openUrlInBrowser (url));
    // The opener runs apart from this call, so events are pumped until the record appears, with
    // 10000 as pumpUntil's limit.
    ASSERT_TRUE (vesk::test::pumpUntil ([&] { return record.existsAsFile(); }, 10000));

    EXPECT_EQ (record.loadFileAsString(), "1|" + url + "|");
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());

    vesk::setUrlOpenerProgram (folder.getChildFile ("no-such-program").getFullPathName());
    EXPECT_FALSE (vesk::openUrlInBrowser (url));
    // Restores the default opener for later tests.
    vesk::setUrlOpenerProgram ("xdg-open");
}
