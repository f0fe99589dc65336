#pragma once

// The 93 host parameters: thin doors into the engine's records. Setting one
// writes its record field and asks the engine (and an open editor) to follow.
//
// VST3 and VST2 hosts know them by their numeric IDs ("2", "0 100", ...) and
// see them in groups. LV2 names every parameter in its plug-in description, so
// there each gets a symbol made from its name ("gain", "group_1_gain") and the
// list is flat: LV2 groups are for ports, not parameters.

#include <juce_audio_processors/juce_audio_processors.h>

class CKLV;

class CKLVParameter : public juce::AudioParameterFloat
{
public:
    CKLVParameter(CKLV& owner, int type, const juce::String& name, const juce::String& label,
                  float minimum, float maximum, float defaultValue, float* target);

protected:
    void valueChanged(float newValue) override; // any thread that sets the value

private:
    CKLV& owner;
    int type;
    float* target;
};

class CKLVBoolParameter : public juce::AudioParameterBool
{
public:
    CKLVBoolParameter(CKLV& owner, int type, const juce::String& name, bool defaultValue, int32_t* target);

protected:
    void valueChanged(bool newValue) override;

private:
    CKLV& owner;
    int32_t* target;
};

class CKLVGroupParameter : public juce::AudioParameterFloat
{
public:
    CKLVGroupParameter(CKLV& owner, int type, const juce::String& name, const juce::String& label,
                       float minimum, float maximum, float defaultValue, int groupIndex);

protected:
    void valueChanged(float newValue) override;

private:
    CKLV& owner;
    int type;
    int groupIndex;
};

// The LV2 symbol for a parameter name: lower case, words joined by '_'.
juce::String lv2SymbolFor(const juce::String& name);

// Builds the parameter tree on the processor, in its fixed order.
void addPluginParameters(CKLV& processor);
