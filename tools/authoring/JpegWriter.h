#pragma once

// Grey progressive JPEG pictures with a chosen number of scans: the pictures
// a layout may carry at the scan limit and past it (test and benchmark
// fixtures, written with libjpeg as any encoder would).

#include <juce_core/juce_core.h>

// A side x side grey picture of a diagonal pattern. With scans = 0 libjpeg's
// own progression (about ten scans); otherwise exactly `scans` valid scans,
// 2 to 128: the DC coefficients in two passes, then one AC band per scan at
// half precision, then the bands' refinements.
juce::MemoryBlock writeProgressiveGreyJpeg(int side, int scans);
