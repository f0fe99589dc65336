#include "PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double lowestHz = 27.5, highestHz = 4200.0;
constexpr double dipThreshold = 0.1;    // YIN's absolute threshold
constexpr double leastConfidence = 0.8; // a window whose best dip is shallower has no pitch
constexpr int windows = 5;

struct Window
{
    double period = 0.0;
    double confidence = 0.0;
};

// One window of YIN from `start`: `size` frames against the frames up to
// `maxLag` later.
Window yin(const float* x, int size, int minLag, int maxLag)
{
    std::vector<double> difference((size_t) maxLag + 2, 0.0);
    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0;
        for (int j = 0; j < size; ++j)
        {
            const double d = (double) x[j] - (double) x[j + lag];
            sum += d * d;
        }
        difference[(size_t) lag] = sum;
    }
    // The cumulative mean normalised difference, in place.
    std::vector<double> normalised((size_t) maxLag + 2, 1.0);
    double running = 0.0;
    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        running += difference[(size_t) lag];
        normalised[(size_t) lag] = running > 0.0 ? difference[(size_t) lag] * lag / running : 1.0;
    }

    int best = -1;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (normalised[(size_t) lag] < dipThreshold)
        {
            while (lag + 1 <= maxLag && normalised[(size_t) lag + 1] < normalised[(size_t) lag])
                ++lag;
            best = lag;
            break;
        }
    if (best < 0)
        best = (int) (std::min_element(normalised.begin() + minLag, normalised.begin() + maxLag + 1) - normalised.begin());

    // A parabola through the dip and its neighbours places it between samples.
    double period = best;
    if (best > 1 && best < maxLag + 1)
    {
        const double a = normalised[(size_t) best - 1], b = normalised[(size_t) best], c = normalised[(size_t) best + 1];
        const double curve = a - 2.0 * b + c;
        if (curve > 0.0)
            period += std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
    }
    return { period, std::clamp(1.0 - normalised[(size_t) best], 0.0, 1.0) };
}
} // namespace

DetectedPitch detectPitch(const std::vector<float>& mono, double sampleRate)
{
    DetectedPitch result;
    if (sampleRate < 8000.0 || sampleRate > 1.0e6)
        return result;
    const int maxLag = (int) std::ceil(sampleRate / lowestHz);
    const int minLag = std::max(2, (int) std::floor(sampleRate / highestHz));
    const int size = std::max(1024, maxLag);
    const int64_t needed = (int64_t) size + maxLag + 2;
    const int64_t frames = (int64_t) mono.size();
    if (frames < needed)
        return result;

    // The steady part: from a little after the loudest point of the first
    // second (the attack), or as late as the windows still fit.
    const int64_t searched = std::min<int64_t>(frames, (int64_t) sampleRate);
    int64_t peak = 0;
    for (int64_t i = 0; i < searched; ++i)
        if (std::abs(mono[(size_t) i]) > std::abs(mono[(size_t) peak]))
            peak = i;
    if (mono[(size_t) peak] == 0.0f)
        return result; // silence
    const int64_t step = size / 2;
    int64_t start = std::min<int64_t>(peak + (int64_t) (0.05 * sampleRate), frames - needed - (windows - 1) * step);
    start = std::max<int64_t>(0, start);

    std::vector<Window> found;
    for (int w = 0; w < windows && start + w * step + needed <= frames; ++w)
    {
        const Window window = yin(mono.data() + start + w * step, size, minLag, maxLag);
        if (window.confidence >= leastConfidence)
            found.push_back(window);
    }
    if (found.empty())
        return result;
    std::sort(found.begin(), found.end(), [](const Window& a, const Window& b) { return a.period < b.period; });
    const Window& median = found[found.size() / 2];
    result.found = true;
    result.hz = sampleRate / median.period;
    result.midiNote = 69.0 + 12.0 * std::log2(result.hz / 440.0);
    result.confidence = median.confidence;
    return result;
}
