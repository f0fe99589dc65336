/*
 * Unpacks an instrument file into a folder: its picture, its layout, one WAV per distinct sample
 * and a manifest.json that ties them together. The instrument is loaded completely first, and a
 * missing sample ends the work before anything is written. After that a single ImportFiles object
 * does all the writing while the manifest grows in memory, group by group and zone by zone. The
 * manifest is written last and keep() follows it, so any earlier return removes the files and
 * folders made so far.
 */
#include "InstrumentUnpacker.h"

#include "ImportFiles.h"
#include "KInstrument.h"
#include "PcmWavStream.h"
#include "RecordFields.h"
#include "VoiceSettingsJson.h"

#include <cmath>
#include <map>

namespace
{
juce::String text(const std::string& utf8) { return juce::String::fromUTF8(utf8.c_str(), (int) utf8.size()); }

// Every field of a record, written as the manifest reader reads it back.
void putFields(juce::DynamicObject& object, const void* record, const std::vector<RecordField>& fields)
{
    for (const auto& field : fields)
    {
        const double value = readRecordField(record, field);
        if (field.kind == RecordField::Kind::float32)
            object.setProperty(field.name, value);
        else
            object.setProperty(field.name, (juce::int64) value);
    }
}

// The last part of a stored reference (either separator), without its extension.
juce::String sampleBaseName(const std::string& reference)
{
    // Cutting at both separators in turn handles mixed paths: "Kit\Low/C4.wav" gives "C4.wav" and
    // then "C4". A reference such as ".wav" leaves nothing and becomes "sample".
    const auto name = text(reference).fromLastOccurrenceOf("\\", false, false).fromLastOccurrenceOf("/", false, false);
    const auto base = name.upToLastOccurrenceOf(".", false, false);
    return base.isEmpty() ? juce::String("sample") : base;
}

// Copies the file byte for byte under a temporary name and renames it. The size is checked and
// counted before the copy starts. The result does not say what failed; the caller asks
// overBudget() to tell a refusal from a write error.
bool copySample(const std::string& from, ImportFiles& files, const juce::File& target)
{
    const juce::File source(text(from));
    if (! files.fits((uint64_t) source.getSize()))
        return false;
    const auto temporary = files.temporaryFor(target);
    return files.spend((uint64_t) source.getSize()) && source.copyFileTo(temporary) && files.finish(temporary, target);
}

juce::String pictureExtension(const std::vector<uint8_t>& image)
{
    // The leading bytes decide, and the size is tested first so that a short image is never
    // indexed past its end.
    if (image.size() >= 8 && image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G')
        return ".png";
    if (image.size() >= 3 && image[0] == 0xFF && image[1] == 0xD8 && image[2] == 0xFF)
        return ".jpg";
    return ".bin";
}

bool isEmptyFolder(const juce::File& folder)
{
    // Counted twice because the first count passes over hidden entries: a folder holding just a
    // dot file is not empty.
    return folder.isDirectory() && folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles) == 0
           && folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, ".*") == 0;
}
} // namespace

namespace
{
// Answers no question: the samples the engine cannot find are collected.
struct SilentHost : KVXDelegate
{
    std::vector<std::string> missing;
    bool loadProgress(float, const char*, const char*) override { return true; }
    void groupsChanged() override {}
    // Leaves the output buffer alone and notes the path, so one load gathers every sample the
    // engine asks for.
    void locateMissingSample(const char* path, char*, size_t) override { missing.emplace_back(path); }
    void settingsChanged() override {}
};
} // namespace

bool loadWholeInstrument(KInstrument& engine, const juce::File& file, const std::string& shownPath, std::string& error)
{
    SilentHost host;
    engine.setDelegate(&host);
    const bool loaded = engine.loadFile(file.getFullPathName().toStdString());
    // The host lives on this stack frame, so it is detached right after the load, whether that
    // worked or not.
    engine.setDelegate(nullptr);
    if (! loaded)
        error = "cannot read instrument " + shownPath;
    else if (! host.missing.empty())
        error = "sample not found: " + host.missing.front()
                + (host.missing.size() > 1 ? " (and " + std::to_string(host.missing.size() - 1) + " more)" : std::string());
    return loaded && host.missing.empty();
}

// Writes a sample held inside the instrument as a WAV: 16-bit data stays 16-bit, anything else is
// read as float and stored as 32-bit PCM. `inexact` is added to, not reset, so the caller gets a
// total over all blocks.
bool writeSampleBlockAsWav(KSoundFile& source, ImportFiles& files, const juce::File& target, uint64_t& inexact)
{
    const int channels = source.channels();
    const bool shorts = source.bytesPerSample() == 2;
    PcmWavStream out(files, target, channels, source.sampleRate(), shorts ? 16 : 32);
    constexpr uint64_t chunkFrames = 8192;
    // One of the two read buffers stays empty, depending on the source's format; `values` takes
    // the samples in the top-bit form append() is given.
    std::vector<int16_t> int16s(shorts ? chunkFrames * (size_t) channels : 0);
    std::vector<float> floats(shorts ? 0 : chunkFrames * (size_t) channels);
    std::vector<int32_t> values(chunkFrames * (size_t) channels);
    // The source belongs to the engine and may stand at any position.
    source.seek(0);
    for (uint64_t done = 0; done < source.frameCount();)
    {
        const uint64_t want = std::min(chunkFrames, source.frameCount() - done);
        const uint64_t got = shorts ? source.readInt16(int16s.data(), want) : source.readFloat(floats.data(), want);
        // Fewer frames than announced fail the whole sample rather than leave a shorter WAV
        // behind.
        if (got != want)
            return false;
        const size_t count = (size_t) got * (size_t) channels;
        for (size_t i = 0; i < count; ++i)
        {
            if (shorts)
            {
                // Multiplying by 65536 puts the 16 bits at the top and is well defined for
                // negative values, too.
                values[i] = (int32_t) int16s[i] * 65536;
                continue;
            }
            const double scaled = std::clamp(std::nearbyint((double) floats[i] * 2147483648.0), -2147483648.0, 2147483647.0);
            values[i] = (int32_t) scaled;
            // Converts back to see whether the float survived. 0.5 does; 1.0 does as well, since
            // 2147483647 / 2147483648 rounds to 1.0 as a float. 1.5 is clamped and counted, and so
            // is 2^-40, which rounds to 0.
            if ((float) (scaled / 2147483648.0) != floats[i])
                ++inexact;
        }
        if (! out.append(values.data(), (size_t) got))
            return false;
        done += got;
    }
    return out.finish();
}

bool unpackInstrument(const std::string& instrumentPath, const std::string& folderPath, UnpackSummary& summary, std::string& error)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File instrumentFile = cwd.getChildFile(text(instrumentPath));
    const juce::File folder = cwd.getChildFile(text(folderPath));
    if (! instrumentFile.existsAsFile())
    {
        error = "no such file: " + instrumentPath;
        return false;
    }
    if (folder.exists() && ! isEmptyFolder(folder))
    {
        error = folderPath + " exists and is not an empty folder";
        return false;
    }

    KInstrument engine;
    // Loading comes before any folder is made, so an unreadable instrument leaves the disk
    // untouched.
    if (! loadWholeInstrument(engine, instrumentFile, instrumentPath, error))
        return false;
    if (engine.loadEndedEarly())
        summary.warnings.push_back("the file ends before all it announces; unpacked what it holds");

    // The header's version and storage flag, which the engine does not keep.
    int32_t version = 200;
    bool embedded = false;
    {
        juce::FileInputStream in(instrumentFile);
        // The version is a little-endian 32-bit number at byte 4 and the flag is the byte after
        // it, at 8. If the file cannot be opened again, the defaults above stay.
        if (in.openedOk() && in.setPosition(4))
        {
            version = in.readInt();
            embedded = in.readByte() != 0;
        }
    }

    // Unpacking copies samples of any size (a multi-gigabyte piano on disk);
    // what is written is bounded by what the instrument and its samples hold.
    ImportFiles files(UINT64_MAX);
    const auto samplesFolder = folder.getChildFile("Samples");
    if (! files.makeFolder(folder) || ! files.makeFolder(samplesFolder))
    {
            error = "cannot make " + folderPath;
        return false;
    }

    auto* root = new juce::DynamicObject();
    // The var takes shared ownership of `root`, so every return below frees the whole tree.
    const juce::var manifest(root);
    root->setProperty("name", text(engine.name));
    root->setProperty("vendor", text(engine.vendor));
    root->setProperty("info", text(engine.info));
    // Padded to eight digits: a value of 255 is written as "000000ff".
    root->setProperty("colour", juce::String::toHexString((juce::int64) engine.record.colour).paddedLeft('0', 8));
    root->setProperty("version", version);
    root->setProperty("embed", embedded);

    bool ok = true;
    if (! engine.image.empty())
    {
        const auto picture = folder.getChildFile("picture" + pictureExtension(engine.image));
        ok = files.writeBytes(picture, engine.image.data(), engine.image.size());
        root->setProperty("image", picture.getFileName());
    }
    const auto layout = folder.getChildFile("layout.xml");
    ok = ok && files.writeBytes(layout, engine.layout.data(), engine.layout.size());
    root->setProperty("layout", layout.getFileName());

    auto* instrument = new juce::DynamicObject();
    putFields(*instrument, &engine.record, instrumentRecordFields());
    root->setProperty("instrument", instrument);

    // One file per sample: blocks by their stored reference (zones naming the
    // same reference share a block), files on disk by where they were found.
    std::map<std::string, juce::String> written;
    uint64_t inexact = 0;
    juce::Array<juce::var> groups;
    // `ok` is part of both loop conditions, so a failure in a zone ends the outer loop as well.
    for (int g = 0; ok && g < engine.groupCount(); ++g)
    {
        const Group* group = engine.groupAt(g);
        auto* groupObject = new juce::DynamicObject();
        groupObject->setProperty("name", text(group->name));
        putFields(*groupObject, &group->record, groupRecordFields());
        juce::Array<juce::var> zones;
        for (int z = 0; ok && z < group->zoneCount(); ++z)
        {
            const Zone* zone = group->zoneAt(z);
            KSoundFile* source = zone->source();
            // Checked for each zone because everything below uses the source.
            if (source == nullptr || ! zone->isLoaded())
            {
                error = "sample not found: " + zone->reference;
                ok = false;
                break;
            }
            // A source without a path is a block inside the instrument. The prefixes keep a
            // reference and a disk path with the same text from sharing a key.
            const bool block = source->path().empty();
            const std::string key = block ? "block:" + zone->reference : "file:" + source->path();
            auto found = written.find(key);
            if (found == written.end())
            {
                // Different samples may share a base name: "a\C4.wav" and "b\C4.wav" become
                // "C4.wav" and "C4 2.wav".
                const auto target = files.uniqueFile(samplesFolder, sampleBaseName(zone->reference), ".wav");
                ok = block ? writeSampleBlockAsWav(*source, files, target, inexact) : copySample(source->path(), files, target);
                if (! ok)
                {
                    error = files.overBudget() ? files.budgetRefusal() : "cannot write " + target.getFullPathName().toStdString();
                    break;
                }
                // Stored relative to the manifest's folder and with a forward slash. Later zones
                // with the same key reuse this entry, so three zones on one sample count as 1
                // sample and 3 zones.
                found = written.emplace(key, "Samples/" + target.getFileName()).first;
                ++summary.samples;
            }
            // Created once the sample is in place, so the breaks above leave no object without an
            // owner.
            auto* zoneObject = new juce::DynamicObject();
            zoneObject->setProperty("sample", found->second);
            // The original reference is kept beside the new path, which may carry a cleaned or
            // numbered name.
            zoneObject->setProperty("reference", text(zone->reference));
            putFields(*zoneObject, &zone->record, zoneRecordFields());
            if (const auto voice = VoiceSettingsJson::toJson(zone->voiceSettings); ! voice.isVoid())
                zoneObject->setProperty("voice", voice);
            zones.add(zoneObject);
            ++summary.zones;
        }
        // Setting the property copies the array, so it has to wait until all zones are in; the
        // same holds for `groups` below.
        groupObject->setProperty("zones", zones);
        groups.add(groupObject);
    }
    root->setProperty("groups", groups);
    if (! ok)
        return false;
    if (inexact > 0)
        summary.warnings.push_back(std::to_string(inexact) + " sample values of float blocks are not whole 32-bit PCM values and were rounded");

    const auto json = juce::JSON::toString(manifest, false).toStdString() + "\n";
    // Written after all the files it names, so a finished manifest never points to a sample still
    // to come.
    const auto manifestFile = folder.getChildFile("manifest.json");
    if (! files.writeBytes(manifestFile, json.data(), json.size()))
    {
        error = "cannot write " + manifestFile.getFullPathName().toStdString();
        return false;
    }
    // From here on the destructor of `files` leaves everything in place, so no step that can fail
    // may follow.
    files.keep();
    return true;
}
