#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk
{
// Renders a block of an instrument in pieces between its MIDI events, applying each note-on,
// note-off and all-notes-off at its sample. render (start, count) fills samples; startNote (note,
// velocity) and stopNote (note) change the voices. Real-time safe when the callables are.
template <typename Render, typename StartNote, typename StopNote>
void renderBetweenMidiEvents (const juce::MidiBuffer& midi, int numSamples, Render&& render, StartNote&& startNote,
                              StopNote&& stopNote)
{
    int done = 0;
    for (const auto metadata : midi)
    {
        const auto at = juce::jlimit (done, numSamples, metadata.samplePosition);
        render (done, at - done);
        done = at;
        const auto message = metadata.getMessage();
        if (message.isNoteOn())
            startNote (message.getNoteNumber(), message.getVelocity());
        else if (message.isNoteOff())
            stopNote (message.getNoteNumber());
        else if (message.isAllNotesOff() || message.isAllSoundOff())
            for (int note = 0; note < 128; ++note)
                stopNote (note);
    }
    render (done, numSamples - done);
}
} // namespace vesk
