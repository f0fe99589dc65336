#pragma once

// The instrument the state fuzz target keeps loaded: two groups on one short
// WAV, written by the project's own writers at a fixed path in the temporary
// folder, so that seed states can name it.

#include <string>

std::string stateFixturePath();

// Writes the instrument (and its WAV) when missing; returns its path.
std::string writeStateFixture();
