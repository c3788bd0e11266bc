// Resampling 44.1 kHz to 48 kHz: JUCE's Lagrange interpolator (what the engine uses) against
// libsamplerate, for speed and for the error against an exact sine.
#include "BenchSupport.h"

#include <iostream>
#include <juce_audio_basics/juce_audio_basics.h>
#include <samplerate.h>

namespace
{
constexpr double inRate = 44100.0, outRate = 48000.0, frequency = 5000.0;
constexpr int inLength = 44100 * 20;

double errorDb (const float* out, int count)
{
    // Residual after removing the best-fitting sine at the test frequency (any phase, so the
    // resamplers' different delays do not count), relative to the signal, away from the edges.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int i = 1000; i < count - 1000; ++i)
    {
        const double w = 6.283185307179586 * frequency * i / outRate;
        const double s = std::sin (w), c = std::cos (w);
        ss += s * s, sc += s * c, cc += c * c, ys += out[i] * s, yc += out[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double signal = 0, noise = 0;
    for (int i = 1000; i < count - 1000; ++i)
    {
        const double w = 6.283185307179586 * frequency * i / outRate;
        const double fit = a * std::sin (w) + b * std::cos (w);
        signal += fit * fit;
        noise += (out[i] - fit) * (out[i] - fit);
    }
    return 10.0 * std::log10 (noise / signal);
}
} // namespace

int main()
{
    std::vector<float> in ((size_t) inLength);
    for (int i = 0; i < inLength; ++i)
        in[(size_t) i] = (float) (0.5 * std::sin (6.283185307179586 * frequency * i / inRate));
    const int outLength = (int) ((double) inLength * outRate / inRate) - 64;
    std::vector<float> out ((size_t) outLength + 64);

    juce::LagrangeInterpolator lagrange;
    const double ratio = inRate / outRate;
    double lagrangeMs = vesk::bench::timeMs (
        [&]
        {
            lagrange.reset();
            int used = 0;
            for (int done = 0; done < outLength; done += 512)
            {
                const int n = juce::jmin (512, outLength - done);
                used += lagrange.process (ratio, in.data() + used, out.data() + done, n);
            }
        });
    const auto lagrangeError = errorDb (out.data(), outLength);

    struct Result
    {
        const char* name;
        int type;
    };
    std::cout << "resample 20 s 44.1 -> 48 kHz, 5 kHz sine:\n";
    std::cout << "  JUCE Lagrange: " << lagrangeMs << " ms, error " << lagrangeError << " dB\n";
    for (const auto& r :
         {Result{"libsamplerate linear", SRC_LINEAR}, Result{"libsamplerate sinc fastest", SRC_SINC_FASTEST},
          Result{"libsamplerate sinc medium", SRC_SINC_MEDIUM_QUALITY}})
    {
        SRC_DATA data{};
        data.data_in = in.data();
        data.input_frames = inLength;
        data.data_out = out.data();
        data.output_frames = outLength;
        data.src_ratio = outRate / inRate;
        int result = 0;
        const double ms = vesk::bench::timeMs ([&] { result = src_simple (&data, r.type, 1); });
        if (result != 0)
            continue;
        std::cout << "  " << r.name << ": " << ms << " ms, error " << errorDb (out.data(), (int) data.output_frames_gen)
                  << " dB\n";
    }
    return 0;
}
