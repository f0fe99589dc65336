/*
 * Builds the JSON Schema of the instrument manifest as a tree of juce::var objects, from the zone
 * outwards to the root. Record fields come from the same tables that the manifest reader uses, so
 * a field added to a table is described here with no further change. The other keys are written
 * out by hand and must be kept in step with the key lists in readManifestObject, because the root
 * and record objects here refuse unknown keys as the reader does.
 */
#include "ManifestSchema.h"

#include "RecordFields.h"
#include "VoiceSettingsJson.h"

namespace
{
// The schema of a single value; an empty description is left out rather than written as blank
// text.
juce::var typed(const juce::String& type, const juce::String& description = {})
{
    auto* object = new juce::DynamicObject();
    object->setProperty("type", type);
    if (description.isNotEmpty())
        object->setProperty("description", description);
    return object;
}

// An object whose keys are a record's fields (and the `extra` keys given).
juce::var recordObject(const std::vector<RecordField>& fields, juce::DynamicObject* extra, const juce::String& description)
{
    // `extra` becomes the properties object itself and is added to, so each call needs its own.
    // Its keys go in first, and a record field of the same name would replace one.
    auto* properties = extra != nullptr ? extra : new juce::DynamicObject();
    for (const auto& field : fields)
        properties->setProperty(field.name, field.kind == RecordField::Kind::float32 ? typed("number") : typed("integer"));
    auto* object = new juce::DynamicObject();
    object->setProperty("type", "object");
    object->setProperty("description", description);
    // Matches applyFields, which reports a key it does not know as an error.
    object->setProperty("additionalProperties", false);
    object->setProperty("properties", properties);
    return object;
}
} // namespace

juce::var manifestSchema()
{
    auto* zoneKeys = new juce::DynamicObject();
    zoneKeys->setProperty("sample", typed("string", "the sample file (WAV, AIFF or FLAC), relative to the manifest"));
    zoneKeys->setProperty("reference", typed("string", "the reference stored in the instrument; left out, it is made from where the instrument is written"));
    zoneKeys->setProperty("voice", VoiceSettingsJson::schema());
    auto zone = recordObject(zoneRecordFields(), zoneKeys,
                             "one zone: fields left out come from the sample (root key and loop from its sampler chunk, "
                             "the sample end at its last frame) or span every key and velocity");
    // recordObject has no parameter for required keys, so they are added to the finished object.
    // The reader likewise stops at a zone without "sample".
    zone.getDynamicObject()->setProperty("required", juce::Array<juce::var> { "sample" });

    auto* zones = new juce::DynamicObject();
    zones->setProperty("type", "array");
    zones->setProperty("items", zone);
    auto* groupKeys = new juce::DynamicObject();
    groupKeys->setProperty("name", typed("string"));
    groupKeys->setProperty("zones", zones);
    auto* groups = new juce::DynamicObject();
    groups->setProperty("type", "array");
    groups->setProperty("items", recordObject(groupRecordFields(), groupKeys, "one group of zones and how it is switched and played"));

    auto* colour = new juce::DynamicObject();
    colour->setProperty("description", "ARGB, as 8 hexadecimal digits (\"ff336699\") or a number");
    // A list of types means either one is accepted: the reader takes a string as hexadecimal and
    // anything else as a number.
    colour->setProperty("type", juce::Array<juce::var> { "string", "integer" });
    auto* list = new juce::DynamicObject();
    list->setProperty("type", "array");
    list->setProperty("items", typed("string"));

    auto* properties = new juce::DynamicObject();
    properties->setProperty("name", typed("string", "the instrument's name"));
    properties->setProperty("vendor", typed("string"));
    properties->setProperty("info", typed("string", "a line about the instrument"));
    properties->setProperty("colour", colour);
    properties->setProperty("version", typed("integer", "the file format version (200)"));
    properties->setProperty("embed", typed("boolean", "the samples go inside the instrument file"));
    properties->setProperty("image", typed("string", "the panel's picture (PNG or JPEG), relative to the manifest"));
    properties->setProperty("layout", typed("string", "the player layout (XML), relative to the manifest; left out, the built-in panel"));
    properties->setProperty("list", list);
    // No extra keys here: with nullptr, recordObject creates the properties object itself.
    properties->setProperty("instrument", recordObject(instrumentRecordFields(), nullptr, "the instrument's settings"));
    properties->setProperty("groups", groups);

    auto* root = new juce::DynamicObject();
    root->setProperty("$schema", "https://json-schema.org/draft/2020-12/schema");
    root->setProperty("title", "Tolvane instrument manifest");
    root->setProperty("description", "What `kvxtool build MANIFEST.json OUT.kvx` makes an instrument from");
    root->setProperty("type", "object");
    root->setProperty("additionalProperties", false);
    // The one top-level key the reader insists on; the others have defaults or may be absent.
    root->setProperty("required", juce::Array<juce::var> { "groups" });
    root->setProperty("properties", properties);
    return root;
}
