#pragma once

#include <array>
#include <atomic>

namespace vesk
{
// Peak levels of an input, handed to any number of clients. The audio thread writes each client's
// levels with atomics (no lock); a reader takes and clears them from any thread.
class LevelMeasurer
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int maxClients = 8;
    static constexpr float silenceDb = -100.0f;

    // One reader's view: the highest level per channel since it last read that channel.
    class Client
    {
    public:
        Client();
        Client (const Client&) = delete;
        Client& operator= (const Client&) = delete;

        // The highest level of the channel in dB since the last call (never below -100); the stored
        // level goes back to -100.
        float getAndClearAudioLevel (int channel);
        // Channels the measurer fed last (0 before the first block).
        int getNumChannelsUsed() const { return channelsUsed.load(); }

        // Audio thread.
        void updateAudioLevel (int channel, float db);
        void setNumChannelsUsed (int count) { channelsUsed.store (count); }

    private:
        std::array<std::atomic<float>, maxChannels> levels;
        std::atomic<int> channelsUsed{0};
    };

    LevelMeasurer() = default;
    LevelMeasurer (const LevelMeasurer&) = delete;
    LevelMeasurer& operator= (const LevelMeasurer&) = delete;

    // Message thread. A client must stay alive while it is added (or the measurer is gone).
    // False when every slot is taken or the client is already there.
    bool addClient (Client& client);
    void removeClient (Client& client);

    // Audio thread: peak of each channel times gain, into every client.
    void processBuffer (const float* const* channels, int numChannels, int numSamples, float gain);

private:
    std::array<std::atomic<Client*>, maxClients> clients{};
};
} // namespace vesk
