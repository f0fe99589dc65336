/*
 * Turns a zone's voice settings into a JSON object, reads such an object back with checks, and
 * describes its shape as a schema. All three work from the same tables: a Field pairs a key with a
 * function that reaches the member, and a Curve pairs a key with a pointer to its points. Writing
 * leaves out the parts that play nothing, while reading takes any known key whether or not its
 * part plays. The modulation switch has no key of its own; reading works it out last, from the
 * amounts it has just stored.
 */
#include "VoiceSettingsJson.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace VoiceSettingsJson
{
namespace
{
// One number or switch of the settings, by its key, and the part of the
// settings it belongs to (shown only where that part plays).
enum class Part { always, filter, modulation, hold, velocity };

// Exactly one of the two functions is set in each entry, and the code tells numbers from switches
// by testing `number`. Both return references, so one entry serves for reading the member and for
// assigning it.
struct Field
{
    const char* key;
    std::function<float&(ZoneVoiceSettings&)> number; // or
    std::function<bool&(ZoneVoiceSettings&)> flag;
    Part part = Part::always;
};

// Hold and velocity have no separate switch, so their own amount decides: a volumeHoldMs of 0 is
// left out and one of 100 is shown.
bool plays(Part part, const ZoneVoiceSettings& s)
{
    switch (part)
    {
        case Part::filter: return s.filter;
        case Part::modulation: return s.modulation;
        case Part::hold: return s.volumeHoldMs > 0.0f;
        case Part::velocity: return s.velocityToAttenuationCb > 0.0f;
        case Part::always: break;
    }
    return true;
}

// A key added here is written, read and put in the schema without further changes. The part
// matters only for writing: modEnvelopeToCutoffCents is shown with the filter, but
// modLfoToCutoffCents with the modulation, even when the filter is off.
const std::vector<Field>& topFields()
{
    static const std::vector<Field> fields {
        { "filter", {}, [](auto& s) -> bool& { return s.filter; } },
        { "filterCutoffCents", [](auto& s) -> float& { return s.filterCutoffCents; }, {}, Part::filter },
        { "filterResonanceCb", [](auto& s) -> float& { return s.filterResonanceCb; }, {}, Part::filter },
        { "velocityToCutoffCents", [](auto& s) -> float& { return s.velocityToCutoffCents; }, {}, Part::filter },
        { "velocityToCutoffFromMiddle", {}, [](auto& s) -> bool& { return s.velocityToCutoffFromMiddle; }, Part::filter },
        { "modEnvelopeToCutoffCents", [](auto& s) -> float& { return s.modEnvelopeToCutoffCents; }, {}, Part::filter },
        { "modEnvelopeToPitchCents", [](auto& s) -> float& { return s.modEnvelopeToPitchCents; }, {}, Part::modulation },
        { "vibratoToPitchCents", [](auto& s) -> float& { return s.vibratoToPitchCents; }, {}, Part::modulation },
        { "modLfoToPitchCents", [](auto& s) -> float& { return s.modLfoToPitchCents; }, {}, Part::modulation },
        { "modLfoToCutoffCents", [](auto& s) -> float& { return s.modLfoToCutoffCents; }, {}, Part::modulation },
        { "modLfoToVolumeCb", [](auto& s) -> float& { return s.modLfoToVolumeCb; }, {}, Part::modulation },
        { "volumeHoldMs", [](auto& s) -> float& { return s.volumeHoldMs; }, {}, Part::hold },
        { "exclusiveKeepsLayers", {}, [](auto& s) -> bool& { return s.exclusiveKeepsLayers; } },
        { "linearAttack", {}, [](auto& s) -> bool& { return s.linearAttack; } },
        { "velocityToAttenuationCb", [](auto& s) -> float& { return s.velocityToAttenuationCb; }, {}, Part::velocity },
    };
    return fields;
}

const std::vector<Field>& envelopeFields()
{
    static const std::vector<Field> fields {
        { "delayMs", [](auto& s) -> float& { return s.modEnvelope.delayMs; }, {} },
        { "attackMs", [](auto& s) -> float& { return s.modEnvelope.attackMs; }, {} },
        { "holdMs", [](auto& s) -> float& { return s.modEnvelope.holdMs; }, {} },
        { "decayMs", [](auto& s) -> float& { return s.modEnvelope.decayMs; }, {} },
        { "sustain", [](auto& s) -> float& { return s.modEnvelope.sustain; }, {} },
        { "releaseMs", [](auto& s) -> float& { return s.modEnvelope.releaseMs; }, {} },
    };
    return fields;
}

// The pointer to member lets one table serve both vibrato and modLfo. The list depends on the
// argument, so it is built anew for each call instead of being kept in a static like the others.
std::vector<Field> lfoFields(ZoneVoiceSettings::Lfo ZoneVoiceSettings::*lfo)
{
    return {
        { "delayMs", [lfo](auto& s) -> float& { return (s.*lfo).delayMs; }, {} },
        { "hz", [lfo](auto& s) -> float& { return (s.*lfo).hz; }, {} },
    };
}

// The curves by their keys: what each holds, and whether it plays (the
// cutoff's and the resonance's only with the filter).
struct Curve
{
    const char* key;
    ZoneVoiceSettings::VelocityCurve* points;
    const char* description;
    bool overKeys;
    bool plays;
};

// The entries point into `s`, so the list must not outlive the settings it was made from. `plays`
// is worked out at the time of the call and doesn't follow later changes to them.
std::vector<Curve> curves(ZoneVoiceSettings& s)
{
    using Z = ZoneVoiceSettings;
    return { { "velocityToCutoffCurve", &s.velocityToCutoffCurve, "cents at velocities 0, 8 ... 120, 127", false, s.hasVelocityCurves() },
             { "velocityToEnvelopeCutoffCurve", &s.velocityToEnvelopeCutoffCurve, "cents at velocities 0, 8 ... 120, 127", false,
               s.hasVelocityCurves() },
             { "velocityToAttackCurve", &s.velocityToAttackCurve, "timecents added to the attack at velocities 0, 8 ... 120, 127", false,
               Z::moves(s.velocityToAttackCurve) },
             { "velocityToResonanceCurve", &s.velocityToResonanceCurve, "centibels added to the resonance at velocities 0, 8 ... 120, 127",
               false, s.filter && Z::moves(s.velocityToResonanceCurve) },
             { "keyToAttenuationCurve", &s.keyToAttenuationCurve, "centibels of attenuation at keys 0, 8 ... 120, 127", true,
               Z::moves(s.keyToAttenuationCurve) },
             { "velocityToStartCurve", &s.velocityToStartCurve, "frames added to the sample start at velocities 0, 8 ... 120, 127", false,
               Z::moves(s.velocityToStartCurve) } };
}

// The settings are only read here, but can't be const because the field functions return
// references that could be written through. The returned var takes over the new object, which is
// reference counted.
juce::var objectOf(const std::vector<Field>& fields, ZoneVoiceSettings& s)
{
    auto* object = new juce::DynamicObject();
    for (const auto& field : fields)
    {
        if (! plays(field.part, s))
            continue;
        if (field.number)
            object->setProperty(field.key, (double) field.number(s));
        else
            object->setProperty(field.key, field.flag(s));
    }
    return object;
}

// Keys in `nested` are passed over because the caller reads them itself; without that list they
// would be refused as unknown. On failure, fields that came before the bad one have already been
// stored in `s`.
bool readFields(const juce::var& object, const std::vector<Field>& fields, const std::vector<juce::String>& nested,
                ZoneVoiceSettings& s, const juce::String& where, std::string& error)
{
    auto* properties = object.getDynamicObject();
    if (properties == nullptr)
    {
        error = (where + ": must be an object").toStdString();
        return false;
    }
    // Goes through the keys that are present, not through the table, so a misspelt key is caught
    // and a missing one leaves its member as it was.
    for (const auto& property : properties->getProperties())
    {
        const auto key = property.name.toString();
        if (std::find(nested.begin(), nested.end(), key) != nested.end())
            continue;
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return key == f.key; });
        if (field == fields.end())
        {
            error = (where + ": unknown field \"" + key + "\"").toStdString();
            return false;
        }
        const auto& value = property.value;
        if (field->number)
        {
            // Integers count as numbers, since a value written as 7200 is parsed as one. A boolean
            // has to be turned away here, because the conversion below would quietly make 1 of
            // true.
            if (! value.isDouble() && ! value.isInt() && ! value.isInt64())
            {
                error = (where + ": field \"" + key + "\" must be a number").toStdString();
                return false;
            }
            field->number(s) = (float) (double) value;
        }
        else
        {
            // Strict the other way too: 0 and 1 are not taken for false and true.
            if (! value.isBool())
            {
                error = (where + ": field \"" + key + "\" must be true or false").toStdString();
                return false;
            }
            field->flag(s) = (bool) value;
        }
    }
    return true;
}
} // namespace

juce::var toJson(const ZoneVoiceSettings& settings)
{
    if (settings == ZoneVoiceSettings {})
        return {};
    // A copy, because the field functions and curves() need settings they could change.
    auto s = settings;
    auto result = objectOf(topFields(), s);
    auto* object = result.getDynamicObject();
    // Either switch brings in the envelope, since its amounts are split between them: the one for
    // cutoff belongs to the filter, the one for pitch to the modulation.
    if (s.filter || s.modulation)
        object->setProperty("modEnvelope", objectOf(envelopeFields(), s));
    for (const auto& curve : curves(s))
    {
        if (! curve.plays)
            continue;
        juce::Array<juce::var> points;
        for (const float value : *curve.points)
            points.add((double) value);
        object->setProperty(curve.key, points);
    }
    if (s.modulation)
    {
        object->setProperty("vibrato", objectOf(lfoFields(&ZoneVoiceSettings::vibrato), s));
        object->setProperty("modLfo", objectOf(lfoFields(&ZoneVoiceSettings::modLfo), s));
    }
    return result;
}

bool fromJson(const juce::var& object, ZoneVoiceSettings& s, const juce::String& where, std::string& error)
{
    // Starting from the defaults gives every missing key its default and keeps nothing from what
    // the caller had in `s`. After a failure `s` may be partly filled and should not be used.
    s = {};
    // These keys hold objects or arrays, which the steps after the plain fields check on their
    // own.
    std::vector<juce::String> nested { "modEnvelope", "vibrato", "modLfo" };
    for (const auto& curve : curves(s))
        nested.push_back(curve.key);
    if (! readFields(object, topFields(), nested, s, where, error))
        return false;
    for (const auto& curve : curves(s))
    {
        if (! object.hasProperty(curve.key))
            continue;
        const auto* points = object[curve.key].getArray();
        // The order of the tests matters: the array must exist before its size is asked, and the
        // size must be right before the points are stored. Positions 0, 8 ... 120 make sixteen
        // points and 127 is the seventeenth.
        if (points == nullptr || points->size() != ZoneVoiceSettings::velocityPoints
            || ! std::all_of(points->begin(), points->end(), [](const juce::var& p) { return p.isDouble() || p.isInt() || p.isInt64(); }))
        {
            error = (where + ": field \"" + curve.key + "\" must be 17 numbers (at " + (curve.overKeys ? "keys" : "velocities")
                     + " 0, 8 ... 120, 127)")
                        .toStdString();
            return false;
        }
        for (int i = 0; i < points->size(); ++i)
            (*curve.points)[(size_t) i] = (float) (double) points->getReference(i);
    }
    // No nested keys are allowed inside these objects, so any key outside their table is an error.
    // The longer `where` tells the user which object it was in: "zone 3" would become "zone 3
    // modEnvelope".
    if (object.hasProperty("modEnvelope") && ! readFields(object["modEnvelope"], envelopeFields(), {}, s, where + " modEnvelope", error))
        return false;
    if (object.hasProperty("vibrato") && ! readFields(object["vibrato"], lfoFields(&ZoneVoiceSettings::vibrato), {}, s, where + " vibrato", error))
        return false;
    if (object.hasProperty("modLfo") && ! readFields(object["modLfo"], lfoFields(&ZoneVoiceSettings::modLfo), {}, s, where + " modLfo", error))
        return false;
    // The modulators play once any of their amounts is set.
    s.modulation = s.setsModulation();
    return true;
}

namespace
{
// A caller that wants to add more properties afterwards passes its own object and keeps the
// pointer; otherwise a new one is made. Either way the object ends up owned by the returned
// schema.
juce::var schemaOf(const std::vector<Field>& fields, juce::DynamicObject* properties = nullptr)
{
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    object->setProperty("type", "object");
    // Matches readFields, which refuses unknown keys.
    object->setProperty("additionalProperties", false);
    if (properties == nullptr)
        properties = new juce::DynamicObject();
    for (const auto& field : fields)
    {
        auto* type = new juce::DynamicObject();
        type->setProperty("type", field.number ? "number" : "boolean");
        properties->setProperty(field.key, type);
    }
    object->setProperty("properties", properties);
    return result;
}
} // namespace

juce::var schema()
{
    // Held by `result` from the next line on, so the pointer stays usable for the additions below
    // as long as `result` lives.
    auto* properties = new juce::DynamicObject();
    auto result = schemaOf(topFields(), properties);
    properties->setProperty("modEnvelope", schemaOf(envelopeFields()));
    properties->setProperty("vibrato", schemaOf(lfoFields(&ZoneVoiceSettings::vibrato)));
    properties->setProperty("modLfo", schemaOf(lfoFields(&ZoneVoiceSettings::modLfo)));
    // Default settings, needed only because curves() takes some; just the keys and descriptions
    // are used, so curves that wouldn't play are listed as well.
    ZoneVoiceSettings any;
    for (const auto& curve : curves(any))
    {
        auto* items = new juce::DynamicObject();
        items->setProperty("type", "number");
        auto* array = new juce::DynamicObject();
        array->setProperty("type", "array");
        array->setProperty("description", curve.description);
        array->setProperty("items", items);
        // Equal limits fix the length, as fromJson accepts no other.
        array->setProperty("minItems", ZoneVoiceSettings::velocityPoints);
        array->setProperty("maxItems", ZoneVoiceSettings::velocityPoints);
        properties->setProperty(curve.key, array);
    }
    return result;
}
} // namespace VoiceSettingsJson
