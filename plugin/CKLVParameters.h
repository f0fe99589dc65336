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

#include <atomic>
#include <optional>
#include <vector>

class CKLV;

// What the three kinds share. The engine plays its records, and a host must
// always see the values that play: after a restore or a load, and when the
// panel moves a setting, the value is published to the host. Publishing never
// writes into the engine (a parameter's range may be narrower than what the
// engine plays). A value the host sets is posted to the engine whenever it
// differs from what plays; the engine's audio thread takes it at its next
// block, so host values are never refused, whatever thread they come from.
class CKLVPublishedParameter
{
public:
    virtual ~CKLVPublishedParameter() = default;

    // The value this parameter stands for in these records (a group the
    // instrument does not have: the parameter's default); none when it
    // stands for no setting.
    virtual std::optional<float> valueIn(const InstrumentRecord& record, const std::vector<GroupRecord>& groups) const = 0;

    // How a published value reaches the host: when it differs from what the
    // host was shown, or always (a panel gesture).
    enum class Telling { whenNeeded, always };

    // Shows the host `value` (plain units) without writing it into the engine.
    // When the host sets a value of its own meanwhile, that value plays, and
    // the host is told so last. `shownAs`, a host value saved with a state,
    // is what the host is shown when it means `value` (a switch at 0.87).
    void publish(float value, Telling telling = Telling::whenNeeded, std::optional<float> shownAs = std::nullopt);

    virtual juce::RangedAudioParameter& parameter() = 0;

    // The value the engine plays from its next block on (none: no setting).
    virtual std::optional<float> playedValue() const = 0;

protected:
    // Called by valueChanged with the host's value (plain units): posts it to
    // the engine unless this thread is publishing this parameter or the engine
    // plays that value already. True when it was posted.
    bool hostSet(float value);

    virtual bool post(float value) = 0;

private:
    void tellHost(float value, Telling telling, std::optional<float> shownAs);
    bool sameValue(float a, float b);

    std::atomic<uint32_t> hostSets { 0 }; // host values posted so far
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
    std::optional<float> playedValue() const override;
    bool post(float value) override;

private:
    CKLV& owner;
    int type;
    std::optional<size_t> offset; // of the field in the instrument record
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
    std::optional<float> playedValue() const override;
    bool post(float value) override;

private:
    CKLV& owner;
    int type;
    std::optional<size_t> offset;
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
    std::optional<float> playedValue() const override;
    bool post(float value) override;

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
// A host value set meanwhile wins, in the host and in the engine.
// `shown`, the switch positions a state was saved with (in parameter order),
// are what the host is shown wherever they mean the records' values.
void publishParameterValues(CKLV& processor, const InstrumentRecord& record, const std::vector<GroupRecord>& groups,
                            CKLVPublishedParameter::Telling telling = CKLVPublishedParameter::Telling::whenNeeded,
                            const std::vector<float>& shown = {});

// Where the host shows each switch (on/off parameter), in their order: a host
// may set a switch to any value, 0.87 meaning on, and a saved state brings
// that value back. (The other parameters' values come back from the records.)
std::vector<float> shownSwitchPositions(CKLV& processor);

// Publishes to the host the value every parameter stands for in the settings
// the engine plays from its next block on. Allocates nothing (the audio thread
// calls it).
void publishPlayedValues(CKLV& processor);

// The host parameter behind a panel function: an instrument or effect setting
// (group -1) or a group setting of one of the first ten groups; null when the
// setting is no host parameter.
CKLVPublishedParameter* hostParameterFor(CKLV& processor, int function, int group);
