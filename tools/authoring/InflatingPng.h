#pragma once

// PNG pictures whose image data inflates to far more than their size needs:
// what a stranger's layout may carry to keep a decoder busy (test and
// benchmark fixtures, compressed with zlib as any encoder would).

#include <juce_core/juce_core.h>

#include <cstddef>

// A side x side RGBA picture whose rows are a diagonal pattern, followed in
// the same compressed stream by `extraBytes` of zeros no row needs.
juce::MemoryBlock writeInflatingPng(int side, size_t extraBytes);
