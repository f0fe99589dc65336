/*
 * Carries parameter values between the host and the engine's settings, in both directions. A host
 * value arrives in valueChanged, which passes it to hostSet; that drops echoes and values already
 * playing, posts the rest and counts them. Values go out through publish, which shows the host
 * what plays and tries again when the count moved meanwhile, while a per-thread mark keeps the
 * parameter's own callback from posting the shown value back. addPluginParameters must have built
 * the list before the functions below it walk it, and its order is what pairs saved switch
 * positions with their switches.
 */
#include "CKLVParameters.h"

#include "CKLV.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// These two must match the type numbers that addPluginParameters gives to Glide Time and Filter
// Cutoff Frequency. Changing one here alone would move the skew, and for glide the unit
// conversion, to another parameter.
constexpr int glideType = 1;
constexpr int cutoffType = 10;

juce::NormalisableRange<float> rangeFor(int type, float minimum, float maximum)
{
    juce::NormalisableRange<float> range(minimum, maximum, 0.0f, 1.0f, false);
    if (type == glideType || type == cutoffType)
        range.skew = 0.2f;
    return range;
}

// The ID a host knows the parameter by: its number, or under LV2 its symbol.
juce::ParameterID idFor(const CKLV& owner, const juce::String& number, const juce::String& name)
{
    // Under LV2 the ID follows the name, so renaming a parameter changes its identity there;
    // elsewhere the number alone decides it.
    const bool lv2 = owner.wrapperType == juce::AudioProcessor::wrapperType_LV2;
    return juce::ParameterID(lv2 ? lv2SymbolFor(name) : number, 0);
}

// Any thread (a host may set parameters on its audio thread): the editor
// polls the flag this sets; nothing here waits for the editor.
void refreshEditor(CKLV& owner)
{
    owner.settingsChanged();
}

// The parameter this thread is publishing: its valueChanged call is the
// publish's own, whatever value it carries (JUCE hands it the parameter's
// value as it is then, which another thread may have set just before).
thread_local const CKLVPublishedParameter* publishingHere = nullptr;

// A record's 4-byte field as a value.
template <typename Value>
Value fieldAt(const void* record, size_t offset)
{
    // Copying the bytes avoids reading the field through a pointer of another type. The offset
    // plus the value's size must stay within the record.
    Value v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}
} // namespace

void CKLVPublishedParameter::publish(float value, Telling telling, std::optional<float> shownAs)
{
    // A host value arriving while the host is told this one would be heard
    // but not shown: the host is then told what plays, until no new value
    // came in meanwhile.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // The count is read before telling, so a host value posted by another thread during the
        // call shows up as a difference afterwards. The limit of eight rounds keeps a host that
        // never stops sending from holding this thread.
        const uint32_t before = hostSets.load(std::memory_order_acquire);
        tellHost(value, telling, shownAs);
        if (hostSets.load(std::memory_order_acquire) == before)
            return;
        const auto played = playedValue();
        if (! played)
            return;
        // The saved position belonged to the first value, so it is dropped: a switch the host has
        // just set to 1.0 must not jump back to 0.87. Telling always gets past the check that
        // would skip a value the parameter already holds.
        value = *played;
        telling = Telling::always;
        shownAs.reset();
    }
}

void CKLVPublishedParameter::tellHost(float value, Telling telling, std::optional<float> shownAs)
{
    auto& p = parameter();
    // Snapping clamps what the host sees, not what plays: an engine gain of 12 dB is shown as 6
    // dB, the top of the range, and the engine keeps its 12.
    float normalised = p.convertTo0to1(p.getNormalisableRange().snapToLegalValue(value));
    // The saved position counts only if it means the same plain value: for a switch that is on,
    // 0.87 snaps to 1 and is shown, while 0.2 snaps to 0 and is ignored.
    if (shownAs && sameValue(p.convertFrom0to1(*shownAs), p.convertFrom0to1(normalised)))
        normalised = *shownAs;
    // A value the host shows already is not told again: a host hands a told
    // value back, sometimes late, and a late one would undo a newer value of
    // its own.
    if (telling == Telling::whenNeeded && sameValue(p.convertFrom0to1(p.getValue()), p.convertFrom0to1(normalised))
        && (! shownAs || p.getValue() == normalised))
        return;
    // setValueNotifyingHost runs valueChanged before it returns, and the mark makes hostSet ignore
    // that call; without it a clamped value would overwrite the engine's own. The former mark is
    // put back because the host may cause another parameter to be published inside this call.
    const auto* outer = publishingHere;
    publishingHere = this;
    p.setValueNotifyingHost(normalised);
    publishingHere = outer;
}

bool CKLVPublishedParameter::sameValue(float a, float b)
{
    // Plain values a round trip through the normalised range may part by
    // a rounding step.
    const auto& range = parameter().getNormalisableRange();
    // The tolerance grows with the range: for a gain from -60 to 6 it is 66 millionths of a dB,
    // for a switch one millionth.
    return std::abs(a - b) <= 1.0e-6f * (range.end - range.start);
}

bool CKLVPublishedParameter::hostSet(float value)
{
    if (publishingHere == this)
        return false;
    // The engine plays it already (a host handing back what it was shown).
    if (const auto played = playedValue(); played && sameValue(value, *played))
        return false;
    // Nothing is counted when the post is turned down, as with a parameter that has no field, so
    // publish does not repeat for it.
    if (! post(value))
        return false;
    // Counted after the post, so that a publish which sees the new count also reads the new value
    // from playedValue.
    hostSets.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

CKLVParameter::CKLVParameter(CKLV& o, int t, const juce::String& name, const juce::String& label,
                             float minimum, float maximum, float defaultValue, float* field)
    : juce::AudioParameterFloat(idFor(o, juce::String(t), name), name, rangeFor(t, minimum, maximum), defaultValue,
                                juce::AudioParameterFloatAttributes().withLabel(label)),
      owner(o), type(t)
{
    // Kept as a byte offset so that one number finds the field in whichever record valueIn is
    // given and in the settings mailbox. The pointer must lie inside this engine's record; a null
    // one leaves the offset empty, and the parameter then stands for no setting.
    if (field != nullptr)
        offset = (size_t) (reinterpret_cast<const char*>(field) - reinterpret_cast<const char*>(&o.engine.record));
}

std::optional<float> CKLVParameter::valueIn(const InstrumentRecord& record, const std::vector<GroupRecord>&) const
{
    if (! offset)
        return std::nullopt;
    const float v = fieldAt<float>(&record, *offset);
    return type == glideType ? v / 1000.0f : v; // glide: seconds on the host, ms in the engine
}

std::optional<float> CKLVParameter::playedValue() const
{
    if (! offset)
        return std::nullopt;
    // Read from the mailbox rather than the record, so a value posted but not yet taken by the
    // audio thread already counts as playing.
    const float v = SettingsMailbox::valueOf<float>(owner.engine.settings().readWord(*offset));
    return type == glideType ? v / 1000.0f : v;
}

bool CKLVParameter::post(float v)
{
    if (! offset)
        return false;
    // The reverse of the conversion in playedValue: a host glide of 0.25 s is posted as 250 ms.
    // The two must change together, or hostSet would compare different units.
    owner.engine.settings().post(*offset, SettingsMailbox::bitsOf(type == glideType ? v * 1000.0f : v));
    return true;
}

void CKLVParameter::valueChanged(float v)
{
    if (hostSet(v))
        refreshEditor(owner);
}

CKLVBoolParameter::CKLVBoolParameter(CKLV& o, int t, const juce::String& name, bool defaultValue, int32_t* field)
    : juce::AudioParameterBool(idFor(o, juce::String(t), name), name, defaultValue), owner(o), type(t)
{
    if (field != nullptr)
        offset = (size_t) (reinterpret_cast<const char*>(field) - reinterpret_cast<const char*>(&o.engine.record));
}

std::optional<float> CKLVBoolParameter::valueIn(const InstrumentRecord& record, const std::vector<GroupRecord>&) const
{
    if (! offset)
        return std::nullopt;
    // Anything but zero in the record counts as on, so the host sees exactly 0 or 1.
    return fieldAt<int32_t>(&record, *offset) != 0 ? 1.0f : 0.0f;
}

std::optional<float> CKLVBoolParameter::playedValue() const
{
    if (! offset)
        return std::nullopt;
    return SettingsMailbox::valueOf<int32_t>(owner.engine.settings().readWord(*offset)) != 0 ? 1.0f : 0.0f;
}

bool CKLVBoolParameter::post(float v)
{
    if (! offset)
        return false;
    // The cast matters because the word is read back as an int32_t; the bits of the float 1.0
    // would be a different number.
    owner.engine.settings().post(*offset, SettingsMailbox::bitsOf((int32_t) (v >= 0.5f ? 1 : 0)));
    return true;
}

void CKLVBoolParameter::valueChanged(bool on)
{
    if (hostSet(on ? 1.0f : 0.0f))
        refreshEditor(owner);
}

// The group index counts from 0 in the ID while the name counts from 1, so "Group 1 Gain" has the
// ID "0 100" outside LV2.
CKLVGroupParameter::CKLVGroupParameter(CKLV& o, int t, const juce::String& name, const juce::String& label,
                                       float minimum, float maximum, float defaultValue, int group)
    : juce::AudioParameterFloat(idFor(o, juce::String(group) + " " + juce::String(t), name), name,
                                juce::NormalisableRange<float>(minimum, maximum, 0.0f, 1.0f, false), defaultValue,
                                juce::AudioParameterFloatAttributes().withLabel(label)),
      owner(o), type(t), groupIndex(group)
{
}

// Ties each type number to its field for reading and posting alike. A number without a case, such
// as 105, gives null, and the parameter then reads as no setting and posts nothing.
float GroupRecord::*CKLVGroupParameter::fieldFor(int type)
{
    switch (type)
    {
        case 100: return &GroupRecord::groupGainDb;
        case 101: return &GroupRecord::attackScale;
        case 102: return &GroupRecord::decayScale;
        case 103: return &GroupRecord::sustainScale;
        case 104: return &GroupRecord::releaseScale;
        case 106: return &GroupRecord::groupPan;
        case 107: return &GroupRecord::tuneSemitones;
        default: return nullptr;
    }
}

std::optional<float> CKLVGroupParameter::valueIn(const InstrumentRecord&, const std::vector<GroupRecord>& groups) const
{
    const auto field = fieldFor(type);
    if (field == nullptr || groupIndex < 0)
        return std::nullopt;
    // A group the instrument does not have plays nothing: its parameter rests
    // at its default.
    if (groupIndex >= (int) groups.size())
        return convertFrom0to1(static_cast<const juce::AudioProcessorParameter*>(this)->getDefaultValue());
    return groups[(size_t) groupIndex].*field;
}

std::optional<float> CKLVGroupParameter::playedValue() const
{
    const auto field = fieldFor(type);
    if (field == nullptr || groupIndex < 0)
        return std::nullopt;
    // A group the instrument does not have plays nothing: its parameter rests
    // at its default.
    const auto bits = owner.engine.settings().readGroupWord(groupIndex, SettingsMailbox::offsetOf(field));
    // getDefaultValue is reached through the base class because AudioParameterFloat makes it
    // private. It is a host position, so it is converted: 0.5 for Tune, from -12 to 12, gives 0
    // semitones.
    if (! bits)
        return convertFrom0to1(static_cast<const juce::AudioProcessorParameter*>(this)->getDefaultValue());
    return SettingsMailbox::valueOf<float>(*bits);
}

bool CKLVGroupParameter::post(float v)
{
    // A group the instrument does not have takes nothing.
    const auto field = fieldFor(type);
    return field != nullptr && owner.engine.postGroupSetting(groupIndex, field, v);
}

void CKLVGroupParameter::valueChanged(float v)
{
    if (hostSet(v))
        refreshEditor(owner);
}

juce::String lv2SymbolFor(const juce::String& name)
{
    juce::String symbol;
    bool gap = false;
    for (const auto c : name.toLowerCase())
    {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // The underscore waits for the next kept character, so a run of other characters gives a
        // single one and none stands at either end: "Group 1 Gain" becomes "group_1_gain".
        if (keep && gap && symbol.isNotEmpty())
            symbol << '_';
        gap = ! keep;
        if (keep)
            symbol << juce::String::charToString(c);
    }
    return symbol;
}

// Makes 93 parameters: 6 for the instrument, 17 for effects and 7 for each of ten groups. The
// order of the place calls is the parameter order, not the order of the numbers (409 comes before
// 408), so a new switch in the middle would shift saved switch positions.
void addPluginParameters(CKLV& p)
{
    InstrumentRecord& r = p.engine.record;
    using Group = juce::AudioProcessorParameterGroup;

    // Parameters go into their groups, or straight onto the processor when the
    // list is flat; either way in the same order.
    const bool flat = p.wrapperType == juce::AudioProcessor::wrapperType_LV2;
    auto place = [&p, flat](Group& group, std::unique_ptr<juce::AudioProcessorParameter> parameter)
    {
        // addParameter takes ownership of the raw pointer, hence the release.
        if (flat)
            p.addParameter(parameter.release());
        else
            group.addChild(std::move(parameter));
    };
    auto add = [&p, flat](std::unique_ptr<Group> group)
    {
        // In a flat list the groups stay empty and are simply destroyed here.
        if (! flat)
            p.addParameterGroup(std::move(group));
    };

    auto instrument = std::make_unique<Group>("instrument", "Instrument Parameters", "-");
    place(*instrument, std::make_unique<CKLVParameter>(p, 2, "Gain", "dB", -60.0f, 6.0f, 0.0f, &r.gainDb));
    place(*instrument, std::make_unique<CKLVParameter>(p, 3, "Pan", "", -1.0f, 1.0f, 0.0f, &r.pan));
    place(*instrument, std::make_unique<CKLVParameter>(p, 1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &r.glideTimeMs));
    place(*instrument, std::make_unique<CKLVParameter>(p, 10, "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, &r.filterCutoff));
    place(*instrument, std::make_unique<CKLVParameter>(p, 4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &r.lfoRateHz));
    place(*instrument, std::make_unique<CKLVParameter>(p, 5, "LFO Depth", "", 0.0f, 1.0f, 1.0f, &r.lfoDepth));
    add(std::move(instrument));

    auto effects = std::make_unique<Group>("fxs", "Effect Parameters", "-");
    auto distortion = std::make_unique<Group>("dist", "Distortion Parameters", "-");
    place(*distortion, std::make_unique<CKLVBoolParameter>(p, 200, "Distortion Enable", false, &r.distortionOn));
    place(*distortion, std::make_unique<CKLVParameter>(p, 400, "Distortion Drive", "", 0.0f, 1.0f, 0.0f, &r.distortionDrive));
    place(*distortion, std::make_unique<CKLVParameter>(p, 401, "Distortion Gain", "", 0.0f, 1.0f, 0.0f, &r.distortionGain));
    place(*distortion, std::make_unique<CKLVParameter>(p, 402, "Distortion Mix", "", 0.0f, 1.0f, 0.0f, &r.distortionMix));
    auto delay = std::make_unique<Group>("delay", "Delay Parameters", "-");
    place(*delay, std::make_unique<CKLVBoolParameter>(p, 201, "Delay Enable", false, &r.delayOn));
    place(*delay, std::make_unique<CKLVParameter>(p, 405, "Delay Time", "s", 0.0f, 8.0f, 0.0f, &r.delayTimeSec));
    place(*delay, std::make_unique<CKLVParameter>(p, 406, "Delay Feedback", "", 0.0f, 1.0f, 0.0f, &r.delayFeedback));
    place(*delay, std::make_unique<CKLVParameter>(p, 407, "Delay Mix", "", 0.0f, 1.0f, 0.0f, &r.delayMix));
    auto chorus = std::make_unique<Group>("chorus", "Chorus Parameters", "-");
    place(*chorus, std::make_unique<CKLVBoolParameter>(p, 202, "Chorus Enable", false, &r.chorusOn));
    place(*chorus, std::make_unique<CKLVParameter>(p, 409, "Chorus Mod", "", 0.0f, 1.0f, 0.0f, &r.chorusMod));
    place(*chorus, std::make_unique<CKLVParameter>(p, 408, "Chorus Frequency", "", 0.0f, 1.0f, 0.0f, &r.chorusFrequency));
    place(*chorus, std::make_unique<CKLVParameter>(p, 410, "Chorus Mix", "", 0.0f, 1.0f, 0.0f, &r.chorusMix));
    auto reverb = std::make_unique<Group>("reverb", "Reverb Parameters", "-");
    place(*reverb, std::make_unique<CKLVBoolParameter>(p, 203, "Reverb Enable", false, &r.reverbOn));
    place(*reverb, std::make_unique<CKLVParameter>(p, 411, "Reverb Size", "", 0.0f, 1.0f, 0.0f, &r.reverbSize));
    place(*reverb, std::make_unique<CKLVParameter>(p, 412, "Reverb Damping", "", 0.0f, 1.0f, 0.0f, &r.reverbDamping));
    place(*reverb, std::make_unique<CKLVParameter>(p, 413, "Reverb Width", "", 0.0f, 1.0f, 0.0f, &r.reverbWidth));
    place(*reverb, std::make_unique<CKLVParameter>(p, 414, "Reverb Mix", "", 0.0f, 1.0f, 0.0f, &r.reverbMix));
    // The effects must be joined in the order they were filled above, or the grouped order would
    // differ from the flat one.
    effects->addChild(std::move(distortion), std::move(delay), std::move(chorus), std::move(reverb));
    add(std::move(effects));

    auto groups = std::make_unique<Group>("groups", "Group Parameters", "-");
    // All ten groups are made whatever the instrument holds, so the host's list does not depend on
    // what is loaded.
    for (int k = 1; k <= 10; ++k)
    {
        const int g = k - 1;
        const juce::String prefix = "Group " + juce::String(k) + " ";
        auto group = std::make_unique<Group>(prefix, prefix + " Parameters", "-");
        place(*group, std::make_unique<CKLVGroupParameter>(p, 100, prefix + "Gain", "dB", -60.0f, 6.0f, 0.0f, g));
        place(*group, std::make_unique<CKLVGroupParameter>(p, 106, prefix + "Pan", "", -1.0f, 1.0f, 0.0f, g));
        place(*group, std::make_unique<CKLVGroupParameter>(p, 107, prefix + "Tune", "semitone", -12.0f, 12.0f, 0.0f, g));
        place(*group, std::make_unique<CKLVGroupParameter>(p, 101, prefix + "Attack", "", 0.0f, 2.0f, 1.0f, g));
        place(*group, std::make_unique<CKLVGroupParameter>(p, 102, prefix + "Decay", "", 0.0f, 2.0f, 1.0f, g));
        place(*group, std::make_unique<CKLVGroupParameter>(p, 103, prefix + "Sustain", "", 0.0f, 2.0f, 1.0f, g));
        place(*group, std::make_unique<CKLVGroupParameter>(p, 104, prefix + "Release", "", 0.0f, 2.0f, 1.0f, g));
        groups->addChild(std::move(group));
    }
    add(std::move(groups));
}

void publishParameterValues(CKLV& p, const InstrumentRecord& record, const std::vector<GroupRecord>& groups,
                            CKLVPublishedParameter::Telling telling, const std::vector<float>& shown)
{
    size_t switchIndex = 0;
    for (auto* parameter : p.getParameters())
        if (auto* published = dynamic_cast<CKLVPublishedParameter*>(parameter))
        {
            std::optional<float> shownAs;
            if (dynamic_cast<CKLVBoolParameter*>(parameter) != nullptr)
            {
                if (switchIndex < shown.size())
                    shownAs = shown[switchIndex];
                // Moves on for each switch, even past the end of a short list, so that entry n
                // always belongs to the nth switch, as shownSwitchPositions wrote it.
                ++switchIndex;
            }
            if (const auto value = published->valueIn(record, groups))
                published->publish(*value, telling, shownAs);
        }
}

std::vector<float> shownSwitchPositions(CKLV& p)
{
    std::vector<float> positions;
    for (auto* parameter : p.getParameters())
        if (auto* flag = dynamic_cast<CKLVBoolParameter*>(parameter))
            positions.push_back(flag->parameter().getValue());
    return positions;
}

void publishPlayedValues(CKLV& p)
{
    for (auto* parameter : p.getParameters())
        if (auto* published = dynamic_cast<CKLVPublishedParameter*>(parameter))
            if (const auto value = published->playedValue())
                published->publish(*value);
}

// A negative group finds only instrument and effect settings, because group parameters carry
// indexes 0 to 9: function 100 with group 3 finds "Group 4 Gain". The processor keeps ownership of
// the result.
CKLVPublishedParameter* hostParameterFor(CKLV& p, int function, int group)
{
    // Host parameters are known by their numeric IDs ("2", "0 100") outside
    // LV2; under LV2 by symbols, so the search goes by the parameter's kind.
    for (auto* parameter : p.getParameters())
    {
        if (auto* single = dynamic_cast<CKLVParameter*>(parameter); single != nullptr && group < 0 && single->isFor(function))
            return single;
        if (auto* flag = dynamic_cast<CKLVBoolParameter*>(parameter); flag != nullptr && group < 0 && flag->isFor(function))
            return flag;
        if (auto* grouped = dynamic_cast<CKLVGroupParameter*>(parameter); grouped != nullptr && grouped->isFor(function, group))
            return grouped;
    }
    return nullptr;
}
