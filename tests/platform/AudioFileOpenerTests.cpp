// Real and crafted audio files through the one opener: what each opens as, or that it is refused,
// and that every file opened reads the same samples wherever a read starts.

#include "platform/QuitRequest.h"
#include "platform/audiofile/AudioFileOpener.h"
#include "platform/audiofile/PlanarFloatReader.h"
#include "support/CraftedAudioFiles.h"
#include "support/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <mpg123.h>
#include <random>
#include <sndfile.h>
#include <sys/resource.h>

using namespace vesk;

namespace
{
// Runs a tool the tests make files with; the output on failure.
juce::String runTool (const juce::StringArray& command)
{
    juce::ChildProcess tool;
    if (! tool.start (command))
        return command[0] + " is missing: run scripts/install-deps.sh";
    const auto output = tool.readAllProcessOutput();
    tool.waitForProcessToFinish (60000);
    return tool.getExitCode() == 0 ? juce::String() : command.joinIntoString (" ") + ": " + output;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

size_t find (const juce::MemoryBlock& bytes, const char* id, size_t from = 0)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto* end = data + bytes.getSize();
    const auto* at = std::search (data + from, end, id, id + std::strlen (id));
    return at == end ? std::string::npos : (size_t) (at - data);
}

void putInt (juce::MemoryBlock& bytes, size_t at, juce::uint64 value, int count, bool bigEndian = false)
{
    for (int i = 0; i < count; ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * (bigEndian ? count - 1 - i : i))) & 0xff);
}

// Gives pages of an Ogg file other granule positions, with valid checksums: page numbers from the
// end when negative.
void setGranules (const juce::File& file, std::vector<std::pair<int, juce::uint64>> granules)
{
    auto bytes = bytesOf (file);
    const auto pages = test::crafted::oggPages (bytes);
    for (const auto& [index, granule] : granules)
        test::crafted::setOggGranule (bytes, pages[(size_t) (index < 0 ? (int) pages.size() + index : index)], granule);
    writeBytes (file, bytes);
}

// Cuts an Ogg file inside the page that holds the byte at the fraction of its size; the granule of
// the last page left whole.
juce::int64 cutInsideAPage (const juce::File& file, double fraction)
{
    auto bytes = bytesOf (file);
    const auto pages = test::crafted::oggPages (bytes);
    const auto at = (size_t) ((double) bytes.getSize() * fraction);
    size_t page = 1;
    while (page + 1 < pages.size() && pages[page + 1] <= at)
        ++page;
    bytes.setSize (pages[page] + 100);
    writeBytes (file, bytes);
    return (juce::int64) test::crafted::oggGranule (bytes, pages[page - 1]);
}

// A file libsndfile writes: a 440 Hz sine, with noise on it when noisy.
juce::String writeWithSndfile (const juce::File& file, int format, int rate, int channels, int frames,
                               bool noisy = false)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    auto* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (out == nullptr)
        return sf_strerror (nullptr);
    std::vector<float> samples ((size_t) (frames * channels));
    juce::Random random (3);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin (2.0f * 3.14159265f * 440.0f * (float) (i / (size_t) channels) / (float) rate)
                     + (noisy ? 0.2f * (random.nextFloat() - 0.5f) : 0.0f);
    sf_writef_float (out, samples.data(), frames);
    sf_close (out);
    return {};
}

// The frames sox decodes from a stereo file (it stops where the decoder does).
juce::int64 framesSoxDecodes (const juce::File& file)
{
    const auto decoded = file.getSiblingFile (file.getFileNameWithoutExtension() + "-decoded.raw");
    runTool ({"sox", file.getFullPathName(), "-t", "raw", "-e", "signed", "-b", "16", decoded.getFullPathName()});
    return decoded.getSize() / 4;
}

// The frames libmpg123 decodes from a file, none trimmed.
juce::int64 framesMpg123Decodes (const juce::File& file)
{
    mpg123_init();
    auto* handle = mpg123_new (nullptr, nullptr);
    mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_param (handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    juce::int64 frames = 0;
    if (mpg123_open (handle, file.getFullPathName().toRawUTF8()) == MPG123_OK)
    {
        std::vector<unsigned char> bytes (1 << 16);
        long rate = 0;
        int channels = 0, encoding = 0;
        for (size_t got = 0;;)
        {
            const auto result = mpg123_read (handle, bytes.data(), bytes.size(), &got);
            mpg123_getformat (handle, &rate, &channels, &encoding);
            frames += (juce::int64) got / std::max (1, channels * mpg123_encsize (encoding));
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                break;
        }
        mpg123_close (handle);
    }
    mpg123_delete (handle);
    return frames;
}

juce::int64 id3v2Tag (juce::MemoryOutputStream& out, const juce::MemoryBlock& body)
{
    out.write ("ID3\x03\x00\x00", 6);
    const auto size = (juce::uint32) body.getSize();
    for (int shift = 21; shift >= 0; shift -= 7)
        out.writeByte ((char) ((size >> shift) & 0x7f));
    out << body;
    return (juce::int64) body.getSize() + 10;
}

juce::String lameSine (const juce::File& mp3, const char* seconds, const char* rate)
{
    const auto wav = mp3.withFileExtension ("source.wav");
    if (auto failed = runTool (
            {"sox", "-n", "-r", rate, "-c", "2", "-b", "16", wav.getFullPathName(), "synth", seconds, "sine", "300"});
        failed.isNotEmpty())
        return failed;
    return runTool ({"lame", "--quiet", "-b", "128", wav.getFullPathName(), mp3.getFullPathName()});
}

// A second of sine from lame at one rate, then one at another, each with its own Info tag.
juce::String joinedLameSines (const juce::File& file, const char* firstRate, const char* secondRate)
{
    const auto first = file.withFileExtension ("first.mp3"), second = file.withFileExtension ("second.mp3");
    if (auto failed = lameSine (first, "1", firstRate) + lameSine (second, "1", secondRate); failed.isNotEmpty())
        return failed;
    auto bytes = bytesOf (first);
    bytes.append (bytesOf (second).getData(), bytesOf (second).getSize());
    writeBytes (file, bytes);
    return {};
}

struct Row
{
    const char* name;
    std::function<juce::String (const juce::File&)> make; // the failure, or empty
    juce::int64 frames;                                   // -1: refused
    double rate = 0;
    int channels = 0;
    juce::int64 slack = 0;                 // frames the decoder may give beyond the count
    const juce::int64* measured = nullptr; // the frames, when make measures them
};

// The peak resident memory of the process so far, in megabytes.
double peakMegabytes()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

// Reads the whole file in order, then pieces of it out of order, through the framework's read and
// the planar one; every piece must be the same, to the bit.
void expectSameSamplesWhereverReadsStart (juce::AudioFormatReader& reader)
{
    const auto length = (int) reader.lengthInSamples;
    const auto channels = (int) reader.numChannels;
    juce::AudioBuffer<float> whole (channels, length);
    ASSERT_TRUE (reader.read (&whole, 0, length, 0, true, true));
    // The planar read of two channels, from before the start to past the end.
    {
        const int margin = 100, two = std::min (channels, 2);
        juce::AudioBuffer<float> planar (2, length + 2 * margin);
        planar.clear();
        ASSERT_TRUE (readPlanarFloats (reader, planar.getArrayOfWritePointers(), two, -margin, length + 2 * margin));
        for (int c = 0; c < two; ++c)
            for (int i = 0; i < length + 2 * margin; ++i)
            {
                const auto expected = i < margin || i >= margin + length ? 0.0f : whole.getSample (c, i - margin);
                ASSERT_EQ (planar.getSample (c, i), expected) << "planar channel " << c << " frame " << i - margin;
            }
    }
    std::mt19937 random (7);
    std::vector<juce::int64> starts{length * 3 / 4, length / 3, length / 3 + 1000, 17, length - 100, 0};
    for (int i = 0; i < 6; ++i)
        starts.push_back (std::uniform_int_distribution<juce::int64> (0, length - 1) (random));
    for (const auto start : starts)
    {
        const auto count = (int) std::min<juce::int64> (3000, length - start);
        juce::AudioBuffer<float> part (channels, count), planar (channels, count);
        ASSERT_TRUE (reader.read (&part, 0, count, start, true, true)) << start;
        ASSERT_TRUE (readPlanarFloats (reader, planar.getArrayOfWritePointers(), channels, start, count)) << start;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < count; ++i)
            {
                ASSERT_EQ (part.getSample (c, i), whole.getSample (c, (int) start + i))
                    << "channel " << c << " frame " << start + i << " read from " << start;
                ASSERT_EQ (planar.getSample (c, i), whole.getSample (c, (int) start + i))
                    << "planar channel " << c << " frame " << start + i << " read from " << start;
            }
    }
}
} // namespace

TEST (AudioFileOpener, RealAndCraftedFilesOpenWithTheAudioThereOrAreRefused)
{
    const auto folder = test::makeTempFolder ("opener");
    const auto sox = [] (juce::StringArray arguments)
    {
        arguments.insert (0, "sox");
        return runTool (arguments);
    };
    const auto sine = [] (const char* seconds) { return juce::StringArray{"synth", seconds, "sine", "440"}; };
    const auto soxFile = [&] (juce::StringArray format, const char* seconds)
    {
        return [=] (const juce::File& file)
        {
            auto arguments = juce::StringArray{"-n"};
            arguments.addArray (format);
            arguments.add (file.getFullPathName());
            arguments.addArray (sine (seconds));
            return sox (arguments);
        };
    };
    const auto joinedLameFiles = [] (const char* firstRate, const char* secondRate)
    { return [=] (const juce::File& f) { return joinedLameSines (f, firstRate, secondRate); }; };
    const auto withBytes =
        [] (std::function<juce::String (const juce::File&)> make, std::function<void (juce::MemoryBlock&)> change)
    {
        return [=] (const juce::File& file)
        {
            if (auto failed = make (file); failed.isNotEmpty())
                return failed;
            auto bytes = bytesOf (file);
            change (bytes);
            writeBytes (file, bytes);
            return juce::String();
        };
    };
    const auto pcmWav = soxFile ({"-r", "44100", "-c", "2", "-b", "16"}, "1");
    const auto pcmAiff = soxFile ({"-r", "44100", "-c", "2", "-b", "16"}, "1");
    const auto infoFrames = [] (juce::uint32 times, juce::uint32 over)
    {
        return [=] (juce::MemoryBlock& b)
        {
            auto at = find (b, "Info");
            at = at == std::string::npos ? find (b, "Xing") : at;
            const auto* count = static_cast<const juce::uint8*> (b.getData()) + at + 8;
            const auto frames = ((juce::uint32) count[0] << 24) | ((juce::uint32) count[1] << 16)
                                | ((juce::uint32) count[2] << 8) | count[3];
            putInt (b, at + 8, frames * times / over, 4, true);
        };
    };
    const auto lameVbr = [] (const juce::File& f)
    {
        const auto wav = f.withFileExtension ("source.wav");
        if (auto failed = runTool ({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.getFullPathName(), "synth",
                                    "30", "sine", "300"});
            failed.isNotEmpty())
            return failed;
        return runTool ({"lame", "--quiet", "-V", "4", wav.getFullPathName(), f.getFullPathName()});
    };
    juce::int64 truncatedMp3Frames = 0, truncatedAdpcmFrames = 0;
    juce::int64 truncatedFlacFrames = 0, partialVorbisFrames = 0, partialOpusFrames = 0;
    // Ogg files made once, then given other granules.
    const auto ogg = [&] (const char* name, std::function<juce::String (const juce::File&)> make)
    {
        const auto file = folder.getChildFile (name);
        const auto failed = make (file);
        EXPECT_EQ (failed, "");
        return file;
    };
    const auto vorbis3s = ogg ("vorbis-3s.ogg", soxFile ({"-r", "44100", "-c", "2", "-t", "vorbis"}, "3"));
    const auto vorbis12s = ogg ("vorbis-12s.ogg", soxFile ({"-r", "44100", "-c", "2", "-t", "vorbis"}, "12"));
    const auto opus5s =
        ogg ("opus-5s.opus", [] (const juce::File& f)
             { return writeWithSndfile (f, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 5 * 48000, true); });
    const auto oggWith = [] (juce::File original, std::vector<std::pair<int, juce::uint64>> granules)
    {
        return [=] (const juce::File& f)
        {
            if (! original.copyFileTo (f))
                return juce::String ("copy");
            setGranules (f, granules);
            return juce::String();
        };
    };
    const auto shifted = [] (const juce::File& file, int page, juce::uint64 by)
    {
        const auto bytes = bytesOf (file);
        const auto pages = test::crafted::oggPages (bytes);
        return test::crafted::oggGranule (bytes, pages[(size_t) ((int) pages.size() + page)]) + by;
    };

    const std::vector<Row> rows{
        // Integer samples of every width, in both byte orders, as the planar read scales them.
        {"pcm8.wav", soxFile ({"-r", "22050", "-c", "2", "-b", "8", "-e", "unsigned"}, "0.5"), 11025, 22050, 2},
        {"pcm16-mono.wav", soxFile ({"-r", "44100", "-c", "1", "-b", "16"}, "0.5"), 22050, 44100, 1},
        {"pcm24.aiff", soxFile ({"-r", "44100", "-c", "2", "-b", "24"}, "0.5"), 22050, 44100, 2},
        {"pcm32.wav", soxFile ({"-r", "48000", "-c", "3", "-b", "32"}, "0.5"), 24000, 48000, 3},
        {"float64.wav", soxFile ({"-r", "48000", "-c", "2", "-e", "floating-point", "-b", "64"}, "1"), 48000, 48000, 2},
        {"alaw.aifc", soxFile ({"-r", "44100", "-c", "1", "-e", "a-law", "-t", "aifc"}, "0.5"), 22050, 44100, 1},
        {"ulaw.aif", soxFile ({"-r", "8000", "-c", "1", "-e", "u-law", "-t", "aifc"}, "1"), 8000, 8000, 1},
        {"ulaw.wav", soxFile ({"-r", "8000", "-c", "1", "-e", "u-law"}, "1"), 8000, 8000, 1},
        {"alaw.wav", soxFile ({"-r", "8000", "-c", "2", "-e", "a-law"}, "1"), 8000, 8000, 2},
        {"ima-adpcm.wav",
         [] (const juce::File& f)
         { return writeWithSndfile (f, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 22050, 1, 22050); },
         22050, 22050, 1, 1024}, // the last block is whole
        {"ms-adpcm.wav",
         [] (const juce::File& f) { return writeWithSndfile (f, SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 22050, 2, 22050); },
         22050, 22050, 2, 1024},
        // Cut inside a block: the samples of its bytes are there, as sox decodes them.
        {"truncated-ms-adpcm.wav",
         [&] (const juce::File& f)
         {
             if (auto failed = writeWithSndfile (f, SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 22050, 2, 22050);
                 failed.isNotEmpty())
                 return failed;
             auto bytes = bytesOf (f);
             bytes.setSize (15000);
             writeBytes (f, bytes);
             truncatedAdpcmFrames = framesSoxDecodes (f);
             return juce::String();
         },
         0, 22050, 2, 0, &truncatedAdpcmFrames},
        {"gsm.wav",
         [] (const juce::File& f) { return writeWithSndfile (f, SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, 8000); },
         8000, 8000, 1, 320},
        {"float32.w64", soxFile ({"-r", "96000", "-c", "2", "-e", "floating-point", "-b", "32", "-t", "w64"}, "0.5"),
         48000, 96000, 2},
        {"pcm24.rf64",
         [] (const juce::File& f) { return writeWithSndfile (f, SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 44100, 2, 30000); },
         30000, 44100, 2},
        {"pcm24-rf64.wav",
         [] (const juce::File& f) { return writeWithSndfile (f, SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 44100, 2, 30000); },
         30000, 44100, 2},
        {"streaming.wav",
         withBytes (pcmWav,
                    [] (juce::MemoryBlock& b)
                    {
                        putInt (b, 4, 0, 4);
                        putInt (b, find (b, "data") + 4, 0, 4);
                    }),
         44100, 44100, 2},
        {"streaming.aiff",
         withBytes (pcmAiff,
                    [] (juce::MemoryBlock& b)
                    {
                        putInt (b, 4, 0, 4, true);
                        putInt (b, find (b, "SSND") + 4, 0, 4, true);
                    }),
         44100, 44100, 2},
        {"no-data.wav", withBytes (pcmWav, [] (juce::MemoryBlock& b) { b.setSize (find (b, "data")); }), -1},
        {"empty-data.wav",
         withBytes (pcmWav,
                    [] (juce::MemoryBlock& b)
                    {
                        b.setSize (find (b, "data") + 8);
                        putInt (b, find (b, "data") + 4, 0, 4);
                    }),
         -1},
        // A frame count of 0 beside sound data is read as a stream's: the sound data counts.
        {"zero-frames.aiff",
         withBytes (pcmAiff, [] (juce::MemoryBlock& b) { putInt (b, find (b, "COMM") + 10, 0, 4, true); }), 44100,
         44100, 2},
        {"no-sound.aiff",
         withBytes (pcmAiff,
                    [] (juce::MemoryBlock& b)
                    {
                        putInt (b, find (b, "COMM") + 10, 0, 4, true);
                        b.setSize (find (b, "SSND") + 16);
                        putInt (b, find (b, "SSND") + 4, 8, 4, true);
                        putInt (b, 4, b.getSize() - 8, 4, true);
                    }),
         -1},
        {"rate-1.wav",
         withBytes (pcmWav,
                    [] (juce::MemoryBlock& b)
                    {
                        putInt (b, find (b, "fmt ") + 12, 1, 4);
                        putInt (b, find (b, "fmt ") + 16, 4, 4);
                    }),
         -1},
        {"rate-999.wav",
         withBytes (pcmWav,
                    [] (juce::MemoryBlock& b)
                    {
                        putInt (b, find (b, "fmt ") + 12, 999, 4);
                        putInt (b, find (b, "fmt ") + 16, 3996, 4);
                    }),
         -1},
        {"rate-1000.wav",
         withBytes (pcmWav,
                    [] (juce::MemoryBlock& b)
                    {
                        putInt (b, find (b, "fmt ") + 12, 1000, 4);
                        putInt (b, find (b, "fmt ") + 16, 4000, 4);
                    }),
         44100, 1000, 2},
        {"rate-768001.wav",
         withBytes (pcmWav,
                    [] (juce::MemoryBlock& b)
                    {
                        putInt (b, find (b, "fmt ") + 12, 768001, 4);
                        putInt (b, find (b, "fmt ") + 16, 768001 * 4, 4);
                    }),
         -1},
        {"truncated.flac",
         [&] (const juce::File& file)
         {
             const auto whole = file.getSiblingFile ("whole.flac");
             if (auto failed = sox (
                     {"-n", "-r", "44100", "-c", "2", "-b", "16", whole.getFullPathName(), "synth", "20", "pinknoise"});
                 failed.isNotEmpty())
                 return failed;
             auto bytes = bytesOf (whole);
             bytes.setSize (bytes.getSize() / 3);
             writeBytes (file, bytes);
             truncatedFlacFrames = framesSoxDecodes (file);
             return juce::String();
         },
         0, 44100, 2, 0, &truncatedFlacFrames},
        {"header-only.flac",
         withBytes (soxFile ({"-r", "44100", "-c", "1"}, "1"), [] (juce::MemoryBlock& b) { b.setSize (4 + 4 + 34); }),
         -1},
        {"lying-granule.ogg",
         [&] (const juce::File& f)
         {
             auto failed = soxFile ({"-r", "44100", "-c", "2", "-t", "vorbis"}, "3") (f);
             if (failed.isEmpty())
                 setGranules (f, {{-1, 1ull << 40}});
             return failed;
         },
         132300, 44100, 2, 2048},
        {"lying-granule-small.oga",
         [&] (const juce::File& f)
         {
             auto failed = soxFile ({"-r", "44100", "-c", "2", "-t", "vorbis"}, "3") (f);
             if (failed.isEmpty())
                 setGranules (f, {{-1, 1ull << 33}});
             return failed;
         },
         132300, 44100, 2, 2048},
        // Cut inside a page: the pages left whole are there.
        {"partial-vorbis.ogg",
         [&] (const juce::File& f)
         {
             auto failed = soxFile ({"-r", "44100", "-c", "2", "-t", "vorbis"}, "20") (f);
             partialVorbisFrames = failed.isEmpty() ? cutInsideAPage (f, 0.6) : 0;
             return failed;
         },
         0, 44100, 2, 0, &partialVorbisFrames},
        {"partial-opus.opus",
         [&] (const juce::File& f)
         {
             auto failed = writeWithSndfile (f, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 5 * 48000, true);
             partialOpusFrames = failed.isEmpty() ? cutInsideAPage (f, 0.6) - 312 : 0; // less the pre-skip
             return failed;
         },
         0, 48000, 2, 0, &partialOpusFrames},
        {"header-pages-only.ogg",
         [&] (const juce::File& f)
         {
             auto failed = soxFile ({"-r", "44100", "-c", "2", "-t", "vorbis"}, "3") (f);
             auto bytes = bytesOf (f);
             bytes.setSize (test::crafted::oggPages (bytes)[2] + 200);
             writeBytes (f, bytes);
             return failed;
         },
         -1},
        // Granules that lie: the audio the packets hold is there, no more.
        {"huge-last-granules.ogg", oggWith (vorbis12s, {{-2, 1ull << 40}, {-1, (1ull << 40) + 4096}}), 529200, 44100, 2,
         2048},
        {"huge-last-granules.opus", oggWith (opus5s, {{-2, 1ull << 40}, {-1, (1ull << 40) + 4096}}), 240000, 48000, 2,
         2048},
        {"shifted-granules.opus",
         oggWith (opus5s, {{-2, shifted (opus5s, -2, 1 << 24)}, {-1, shifted (opus5s, -1, 1 << 24)}}), 240000, 48000, 2,
         2048},
        {"shifted-granules.ogg",
         oggWith (vorbis12s, {{-2, shifted (vorbis12s, -2, 1 << 28)}, {-1, shifted (vorbis12s, -1, 1 << 28)}}), 529200,
         44100, 2, 2048},
        {"last-granule-minus-1.ogg", oggWith (vorbis3s, {{-1, ~0ull}}), 132300, 44100, 2, 2048},
        {"last-granule-0.ogg", oggWith (vorbis3s, {{-1, 0}}), 132300, 44100, 2, 2048},
        {"last-granule-minus-2.ogg", oggWith (vorbis3s, {{-1, ~1ull}}), 132300, 44100, 2, 2048},
        {"middle-granule-2-40.ogg", oggWith (vorbis12s, {{6, 1ull << 40}}), 529200, 44100, 2},
        {"last-granule-0.opus", oggWith (opus5s, {{-1, 0}}), 240000, 48000, 2, 2048},
        {"middle-granule-2-40.opus", oggWith (opus5s, {{5, 1ull << 40}}), 240000, 48000, 2},
        {"vorbis.oga", soxFile ({"-r", "48000", "-c", "1", "-t", "vorbis"}, "2"), 96000, 48000, 1},
        {"vorbis-long.ogg", soxFile ({"-r", "44100", "-c", "2"}, "12"), 529200, 44100, 2},
        {"opus.ogg",
         [] (const juce::File& f) { return writeWithSndfile (f, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 48000); },
         48000, 48000, 2},
        {"opus-long.ogg", // read in blocks of 10 s
         [] (const juce::File& f)
         { return writeWithSndfile (f, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 25 * 48000, true); },
         25 * 48000, 48000, 2},
        {"gapless.mp3", [&] (const juce::File& f) { return lameSine (f, "2", "44100"); }, 88200, 44100, 2},
        // So short that every seek lands within the frames a seek decodes first.
        {"short-mono.mp3",
         [&] (const juce::File& f)
         {
             const auto wav = f.withFileExtension ("source.wav");
             if (auto failed = sox ({"-n", "-r", "44100", "-c", "1", "-b", "16", wav.getFullPathName(), "synth", "0.05",
                                     "sine", "300"});
                 failed.isNotEmpty())
                 return failed;
             return runTool ({"lame", "--quiet", "-m", "m", "-b", "64", wav.getFullPathName(), f.getFullPathName()});
         },
         2205, 44100, 1},
        {"gapless-48k.mp3", [&] (const juce::File& f) { return lameSine (f, "1.5", "48000"); }, 72000, 48000, 2},
        // Each file's delay and padding are kept.
        {"concatenated.mp3", joinedLameFiles ("44100", "44100"), 88200, 44100, 2, 6 * 1152},
        // Frames of another rate are converted to the first one's: all of each second is there. At 24 kHz
        // they hold half the samples of those at 48 kHz; at 44.1 and 48 kHz as many, yet a seek by frame
        // lands wrongly after the change.
        {"mixed-rates.mp3", joinedLameFiles ("48000", "24000"), 96000, 48000, 2, 6000},
        {"mixed-rates-like-frames.mp3", joinedLameFiles ("44100", "48000"), 88200, 44100, 2, 6000},
        {"info-count-1.mp3",
         withBytes ([&] (const juce::File& f) { return lameSine (f, "2", "44100"); },
                    [] (juce::MemoryBlock& b) { putInt (b, find (b, "Info") + 8, 1, 4, true); }),
         88200, 44100, 2, 3 * 1152},
        // A frame count that lies is not the length; the delay and padding are trimmed still.
        {"info-count-halved.mp3",
         withBytes ([&] (const juce::File& f) { return lameSine (f, "2", "44100"); }, infoFrames (1, 2)), 88200, 44100,
         2},
        {"info-count-doubled.mp3",
         withBytes ([&] (const juce::File& f) { return lameSine (f, "2", "44100"); }, infoFrames (2, 1)), 88200, 44100,
         2},
        {"vbr.mp3", lameVbr, 30 * 44100, 44100, 2},
        {"xing-count-halved.mp3", withBytes (lameVbr, infoFrames (1, 2)), 30 * 44100, 44100, 2},
        {"xing-count-doubled.mp3", withBytes (lameVbr, infoFrames (2, 1)), 30 * 44100, 44100, 2},
        // Cut short: what decodes, less the encoder's delay (libmpg123's and the tag's).
        {"truncated.mp3",
         [&] (const juce::File& f)
         {
             if (auto failed = lameSine (f, "2", "44100"); failed.isNotEmpty())
                 return failed;
             auto bytes = bytesOf (f);
             bytes.setSize (bytes.getSize() * 7 / 10 + 333);
             writeBytes (f, bytes);
             truncatedMp3Frames = framesMpg123Decodes (f) - 529 - 576;
             return juce::String();
         },
         0, 44100, 2, 0, &truncatedMp3Frames},
        {"two-tags.mp3",
         [&] (const juce::File& f)
         {
             const auto plain = f.getSiblingFile ("untagged.mp3");
             if (auto failed = lameSine (plain, "2", "44100"); failed.isNotEmpty())
                 return failed;
             juce::MemoryOutputStream out;
             juce::MemoryBlock body (200, true);
             id3v2Tag (out, body);
             body.append ("\xff\xf3\x44\xc4", 4); // a 22.05 kHz frame header inside the tag
             id3v2Tag (out, body);
             out << bytesOf (plain);
             writeBytes (f, out.getMemoryBlock());
             return juce::String();
         },
         88200, 44100, 2},
        {"text.mp3",
         [] (const juce::File& f) { return f.replaceWithText ("no audio here") ? juce::String() : "write"; }, -1},
    };

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    for (auto row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = folder.getChildFile (row.name);
        ASSERT_EQ (row.make (file), "");
        if (row.measured != nullptr)
            row.frames = *row.measured;
        // Guards against a hang or a runaway allocation, far above what an open takes.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto memoryBefore = peakMegabytes();
        juce::String error;
        const auto reader = openAudioReader (file, formats, error);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 20000.0);
        EXPECT_LT (peakMegabytes() - memoryBefore, 400.0);
        if (row.frames < 0)
        {
            EXPECT_EQ (reader, nullptr);
            EXPECT_EQ (error, "cannot read " + juce::String (row.name));
            continue;
        }
        if (reader == nullptr)
        {
            ADD_FAILURE() << error;
            continue;
        }
        EXPECT_GE (reader->lengthInSamples, row.frames);
        EXPECT_LE (reader->lengthInSamples, row.frames + row.slack);
        EXPECT_EQ (reader->sampleRate, row.rate);
        EXPECT_EQ ((int) reader->numChannels, row.channels);
        expectSameSamplesWhereverReadsStart (*reader);
    }
}

// Opus is read in blocks, each decoded afresh from before it, so that reads backwards cost what reads
// forwards do; read last block first, the file is what a decode from its start gives.
TEST (AudioFileOpener, OpusReadBackwardsIsTheDecodeFromTheStart)
{
    const auto file = test::makeTempFolder ("opus").getChildFile ("long.opus");
    ASSERT_EQ (writeWithSndfile (file, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 40 * 48000, true), "");
    SF_INFO info{};
    auto* plain = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (plain, nullptr);
    std::vector<float> decoded ((size_t) (info.frames * 2));
    ASSERT_EQ (sf_readf_float (plain, decoded.data(), info.frames), info.frames);
    sf_close (plain);

    juce::AudioFormatManager formats;
    juce::String error;
    const auto reader = openAudioReader (file, formats, error);
    ASSERT_NE (reader, nullptr) << error;
    ASSERT_EQ (reader->lengthInSamples, info.frames);
    constexpr int piece = 65536;
    juce::AudioBuffer<float> part (2, piece);
    float worst = 0;
    for (auto start = (reader->lengthInSamples - 1) / piece * piece; start >= 0; start -= piece)
    {
        const auto count = (int) std::min<juce::int64> (piece, reader->lengthInSamples - start);
        ASSERT_TRUE (readPlanarFloats (*reader, part.getArrayOfWritePointers(), 2, start, count));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                worst = std::max (worst, std::abs (part.getSample (c, i) - decoded[(size_t) ((start + i) * 2 + c)]));
    }
    EXPECT_LE (worst, 1.0e-6f);
}

// An Info tag that vouches for the whole of a stream joined from two rates, so that it is not
// scanned: a read out of order still gives what a read in order does, the first time.
TEST (AudioFileOpener, Mp3FramesOfAnotherRateBehindATrustedTagReadAlikeInAnyOrder)
{
    const auto file = test::makeTempFolder ("mp3-tag").getChildFile ("joined.mp3");
    ASSERT_EQ (joinedLameSines (file, "44100", "48000"), "");
    auto bytes = bytesOf (file);
    const auto tag = find (bytes, "Info");
    putInt (bytes, tag + 8, 84, 4, true); // the frames of both files, less this tag's own
    putInt (bytes, tag + 12, bytes.getSize(), 4, true);
    writeBytes (file, bytes);

    juce::AudioFormatManager formats;
    juce::String error;
    const auto inOrder = openAudioReader (file, formats, error);
    ASSERT_NE (inOrder, nullptr) << error;
    constexpr int from = 60000, count = 4096;
    juce::AudioBuffer<float> expected (2, from + count), part (2, count);
    ASSERT_TRUE (inOrder->read (&expected, 0, from + count, 0, true, true));
    for (const auto start : {from, from - 20000, from - 20000 + 1152})
    {
        const auto reader = openAudioReader (file, formats, error);
        ASSERT_NE (reader, nullptr) << error;
        ASSERT_TRUE (reader->read (&part, 0, count, start, true, true));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                ASSERT_EQ (part.getSample (c, i), expected.getSample (c, start + i)) << start << " + " << i;
    }
}

// A quit signal ends the count by decoding that a cut file takes, so that the message loop comes back
// to the quit: the file is not read on. Forked, since no message loop takes the request back here.
TEST (AudioFileOpenerDeathTest, AQuitAskedEndsACountByDecoding)
{
    const auto file = test::makeTempFolder ("quit").getChildFile ("cut.flac");
    const auto whole = file.getSiblingFile ("whole.flac");
    ASSERT_EQ (runTool ({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", whole.getFullPathName(), "synth", "20",
                         "pinknoise"}),
               "");
    auto bytes = bytesOf (whole);
    bytes.setSize (bytes.getSize() / 2);
    writeBytes (file, bytes);
    juce::AudioFormatManager formats;
    juce::String error;
    ASSERT_NE (openAudioReader (file, formats, error), nullptr) << error;
    EXPECT_EXIT (
        {
            quitAsked = true;
            const auto reader = openAudioReader (file, formats, error);
            std::_Exit (reader == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
