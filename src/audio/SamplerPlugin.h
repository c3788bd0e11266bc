#pragma once

#include "audio/Plugin.h"

#include <array>
#include <atomic>
#include <bitset>
#include <juce_events/juce_events.h>
#include <map>
#include <memory>
#include <vector>

namespace vesk
{
// A one-shot sample player: up to 64 sounds, each loaded into memory and answering to a range of
// notes. A note plays every sound whose range holds it, at the sound's own pitch, scaled by
// velocity; a note-off fades the note out over a few milliseconds, and so does the oldest note
// when a note past the last voice takes its voice over. Notes come from the track's MIDI
// and from code (playNotes). A sample at another rate than the one the sampler is prepared at is
// converted to that rate (band-limited) when it is loaded or the sampler is prepared, on the
// message thread, so that it plays at natural speed without aliasing.
//
// Sounds are edited on the message thread; the change reaches the audio thread as an immutable
// table swapped in at the next block (pending changes are gathered and published together, so a
// rebuild that removes and re-adds every sound does not cut the ones sounding). Sample data is
// shared between tables, and a sounding note survives a swap when its sample is still loaded.
class SamplerPlugin : public Plugin, private juce::AsyncUpdater
{
public:
    static constexpr const char* pluginType = "sampler";
    static constexpr int maxSounds = 64;
    static constexpr int maxVoices = 32;
    static constexpr int codeNoteVelocity = 100; // notes held from code

    SamplerPlugin();
    ~SamplerPlugin() override;

    juce::String getPluginType() const override { return pluginType; }
    juce::String getName() const override { return "Sampler"; }
    bool takesMidiInput() const override { return true; }
    void prepareToPlay (double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process (const PluginRenderContext& context) override;

    // Message thread.
    int getNumSounds() const { return (int) sounds.size(); }
    // Adds a sound from [start, start + length) seconds of a file (a length of 0 or less: to the
    // file's end), answering to note 60 until setSoundParams. Returns an error text, empty on success.
    juce::String addSound (const juce::String& filePath, const juce::String& name, double startSeconds,
                           double lengthSeconds, float gainDb);
    void removeSound (int index);
    void setSoundParams (int index, int keyNote, int lowNote, int highNote);
    juce::String getSoundName (int index) const;
    juce::Range<int> getSoundNoteRange (int index) const; // [low, high + 1)

    // Any thread: the notes held from code, as a whole set (bits 0..127; others are ignored).
    // Notes that joined the set start, notes that left it stop.
    void playNotes (const juce::BigInteger& notes);
    juce::BigInteger getHeldNotes() const;

    // Message thread: publishes pending sound changes now (done by itself on the message loop).
    void flushSoundChanges();

    struct SampleData;
    struct SoundTable;
    struct Voice;

private:
    struct Sound
    {
        juce::String name, path;
        std::shared_ptr<const SampleData> source; // as read from the file
        std::shared_ptr<const SampleData> data;   // at the playing rate
        float gain = 1.0f;
        int keyNote = 60, lowNote = 60, highNote = 60;
    };

    void handleAsyncUpdate() override;
    void soundsChanged();
    std::shared_ptr<const SampleData> loadSample (const juce::File& file, double start, double length,
                                                  juce::String& error);
    // The source at the playing rate (the source itself when it is at that rate, or when it cannot
    // be converted).
    std::shared_ptr<const SampleData> atPlayingRate (const std::shared_ptr<const SampleData>& source);
    double playingRate() const;
    void collectRetiredTables();
    // Processing thread.
    void takePendingTable();
    void startNote (int note, int velocity);
    // A voice for a new note: a free one, after the oldest voice not fading out begins to when all
    // the voices are taken.
    Voice& takeVoice();
    void stopNote (int note);
    void renderVoices (float* const* channels, int numChannels, int start, int count);

    std::vector<Sound> sounds;
    std::map<juce::String, std::shared_ptr<const SampleData>> loaded; // by file, time and span
    // Conversions of loaded samples, by source and rate.
    std::map<std::pair<const SampleData*, double>, std::shared_ptr<const SampleData>> converted;

    std::atomic<SoundTable*> pending{nullptr};
    static constexpr int retiredCapacity = 16;
    juce::AbstractFifo retiredFifo{retiredCapacity};
    std::array<SoundTable*, retiredCapacity> retired{};

    std::array<std::atomic<juce::uint64>, 2> heldFromCode{};

    // Processing thread only.
    SoundTable* active = nullptr;
    // Twice the voices: notes fading out (released or taken over) sound on in the second half.
    std::unique_ptr<std::array<Voice, 2 * maxVoices>> voices;
    std::bitset<128> playedFromCode;
    juce::uint32 voiceCounter = 0;
};
} // namespace vesk
