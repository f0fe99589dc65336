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

// A source's value at the default controller values: known for MIDI volume,
// expression and "no controller"; nothing for any other source.
std::optional<double> valueAtDefaults(uint16_t source, bool isAmountSource)
{
    const int index = source & 0x7f;
    int value = 0;
    if ((source & controllerFlag) == 0 && index == 0)
        return isAmountSource ? 1.0 : 0.0; // no controller
    if ((source & controllerFlag) != 0 && index == 7)
        value = defaultVolume;
    else if ((source & controllerFlag) != 0 && index == 11)
        value = defaultExpression;
    else
        return std::nullopt;
    double x = value / 127.0;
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
