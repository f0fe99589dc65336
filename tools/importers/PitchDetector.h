#pragma once

// The pitch of a recorded note, for samples whose names do not say it: the
// YIN estimator (de Cheveigné and Kawahara, 2002) over a few windows of the
// note's steady part, after its attack. YIN's cumulative mean normalised
// difference gives both the period (its first dip under a threshold, refined
// between samples by a parabola) and a confidence (one minus the dip's depth).
// Written here rather than taken from a library: the estimator is a page of
// arithmetic, and the tool is also built for Windows, where Debian ships no
// pitch-detection library.

#include <cstdint>
#include <vector>

struct DetectedPitch
{
    bool found = false;
    double hz = 0.0;
    double midiNote = 0.0;   // 69 + 12 log2(hz / 440)
    double confidence = 0.0; // 0 ... 1; the median window's
};

// `mono` holds the note's first frames at `sampleRate` (the attack included;
// a few seconds are enough). Pitches from 27.5 Hz (A0) to 4.2 kHz (C8).
DetectedPitch detectPitch(const std::vector<float>& mono, double sampleRate);
