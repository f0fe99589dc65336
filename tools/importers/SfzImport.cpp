/*
 * Converts the regions of one SFZ file into the zones and groups of a .kvx instrument. The first
 * pass over the regions writes each sample file once, turns opcodes into a ZoneRecord and files it
 * under a GroupKey, while cutParent gathers the cut groups. What depends on having seen all
 * regions comes after that pass: cut group numbers, the order of the groups, the switch that
 * starts on, and round robin order. Output is provisional until files.keep() near the end, so an
 * earlier return leaves the clean-up to the destructors.
 */
#include "SfzImport.h"

#include "QuotedInput.h"

#include "SfzDocument.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

namespace
{
// A name missing from this set is reported as ignored even if the code reads it, so a newly
// supported opcode must be added here too, with its aliases.
const std::set<std::string> readOpcodes {
    "sample", "lokey", "hikey", "key", "lovel", "hivel", "pitch_keycenter", "transpose", "tune", "volume", "pan", "offset",
    "end", "loop_mode", "loopmode", "loop_start", "loopstart", "loop_end", "loopend", "ampeg_delay", "ampeg_attack",
    "ampeg_hold", "ampeg_decay", "ampeg_sustain", "ampeg_release", "group", "off_by", "seq_length", "seq_position", "lorand",
    "hirand", "trigger", "sw_lokey", "sw_hikey", "sw_last", "sw_default", "sw_label", "pitch_keytrack", "group_label",
    "master_label", "global_label", "region_label",
};

// What later regions need to know about a sample that has already been written. Regions that name
// the same file share one entry, so it is decoded and stored once.
struct SampleFile
{
    juce::File written;
    int64_t frames = 0;
    bool hasLoop = false;
    int64_t loopStart = 0, loopEnd = 0;
    // -1 when the file names no root note; pitch_keycenter=sample then falls back to 60.
    int unityNote = -1;
};

// What one sample may decode to: a compressed file of a few kilobytes can
// claim hours. 2^28 frames is over an hour and a half at 48 kHz.
constexpr int64_t maximumSampleFrames = int64_t { 1 } << 28;

// Gives the fallback for an opcode that is absent, blank or not finite. Text that is no number at
// all reads as 0, not as the fallback, because that is what getDoubleValue returns for it.
double number(const std::map<std::string, std::string>& o, const std::string& name, double fallback)
{
    const auto found = o.find(name);
    if (found == o.end())
        return fallback;
    const auto text = juce::String(found->second).trim();
    const double value = text.isEmpty() ? fallback : text.getDoubleValue();
    return std::isfinite(value) ? value : fallback;
}

// A whole number within [low, high]: values from the text are limited before
// they are converted, so no opcode value can overflow.
int64_t whole(const std::map<std::string, std::string>& o, const std::string& name, double fallback, double low, double high)
{
    const double value = number(o, name, fallback);
    // The cast drops the fraction, so 2.9 becomes 2. The fallback passes through the same limits
    // as a value from the file.
    return (int64_t) std::clamp(std::isfinite(value) ? value : fallback, low, high);
}

std::string text(const std::map<std::string, std::string>& o, const std::string& name)
{
    const auto found = o.find(name);
    return found == o.end() ? std::string() : found->second;
}

int key(const std::map<std::string, std::string>& o, const std::string& name, int fallback)
{
    const auto found = o.find(name);
    if (found == o.end())
        return fallback;
    // A negative result from sfzKey means the text is no usable key, and is treated as if the
    // opcode were absent.
    const int k = sfzKey(found->second);
    return k >= 0 ? k : fallback;
}

// Regions that agree on all four fields share one engine group. One SFZ group can therefore become
// several, for example when some of its regions have trigger=release.
struct GroupKey
{
    // Comes from region.group, not from the group= opcode, which serves the cut groups alone.
    int sfzGroup;
    bool release;
    // -1 when no key switch selects the group.
    int switchNote;
    int playback;
    bool operator<(const GroupKey& o) const
    {
        // The map takes two keys as equal when neither is less, so a field added to the struct but
        // not here would merge groups that differ in it.
        return std::tie(sfzGroup, release, switchNote, playback) < std::tie(o.sfzGroup, o.release, o.switchNote, o.playback);
    }
};

// A finished zone together with the values that can't be applied until its whole group is known:
// the cut number, the round robin position and the random share.
struct PendingZone
{
    ZoneRecord record {};
    juce::File sample;
    int sfzGroupNumber = 0; // the group= opcode
    int seqPosition = 1;
    // hirand minus lorand, so 0.25 for the range 0.5 to 0.75. It is compared between zones, never
    // stored in the record.
    double randomWidth = 1.0;
};

struct PendingGroup
{
    std::string name;
    GroupKey key {};
    std::vector<PendingZone> zones;
};

// Union-find over SFZ group numbers joined by off_by.
int root(std::map<int, int>& parent, int g)
{
    // Each step also points g at its grandparent, which shortens later walks: with 1 -> 2 -> 3,
    // asking for 1 leaves 1 -> 3. The count() tests come first because operator[] would insert a
    // parent of 0 for an unknown number. A number that was never joined is its own root.
    while (parent.count(g) != 0 && parent[g] != g)
        g = parent[g] = parent.count(parent[g]) != 0 ? parent[parent[g]] : parent[g];
    return g;
}
} // namespace

bool importSfz(const std::string& sfzPath, const std::string& outputPath, bool embed, ImportSummary& summary, std::string& error)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File sfzFile = cwd.getChildFile(juce::String::fromUTF8(sfzPath.c_str()));
    const juce::File output = cwd.getChildFile(juce::String::fromUTF8(outputPath.c_str()));
    SfzDocument document;
    if (! readSfzDocument(sfzFile, document, error))
        return false;
    if (document.regions.empty())
    {
        error = quotedInput(sfzFile.getFileName().toStdString()) + ": no <region>";
        return false;
    }
    for (const auto& [header, count] : document.ignoredHeaders)
        summary.ignored.add(quotedInput(header) + " sections", "sections", count);
    for (const auto& [name, value] : document.control)
        if (name != "default_path")
            summary.ignored.add("<control> " + quotedInput(name), "instruments");

    // Declared before the scratch guard and the sample folder, so it is destroyed after both of
    // them.
    ImportFiles files(summary.outputBudget); // removes everything written unless the import succeeds
    if (! files.makeFolder(output.getParentDirectory()))
    {
        error = "cannot make the folder " + quotedInput(output.getParentDirectory().getFullPathName().toStdString());
        return false;
    }
    // Embedded samples pass through a temporary folder beside the output, under a name not yet
    // taken. Otherwise they stay in "Samples", where the instrument refers to them.
    const juce::File sampleRoot = embed ? output.getParentDirectory().getNonexistentChildFile(".kvxtool-import", "")
                                        : output.getParentDirectory().getChildFile("Samples");
    // Deletes the scratch folder on success and failure alike. When not embedding it holds an
    // empty File and does nothing.
    struct RemoveScratch
    {
        juce::File scratch;
        ~RemoveScratch() { if (scratch != juce::File()) scratch.deleteRecursively(); }
    } removeScratch { embed ? sampleRoot : juce::File() };
    SampleFolder samples(sampleRoot, files);
    std::map<juce::String, SampleFile> sampleFiles;

    // SFZ files often use backslashes as separators, so both this path and the sample names are
    // turned to forward slashes before they are joined.
    const auto defaultPath = juce::String(text(document.control, "default_path")).replaceCharacter('\\', '/');
    std::map<GroupKey, PendingGroup> groups;
    std::map<std::string, int> unread;
    std::map<int, int> cutParent;
    int defaultSwitch = -1;

    for (const auto& region : document.regions)
    {
        const auto& o = region.opcodes;
        for (const auto& [name, value] : o)
            if (readOpcodes.count(name) == 0)
                ++unread[name];

        const auto sampleName = juce::String(text(o, "sample")).replaceCharacter('\\', '/');
        if (sampleName.isEmpty() || sampleName.startsWithChar('*'))
        {
            summary.ignored.add(sampleName.isEmpty() ? "regions without a sample" : "generated samples (" + quotedInput(sampleName.toStdString()) + ")",
                                "regions");
            // Leaves before a group is looked up, so no empty group is created. That is why an
            // empty groups map after the loop means that no region had a sample file.
            continue;
        }
        // default_path is joined as plain text, not as a folder: "Piano/soft_" and "c4.wav" give
        // "Piano/soft_c4.wav".
        const auto source = sfzFile.getParentDirectory().getChildFile(defaultPath + sampleName);
        auto found = sampleFiles.find(source.getFullPathName());
        if (found == sampleFiles.end())
        {
            ImportedSample reader;
            if (! reader.open(source, error))
            {
                error = region.where + ": " + error;
                return false;
            }
            SampleFile file;
            file.hasLoop = reader.hasLoop;
            file.loopStart = reader.loopStart;
            file.loopEnd = reader.loopEnd;
            file.unityNote = reader.unityNote;
            file.written = samples.writeFrom(source.getFileNameWithoutExtension(), reader, maximumSampleFrames, error);
            if (file.written == juce::File())
            {
                // Running out of the output budget has a message of its own, since the fault then
                // isn't in this region.
                error = files.overBudget() ? files.budgetRefusal() : region.where + ": " + error;
                return false;
            }
            // Uses the frames really read, not the declared ones, so the start, end and loop
            // limits of a truncated sample match what was written.
            file.frames = reader.framesRead();
            if (reader.truncated())
                summary.warnings.push_back("the sample " + quotedInput(source.getFullPathName().toStdString()) + " is cut short: "
                                           + std::to_string(reader.framesRead()) + " of its " + std::to_string(reader.declaredFrames())
                                           + " frames are there and were imported");
            ++summary.samples;
            found = sampleFiles.emplace(source.getFullPathName(), file).first;
        }
        const auto& sample = found->second;

        ZoneRecord r {};
        r.lowKey = key(o, "lokey", 0);
        r.highKey = key(o, "hikey", 127);
        r.rootKey = 60;
        // key= overrides lokey and hikey and also sets the root, which pitch_keycenter may then
        // replace: key=60 with pitch_keycenter=62 gives the range 60 to 60 and root 62.
        if (o.count("key") != 0 && sfzKey(text(o, "key")) >= 0)
            r.lowKey = r.highKey = r.rootKey = sfzKey(text(o, "key"));
        if (text(o, "pitch_keycenter") == "sample")
            r.rootKey = sample.unityNote >= 0 && sample.unityNote <= 127 ? sample.unityNote : 60;
        else
            r.rootKey = key(o, "pitch_keycenter", r.rootKey);
        r.lowVelocity = (int) whole(o, "lovel", 1, 0, 127);
        r.highVelocity = (int) whole(o, "hivel", 127, 0, 127);
        // Transpose is folded into the fine tuning in cents: transpose=1 with tune=-50 gives 50.
        r.fineTuneCents = (float) std::clamp(number(o, "tune", 0) + 100.0 * number(o, "transpose", 0), -9600.0, 9600.0);
        const double keytrack = number(o, "pitch_keytrack", 100);
        // The engine record has just two states here, so a value such as 50 is reported and played
        // with full key tracking.
        r.fixedPitch = keytrack == 0 ? 1 : 0;
        if (keytrack != 0 && keytrack != 100)
            summary.ignored.add("pitch_keytrack other than 0 or 100", "regions");
        r.gainDb = (float) std::clamp(number(o, "volume", 0), -144.0, 24.0);
        r.pan = (float) std::clamp(number(o, "pan", 0) / 100.0, -1.0, 1.0);

        // Offsets count from 0, so the last frame of a 1000-frame sample is 999.
        const int64_t last = sample.frames - 1;
        r.sampleStart = (uint64_t) whole(o, "offset", 0, 0, (double) last);
        // The lower limit is the start just taken, so the end can't come before it: with 4000
        // frames, offset=1000 and end=500 both become 1000.
        r.sampleEnd = (uint64_t) whole(o, "end", (double) last, (double) r.sampleStart, (double) last);

        const auto mode = juce::String(text(o, o.count("loop_mode") != 0 ? "loop_mode" : "loopmode")).trim().toStdString();
        // Without an opcode the loop points of the sample file itself apply. The limit of 1e15
        // lies below 2^53, so a double still holds such a position exactly.
        const int64_t loopStart = whole(o, o.count("loop_start") != 0 ? "loop_start" : "loopstart", (double) sample.loopStart, -1, 1e15);
        const int64_t loopEnd = whole(o, o.count("loop_end") != 0 ? "loop_end" : "loopend", (double) sample.loopEnd, -1, 1e15);
        // The loop in the sample file counts only when the region names no mode; loop_mode=no_loop
        // therefore turns it off.
        const bool loops = mode == "loop_continuous" || mode == "loop_sustain" || (mode.empty() && sample.hasLoop);
        if (mode == "loop_sustain")
            summary.ignored.add("loop_mode=loop_sustain (played as a continuous loop)", "regions");
        if (mode == "one_shot")
            r.loopMode = LoopMode::oneShot;
        else if (loops && loopStart >= 0 && loopStart < loopEnd && loopEnd <= sample.frames)
        {
            r.loopMode = LoopMode::loop;
            r.loopStart = (uint64_t) loopStart;
            r.loopEnd = (uint64_t) loopEnd;
        }
        else
        {
            if (loops)
                summary.ignored.add("loops outside their sample (played without the loop)", "regions");
            r.loopMode = LoopMode::playOnce;
        }
        if (r.loopMode != LoopMode::loop)
        {
            // Without a loop the two fields still get defined values, from 0 to the end of the
            // played range.
            r.loopStart = 0;
            r.loopEnd = r.sampleEnd;
        }

        // The record has no delay or hold stage, so delay is added to attack and hold to decay: a
        // delay of 0.1 s and an attack of 0.2 s give 300 ms. The limit is one hour.
        r.attackMs = (float) std::clamp(1000.0 * (number(o, "ampeg_delay", 0) + number(o, "ampeg_attack", 0)), 0.0, 3600000.0);
        r.decayMs = (float) std::clamp(1000.0 * (number(o, "ampeg_hold", 0) + number(o, "ampeg_decay", 0)), 0.0, 3600000.0);
        const double sustain = std::clamp(number(o, "ampeg_sustain", 100), 0.0, 100.0);
        // Percent to decibels: 50 gives about -6.02 dB. Zero is caught first because its logarithm
        // is minus infinity.
        r.sustainDb = sustain <= 0.0 ? -144.0f : (float) std::max(20.0 * std::log10(sustain / 100.0), -144.0);
        r.releaseMs = (float) std::clamp(1000.0 * number(o, "ampeg_release", 0), 0.0, 3600000.0);

        const int groupNumber = (int) whole(o, "group", 0, -1e9, 1e9);
        const int offBy = (int) whole(o, "off_by", 0, -1e9, 1e9);
        // The link is made both ways even if only one region states it. A group with off_by equal
        // to its own number is entered too, and so cuts itself.
        if (groupNumber != 0 && offBy != 0)
        {
            cutParent.try_emplace(groupNumber, groupNumber);
            cutParent.try_emplace(offBy, offBy);
            // Both numbers were entered as their own parents above; linking the roots rather than
            // the numbers merges whole sets, so 1 with 2 and then 2 with 3 puts all three
            // together.
            cutParent[root(cutParent, groupNumber)] = root(cutParent, offBy);
        }

        const auto trigger = text(o, "trigger");
        if (! trigger.empty() && trigger != "attack" && trigger != "release")
            summary.ignored.add("trigger=" + quotedInput(trigger) + " (played on note-on)", "regions");
        const int switchNote = o.count("sw_last") != 0 ? key(o, "sw_last", -1) : -1;
        // With several sw_default values, the last region that has one decides.
        if (o.count("sw_default") != 0)
            defaultSwitch = key(o, "sw_default", -1);
        const int seqLength = (int) whole(o, "seq_length", 1, 1, 1e6);
        const double randomLow = number(o, "lorand", 0), randomHigh = number(o, "hirand", 1);
        // Round robin wins when a region has both kinds of opcode. A range that covers 0 to 1 is
        // no random choice, so such regions stay stacked.
        const int playback = seqLength > 1 ? Playback::roundRobin : (randomLow > 0 || randomHigh < 1) ? Playback::totalRandom : Playback::stack;

        const GroupKey groupKey { region.group, trigger == "release", switchNote, playback };
        auto& group = groups[groupKey];
        // True just for the first region of the group, since each pass ends by adding its zone.
        // That region supplies the name, from the narrowest label it has.
        if (group.zones.empty())
        {
            group.key = groupKey;
            for (const char* label : { "group_label", "master_label", "global_label" })
                if (group.name.empty())
                    group.name = text(o, label);
            if (group.name.empty())
                group.name = "Group " + std::to_string(groups.size());
            if (groupKey.release)
                group.name += " (release)";
        }
        PendingZone zone;
        zone.record = r;
        zone.sample = sample.written;
        zone.sfzGroupNumber = groupNumber;
        zone.seqPosition = (int) whole(o, "seq_position", 1, 1, 1e6);
        zone.randomWidth = randomHigh - randomLow;
        group.zones.push_back(zone);
    }
    for (const auto& [name, count] : unread)
        summary.ignored.add(quotedInput(name), "regions", count);
    if (groups.empty())
    {
        error = quotedInput(sfzFile.getFileName().toStdString()) + ": no region with a sample";
        return false;
    }

    // Cut groups: SFZ groups joined by off_by cut one another.
    std::map<int, int> cutIds;
    for (auto& [key, group] : groups)
        for (auto& zone : group.zones)
            if (zone.sfzGroupNumber != 0 && cutParent.count(zone.sfzGroupNumber) != 0)
            {
                const int r = root(cutParent, zone.sfzGroupNumber);
                // Cut numbers start at 1 and are handed out in the order the joined sets are met.
                zone.record.cutGroup = cutIds.try_emplace(r, (int) cutIds.size() + 1).first->second;
            }

    KvxDescription d;
    d.name = sfzFile.getFileNameWithoutExtension().toStdString();
    d.vendor = "SFZ";
    d.info = "Imported from " + sfzFile.getFileName().toStdString();
    d.samplesEmbedded = embed;
    d.record.colour = 0xff2b4a6f;
    // Key-switched groups first: a switch empties the active list, and the
    // groups that always play are switched on again after it.
    std::vector<const PendingGroup*> ordered;
    for (const auto& [key, group] : groups)
        ordered.push_back(&group);
    // The sort is stable, so within the switched and the unswitched groups the order of the map
    // remains.
    std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return (a->key.switchNote >= 0) > (b->key.switchNote >= 0); });
    // The groups of the default switch start switched on (or, without one, those
    // of the first switch).
    int initialSwitch = -1;
    for (const auto* g : ordered)
        if (g->key.switchNote >= 0 && (initialSwitch < 0 || g->key.switchNote == defaultSwitch))
            initialSwitch = g->key.switchNote;
    for (const auto* g : ordered)
    {
        KvxGroupEntry entry;
        setGroupDefaults(entry.record);
        entry.name = g->name;
        entry.record.releaseTrigger = g->key.release ? 1 : 0;
        entry.record.playback = g->key.playback;
        entry.record.active = 1;
        if (g->key.switchNote >= 0)
        {
            entry.record.switchMode = SwitchMode::note;
            entry.record.switchNote = g->key.switchNote;
            entry.record.active = g->key.switchNote == initialSwitch ? 1 : 0;
        }
        auto zones = g->zones;
        // Ranges 0 to 0.5 and 0.5 to 1 both have width 0.5 and pass; 0 to 0.25 and 0.25 to 1
        // differ and are reported. The tolerance absorbs rounding in the subtraction.
        if (g->key.playback == Playback::totalRandom
            && std::any_of(zones.begin(), zones.end(), [&](const auto& z) { return std::abs(z.randomWidth - zones[0].randomWidth) > 1e-6; }))
            summary.ignored.add("lorand/hirand of unequal widths (every zone equally likely)", "groups");
        if (g->key.playback == Playback::roundRobin)
        {
            // The engine's first choice on a key is its second zone: the last
            // position goes first, so the first note plays position 1.
            std::stable_sort(zones.begin(), zones.end(), [](const auto& a, const auto& b) { return a.seqPosition < b.seqPosition; });
            if (! zones.empty())
            {
                const int lastPosition = zones.back().seqPosition;
                // Positions 1, 2, 3 become 3, 1, 2. Zones that share the last position move
                // together and keep their order.
                std::stable_partition(zones.begin(), zones.end(), [&](const auto& z) { return z.seqPosition == lastPosition; });
            }
        }
        for (const auto& zone : zones)
            entry.zones.push_back(importedZone(zone.record, zone.sample, output, embed));
        d.groups.push_back(std::move(entry));
    }
    if (! writeKvx(output.getFullPathName().toStdString(), d, error))
        return false;
    // Registered before the budget check, so a refusal there removes the instrument as well.
    files.wrote(output);
    // Embedded, the instrument holds each sample once, already counted as
    // written into the scratch folder.
    if (! embed && ! files.spend((uint64_t) output.getSize()))
    {
        error = files.budgetRefusal();
        return false;
    }
    summary.instruments.push_back(output.getFullPathName().toStdString());
    // The point of no return: after this the written files stay.
    files.keep();
    return true;
}
