// The zero-latency convolver against the exact linear convolution.

#include "CabinetResponse.h"
#include "ZeroLatencyConvolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
std::vector<float> decayingResponse(size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> h(length);
    for (size_t k = 0; k < length; ++k)
        h[k] = noise(random) * std::exp(-(float) k / 600.0f);
    return h;
}
} // namespace

namespace
{
// Noise with an impulse through the convolver, against the exact linear
// convolution in double precision: equal within 1e-5 of the output's peak.
void expectExactConvolution(const std::vector<float>& h, size_t taps)
{
    ZeroLatencyConvolver convolver;
    ASSERT_TRUE(convolver.initialise(h.data(), h.size()));
    EXPECT_EQ(convolver.effectiveLength(), taps);

    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> x(12000);
    for (auto& v : x)
        v = noise(random);
    x[100] = 1.0f; // an impulse among the noise

    double peak = 0.0, worst = 0.0;
    std::vector<double> expected(x.size());
    for (size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        for (size_t k = 0; k < taps && k <= n; ++k)
            sum += (double) h[k] * x[n - k];
        expected[n] = sum;
        peak = std::max(peak, std::fabs(sum));
    }
    for (size_t n = 0; n < x.size(); ++n)
        worst = std::max(worst, std::fabs(convolver.process(x[n]) - expected[n]));
    EXPECT_LE(worst, 1e-5 * peak) << "worst " << worst << " of peak " << peak;
}
} // namespace

TEST(ZeroLatencyConvolver, MatchesTheDirectConvolutionWithoutLatency)
{
    // Lengths around the boundaries of the head and the two FFT stages.
    for (const size_t length : { 1u, 31u, 32u, 33u, 200u, 255u, 256u, 257u, 1000u, 4274u })
    {
        SCOPED_TRACE("length " + std::to_string(length));
        expectExactConvolution(decayingResponse(length, (unsigned) length), length);
    }

    // The cabinet's own response, silent end and all.
    SCOPED_TRACE("cabinet response");
    std::vector<float> cabinet(CabinetResponse::length);
    CabinetResponse::copyTo(cabinet.data());
    expectExactConvolution(cabinet, 4274);
}

TEST(ZeroLatencyConvolver, ImpulseGivesTheResponseFromTheSameSample)
{
    auto h = decayingResponse(4352, 3);
    for (size_t k = 4274; k < 4352; ++k)
        h[k] = 0.0f; // trailing zeros are dropped
    ZeroLatencyConvolver convolver;
    ASSERT_TRUE(convolver.initialise(h.data(), h.size()));
    EXPECT_EQ(convolver.effectiveLength(), 4274u);
    for (size_t n = 0; n < 6000; ++n)
    {
        const float y = convolver.process(n == 0 ? 1.0f : 0.0f);
        ASSERT_NEAR(y, n < h.size() ? h[n] : 0.0f, 1e-5f) << n;
    }

    // The history can be cleared; the response stays.
    convolver.reset();
    EXPECT_NEAR(convolver.process(1.0f), h[0], 1e-6f);

    const float zeros[8] = {};
    EXPECT_FALSE(convolver.initialise(zeros, 8));
}
