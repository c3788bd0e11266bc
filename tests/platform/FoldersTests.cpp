/*
 * Checks where the app data folder is made and how paths handed in from outside are judged: only
 * an absolute path to an existing regular file passes, and a path that climbs with .. gets no
 * absolute form.
 */
#include "platform/Folders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (Folders, AppDataFolderIsCreatedInTheUsersConfigFolder)
{
    const auto folder = vesk::appDataFolder();
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder.getFileName(), "VESK");
    // isAChildOf accepts any depth under testHome(), so this checks containment, not the exact
    // parent.
    EXPECT_TRUE (folder.isAChildOf (vesk::test::testHome()));
}

TEST (Folders, PathsFromOutside)
{
    const auto folder = vesk::test::makeTempFolder ("paths");
    const auto file = folder.getChildFile ("take.wav");
    file.replaceWithText ("x");

    EXPECT_TRUE (vesk::isExistingRegularFile (file.getFullPathName()));
    EXPECT_FALSE (vesk::isExistingRegularFile (folder.getFullPathName())) << "a folder is not a file";
    EXPECT_FALSE (vesk::isExistingRegularFile ("take.wav")) << "relative paths are not used";
    EXPECT_FALSE (vesk::isExistingRegularFile (""));
    EXPECT_FALSE (vesk::isExistingRegularFile (folder.getChildFile ("missing.wav").getFullPathName()));
    EXPECT_FALSE (vesk::absolutePathFromOutside ("../etc/passwd").has_value());
}
