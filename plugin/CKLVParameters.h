#pragma once

// The 93 host parameters: thin doors into the engine's records. Setting one
// writes its record field and asks the engine (and an open editor) to follow.
//
// VST3 and VST2 hosts know them by their numeric IDs ("2", "0 100", ...) and
// see them in groups. LV2 names every parameter in its plug-in description, so
// there each gets a symbol made from its name ("gain", "group_1_gain") and the
// list is flat: LV2 groups are for ports, not parameters.

#include "Records.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <optional>
#include <vector>

class CKLV;

// What the three kinds share. The engine plays its records, and a host must
// always see the values that play: after a restore or a load, and when the
// panel moves a setting, the value is published to the host. Publishing never
// writes into the engine (a parameter's range may be narrower than what the
// engine plays), and a host handing a published value straight back changes
// nothing either.
class CKLVPublishedParameter
{
public:
    virtual ~CKLVPublishedParameter() = default;

    // The value this parameter stands for in these records (a group the
    // instrument does not have: the parameter's default); none when it
    // stands for no setting.
    virtual std::optional<float> valueIn(const InstrumentRecord& record, const std::vector<GroupRecord>& groups) const = 0;

    // How a published value reaches the host: when it differs from what the
    // host was shown (or the host may have missed it), always (a panel
    // gesture), or while the host restores a state (wrappers may keep it from
    // the host then, so the next publishing tells it again).
    enum class Telling { whenNeeded, always, duringRestore };

    // Shows the host `value` (plain units) without writing it into the engine.
    void publish(float value, Telling telling = Telling::whenNeeded);

    virtual juce::RangedAudioParameter& parameter() = 0;

protected:
    // Called by valueChanged: false while publishing, or when the host returns
    // a value published since the host last set one of its own (then the
    // engine keeps what it plays). Hosts hand published values back late, and
    // an older one may arrive after a newer one.
    bool shouldWrite(float value);

private:
    static constexpr int rememberedValues = 8;
    std::atomic<bool> publishing { false };
    std::atomic<bool> hostMayHaveMissed { false };
    juce::SpinLock publishedLock; // held for a few comparisons at most (the audio thread may take it)
    std::array<float, rememberedValues> published {};
    int publishedCount = 0;
};

class CKLVParameter : public juce::AudioParameterFloat, public CKLVPublishedParameter
{
public:
    CKLVParameter(CKLV& owner, int type, const juce::String& name, const juce::String& label,
                  float minimum, float maximum, float defaultValue, float* target);

    std::optional<float> valueIn(const InstrumentRecord& record, const std::vector<GroupRecord>& groups) const override;
    juce::RangedAudioParameter& parameter() override { return *this; }
    bool isFor(int function) const { return type == function; }

protected:
    void valueChanged(float newValue) override; // any thread that sets the value

private:
    CKLV& owner;
    int type;
    float* target;
};

class CKLVBoolParameter : public juce::AudioParameterBool, public CKLVPublishedParameter
{
public:
    CKLVBoolParameter(CKLV& owner, int type, const juce::String& name, bool defaultValue, int32_t* target);

    std::optional<float> valueIn(const InstrumentRecord& record, const std::vector<GroupRecord>& groups) const override;
    juce::RangedAudioParameter& parameter() override { return *this; }
    bool isFor(int function) const { return type == function; }

protected:
    void valueChanged(bool newValue) override;

private:
    CKLV& owner;
    int type;
    int32_t* target;
};

class CKLVGroupParameter : public juce::AudioParameterFloat, public CKLVPublishedParameter
{
public:
    CKLVGroupParameter(CKLV& owner, int type, const juce::String& name, const juce::String& label,
                       float minimum, float maximum, float defaultValue, int groupIndex);

    std::optional<float> valueIn(const InstrumentRecord& record, const std::vector<GroupRecord>& groups) const override;
    juce::RangedAudioParameter& parameter() override { return *this; }
    bool isFor(int function, int group) const { return type == function && groupIndex == group; }

protected:
    void valueChanged(float newValue) override;

private:
    static float GroupRecord::*fieldFor(int type);

    CKLV& owner;
    int type;
    int groupIndex;
};

// The LV2 symbol for a parameter name: lower case, words joined by '_'.
juce::String lv2SymbolFor(const juce::String& name);

// Builds the parameter tree on the processor, in its fixed order.
void addPluginParameters(CKLV& processor);

// Publishes to the host the value every parameter stands for in these records.
void publishParameterValues(CKLV& processor, const InstrumentRecord& record, const std::vector<GroupRecord>& groups,
                            CKLVPublishedParameter::Telling telling = CKLVPublishedParameter::Telling::whenNeeded);

// The host parameter behind a panel function: an instrument or effect setting
// (group -1) or a group setting of one of the first ten groups; null when the
// setting is no host parameter.
CKLVPublishedParameter* hostParameterFor(CKLV& processor, int function, int group);
