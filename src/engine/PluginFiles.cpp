/*
 * Names the per-user plug-in scan files inside the app data folder and splits a
 * semicolon-separated path list into folder entries.
 */
#include "engine/PluginFiles.h"

#include "platform/Folders.h"

namespace vesk
{
juce::File pluginPathsFile()
{
    return appDataFolder().getChildFile ("plugin-paths.txt");
}

juce::File knownPluginsFile()
{
    return appDataFolder().getChildFile ("known-plugins.xml");
}

juce::File pluginScanInProgressFile()
{
    return appDataFolder().getChildFile ("plugin-scan-in-progress.txt");
}

juce::StringArray splitPluginPathList (const juce::String& text)
{
    juce::StringArray pieces;
    juce::String current;
    bool quoted = false;
    for (auto c : text)
    {
        // Quote characters toggle the state and stay in the piece; they are stripped only after
        // trimming.
        if (c == '"')
            quoted = ! quoted;
        if (c == ';' && ! quoted)
        {
            pieces.add (current);
            current.clear();
        }
        else
            current += juce::String::charToString (c);
    }
    // The text after the last separator is always added, even when empty; empty pieces are dropped
    // below.
    pieces.add (current);

    juce::StringArray entries;
    for (auto piece : pieces)
    {
        piece = piece.trim();
        // For "A;B"; C ;; the pieces are "A;B", " C " and two empty ones, giving the entries A;B
        // and C. An unbalanced quote keeps every later semicolon inside one piece.
        if (piece.length() >= 2 && piece.startsWithChar ('"') && piece.endsWithChar ('"'))
            piece = piece.substring (1, piece.length() - 1);
        if (piece.isNotEmpty())
            entries.add (piece);
    }
    return entries;
}
} // namespace vesk
