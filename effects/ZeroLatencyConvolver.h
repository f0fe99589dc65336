#pragma once

// Zero-latency convolution with one sample in and one sample out per call:
// output[n] = sum over k of h[k] * input[n - k], exact up to single-precision
// rounding, with its state kept between calls and no allocation while it runs.
//
// The first taps are applied directly. The rest is split into uniformly
// partitioned FFT stages (FFTW, single precision) whose partitions start far
// enough into the response that each stage can compute the next block of its
// output while the current block plays: the work of one block is spread evenly
// over that block's sample calls, so no call runs a whole FFT convolution.

#include "DirectFir.h"

#include <cstddef>
#include <memory>
#include <vector>

class ZeroLatencyConvolver
{
public:
    ZeroLatencyConvolver();
    ~ZeroLatencyConvolver();

    ZeroLatencyConvolver(const ZeroLatencyConvolver&) = delete;
    ZeroLatencyConvolver& operator=(const ZeroLatencyConvolver&) = delete;

    // Sets the response; trailing taps below 1e-6 in magnitude are dropped.
    // Allocates and plans: not on the audio thread. False for an empty response.
    bool initialise(const float* response, size_t length);

    // The number of taps in use after trailing near-zeros were dropped.
    size_t effectiveLength() const { return taps; }

    // One input sample in, the matching output sample out. Audio thread.
    float process(float input);

    // Clears the history (the response stays).
    void reset();

private:
    class Stage;

    size_t taps = 0;
    DirectFir head; // the first taps, applied directly
    std::vector<std::unique_ptr<Stage>> stages;
};
