/*
 * Measures per-channel peak dB of each buffer on the audio thread and hands them to up to eight
 * registered clients through fixed atomic slots. Each client keeps the running maximum per channel
 * until a reader takes and resets it. Adding and removing claim or clear slots with
 * compare-exchange, so processBuffer never locks.
 */
#include "audio/LevelMeasurer.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk
{
LevelMeasurer::Client::Client()
{
    // Every channel starts at silence, so a read before any block returns -100.
    for (auto& level : levels)
        level.store (silenceDb);
}

float LevelMeasurer::Client::getAndClearAudioLevel (int channel)
{
    if (! juce::isPositiveAndBelow (channel, maxChannels))
        return silenceDb;
    return juce::jmax (silenceDb, levels[(size_t) channel].exchange (silenceDb));
}

void LevelMeasurer::Client::updateAudioLevel (int channel, float db)
{
    if (! juce::isPositiveAndBelow (channel, maxChannels))
        return;
    auto& level = levels[(size_t) channel];
    auto current = level.load();
    // On failure compare_exchange_weak reloads current, so the loop ends once the stored level is
    // at least db; a lower db never overwrites a higher peak.
    while (db > current && ! level.compare_exchange_weak (current, db))
    {
    }
}

bool LevelMeasurer::addClient (Client& client)
{
    // The duplicate check runs over all slots first, so a client already present is not stored in
    // a second empty slot.
    for (auto& slot : clients)
        if (slot.load() == &client)
            return false;
    for (auto& slot : clients)
    {
        Client* empty = nullptr;
        if (slot.compare_exchange_strong (empty, &client))
            return true;
    }
    return false;
}

void LevelMeasurer::removeClient (Client& client)
{
    for (auto& slot : clients)
    {
        Client* expected = &client;
        // Every slot holding this client is cleared; slots holding other clients fail the compare
        // and stay.
        slot.compare_exchange_strong (expected, nullptr);
    }
}

void LevelMeasurer::processBuffer (const float* const* channels, int numChannels, int numSamples, float gain)
{
    const int used = juce::jlimit (0, maxChannels, numChannels);
    // Channels skipped below for a null pointer or no samples keep -100.
    std::array<float, maxChannels> db{silenceDb, silenceDb};
    for (int c = 0; c < used; ++c)
    {
        if (channels[c] == nullptr || numSamples <= 0)
            continue;
        const auto range = juce::FloatVectorOperations::findMinAndMax (channels[c], numSamples);
        // Peak is the larger magnitude of min and max times |gain|: min -0.5, max 0.25, gain 2
        // gives 1.0, which is 0 dB.
        const auto peak = juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd())) * std::abs (gain);
        db[(size_t) c] = juce::Decibels::gainToDecibels (peak, silenceDb);
    }
    for (auto& slot : clients)
    {
        if (auto* client = slot.load())
        {
            client->setNumChannelsUsed (used);
            for (int c = 0; c < used; ++c)
                client->updateAudioLevel (c, db[(size_t) c]);
        }
    }
}
} // namespace vesk
