// Writes seed inputs for the audio-opening fuzzer into the folder given: small files of every
// format it reads (the MP3 one when lame is installed) and the crafted files of the tests, each
// behind the byte that picks its extension.

#include "support/CraftedAudioFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sndfile.h>

namespace
{
// Each value is the leading byte of a seed, and the audio fuzzer takes that byte modulo its list
// of extensions, so these values must stay in the order of that list: .wav, .aif, .flac, .ogg,
// .mp3, .aifc, .oga, .w64.
enum Extension : char
{
    wav = 0,
    aiff = 1,
    flac = 2,
    ogg = 3,
    mp3 = 4,
    aifc = 5,
    oga = 6,
    w64 = 7
};

// Writes 3000 frames of sine at half scale, with channel c at c + 1 times the base frequency so
// channels differ. Returns an empty block when the format refuses the channel count or bit depth,
// and writeSeed then skips that seed.
juce::MemoryBlock encode (juce::AudioFormat& format, int channels, int bits, int quality = 0)
{
    juce::MemoryBlock bytes;
    juce::AudioBuffer<float> tone (channels, 3000);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (c, i, 0.5f * std::sin (0.03f * (float) (i * (c + 1))));
    // The writer takes ownership of the stream, which writes into bytes from its start rather than
    // appending.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        new juce::MemoryOutputStream (bytes, false), 44100.0, (unsigned int) channels, bits, {}, quality));
    if (writer == nullptr)
        return {};
    writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    // Deleting the writer flushes it and finishes the format's header or trailer into bytes;
    // returning before that would give an incomplete file.
    writer.reset();
    return bytes;
}

// The WAV seed as an MP3, through the encoder the tests use.
juce::MemoryBlock mp3From (const juce::MemoryBlock& wavBytes, const juce::File& folder)
{
    // Both scratch files sit in the seed folder and are deleted afterwards, whether lame ran or
    // not.
    const auto in = folder.getChildFile ("seed-in.wav");
    const auto out = folder.getChildFile ("seed-out.mp3");
    in.replaceWithData (wavBytes.getData(), wavBytes.getSize());
    juce::ChildProcess lame;
    juce::MemoryBlock bytes;
    // When lame is missing, runs past 30 seconds or exits nonzero, bytes stays empty; tone.mp3 is
    // then skipped, and writeMp3Seeds finds no tag and writes nothing.
    if (lame.start (juce::StringArray{"lame", "--quiet", "-b", "64", in.getFullPathName(), out.getFullPathName()})
        && lame.waitForProcessToFinish (30000) && lame.getExitCode() == 0)
        out.loadFileAsData (bytes);
    in.deleteFile();
    out.deleteFile();
    return bytes;
}

// A short tone in one of libsndfile's formats.
juce::MemoryBlock sndfileBytes (const juce::File& folder, int format, int rate, int channels)
{
    const auto file = folder.getChildFile ("seed-sndfile");
    // Zeroed first so that no field libsndfile reads on write holds garbage.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    juce::MemoryBlock bytes;
    if (auto* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info))
    {
        // The buffer is interleaved, 2000 frames times the channel count. The sine runs over the
        // interleaved index, so the channels of a frame differ slightly.
        std::vector<float> tone ((size_t) (2000 * channels));
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * std::sin (0.03f * (float) i);
        sf_writef_float (out, tone.data(), 2000);
        sf_close (out);
        // Read only after sf_close, once libsndfile has written the header's final sizes.
        file.loadFileAsData (bytes);
    }
    file.deleteFile();
    return bytes;
}

// Seed layout: one extension byte, then the file's bytes. An empty block writes no seed.
void writeSeed (const juce::File& folder, const juce::String& name, Extension extension, const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return;
    juce::MemoryOutputStream seed;
    seed.writeByte ((char) extension);
    seed.write (bytes.getData(), bytes.getSize());
    folder.getChildFile (name).replaceWithData (seed.getData(), seed.getDataSize());
}
// An Ogg stream cut inside its last page, and with granules that lie in each of the ways the opener
// puts right.
void writeOggSeeds (const juce::File& folder, const juce::String& name, Extension extension,
                    const juce::MemoryBlock& ogg)
{
    namespace crafted = vesk::test::crafted;
    const auto pages = crafted::oggPages (ogg);
    // Fewer than three pages leaves no distinct before, last and middle page, so no variants are
    // written.
    if (pages.size() < 3)
        return;
    auto cut = ogg;
    // Keeps half of the last page. For example, a last page at 10000 in a 12000-byte stream cuts
    // to 11000.
    cut.setSize (pages.back() + (ogg.getSize() - pages.back()) / 2);
    writeSeed (folder, "cut-" + name, extension, cut);
    const auto last = pages.back(), before = pages[pages.size() - 2];
    const auto variant = [&] (const char* what, std::vector<std::pair<size_t, juce::uint64>> granules)
    {
        auto bytes = ogg;
        for (const auto& [page, granule] : granules)
            crafted::setOggGranule (bytes, page, granule);
        writeSeed (folder, what + name, extension, bytes);
    };
    // Both final granules are pushed near 2^40 and kept 4096 apart, a consistent but implausible
    // position.
    variant ("huge-", {{before, 1ull << 40}, {last, (1ull << 40) + 4096}});
    // Both final granules move by 2^24, which keeps their gap but offsets the whole end.
    variant ("shifted-", {{before, crafted::oggGranule (ogg, before) + (1u << 24)},
                          {last, crafted::oggGranule (ogg, last) + (1u << 24)}});
    // These three set the last granule to all ones, zero and all ones minus one, each of which an
    // opener can misread as a length.
    variant ("minus1-", {{last, ~0ull}});
    variant ("zero-", {{last, 0}});
    variant ("minus2-", {{last, ~1ull}});
    // A middle page is set to 2^40 while later pages stay small, so granules run backwards.
    variant ("middle-", {{pages[pages.size() / 2], 1ull << 40}});
}

// The MP3 seed with its Info tag's frame count halved and doubled, and cut short.
void writeMp3Seeds (const juce::File& folder, const juce::MemoryBlock& mp3)
{
    const auto* data = static_cast<const char*> (mp3.getData());
    const auto* end = data + mp3.getSize();
    // The frame count lies 8 bytes past the tag's id, and tag + 12 <= end keeps its 4 bytes inside
    // the data. If both tags are found, the Xing pass rewrites the same two seed files.
    for (const char* id : {"Info", "Xing"})
        if (const auto* tag = std::search (data, end, id, id + 4); tag + 12 <= end)
        {
            const auto at = (size_t) (tag - data) + 8;
            const auto frames = (juce::uint32) juce::ByteOrder::bigEndianInt (data + at);
            for (const auto& [name, count] :
                 {std::pair{"halved.mp3", frames / 2}, std::pair{"doubled.mp3", frames * 2}})
            {
                auto bytes = mp3;
                // Stores count big-endian, with byte i taking bits 24 - 8i. For example, 290
                // frames halved to 145 writes 00 00 00 91.
                for (int i = 0; i < 4; ++i)
                    bytes[at + (size_t) i] = (char) ((count >> (8 * (3 - i))) & 0xff);
                writeSeed (folder, name, Extension::mp3, bytes);
            }
        }
    auto cut = mp3;
    // Keeps the first 70 percent of the file, which cuts off its frames partway.
    cut.setSize (mp3.getSize() * 7 / 10);
    writeSeed (folder, "cut.mp3", Extension::mp3, cut);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s SEED-FOLDER\n", argv[0]);
        return 2;
    }
    // A relative argument is resolved against the working directory; an absolute one stays as
    // given.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();
    namespace crafted = vesk::test::crafted;

    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    juce::FlacAudioFormat flacFormat;
    juce::OggVorbisAudioFormat oggFormat;
    // The plain WAV is also the input that lame encodes and the base of the three damaged WAVs
    // below.
    const auto plain = crafted::wav (1024);
    writeSeed (folder, "plain.wav", wav, plain);
    writeSeed (folder, "stereo24.wav", wav, encode (wavFormat, 2, 24));
    writeSeed (folder, "float.wav", wav, encode (wavFormat, 1, 32));
    writeSeed (folder, "plain.aif", aiff, encode (aiffFormat, 2, 16));
    writeSeed (folder, "alaw.aif", aiff, crafted::aiffc ("alaw", 512));
    writeSeed (folder, "sowt.aif", aiff, crafted::aiffc ("sowt", 512));
    writeSeed (folder, "tone.flac", flac, encode (flacFormat, 2, 16));
    // The last argument is the writer's quality option index.
    writeSeed (folder, "tone.ogg", ogg, encode (oggFormat, 2, 16, 2));
    const auto tone = mp3From (plain, folder);
    writeSeed (folder, "tone.mp3", mp3, tone);
    writeMp3Seeds (folder, tone);
    writeSeed (folder, "double.wav", wav, sndfileBytes (folder, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 48000, 2));
    writeSeed (folder, "ulaw.wav", wav, sndfileBytes (folder, SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1));
    writeSeed (folder, "ima.wav", wav, sndfileBytes (folder, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 22050, 2));
    auto msAdpcm = sndfileBytes (folder, SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 22050, 1);
    writeSeed (folder, "msadpcm.wav", wav, msAdpcm);
    // Removes 200 bytes from the end, so the data chunk claims more than the file holds.
    msAdpcm.setSize (msAdpcm.getSize() - 200);
    writeSeed (folder, "cut-msadpcm.wav", wav, msAdpcm);
    writeSeed (folder, "gsm.wav", wav, sndfileBytes (folder, SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1));
    writeSeed (folder, "rf64.wav", wav, sndfileBytes (folder, SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 44100, 2));
    writeSeed (folder, "alaw.aifc", aifc, sndfileBytes (folder, SF_FORMAT_AIFF | SF_FORMAT_ALAW, 44100, 1));
    writeSeed (folder, "tone.w64", w64, sndfileBytes (folder, SF_FORMAT_W64 | SF_FORMAT_FLOAT, 44100, 2));
    // The Opus stream is kept as it is and also serves as the base for the Ogg page variants.
    const auto opus = sndfileBytes (folder, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2);
    writeSeed (folder, "opus.oga", oga, opus);
    writeOggSeeds (folder, "opus.oga", oga, opus);
    writeOggSeeds (folder, "vorbis.ogg", ogg, encode (oggFormat, 2, 16, 2));
    writeSeed (folder, "vorbis.oga", oga, sndfileBytes (folder, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1));

    auto lying = plain, channels = plain, truncated = plain;
    // The data size claims far more bytes than the file holds.
    crafted::setWavDataSize (lying, 0xfffffff0u);
    // The channel count is set to 65535.
    crafted::setWavChannels (channels, 0xffff);
    // Keeps the header and only 301 bytes of audio data.
    truncated.setSize (crafted::wavHeaderBytes (plain) + 301);
    writeSeed (folder, "lying.wav", wav, lying);
    writeSeed (folder, "channels.wav", wav, channels);
    writeSeed (folder, "truncated.wav", wav, truncated);
    return 0;
}
