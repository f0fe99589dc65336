// The VST 2.4 interface for the VST2 wrapper, taken from Debian's fst-dev
// ("Free Studio Technology"), an independently written declaration of the same
// binary interface. Included at the path the wrapper expects.
#pragma once
#include <pluginterfaces/fst/aeffect.h>
