#include "SoundFontModulators.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace SoundFontModulators
{
namespace
{
constexpr uint16_t controllerFlag = 0x80, negative = 0x100, bipolar = 0x200;
constexpr uint16_t attenuation = 48;
constexpr int defaultVolume = 100, defaultExpression = 127;

// The curve a source's value goes through, for x in 0 ... 1.
double curve(int type, double x)
{
    switch (type)
    {
        case 0: return x;
        case 1: return x >= 1.0 ? 1.0 : std::clamp(-(20.0 / 96.0) * std::log10((1.0 - x) * (1.0 - x)), 0.0, 1.0); // concave
        case 2: return x <= 0.0 ? 0.0 : std::clamp(1.0 + (20.0 / 96.0) * std::log10(x * x), 0.0, 1.0);          // convex
        case 3: return x >= 0.5 ? 1.0 : 0.0;                                                                    // switch
        default: return 0.0;
    }
}

// A MIDI controller's value on a channel nobody has touched, as players
// start channels: volume 100, balance, pan and the sound controllers centred,
// expression and the parameter-number selectors at 127, everything else 0.
int controllerDefault(int controller)
{
    switch (controller)
    {
        case 7: return 100;
        case 8: case 10: return 64;
        case 11: case 98: case 99: case 100: case 101: return 127;
        default: return controller >= 70 && controller <= 79 ? 64 : 0;
    }
}

// A source's value, 0 ... 1 (or -1 ... 1 bipolar) after its curve, at the
// controllers' default values: nothing for the sources that depend on the
// note (velocity, key, poly pressure), which no single value stands for.
std::optional<double> valueAtDefaults(uint16_t source, bool isAmountSource, int velocity = -1, int key = -1)
{
    const int index = source & 0x7f;
    // A 7-bit value goes through a straight line as a share of 128, as
    // FluidSynth maps it (velocity 127 is 127/128 of the way), and through
    // the other curves as a share of 127 (their tables end at 127). Where
    // layers of one note start at velocity-moved points in their samples, the
    // difference is heard: a cello's two layers at velocity 100 start 68
    // frames apart from FluidSynth's with 127, and cancel by 6 dB.
    const double sevenBitScale = (source >> 10) == 0 ? 128.0 : 127.0;
    double x = 0.0;
    if ((source & controllerFlag) != 0)
        x = controllerDefault(index) / sevenBitScale;
    else if (index == 2 && velocity >= 0)
        x = std::clamp(velocity, 0, 127) / sevenBitScale;
    else if (index == 3 && key >= 0)
        x = std::clamp(key, 0, 127) / sevenBitScale;
    else if (index == 0)
        return isAmountSource ? 1.0 : 0.0; // no controller
    else if (index == 13)
        x = 0.0; // channel pressure
    else if (index == 14)
        x = 0.5; // the pitch wheel, centred
    else if (index == 16)
        x = 2.0 / 127.0; // pitch wheel sensitivity: 2 semitones
    else
        return std::nullopt;
    if ((source & negative) != 0)
        x = 1.0 - x;
    double y = curve(source >> 10, x);
    if ((source & bipolar) != 0)
        y = 2.0 * y - 1.0;
    return y;
}

double attenuationAtDefaults(const std::vector<SoundFontModulator>& list)
{
    double total = 0.0;
    for (const auto& m : list)
    {
        if (m.destination != attenuation)
            continue;
        const auto primary = valueAtDefaults(m.source, false);
        const auto scale = valueAtDefaults(m.amountSource, true);
        if (! primary || ! scale || (m.source & 0x7f) == 0)
            continue;
        double value = m.amount * *primary * *scale;
        if (m.transform == 2)
            value = std::abs(value);
        total += value;
    }
    return total;
}

std::string sourceName(uint16_t source)
{
    const int index = source & 0x7f;
    if ((source & controllerFlag) != 0)
        return "CC" + std::to_string(index);
    switch (index)
    {
        case 0: return "no controller";
        case 2: return "velocity";
        case 3: return "key";
        case 10: return "poly pressure";
        case 13: return "channel pressure";
        case 14: return "pitch wheel";
        case 16: return "pitch wheel sensitivity";
        case 127: return "link";
        default: return "source " + std::to_string(index);
    }
}
} // namespace

const std::vector<SoundFontModulator>& defaults()
{
    // Source bits: curve type << 10 | bipolar 0x200 | negative 0x100 | CC 0x80 | index.
    static const std::vector<SoundFontModulator> list {
        { 0x0502, 48, 960, 0, 0 },     // velocity -> attenuation (concave, negative)
        { 0x0102, 8, -2400, 0, 0 },    // velocity -> filter cutoff (linear, negative)
        { 0x000D, 6, 50, 0, 0 },       // channel pressure -> vibrato LFO pitch depth
        { 0x0081, 6, 50, 0, 0 },       // CC1 modulation wheel -> vibrato LFO pitch depth
        { 0x0587, 48, 960, 0, 0 },     // CC7 volume -> attenuation (concave, negative)
        { 0x028A, 17, 1000, 0, 0 },    // CC10 pan -> pan (bipolar)
        { 0x058B, 48, 960, 0, 0 },     // CC11 expression -> attenuation (concave, negative)
        { 0x00DB, 16, 200, 0, 0 },     // CC91 -> reverb send
        { 0x00DD, 15, 200, 0, 0 },     // CC93 -> chorus send
        { 0x020E, 52, 12700, 0x0010, 0 }, // pitch wheel -> fine tune, scaled by the wheel's sensitivity
    };
    return list;
}

void replaceInto(std::vector<SoundFontModulator>& list, const std::vector<SoundFontModulator>& zone)
{
    for (const auto& m : zone)
    {
        auto same = std::find_if(list.begin(), list.end(), [&](const auto& o) { return o.sameAs(m); });
        if (same != list.end())
            *same = m;
        else
            list.push_back(m);
    }
}

void sumInto(std::vector<SoundFontModulator>& list, const std::vector<SoundFontModulator>& preset)
{
    for (const auto& m : preset)
    {
        auto same = std::find_if(list.begin(), list.end(), [&](const auto& o) { return o.sameAs(m); });
        if (same != list.end())
            same->amount = (int16_t) std::clamp((int) same->amount + (int) m.amount, -32768, 32767);
        else
            list.push_back(m);
    }
}

std::optional<double> valueForNote(const SoundFontModulator& m, int velocity, int key)
{
    const auto primary = valueAtDefaults(m.source, false, velocity, key);
    const auto scale = valueAtDefaults(m.amountSource, true, velocity, key);
    if (! primary || ! scale)
        return std::nullopt;
    const double value = m.amount * *primary * *scale;
    return m.transform == 2 ? std::abs(value) : value;
}

bool followsKeyOnly(const SoundFontModulator& m)
{
    constexpr uint16_t sourceBits = controllerFlag | 0x7f;
    return (m.source & sourceBits) == 3 && (m.amountSource & sourceBits) != 2 && valueForNote(m, 64, 60).has_value();
}

bool playedAtDefaults(const SoundFontModulator& m)
{
    return m.destination == attenuation && (m.source & 0x7f) != 0 && valueAtDefaults(m.source, false).has_value()
           && valueAtDefaults(m.amountSource, true).has_value();
}

bool velocitySetsLevel(const std::vector<SoundFontModulator>& effective)
{
    return std::any_of(effective.begin(), effective.end(), [](const auto& m)
                       { return m.destination == attenuation && (m.source & (controllerFlag | 0x7f)) == 2 && m.amount != 0; });
}

double levelChangeCb(const std::vector<SoundFontModulator>& effective)
{
    static const double atDefaults = attenuationAtDefaults(defaults());
    return attenuationAtDefaults(effective) - atDefaults;
}

std::string describe(const SoundFontModulator& m)
{
    std::string text = "modulator " + sourceName(m.source);
    if ((m.amountSource & 0x7f) != 0 || (m.amountSource & controllerFlag) != 0)
        text += " x " + sourceName(m.amountSource);
    return text + " -> " + SoundFontGenerator::name(m.destination);
}
} // namespace SoundFontModulators
