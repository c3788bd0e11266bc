#include "platform/UrlOpener.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (UrlOpener, HandsTheUrlOverAsOneArgumentWithoutAShell)
{
    const auto folder = vesk::test::makeTempFolder ("opener");
    const auto record = folder.getChildFile ("args.txt");
    const auto opener = folder.getChildFile ("fake-open");
    opener.replaceWithText ("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + record.getFullPathName() + "\"\n", false,
                            false, "\n");
    opener.setExecutePermission (true);
    vesk::setUrlOpenerProgram (opener.getFullPathName());

    const juce::String url = "https://example.invalid/a b?x=1&y=$(touch pwned);echo";
    ASSERT_TRUE (vesk::openUrlInBrowser (url));
    for (int i = 0; i < 200 && ! record.existsAsFile(); ++i)
        juce::Thread::sleep (10);
    juce::Thread::sleep (20);

    EXPECT_EQ (record.loadFileAsString(), "1|" + url + "|");
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());

    vesk::setUrlOpenerProgram (folder.getChildFile ("no-such-program").getFullPathName());
    EXPECT_FALSE (vesk::openUrlInBrowser (url));
    vesk::setUrlOpenerProgram ("xdg-open");
}
