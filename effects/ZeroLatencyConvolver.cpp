/*
 * Convolves a signal with a long response without added delay by splitting the taps by age. The
 * first 32 taps run as a direct FIR, which is the only part that needs the current input; later
 * taps go to FFT stages with blocks of 16 and 128, whose results are ready before they are due.
 * The parts receive the same input in the same call and their outputs are summed. initialise
 * builds this split and allocates, while process only works on existing buffers.
 */
#include "ZeroLatencyConvolver.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>

namespace
{
constexpr float negligible = 1e-6f;
constexpr size_t firstBlock = 16;   // direct head: taps 0 ... 2 x 16 - 1
constexpr size_t secondBlock = 128; // from tap 2 x 128 on, partitions of 128

// FFTW's planner is not thread-safe; plans are made under one lock.
std::mutex& plannerLock()
{
    // One mutex shared by all convolvers, since the planner's state is global to the process.
    static std::mutex lock;
    return lock;
}

template <typename T>
struct FftwDeleter
{
    // Memory from fftwf_malloc has to be returned through fftwf_free.
    void operator()(T* p) const { fftwf_free(p); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwDeleter<T>>;

template <typename T>
FftwBuffer<T> allocate(size_t count)
{
    auto* memory = static_cast<T*>(fftwf_malloc(sizeof(T) * count));
    std::memset(memory, 0, sizeof(T) * count);
    return FftwBuffer<T>(memory);
}
} // namespace

// One uniformly partitioned stage (overlap-save, FFT size 2B) for the taps
// [start, end), start = sB with s >= 2. Input block m has the spectrum
// X(m) = FFT(block m - 1, block m); output block q gets, from partition p,
// the last half of IFFT(H(p) X(q - s - p)). While block m plays, the stage
// computes X(m - 1) and the whole output of block m + 1, a share per call.
class ZeroLatencyConvolver::Stage
{
public:
    // Taps [32, 256) with B = 16 give s = 2, 14 partitions and 16 tasks: one forward transform, 14
    // multiply-adds and one inverse transform. A real FFT of size 2B has B + 1 distinct bins.
    Stage(const float* h, size_t start, size_t end, size_t block)
        : B(block), bins(block + 1), s(start / block), partitions((end - start + block - 1) / block),
          ringSize(partitions + s), tasks(partitions + 2)
    {
        const size_t fftSize = 2 * B;
        timeIn = allocate<float>(fftSize);
        timeOut = allocate<float>(fftSize);
        spectrum = allocate<fftwf_complex>(bins);
        sum = allocate<fftwf_complex>(bins);
        {
            std::lock_guard<std::mutex> lock(plannerLock());
            // The plans are bound to these buffers, so later data is copied into and out of them
            // rather than planned anew.
            forward = fftwf_plan_dft_r2c_1d((int) fftSize, timeIn.get(), spectrum.get(), FFTW_ESTIMATE);
            inverse = fftwf_plan_dft_c2r_1d((int) fftSize, sum.get(), timeOut.get(), FFTW_ESTIMATE);
        }

        // Partition spectra, scaled for FFTW's unnormalised inverse.
        responses.assign(partitions * bins, {});
        for (size_t p = 0; p < partitions; ++p)
        {
            std::fill(timeIn.get(), timeIn.get() + fftSize, 0.0f);
            // The second half of timeIn stays zero, which leaves the last B outputs of each
            // circular convolution free of wrap-around. A short last partition is padded with
            // zeros as well.
            for (size_t j = 0; j < B && start + p * B + j < end; ++j)
                timeIn[j] = h[start + p * B + j] / (float) fftSize;
            fftwf_execute(forward);
            for (size_t b = 0; b < bins; ++b)
                responses[p * bins + b] = { spectrum[b][0], spectrum[b][1] };
        }
        inputSpectra.assign(ringSize * bins, {});
        recent.assign(2 * B, 0.0f);
        finished.assign(2 * B, 0.0f);
        outputs[0].assign(B, 0.0f);
        outputs[1].assign(B, 0.0f);
    }

    ~Stage()
    {
        // Destroying a plan touches the planner too, so it needs the same lock.
        std::lock_guard<std::mutex> lock(plannerLock());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
    }

    void reset()
    {
        std::fill(inputSpectra.begin(), inputSpectra.end(), std::complex<float>());
        std::fill(recent.begin(), recent.end(), 0.0f);
        std::fill(finished.begin(), finished.end(), 0.0f);
        std::fill(outputs[0].begin(), outputs[0].end(), 0.0f);
        std::fill(outputs[1].begin(), outputs[1].end(), 0.0f);
        position = 0;
        blockIndex = 0;
        playing = 0;
    }

    float process(float input)
    {
        // Finished during the previous block, so it does not depend on the input of this call.
        const float out = outputs[playing][position];
        recent[B + position] = input;

        // This call's share of the next block's work.
        const size_t from = position * tasks / B, to = (position + 1) * tasks / B;
        for (size_t task = from; task < to; ++task)
            runTask(task);

        if (++position == B)
        {
            // recent = [block m - 1, block m]: kept for X(m), computed during block m + 1.
            std::copy(recent.begin(), recent.end(), finished.begin());
            // Must follow the copy to finished, as it overwrites block m - 1. The separate copy is
            // needed because new input overwrites the second half of recent before task 0 may have
            // run.
            std::copy(recent.begin() + (long) B, recent.end(), recent.begin());
            position = 0;
            ++blockIndex;
            playing ^= 1;
        }
        return out;
    }

private:
    // The multiply-adds reach back at most partitions + s - 2 blocks counting the newest, so a
    // ring of partitions + s still holds every spectrum they read.
    std::complex<float>* spectrumOf(size_t block) { return inputSpectra.data() + (block % ringSize) * bins; }
    std::complex<float>* sumValues() { return reinterpret_cast<std::complex<float>*>(sum.get()); }

    void runTask(size_t task)
    {
        const long m = (long) blockIndex;
        if (task == 0)
        {
            // The sum is cleared even in block 0, because the later tasks add to it and the
            // inverse transform may destroy its input.
            std::fill(sumValues(), sumValues() + bins, std::complex<float>());
            if (m == 0)
                return;
            std::copy(finished.begin(), finished.end(), timeIn.get());
            fftwf_execute(forward);
            std::complex<float>* x = spectrumOf((size_t) (m - 1));
            for (size_t b = 0; b < bins; ++b)
                x[b] = { spectrum[b][0], spectrum[b][1] };
        }
        else if (task <= partitions)
        {
            const size_t p = task - 1;
            // With s = 2 and p = 0 this is block m - 1, the one task 0 has just transformed; a
            // smaller s would ask for input that is not complete yet. Negative blocks lie before
            // the start of the signal and add nothing.
            const long block = m + 1 - (long) s - (long) p;
            if (block < 0)
                return;
            // Complex multiply-add written out: std::complex's operator* checks
            // for infinities and NaNs on every product.
            const float* x = reinterpret_cast<const float*>(spectrumOf((size_t) block));
            const float* h = reinterpret_cast<const float*>(responses.data() + p * bins);
            float* y = reinterpret_cast<float*>(sumValues());
            for (size_t b = 0; b < 2 * bins; b += 2)
            {
                y[b] += h[b] * x[b] - h[b + 1] * x[b + 1];
                y[b + 1] += h[b] * x[b + 1] + h[b + 1] * x[b];
            }
        }
        else
        {
            fftwf_execute(inverse);
            // The first half holds wrap-around and is dropped. The result goes to the buffer that
            // is not playing.
            std::copy(timeOut.get() + B, timeOut.get() + 2 * B, outputs[playing ^ 1].begin());
        }
    }

    // The constructor's initialisers use earlier members, such as partitions for ringSize and
    // tasks, so this order of declaration matters.
    size_t B, bins, s, partitions, ringSize, tasks;
    FftwBuffer<float> timeIn, timeOut;
    FftwBuffer<fftwf_complex> spectrum, sum;
    fftwf_plan forward = nullptr, inverse = nullptr;
    std::vector<std::complex<float>> responses, inputSpectra;
    std::vector<float> recent, finished;
    std::vector<float> outputs[2];
    size_t position = 0, blockIndex = 0;
    int playing = 0;
};

ZeroLatencyConvolver::ZeroLatencyConvolver() = default;
ZeroLatencyConvolver::~ZeroLatencyConvolver() = default;

bool ZeroLatencyConvolver::initialise(const float* response, size_t length)
{
    taps = length;
    // Only the tail is trimmed; small taps in the middle stay, so the remaining taps keep their
    // positions.
    while (taps > 0 && std::fabs(response[taps - 1]) < negligible)
        --taps;
    stages.clear();
    if (taps == 0)
        return false;

    const size_t headLength = std::min(taps, 2 * firstBlock);
    head.setTaps(response, headLength);

    const size_t secondStart = 2 * secondBlock;
    // 20 taps need the head alone, 200 add a stage for [32, 200) with 11 partitions, and 1000 add
    // a second stage for [256, 1000) with 6.
    if (taps > headLength)
        stages.push_back(std::make_unique<Stage>(response, headLength, std::min(taps, secondStart), firstBlock));
    if (taps > secondStart)
        stages.push_back(std::make_unique<Stage>(response, secondStart, taps, secondBlock));
    return true;
}

void ZeroLatencyConvolver::reset()
{
    // Clears the signal history only; taps, partition spectra and plans remain, so processing can
    // go on without initialise.
    head.clear();
    for (auto& stage : stages)
        stage->reset();
}

float ZeroLatencyConvolver::process(float input)
{
    float out = head.process(input);
    for (auto& stage : stages)
        out += stage->process(input);
    return out;
}
