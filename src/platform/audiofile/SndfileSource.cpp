#include "platform/audiofile/SndfileSource.h"

#include <cstring>
#include <optional>

namespace vesk
{
namespace
{
constexpr juce::int64 riffHeaderBytes = 12;
constexpr juce::int64 chunkHeaderBytes = 8;

// Where the size field of a RIFF WAVE file's "data" chunk is when that size is 0 and the audio
// it stands for follows to the end of the file.
std::optional<juce::int64> streamedDataSizeAt (juce::InputStream& in)
{
    char id[4] = {};
    if (in.read (id, 4) != 4 || std::memcmp (id, "RIFF", 4) != 0 || ! in.setPosition (8) || in.read (id, 4) != 4
        || std::memcmp (id, "WAVE", 4) != 0)
        return std::nullopt;
    const auto total = in.getTotalLength();
    for (auto at = riffHeaderBytes; at + chunkHeaderBytes <= total;)
    {
        if (! in.setPosition (at) || in.read (id, 4) != 4)
            return std::nullopt;
        const auto size = (juce::int64) (juce::uint32) in.readInt();
        if (std::memcmp (id, "data", 4) == 0)
            return size == 0 && at + chunkHeaderBytes < total ? std::optional (at + 4) : std::nullopt;
        at += chunkHeaderBytes + size + (size & 1);
    }
    return std::nullopt;
}

} // namespace

// The file as libsndfile's virtual I/O sees it, with the streamed size read as "unknown".
struct SndfileSource::PatchedFile
{
    juce::FileInputStream in;
    juce::int64 patchAt;

    PatchedFile (const juce::File& file, juce::int64 at) : in (file), patchAt (at) {}

    static PatchedFile& of (void* user) { return *static_cast<PatchedFile*> (user); }

    static sf_count_t length (void* user) { return of (user).in.getTotalLength(); }

    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& in = of (user).in;
        const auto base = whence == SEEK_CUR ? in.getPosition() : (whence == SEEK_END ? in.getTotalLength() : 0);
        in.setPosition (base + offset);
        return in.getPosition();
    }

    static sf_count_t read (void* target, sf_count_t count, void* user)
    {
        auto& self = of (user);
        const auto start = self.in.getPosition();
        const auto got = std::max<sf_count_t> (0, self.in.read (target, (size_t) count));
        auto* bytes = static_cast<unsigned char*> (target);
        for (juce::int64 i = 0; i < 4; ++i)
            if (const auto at = self.patchAt + i - start; at >= 0 && at < got)
                bytes[at] = 0xff;
        return got;
    }

    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }

    static sf_count_t tell (void* user) { return of (user).in.getPosition(); }
};

SndfileSource::~SndfileSource()
{
    if (handle != nullptr)
        sf_close (handle);
}

std::unique_ptr<SndfileSource> SndfileSource::open (const juce::File& file)
{
    std::unique_ptr<SndfileSource> source (new SndfileSource());
    source->handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &source->info);
    if (source->handle == nullptr)
        return nullptr;
    if (source->info.frames != 0)
        return source;
    juce::FileInputStream probe (file);
    const auto at = probe.openedOk() ? streamedDataSizeAt (probe) : std::nullopt;
    if (! at)
        return source;
    auto patched = std::make_unique<PatchedFile> (file, *at);
    static SF_VIRTUAL_IO io{PatchedFile::length, PatchedFile::seek, PatchedFile::read, PatchedFile::write,
                            PatchedFile::tell};
    SF_INFO streamed{};
    auto* reopened = patched->in.openedOk() ? sf_open_virtual (&io, SFM_READ, &streamed, patched.get()) : nullptr;
    if (reopened == nullptr)
        return source;
    sf_close (source->handle);
    source->handle = reopened;
    source->info = streamed;
    source->patched = std::move (patched);
    return source;
}
} // namespace vesk
