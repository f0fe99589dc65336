/*
 * Turns a JSON manifest into the KvxDescription that writeKvx stores. readManifest loads and
 * parses the file, then hands over to readManifestObject, which checks the top-level keys, resets
 * the description and fills it from the instrument down to the zones. A zone is built in layers
 * where the later one wins: defaults, what the sample's header gives, then the manifest's own
 * fields. The first problem ends the work with false and a message in `error`; the description may
 * then be partly filled and should not be used.
 */
#include "Manifest.h"

#include "RecordFields.h"
#include "SamplePaths.h"
#include "platform/Platform.h"
#include "KWaveFile.h"
#include "VoiceSettingsJson.h"
#include "Zone.h"

#include <juce_core/juce_core.h>

#include <set>

namespace
{
// Copies each property of a JSON object into the record field of the same name. A value that is
// not an object, such as an absent "instrument", changes nothing and counts as success. Keys in
// `otherKeys` are skipped for the caller to handle; other unknown keys are errors, so a misspelt
// field is reported. Fields that came before the faulty one are already written by then.
bool applyFields(const juce::var& object, const std::vector<RecordField>& fields, void* record,
                 const std::set<juce::String>& otherKeys, const juce::String& where, std::string& error)
{
    auto* properties = object.getDynamicObject();
    if (properties == nullptr)
        return true;
    for (const auto& property : properties->getProperties())
    {
        const auto key = property.name.toString();
        if (otherKeys.count(key) != 0)
            continue;
        const RecordField* field = findRecordField(fields, key.toStdString());
        if (field == nullptr)
        {
            error = (where + ": unknown field \"" + key + "\"").toStdString();
            return false;
        }
        // Strings are refused even if they hold digits; a bool passes and becomes 1 or 0 in the
        // conversion to double.
        if (! property.value.isDouble() && ! property.value.isInt() && ! property.value.isInt64() && ! property.value.isBool())
        {
            error = (where + ": field \"" + key + "\" must be a number").toStdString();
            return false;
        }
        writeRecordField(record, *field, (double) property.value);
    }
    return true;
}

// The four setup pairs: the file carries the stored member, a load copies it.
void mirrorSetupPairs(InstrumentRecord& r, const juce::var& instrument)
{
    struct Pair { const char* name; int32_t InstrumentRecord::*active; int32_t InstrumentRecord::*stored; };
    const Pair pairs[] = {
        { "streamBufferFrames", &InstrumentRecord::streamBufferFrames, &InstrumentRecord::storedStreamBufferFrames },
        { "stream16Bit", &InstrumentRecord::stream16Bit, &InstrumentRecord::storedStream16Bit },
        { "diskStreaming", &InstrumentRecord::diskStreaming, &InstrumentRecord::storedDiskStreaming },
        { "voiceCount", &InstrumentRecord::voiceCount, &InstrumentRecord::storedVoiceCount },
    };
    // Only names present in the manifest are mirrored, so a stored field set by itself keeps its
    // value. If both are given, the active one wins: voiceCount 64 with storedVoiceCount 32 stores
    // 64.
    for (const auto& pair : pairs)
        if (instrument.hasProperty(pair.name))
            r.*(pair.stored) = r.*(pair.active);
}

// Relative to the folder the instrument is written to, not the manifest's: for /lib/out/a.kvx, the
// sample /lib/wav/b.wav becomes ..\wav\b.wav.
std::string storedReference(const juce::File& wav, const juce::File& instrumentFile)
{
    // References are stored as the Windows authoring tools store them.
    return wav.getRelativePathFrom(instrumentFile.getParentDirectory()).replaceCharacter('/', '\\').toStdString();
}
} // namespace

bool readManifest(const std::string& manifestPath, const std::string& outputPath, bool forceEmbed,
                  KvxDescription& d, std::string& error, const SampleConverter& convert)
{
    const juce::File manifestFile(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(manifestPath)));
    if (! manifestFile.existsAsFile())
    {
        error = "manifest not found: " + manifestPath;
        return false;
    }

    juce::var root;
    const auto parsed = juce::JSON::parse(manifestFile.loadFileAsString(), root);
    if (parsed.failed() || root.getDynamicObject() == nullptr)
    {
        error = "manifest is not a JSON object: " + manifestPath + (parsed.failed() ? " (" + parsed.getErrorMessage().toStdString() + ")" : "");
        return false;
    }
    return readManifestObject(root, manifestFile.getParentDirectory(), outputPath, forceEmbed, d, error, convert);
}

bool readManifestObject(const juce::var& root, const juce::File& folder, const std::string& outputPath, bool forceEmbed,
                        KvxDescription& d, std::string& error, const SampleConverter& convert)
{
    const juce::File outputFile(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(outputPath)));
    if (root.getDynamicObject() == nullptr)
    {
        error = "manifest is not a JSON object";
        return false;
    }

    // Must name each top-level key read below and match the properties in manifestSchema; a key
    // added in only one place would be refused or go undescribed.
    const std::set<juce::String> topKeys { "name", "vendor", "info", "colour", "version", "embed", "image", "layout", "list", "instrument", "groups" };
    for (const auto& property : root.getDynamicObject()->getProperties())
        if (topKeys.count(property.name.toString()) == 0)
        {
            error = "manifest: unknown key \"" + property.name.toString().toStdString() + "\"";
            return false;
        }

    // Clears what an earlier use left in `d` and brings in the default record and built-in layout
    // for keys that are absent.
    d = KvxDescription();
    d.name = root.getProperty("name", "Untitled").toString().toStdString();
    d.vendor = root.getProperty("vendor", "Brackwood").toString().toStdString();
    d.info = root.getProperty("info", "").toString().toStdString();
    d.version = (int32_t) root.getProperty("version", 200);
    d.samplesEmbedded = forceEmbed || (bool) root.getProperty("embed", false);

    const juce::var instrument = root.getProperty("instrument", juce::var());
    if (! applyFields(instrument, instrumentRecordFields(), &d.record, {}, "instrument", error))
        return false;
    // Comes after applyFields, since it copies the values that call has just written.
    mirrorSetupPairs(d.record, instrument);

    if (root.hasProperty("colour"))
    {
        const auto colour = root["colour"];
        // A string is read as hexadecimal: "ff336699" gives 0xff336699, the same as the number
        // 4281558681. The number passes through int64 because it can exceed a signed 32-bit int.
        // This key is applied after "instrument", so it decides the colour.
        d.record.colour = colour.isString() ? (uint32_t) colour.toString().getHexValue64() : (uint32_t) (juce::int64) colour;
    }

    if (root.hasProperty("image"))
    {
        const auto imageFile = folder.getChildFile(root["image"].toString());
        juce::MemoryBlock bytes;
        if (! imageFile.loadFileAsData(bytes))
        {
            error = "image not found: " + imageFile.getFullPathName().toStdString();
            return false;
        }
        d.image.assign(static_cast<const uint8_t*>(bytes.getData()), static_cast<const uint8_t*>(bytes.getData()) + bytes.getSize());
    }

    if (root.hasProperty("layout"))
    {
        const auto layoutFile = folder.getChildFile(root["layout"].toString());
        if (! layoutFile.existsAsFile())
        {
            error = "layout not found: " + layoutFile.getFullPathName().toStdString();
            return false;
        }
        d.layout = layoutFile.loadFileAsString().toStdString();
    }

    if (auto* list = root["list"].getArray())
        for (const auto& item : *list)
            d.list.push_back(item.toString().toStdString());

    // "groups" is required, though it may be empty; a group without "zones" is accepted and has
    // none.
    auto* groups = root["groups"].getArray();
    if (groups == nullptr)
    {
        error = "manifest has no \"groups\" list";
        return false;
    }

    for (int g = 0; g < groups->size(); ++g)
    {
        const auto& groupJson = groups->getReference(g);
        KvxGroupEntry group;
        setGroupDefaults(group.record);
        group.name = groupJson.getProperty("name", "Group " + juce::String(g + 1)).toString().toStdString();
        const juce::String where = "group " + juce::String(g + 1);
        if (! applyFields(groupJson, groupRecordFields(), &group.record, { "name", "zones" }, where, error))
            return false;

        if (auto* zones = groupJson["zones"].getArray())
            for (int z = 0; z < zones->size(); ++z)
            {
                const auto& zoneJson = zones->getReference(z);
                const juce::String zoneWhere = where + " zone " + juce::String(z + 1);
                if (! zoneJson.hasProperty("sample"))
                {
                    error = (zoneWhere + ": no \"sample\"").toStdString();
                    return false;
                }
                // Not const, because the converter may put another file in its place; the header,
                // wavPath and any made reference below then come from that file. With no
                // converter, the sample goes to KWaveFile as it is.
                auto wav = folder.getChildFile(zoneJson["sample"].toString());
                // Formats the engine does not play from (AIFF, FLAC) are
                // converted first, where the caller can.
                if (convert && ! wav.hasFileExtension("wav;wave") && ! convert(wav, error))
                    return false;

                // The WAV's header and sampler chunk give the defaults, as the
                // engine's zone takes them; its frames are not read here.
                KWaveFile source;
                // The order of the steps decides which value wins: root key 60 is set first so
                // that takeSourceDefaults can replace it, the full ranges afterwards so that
                // nothing from the sample narrows them, and the manifest's fields last.
                ZoneRecord defaults {};
                defaults.rootKey = 60;
                if (! source.open(wav.getFullPathName().toStdString(), nullptr, 0) || source.frameCount() == 0 || source.sampleRate() <= 0)
                {
                    error = "cannot read sample " + wav.getFullPathName().toStdString();
                    return false;
                }
                Zone::takeSourceDefaults(defaults, source, true);
                defaults.lowKey = 0;
                defaults.highKey = 127;
                defaults.lowVelocity = 0;
                defaults.highVelocity = 127;

                KvxZoneEntry zone;
                zone.record = defaults;
                zone.wavPath = wav.getFullPathName().toStdString();
                zone.reference = zoneJson.hasProperty("reference") ? zoneJson["reference"].toString().toStdString()
                                                                   : storedReference(wav, outputFile);
                // A relative reference given for samples on disk must lead the
                // engine to a sample from where the instrument is written. An
                // absolute one may name a place on the machine the instrument
                // is made for ("C:\Lib\b.wav"), and is taken as given.
                const auto& stored = zone.reference;
                // A leading slash or backslash, or a colon in second place, counts as absolute.
                // The test is on the text alone, so a Windows path is recognised on other systems
                // too.
                const bool absolute = ! stored.empty() && (stored[0] == '\\' || stored[0] == '/' || (stored.size() > 1 && stored[1] == ':'));
                // Only a reference given in the manifest is checked: a made one comes from the
                // file just opened, and in embedded mode the frames travel inside the instrument.
                if (! d.samplesEmbedded && zoneJson.hasProperty("reference") && ! absolute
                    && ! platform::isRegularFile(resolveSamplePath(stored, outputFile.getFullPathName().toStdString())))
                {
                    error = (zoneWhere + ": the reference \"" + zoneJson["reference"].toString() + "\" leads to no sample from "
                             + outputFile.getFullPathName() + "; leave \"reference\" out to have it made").toStdString();
                    return false;
                }
                if (! applyFields(zoneJson, zoneRecordFields(), &zone.record, { "sample", "reference", "voice" }, zoneWhere, error))
                    return false;
                if (zoneJson.hasProperty("voice"))
                {
                    ZoneVoiceSettings voice;
                    if (! VoiceSettingsJson::fromJson(zoneJson["voice"], voice, zoneWhere + " voice", error))
                        return false;
                    // Written into the same record after the plain fields, so the voice object has
                    // the last word where both touch the same bytes.
                    ZoneVoiceExtension::write(zone.record, voice);
                }
                group.zones.push_back(std::move(zone));
            }
        // Reached only when each zone of the group was accepted, so `d.groups` holds whole groups
        // even after a failure.
        d.groups.push_back(std::move(group));
    }
    return true;
}
