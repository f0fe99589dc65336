/*
 * Loads an instrument file through the engine, copies what came out into a tree of juce::var
 * objects and renders that tree as text. describeInstrument reads the header on its own, then runs
 * the full load, and only afterwards collects settings, groups, zones and the first sample frames.
 * fieldsOf dumps a record by its field table, so a field added to a table appears in the tree
 * without a change here. formatInstrumentDescription works from the tree alone and finds its
 * values by the same key strings.
 */
#include "InstrumentInfo.h"

#include "KInstrument.h"
#include "RecordFields.h"
#include "VoiceSettingsJson.h"

namespace
{
// The host for one load. loadProgress returns true each time, and locateMissingSample leaves its
// output buffer untouched, so a question changes nothing but the count.
struct QuestionCounter : KVXDelegate
{
    int questions = 0;
    bool loadProgress(float, const char*, const char*) override { return true; }
    void groupsChanged() override {}
    void locateMissingSample(const char*, char*, size_t) override { ++questions; }
    void settingsChanged() override {}
};

// Values of all kinds arrive as double; those that are not float32 are turned back to int64, so
// that they print as 127 and not 127.0. The returned var keeps the reference-counted object alive.
juce::var fieldsOf(const void* record, const std::vector<RecordField>& fields)
{
    auto* object = new juce::DynamicObject();
    for (const auto& field : fields)
    {
        const double value = readRecordField(record, field);
        if (field.kind == RecordField::Kind::float32)
            object->setProperty(field.name, value);
        else
            object->setProperty(field.name, (juce::int64) value);
    }
    return object;
}

juce::String text(const std::string& utf8) { return juce::String::fromUTF8(utf8.c_str(), (int) utf8.size()); }

// Gives at most the frames the zone holds in memory; a count of zero or less gives an empty array.
juce::var framesOf(const Zone& zone, int count)
{
    juce::Array<juce::var> frames;
    const int channels = zone.channelCount();
    const int64_t shown = std::min<int64_t>(count, (int64_t) zone.framesInMemory());
    for (int64_t f = 0; f < shown; ++f)
    {
        juce::Array<juce::var> frame;
        for (int c = 0; c < channels; ++c)
        {
            // Samples are interleaved: with 2 channels, channel 1 of frame 3 is at 3 * 2 + 1 = 7.
            // Dividing 16-bit values by 32768 brings them to the float scale, so 16384 gives 0.5
            // and -32768 gives -1.
            const size_t at = (size_t) (f * channels + c);
            const double value = zone.usesInt16Storage() ? zone.int16Frames()[at] / 32768.0 : zone.floatFrames()[at];
            frame.add(value);
        }
        frames.add(frame);
    }
    return frames;
}
} // namespace

juce::var describeInstrument(const std::string& path, int framesPerZone)
{
    auto* result = new juce::DynamicObject();
    juce::var description(result);

    KInstrument engine;
    QuestionCounter host;
    engine.setDelegate(&host);

    std::string headerName;
    const uint32_t colour = KInstrument::readFileHeader(path, false, headerName);
    auto* header = new juce::DynamicObject();
    header->setProperty("colour", (juce::int64) colour);
    header->setProperty("name", text(headerName));
    result->setProperty("header", header);

    // This call does the load, so the lines that read the engine or host.questions must stay below
    // it. A failed load is recorded as false and the description still goes on.
    result->setProperty("loaded", engine.loadFile(path));
    result->setProperty("truncated", engine.loadEndedEarly());
    result->setProperty("name", text(engine.name));
    result->setProperty("vendor", text(engine.vendor));
    result->setProperty("info", text(engine.info));
    result->setProperty("colour", (juce::int64) engine.record.colour);
    result->setProperty("imageLength", engine.imageLength());
    result->setProperty("layoutLength", (juce::int64) engine.layout.size());

    // The file's own flag (byte 8, after the magic and the version).
    juce::FileInputStream stream { juce::File(juce::String::fromUTF8(path.c_str())) };
    // Stays false if the file cannot be opened or positioned. readByte gives 0 at the end of the
    // stream, so a file that stops there counts as not embedded.
    bool embedded = false;
    if (stream.openedOk() && stream.setPosition(8))
        embedded = stream.readByte() != 0;
    result->setProperty("samplesEmbedded", embedded);
    result->setProperty("instrument", fieldsOf(&engine.record, instrumentRecordFields()));

    juce::Array<juce::var> active;
    // The engine lists active groups as pointers; comparing them with groupAt turns them into
    // zero-based indices, the numbering the text summary uses too.
    for (auto* group : engine.activeGroupList())
        for (int g = 0; g < engine.groupCount(); ++g)
            if (engine.groupAt(g) == group)
                active.add(g);
    result->setProperty("activeGroups", active);
    result->setProperty("currentGroup", engine.currentGroupIndex());
    result->setProperty("missingSampleQuestions", host.questions);

    juce::Array<juce::var> groups;
    for (int g = 0; g < engine.groupCount(); ++g)
    {
        const Group* group = engine.groupAt(g);
        auto* groupObject = new juce::DynamicObject();
        groupObject->setProperty("name", text(group->name));
        groupObject->setProperty("record", fieldsOf(&group->record, groupRecordFields()));
        juce::Array<juce::var> zones;
        for (int z = 0; z < group->zoneCount(); ++z)
        {
            const Zone* zone = group->zoneAt(z);
            auto* zoneObject = new juce::DynamicObject();
            zoneObject->setProperty("reference", text(zone->reference));
            // A zone can be without a source; path, rate and length then fall back to an empty
            // string and zeros.
            zoneObject->setProperty("path", text(zone->source() != nullptr ? zone->source()->path() : std::string()));
            zoneObject->setProperty("record", fieldsOf(&zone->record, zoneRecordFields()));
            if (const auto voice = VoiceSettingsJson::toJson(zone->voiceSettings); ! voice.isVoid())
                zoneObject->setProperty("voice", voice);
            zoneObject->setProperty("channels", zone->channelCount());
            zoneObject->setProperty("sampleRate", zone->source() != nullptr ? zone->source()->sampleRate() : 0);
            zoneObject->setProperty("frameCount", (juce::int64) (zone->source() != nullptr ? zone->source()->frameCount() : 0));
            zoneObject->setProperty("frames", framesOf(*zone, framesPerZone));
            zones.add(zoneObject);
        }
        groupObject->setProperty("zones", zones);
        groups.add(groupObject);
    }
    result->setProperty("groups", groups);
    // `host` is declared after `engine` and so destroyed before it; the engine must let go of the
    // pointer first.
    engine.setDelegate(nullptr);
    return description;
}

// Takes the tree as describeInstrument builds it: activeGroups, groups and each group's zones must
// be arrays. They are set even when the load failed, and are empty if there is nothing to list.
juce::String formatInstrumentDescription(const juce::var& d)
{
    juce::String out;
    out << "Instrument: " << d["name"].toString() << "  (vendor " << d["vendor"].toString() << ")\n";
    out << "Loaded: " << (d["loaded"] ? "yes" : "no") << "\n";
    if (d["truncated"])
        out << "Truncated: yes (the file ends before all it announces; only what it holds was read)\n";
    // Read as int64 because 0xff336699 does not fit a signed 32-bit int. The padding restores
    // leading zeros, so 0x336699 prints as 0x00336699.
    out << "Colour: 0x" << juce::String::toHexString((juce::int64) d["colour"]).paddedLeft('0', 8) << "\n";
    out << "Samples: " << (d["samplesEmbedded"] ? "embedded" : "on disk")
        << ", " << ((int) d["instrument"]["storedDiskStreaming"] != 0 ? "streamed" : "in memory")
        << ", " << ((int) d["instrument"]["storedStream16Bit"] != 0 ? "16-bit" : "float") << " storage, "
        << (int) d["instrument"]["voiceCount"] << " voices\n";
    out << "Image: " << (int) d["imageLength"] << " bytes, layout: " << (int) d["layoutLength"] << " bytes\n";
    out << "Missing samples asked for: " << (int) d["missingSampleQuestions"] << "\n";

    juce::StringArray active;
    for (const auto& g : *d["activeGroups"].getArray())
        active.add(g.toString());
    out << "Active groups: " << (active.isEmpty() ? juce::String("none") : active.joinIntoString(", "))
        << "; current group: " << d["currentGroup"].toString() << "\n";

    int index = 0;
    for (const auto& group : *d["groups"].getArray())
    {
        const auto& zones = *group["zones"].getArray();
        out << "Group " << index++ << " \"" << group["name"].toString() << "\": " << zones.size() << " zones\n";
        for (const auto& zone : zones)
        {
            const auto& r = zone["record"];
            out << "  keys " << r["lowKey"].toString() << "-" << r["highKey"].toString()
                << " vel " << r["lowVelocity"].toString() << "-" << r["highVelocity"].toString()
                << " root " << r["rootKey"].toString() << "  " << (int) zone["channels"] << " ch "
                << zone["sampleRate"].toString() << " Hz " << zone["frameCount"].toString() << " frames"
                << ((int) r["loopMode"] == 2 ? "  loop " + r["loopStart"].toString() + "-" + r["loopEnd"].toString() : juce::String())
                << "  " << zone["reference"].toString() << "\n";
        }
    }
    return out;
}
