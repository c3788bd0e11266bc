/*
 * Implements the test host's small command set on its real document. Each command is recorded with
 * its name, arguments and arrival time, then dispatched by exact, case-sensitive name to code that
 * changes or reads the document and answers with a reply object. Record commands answer with "ok"
 * plus a "message" or an "error". session.info answers without "ok", echo returns its arguments,
 * and any other name gets an error naming it.
 */
#include "ScriptTestHost.h"

#include "support/TestSupport.h"

#include <juce_events/juce_events.h>

namespace vesk::test
{
namespace
{
juce::var reply (bool ok, const juce::String& text)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", ok);
    object->setProperty (ok ? "message" : "error", text);
    return juce::var (object);
}
} // namespace

juce::var ScriptTestHost::runCommandAndNotify (const juce::String& name, const juce::var& args)
{
    // The time is recorded before the command runs, so gaps between calls measure the runner's
    // pacing rather than the commands.
    calls.push_back ({name, args, juce::Time::getMillisecondCounter()});
    return run (name, args);
}

juce::var ScriptTestHost::run (const juce::String& name, const juce::var& args)
{
    if (name == "track.add")
    {
        document.addTrack (args["name"].toString(), "audio");
        return reply (true, "Add track");
    }
    if (name == "clip.add")
    {
        // A "$track" text that did not resolve finds no track and gets the error reply.
        auto* track = document.findTrack (args["trackId"].toString());
        if (track == nullptr)
            return reply (false, "no such track");
        Clip clip;
        clip.id = newId ("clp");
        track->clips.push_back (clip);
        ++document.revision;
        return reply (true, "Add region");
    }
    if (name == "clip.delete")
    {
        for (auto& track : document.tracks)
            for (auto it = track.clips.begin(); it != track.clips.end(); ++it)
                if (it->id == args["clipId"].toString())
                {
                    // Returning straight after erase keeps the loop from using the invalidated
                    // iterator; only the first region with the id is removed.
                    track.clips.erase (it);
                    ++document.revision;
                    return reply (true, "Delete region");
                }
        return reply (false, "no such clip");
    }
    if (name == "session.info")
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", document.name);
        object->setProperty ("bpm", document.bpm);
        object->setProperty ("tracks", (int) document.tracks.size());
        return juce::var (object);
    }
    if (name == "echo")
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("ok", true);
        object->setProperty ("args", args);
        return juce::var (object);
    }
    return reply (false, "unknown command: " + name);
}

juce::File writeScript (const juce::String& fileName, const juce::String& text)
{
    // The runner writes its report beside the script, so the report lands in this folder too.
    const auto file = makeTempFolder ("script").getChildFile (fileName);
    file.replaceWithText (text);
    return file;
}
} // namespace vesk::test
