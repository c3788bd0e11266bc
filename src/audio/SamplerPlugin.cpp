/*
 * A sampler plug-in: the message thread loads files into cached sample data, converts them once to
 * the prepared rate, and keeps a list of sounds. Each change rebuilds a fixed-size sound table,
 * which is published through the atomic `pending` pointer. The processing thread takes that table
 * as `active` at the start of a block and stops voices whose sample is gone. It hands the old
 * table back through `retiredFifo` for the message thread to delete in collectRetiredTables. A
 * table's keepAlive owns the sample data that the raw pointers in its entries and in the voices
 * use. Notes come from MIDI and from a 128-bit held mask set by playNotes.
 */
#include "audio/SamplerPlugin.h"

#include "audio/MidiBlock.h"
#include "audio/SamplePosition.h"
#include "platform/audiofile/AudioFileOpener.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <soxr.h>

namespace vesk
{
namespace
{
// The fade on stopping a note: at 48 kHz, fadeStep is 1 / 240, so a voice is silent after 240
// samples.
constexpr double releaseSeconds = 0.005;

// Converts audio to another rate, linear phase and band-limited, at the resampler's very high
// quality (this runs once per sample and rate, never while playing). False when it cannot.
bool convertRate (const juce::AudioBuffer<float>& in, double from, double to, juce::AudioBuffer<float>& out)
{
    const auto inFrames = (size_t) in.getNumSamples();
    // For example, 44100 frames from 44100 to 48000 Hz gives 48000 frames. Zero or more than int
    // range is refused.
    const auto outFrames = std::llround ((double) inFrames * to / from);
    if (inFrames == 0 || outFrames <= 0 || outFrames > std::numeric_limits<int>::max())
        return false;
    try
    {
        out.setSize (in.getNumChannels(), (int) outFrames);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // Non-interleaved float in and out, matching AudioBuffer's separate channel arrays.
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    size_t used = 0, made = 0;
    const auto error = soxr_oneshot (from, to, (unsigned) in.getNumChannels(), in.getArrayOfReadPointers(), inFrames,
                                     &used, const_cast<float**> (out.getArrayOfWritePointers()), (size_t) outFrames,
                                     &made, &io, &quality, nullptr);
    if (error != nullptr)
        return false;
    if ((juce::int64) made < outFrames)
        out.clear ((int) made, (int) (outFrames - (juce::int64) made));
    return true;
}
} // namespace

struct SamplerPlugin::SampleData
{
    juce::AudioBuffer<float> audio; // one or two channels
    double sampleRate = 44100.0;
};

// The processing thread reads a fixed array, so a published table needs no allocation there; count
// is how many entries are used.
struct SamplerPlugin::SoundTable
{
    struct Entry
    {
        const SampleData* data = nullptr;
        float gain = 1.0f;
        // The defaults give an empty range, since 0 is above −1, so an unset entry matches no
        // note.
        int lowNote = 0, highNote = -1;
    };
    std::array<Entry, maxSounds> entries{};
    int count = 0;
    std::vector<std::shared_ptr<const SampleData>> keepAlive;
};

// position and step count source frames, with step in source frames per output sample. fade falls
// from 1 by fadeStep; a fadeStep of 0 means the note still sounds. started is a wrapping age
// counter.
struct SamplerPlugin::Voice
{
    const SampleData* data = nullptr;
    int note = -1;
    double position = 0, step = 1;
    float gain = 0, fade = 1, fadeStep = 0;
    juce::uint32 started = 0;
    bool isActive() const { return data != nullptr; }
};

// Twice maxVoices: takeVoice keeps at most maxVoices sounding, so the rest can still be fading
// out.
SamplerPlugin::SamplerPlugin() : voices (std::make_unique<std::array<Voice, 2 * maxVoices>>()) {}

SamplerPlugin::~SamplerPlugin()
{
    // Cancelled first, so no handleAsyncUpdate runs while the tables are deleted.
    cancelPendingUpdate();
    collectRetiredTables();
    delete pending.exchange (nullptr);
    delete active;
}

juce::String SamplerPlugin::addSound (const juce::String& filePath, const juce::String& name, double startSeconds,
                                      double lengthSeconds, float gainDb)
{
    if (getNumSounds() >= maxSounds)
        return "Can't load any more samples";
    if (! juce::File::isAbsolutePath (filePath) || ! juce::File (filePath).existsAsFile())
        return "no such file: " + filePath;
    const juce::File file (filePath);
    juce::String error;
    // A negative start is read from 0.
    auto data = loadSample (file, juce::jmax (0.0, startSeconds), lengthSeconds, error);
    if (data == nullptr)
        return error;
    Sound sound;
    sound.name = name;
    sound.path = filePath;
    // data is what plays; source is kept so that prepareToPlay can convert again at a new rate.
    sound.data = atPlayingRate (data);
    sound.source = std::move (data);
    // −100 dB or below gives a gain of 0.
    sound.gain = juce::Decibels::decibelsToGain (gainDb, -100.0f);
    sounds.push_back (std::move (sound));
    soundsChanged();
    return {};
}

std::shared_ptr<const SamplerPlugin::SampleData> SamplerPlugin::loadSample (const juce::File& file, double start,
                                                                            double length, juce::String& error)
{
    // Modification time and size are part of the key, so a changed file is read again; start and
    // length are kept to 6 decimals.
    const auto key = file.getFullPathName() + "|" + juce::String (file.getLastModificationTime().toMilliseconds()) + "|"
                     + juce::String (file.getSize()) + "|" + juce::String (start, 6) + "|" + juce::String (length, 6);
    if (auto found = loaded.find (key); found != loaded.end())
        return found->second;

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    const auto reader = openAudioReader (file, formats, error);
    if (reader == nullptr)
        return nullptr;

    const auto first = secondsToSamplePosition (start, reader->sampleRate);
    auto frames = reader->lengthInSamples - first;
    // A length of 0 or less reads to the end. For a 10 s file at 44100 Hz with start 2 s, first is
    // 88200 and frames is 352800.
    if (length > 0)
        frames = juce::jmin (frames, secondsToSamplePosition (length, reader->sampleRate));
    if (frames <= 0)
        return (void) (error = "no audio in " + file.getFileName() + " at that position"), nullptr;
    if (frames > std::numeric_limits<int>::max())
        return (void) (error = file.getFileName() + " is too long for a sample"), nullptr;

    auto data = std::make_shared<SampleData>();
    data->sampleRate = reader->sampleRate;
    try
    {
        data->audio.setSize (reader->numChannels > 1 ? 2 : 1, (int) frames);
    }
    catch (const std::bad_alloc&)
    {
        return (void) (error = "not enough memory for " + file.getFileName()), nullptr;
    }
    // Only the first two channels are read; a stereo-or-more file fills both buffer channels.
    if (! reader->read (&data->audio, 0, (int) frames, first, true, data->audio.getNumChannels() > 1))
        return (void) (error = "cannot read " + file.getFileName()), nullptr;
    loaded[key] = data;
    return data;
}

double SamplerPlugin::playingRate() const
{
    // Before prepare, 44100 is used for voice steps and fade lengths.
    return getPreparedSampleRate() > 0 ? getPreparedSampleRate() : 44100.0;
}

std::shared_ptr<const SamplerPlugin::SampleData>
SamplerPlugin::atPlayingRate (const std::shared_ptr<const SampleData>& source)
{
    // Not prepared yet: preparing converts.
    const double rate = getPreparedSampleRate();
    if (source == nullptr || rate <= 0 || source->sampleRate == rate)
        return source;
    // The cache key is the source sample and the target rate, so each pair is converted once.
    const auto key = std::make_pair (source.get(), rate);
    if (auto found = converted.find (key); found != converted.end())
        return found->second;
    auto data = std::make_shared<SampleData>();
    data->sampleRate = rate;
    // A failure is not cached, so later calls try again.
    if (! convertRate (source->audio, source->sampleRate, rate, data->audio))
        return source; // played interpolated rather than not at all
    converted[key] = data;
    return data;
}

void SamplerPlugin::prepareToPlay (double sampleRate, int maxBlockSize)
{
    Plugin::prepareToPlay (sampleRate, maxBlockSize);
    bool changed = false;
    for (auto& sound : sounds)
    {
        auto data = atPlayingRate (sound.source);
        // The table is only rebuilt, at once and not asynchronously, when some sound's data
        // changed.
        changed = changed || data != sound.data;
        sound.data = std::move (data);
    }
    if (changed)
        flushSoundChanges();
}

void SamplerPlugin::removeSound (int index)
{
    if (! juce::isPositiveAndBelow (index, getNumSounds()))
        return;
    sounds.erase (sounds.begin() + index);
    soundsChanged();
}

void SamplerPlugin::setSoundParams (int index, int keyNote, int lowNote, int highNote)
{
    if (! juce::isPositiveAndBelow (index, getNumSounds()))
        return;
    auto& sound = sounds[(size_t) index];
    // lowNote may end up above highNote; such a sound then matches no note in startNote.
    sound.keyNote = juce::jlimit (0, 127, keyNote);
    sound.lowNote = juce::jlimit (0, 127, lowNote);
    sound.highNote = juce::jlimit (0, 127, highNote);
    soundsChanged();
}

juce::String SamplerPlugin::getSoundName (int index) const
{
    return juce::isPositiveAndBelow (index, getNumSounds()) ? sounds[(size_t) index].name : juce::String();
}

juce::Range<int> SamplerPlugin::getSoundNoteRange (int index) const
{
    if (! juce::isPositiveAndBelow (index, getNumSounds()))
        return {};
    auto& sound = sounds[(size_t) index];
    // Half-open: low 36 and high 36 give [36, 37).
    return {sound.lowNote, sound.highNote + 1};
}

void SamplerPlugin::soundsChanged()
{
    // Coalesced: several changes before the message loop runs produce one table.
    triggerAsyncUpdate();
}

void SamplerPlugin::handleAsyncUpdate()
{
    flushSoundChanges();
}

void SamplerPlugin::flushSoundChanges()
{
    // A change flushed directly drops the queued async call, so the table is not built twice.
    cancelPendingUpdate();
    collectRetiredTables();

    auto table = std::make_unique<SoundTable>();
    std::map<juce::String, std::shared_ptr<const SampleData>> stillUsed;
    for (auto& sound : sounds)
    {
        // count cannot pass maxSounds, because addSound refuses once the sounds fill it.
        auto& entry = table->entries[(size_t) table->count++];
        entry.data = sound.data.get();
        entry.gain = sound.gain;
        entry.lowNote = sound.lowNote;
        entry.highNote = sound.highNote;
        table->keepAlive.push_back (sound.data);
    }
    // Forget loaded samples and conversions no sound uses any more.
    for (auto it = converted.begin(); it != converted.end();)
    {
        // Cache entries are erased only here; tables still in use keep their data through
        // keepAlive.
        const bool used = std::any_of (sounds.begin(), sounds.end(), [&] (auto& s) { return s.data == it->second; });
        it = used ? std::next (it) : converted.erase (it);
    }
    for (auto it = loaded.begin(); it != loaded.end();)
    {
        const bool used = std::any_of (sounds.begin(), sounds.end(), [&] (auto& s) { return s.source == it->second; });
        it = used ? std::next (it) : loaded.erase (it);
    }
    // A table the processing thread never took is dropped here.
    delete pending.exchange (table.release());
}

void SamplerPlugin::collectRetiredTables()
{
    // All ready slots are read, in two runs when the ring wraps; the read scope frees the slots
    // when it ends.
    const auto scope = retiredFifo.read (retiredFifo.getNumReady());
    for (int i = 0; i < scope.blockSize1; ++i)
        delete retired[(size_t) (scope.startIndex1 + i)];
    for (int i = 0; i < scope.blockSize2; ++i)
        delete retired[(size_t) (scope.startIndex2 + i)];
}

void SamplerPlugin::playNotes (const juce::BigInteger& notes)
{
    // Note n is bit n % 64 of word n / 64: note 60 is word 0 bit 60, and note 64 is word 1 bit 0.
    heldFromCode[0].store ((juce::uint64) notes.getBitRangeAsInt (0, 32)
                           | ((juce::uint64) (juce::uint32) notes.getBitRangeAsInt (32, 32) << 32));
    heldFromCode[1].store ((juce::uint64) (juce::uint32) notes.getBitRangeAsInt (64, 32)
                           | ((juce::uint64) (juce::uint32) notes.getBitRangeAsInt (96, 32) << 32));
}

juce::BigInteger SamplerPlugin::getHeldNotes() const
{
    juce::BigInteger notes;
    for (int word = 0; word < 2; ++word)
    {
        const auto bits = heldFromCode[(size_t) word].load();
        for (int bit = 0; bit < 64; ++bit)
            if ((bits >> bit) & 1u)
                notes.setBit (word * 64 + bit);
    }
    return notes;
}

void SamplerPlugin::reset()
{
    // Called between blocks (before a render): safe to publish and take the sounds at once.
    if (isUpdatePending())
        flushSoundChanges();
    // Collected before and after the take: first to make room for the retired table, then to
    // delete it at once.
    collectRetiredTables(); // room for the table that the swap retires
    takePendingTable();
    collectRetiredTables();
    for (auto& voice : *voices)
        voice = Voice{};
    // Clearing playedFromCode makes held notes start again on the next block that is not a render.
    playedFromCode.reset();
}

void SamplerPlugin::takePendingTable()
{
    // Until the old table has a FIFO slot, pending waits for a later block.
    if (pending.load() == nullptr || retiredFifo.getFreeSpace() < 1)
        return; // a full queue: keep the current table until the message thread has collected
    auto* table = pending.exchange (nullptr);
    if (table == nullptr)
        return;
    // Notes whose sample is gone from the new table stop now; the others carry on.
    for (auto& voice : *voices)
    {
        if (! voice.isActive())
            continue;
        const bool kept = std::any_of (table->entries.begin(), table->entries.begin() + table->count,
                                       [&] (auto& e) { return e.data == voice.data; });
        // Such voices stop at once, without a fade. A voice whose data is also in the new table
        // keeps playing.
        if (! kept)
            voice = Voice{};
    }
    if (active != nullptr)
    {
        const auto scope = retiredFifo.write (1);
        // The one slot written lies in the first run, or in the second when the ring wraps.
        retired[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = active;
    }
    active = table;
}

void SamplerPlugin::startNote (int note, int velocity)
{
    if (active == nullptr)
        return;
    // Any voice already sounding this note starts its fade before the new hit begins.
    stopNote (note); // a struck pad restarts; the previous hit fades out
    const double rate = playingRate();
    // Each sound whose range holds the note gets its own voice, so overlapping ranges layer.
    for (int i = 0; i < active->count; ++i)
    {
        const auto& entry = active->entries[(size_t) i];
        if (note < entry.lowNote || note > entry.highNote)
            continue;
        auto* target = &takeVoice();
        *target = Voice{};
        target->data = entry.data;
        target->note = note;
        // A converted sample steps 1. An unconverted 44100 Hz sample at 48000 Hz steps 0.91875
        // frames per output sample.
        target->step = entry.data->sampleRate / rate;
        target->gain = entry.gain * (float) juce::jlimit (0, 127, velocity) / 127.0f;
        target->started = ++voiceCounter;
    }
}

SamplerPlugin::Voice& SamplerPlugin::takeVoice()
{
    const auto fadeStep = (float) (1.0 / (releaseSeconds * playingRate()));
    Voice* oldest = nullptr;
    int sounding = 0;
    for (auto& voice : *voices)
        if (voice.isActive() && voice.fadeStep == 0.0f)
        {
            ++sounding;
            // Wrap-aware age test: a difference above 2^31 means this voice started earlier,
            // modulo 2^32.
            if (oldest == nullptr || voice.started - oldest->started > 0x80000000u)
                oldest = &voice;
        }
    // With maxVoices notes already sounding, the oldest starts fading to make room.
    if (sounding >= maxVoices)
        oldest->fadeStep = fadeStep;
    // A free voice; else (only with as many notes fading) the one nearest the end of its fade.
    Voice* target = nullptr;
    for (auto& voice : *voices)
    {
        if (! voice.isActive())
            return voice;
        if (voice.fadeStep > 0.0f && (target == nullptr || voice.fade < target->fade))
            target = &voice;
    }
    // Every voice is busy and none fading only when no free voice exists, and then the first voice
    // is reused.
    return target != nullptr ? *target : voices->front();
}

void SamplerPlugin::stopNote (int note)
{
    const double rate = playingRate();
    for (auto& voice : *voices)
        if (voice.isActive() && voice.note == note && voice.fadeStep == 0.0f)
            voice.fadeStep = (float) (1.0 / (releaseSeconds * rate));
}

void SamplerPlugin::renderVoices (float* const* channels, int numChannels, int start, int count)
{
    for (auto& voice : *voices)
    {
        if (! voice.isActive())
            continue;
        const auto& audio = voice.data->audio;
        const int frames = audio.getNumSamples();
        const float* left = audio.getReadPointer (0);
        // A mono sample feeds its one channel to both outputs.
        const float* right = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);
        for (int i = start; i < start + count; ++i)
        {
            const auto index = (int) voice.position;
            // A voice ends once it passes its last frame or its fade reaches 0.
            if (index >= frames || voice.fade <= 0.0f)
            {
                voice = Voice{};
                break;
            }
            // Samples are converted to the playing rate, so this steps whole frames; a sample that
            // could not be converted is interpolated linearly.
            const auto frac = (float) (voice.position - index);
            // Clamped so the last frame interpolates with itself.
            const auto next = juce::jmin (index + 1, frames - 1);
            const auto g = voice.gain * voice.fade;
            channels[0][i] += g * (left[index] + frac * (left[next] - left[index]));
            if (numChannels > 1)
                channels[1][i] += g * (right[index] + frac * (right[next] - right[index]));
            voice.position += voice.step;
            voice.fade -= voice.fadeStep;
        }
    }
}

void SamplerPlugin::process (const PluginRenderContext& context)
{
    // Taken first, so the whole block plays the newest sounds.
    takePendingTable();

    // Notes held from code follow the whole set; a render plays only the edit.
    if (! context.isRendering)
    {
        std::bitset<128> wanted;
        for (int word = 0; word < 2; ++word)
        {
            const auto bits = heldFromCode[(size_t) word].load();
            for (int bit = 0; bit < 64; ++bit)
                wanted[(size_t) (word * 64 + bit)] = ((bits >> bit) & 1u) != 0;
        }
        // Only notes whose held state changed start or stop, with codeNoteVelocity.
        if (wanted != playedFromCode)
            for (int note = 0; note < 128; ++note)
            {
                const auto n = (size_t) note;
                if (wanted[n] && ! playedFromCode[n])
                    startNote (note, codeNoteVelocity);
                else if (! wanted[n] && playedFromCode[n])
                    stopNote (note);
            }
        playedFromCode = wanted;
    }

    // Voices are mixed over the stretches between MIDI events, and notes start and stop at those
    // events.
    renderBetweenMidiEvents (
        context.midi, context.numSamples,
        [&] (int start, int count) { renderVoices (context.channels, context.numChannels, start, count); },
        [this] (int note, int velocity) { startNote (note, velocity); }, [this] (int note) { stopNote (note); });
}
} // namespace vesk
