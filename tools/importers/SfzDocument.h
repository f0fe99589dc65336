#pragma once

// Reads an SFZ instrument: the text with its #include files and #define
// names expanded and comments removed, split into headers and opcodes, each
// region with the opcodes it inherits from its <global>, <master> and <group>.

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <vector>

struct SfzRegion
{
    std::map<std::string, std::string> opcodes; // inherited ones included
    int group = 0;                              // ordinal of the <group> (or <master>, <global>) it belongs to
    std::string where;                          // "file:line" of its header, for messages
};

struct SfzDocument
{
    std::map<std::string, std::string> control; // <control> opcodes (default_path ...)
    std::vector<SfzRegion> regions;
    std::map<std::string, int> ignoredHeaders; // <curve>, <effect>, <midi> ... : count
};

// False with a message when the file (or an included one) cannot be read, the
// includes nest too deep or the text grows beyond what an instrument needs.
bool readSfzDocument(const juce::File& file, SfzDocument& document, std::string& error);

// A key as SFZ writes it: a number 0 ... 127 or a note name ("c4" = 60, "f#3",
// "eb2"); -1 when it is neither.
int sfzKey(const std::string& text);
