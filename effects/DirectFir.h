#pragma once

// A direct-form FIR, one sample per call. The history is written twice so the
// newest taps are always one contiguous window: each output is a single dot
// product. Allocates only in setTaps.

#include <algorithm>
#include <cstddef>
#include <vector>

class DirectFir
{
public:
    // Sets the taps h[0 ... count - 1] and clears the history.
    void setTaps(const float* h, size_t count)
    {
        reversed.assign(h, h + count);
        for (size_t k = 0; k < count / 2; ++k)
            std::swap(reversed[k], reversed[count - 1 - k]);
        history.assign(2 * count, 0.0f);
        position = 0;
    }

    void clear()
    {
        std::fill(history.begin(), history.end(), 0.0f);
        position = 0;
    }

    size_t size() const { return reversed.size(); }

    float process(float input)
    {
        const size_t n = reversed.size();
        if (n == 0)
            return 0.0f;
        history[position] = input;
        history[position + n] = input;
        const float* window = history.data() + position + 1; // oldest first, newest last
        if (++position == n)
            position = 0;
        float out = 0.0f;
        for (size_t k = 0; k < n; ++k)
            out += reversed[k] * window[k];
        return out;
    }

private:
    std::vector<float> reversed; // reversed[k] = h[n - 1 - k]
    std::vector<float> history;
    size_t position = 0;
};
