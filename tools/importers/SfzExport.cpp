/*
 * Turns an instrument file into SFZ text, with WAV files beside it for samples held inside the
 * instrument. The instrument is loaded whole, the key switches are gathered for the <global>
 * header, and then each group becomes a <group> line and each loaded zone with a source a <region>
 * line. Group settings with no place in the <group> line, such as gain, tuning, pan and envelope
 * scales, are folded into the values of each region. Whatever SFZ cannot hold goes into one shared
 * tally that ends up in the caller's summary. The text is built in memory and written last, after
 * the samples it names.
 */
#include "SfzExport.h"

#include "ImportFiles.h"
#include "ImportOutput.h"
#include "InstrumentUnpacker.h"
#include "KInstrument.h"
#include "QuotedInput.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
juce::String text(const std::string& utf8) { return juce::String::fromUTF8(utf8.c_str(), (int) utf8.size()); }

// A number as SFZ writes it: whole numbers without a point, others to 4 places.
juce::String number(double value)
{
    // The tolerance absorbs floating-point noise, so 2.9999999999 is written as "3". Sample
    // positions up to 4294967295 take this path too and keep every digit.
    if (std::abs(value - std::round(value)) < 1e-9)
        return juce::String((juce::int64) std::llround(value));
    // 0.25 becomes "0.2500" at four places and then "0.25".
    return juce::String(value, 4).trimCharactersAtEnd("0");
}

// Opcodes of one header, each value limited to the range SFZ documents (a
// value beyond it is written at the limit and counted as not exported).
class Opcodes
{
public:
    // The tally is held by reference and must outlive this object. One tally serves the headers of
    // all groups and regions.
    explicit Opcodes(IgnoredFeatures& notExported) : lost(notExported) {}

    void add(const char* name, double value, double low, double high)
    {
        // A volume of 9 dB against a limit of 6 is written as 6 and counted once here, so callers
        // pass the raw value and need no check of their own.
        if (value < low || value > high)
            lost.add(std::string(name) + " beyond SFZ's range (written at its limit)", "regions");
        line << " " << name << "=" << number(std::clamp(value, low, high));
    }
    // Text goes out as it stands, with no check. A value that can hold spaces, such as a label or
    // a path, has to be the last opcode of its header.
    void add(const char* name, const juce::String& value) { line << " " << name << "=" << value; }
    // Hands over the opcodes gathered so far and leaves the object empty. The text begins with a
    // space, so it can follow "<group>" or "<region>" directly.
    juce::String take()
    {
        auto out = line;
        line.clear();
        return out;
    }

private:
    IgnoredFeatures& lost;
    juce::String line;
};

// SFZ names its labels and paths up to the end of the line: a newline or a
// character SFZ reads as the start of an opcode would cut them short.
juce::String label(const std::string& name)
{
    // The two strings pair up character by character, one underscore for each of the five
    // replaced, so they must stay equally long.
    return text(name).replaceCharacters("=<>\r\n", "_____").trim().substring(0, 200);
}

constexpr double lfoMaxHz = 20.0, timeMax = 100.0;
} // namespace

// On false, error says why and the summary may be half filled: regions is counted up from whatever
// value the caller passed in, while notExported is set only near the end.
bool exportSfz(const std::string& instrumentPath, const std::string& sfzPath, SfzExportSummary& summary, std::string& error)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // A relative path is resolved against the working directory; an absolute one is taken as it
    // is.
    const juce::File instrumentFile = cwd.getChildFile(text(instrumentPath));
    const juce::File sfzFile = cwd.getChildFile(text(sfzPath));
    if (! instrumentFile.existsAsFile())
    {
        error = "no such file: " + instrumentPath;
        return false;
    }
    KInstrument engine;
    if (! loadWholeInstrument(engine, instrumentFile, instrumentPath, error))
        return false;

    ImportFiles files(UINT64_MAX);
    if (! files.makeFolder(sfzFile.getParentDirectory()))
    {
        error = "cannot make the folder " + quotedInput(sfzFile.getParentDirectory().getFullPathName().toStdString());
        return false;
    }
    const auto blockFolder = sfzFile.getSiblingFile(safeFileName(sfzFile.getFileNameWithoutExtension() + " samples"));
    // Maps a sample's key to the path written for it, so zones that share a sample share one file
    // and a block is written out only once.
    std::map<std::string, juce::String> samplePaths;
    IgnoredFeatures lost;
    uint64_t inexact = 0;

    juce::String out;
    out << "// " << label(engine.name) << " (" << label(engine.vendor) << "), written by kvxtool export-sfz\n\n";
    out << "<control>\n\n";

    // Key switches: every switch note of the instrument, and the one whose groups start switched on.
    int lowSwitch = 128, highSwitch = -1, defaultSwitch = -1;
    for (int g = 0; g < engine.groupCount(); ++g)
        if (const auto& r = engine.groupAt(g)->record; r.switchMode == SwitchMode::note && r.switchNote >= 0 && r.switchNote <= 127)
        {
            lowSwitch = std::min(lowSwitch, (int) r.switchNote);
            highSwitch = std::max(highSwitch, (int) r.switchNote);
            // Only the first group that starts active sets the default; later ones do not change
            // it.
            if (r.active != 0 && defaultSwitch < 0)
                defaultSwitch = r.switchNote;
        }
    // The switch range stands in <global> so that every region inherits it; the single note that
    // selects a group follows as sw_last in its <group>.
    out << "<global>";
    if (highSwitch >= 0)
        out << " sw_lokey=" << lowSwitch << " sw_hikey=" << highSwitch << (defaultSwitch >= 0 ? " sw_default=" + juce::String(defaultSwitch) : juce::String());
    out << "\n\n";
    if (engine.record.gainDb != 0.0f)
        lost.add("the instrument's gain", "instruments");

    for (int g = 0; g < engine.groupCount(); ++g)
    {
        const Group* group = engine.groupAt(g);
        const GroupRecord& gr = group->record;
        Opcodes header(lost);
        if (gr.releaseTrigger != 0)
            header.add("trigger", "release");
        switch (gr.switchMode)
        {
            case SwitchMode::note: header.add("sw_last", gr.switchNote, 0, 127); break;
            // The engine's channel counts from 0 and SFZ's from 1, so channel 0 becomes lochan=1
            // hichan=1.
            case SwitchMode::channel: header.add("lochan", gr.switchChannel + 1, 1, 16); header.add("hichan", gr.switchChannel + 1, 1, 16); break;
            case SwitchMode::controller:
                // The controller number is part of the opcode's name: controller 64 gives locc64
                // and hicc64. The temporary string lives until add returns, by which time its text
                // has been copied.
                header.add(("locc" + juce::String(gr.switchController)).toRawUTF8(), gr.switchLow, 0, 127);
                header.add(("hicc" + juce::String(gr.switchController)).toRawUTF8(), gr.switchHigh, 0, 127);
                break;
            case SwitchMode::program: header.add("loprog", gr.switchProgram, 0, 127); header.add("hiprog", gr.switchProgram, 0, 127); break;
            case SwitchMode::manual: lost.add("groups switched by hand", "groups"); break;
            default: break;
        }
        if (gr.disabled != 0)
            lost.add("disabled groups (exported as playing)", "groups");
        if (gr.releaseTrigger != 0 && gr.releaseDecayMs > 0.0f)
            lost.add("the release samples' fall with the time held", "groups");
        if (gr.outputBus != 0)
            lost.add("extra outputs", "groups");
        if (gr.playback == Playback::randomRobin)
            lost.add("random robin (exported as random choice)", "groups");
        // The label last: it runs to the end of the line.
        header.add("group_label", label(group->name).isEmpty() ? juce::String("Group " + juce::String(g + 1)) : label(group->name));
        out << "<group>" << header.take() << "\n";

        // Round robin: the engine plays a key's candidates in zone order from
        // the second; SFZ counts positions from 1.
        std::map<std::tuple<int, int, int, int>, std::vector<int>> sameRanges;
        for (int z = 0; z < group->zoneCount(); ++z)
        {
            const auto& r = group->zoneAt(z)->record;
            // Zones are keyed by their own ranges, before the group's limits narrow them. The
            // lookup further down must use the same four values, or it would find an empty list.
            sameRanges[{ r.lowKey, r.highKey, r.lowVelocity, r.highVelocity }].push_back(z);
        }

        for (int z = 0; z < group->zoneCount(); ++z)
        {
            const Zone* zone = group->zoneAt(z);
            const ZoneRecord& r = zone->record;
            KSoundFile* source = zone->source();
            if (source == nullptr || ! zone->isLoaded())
                continue;

            const bool block = source->path().empty();
            // A block has no path, so its reference identifies it. The prefixes keep a block and a
            // file of the same name apart.
            const std::string key = block ? "block:" + zone->reference : "file:" + source->path();
            auto found = samplePaths.find(key);
            if (found == samplePaths.end())
            {
                juce::File sample;
                if (block)
                {
                    // The folder is asked for only when a block turns up, so an instrument whose
                    // samples are all files of their own gets none from here.
                    if (! files.makeFolder(blockFolder))
                    {
                        error = "cannot make the folder " + quotedInput(blockFolder.getFullPathName().toStdString());
                        return false;
                    }
                    // Drops the folders, then the extension: "Kit\Snare.aif" gives "Snare". A
                    // reference without a separator or a dot passes through each step whole.
                    auto base = text(zone->reference).fromLastOccurrenceOf("\\", false, false).fromLastOccurrenceOf("/", false, false).upToLastOccurrenceOf(".", false, false);
                    sample = files.uniqueFile(blockFolder, safeFileName(base.isEmpty() ? "sample" : base), ".wav");
                    if (! writeSampleBlockAsWav(*source, files, sample, inexact))
                    {
                        error = "cannot write " + sample.getFullPathName().toStdString();
                        return false;
                    }
                }
                else
                    sample = juce::File(text(source->path()));
                // The path is relative to the SFZ file's folder and uses "/", so the SFZ file and
                // its sample folder can be moved together.
                auto path = sample.getRelativePathFrom(sfzFile.getParentDirectory());
                found = samplePaths.emplace(key, path.replaceCharacter('\\', '/')).first;
            }

            Opcodes o(lost);
            // A region carries a single range, so the zone's and the group's are intersected: zone
            // keys 36 to 60 in a group of 48 to 72 give 48 to 60. Velocities work the same way.
            o.add("lokey", std::max(r.lowKey, gr.lowKey), 0, 127);
            o.add("hikey", std::min(r.highKey, gr.highKey), 0, 127);
            o.add("lovel", std::max(r.lowVelocity, gr.lowVelocity), 0, 127);
            o.add("hivel", std::min(r.highVelocity, gr.highVelocity), 0, 127);
            o.add("pitch_keycenter", r.rootKey, 0, 127);
            if (r.fixedPitch != 0)
                o.add("pitch_keytrack", 0, -1200, 1200);
            // Zone and group tuning are summed in cents, then split into the nearest semitone and
            // a rest of at most 50 cents either way. A fine tune of 20 with a group tune of -1.5
            // semitones is -130 cents: transpose=-1, tune=-30.
            const double cents = r.fineTuneCents + 100.0 * gr.tuneSemitones;
            const double semitones = std::round(cents / 100.0);
            if (semitones != 0.0)
                o.add("transpose", semitones, -127, 127);
            if (cents - 100.0 * semitones != 0.0)
                o.add("tune", cents - 100.0 * semitones, -100, 100);
            // A group gain of -30 dB or lower counts as silence and becomes -144, the bottom of
            // the range given to volume below.
            const double volume = (double) r.gainDb + (gr.groupGainDb <= -30.0f ? -144.0 : (double) gr.groupGainDb);
            if (volume != 0.0)
                o.add("volume", volume, -144, 6);
            // Clamped before scaling, so 0.6 and 0.7 together give 100 and are not counted as out
            // of range.
            const double pan = std::clamp((double) r.pan + gr.groupPan, -1.0, 1.0) * 100.0;
            if (pan != 0.0)
                o.add("pan", pan, -100, 100);
            if (r.velocityInsensitive != 0)
                o.add("amp_veltrack", 0, -100, 100);

            if (r.sampleStart != 0)
                o.add("offset", (double) r.sampleStart, 0, 4294967295.0);
            o.add("end", (double) r.sampleEnd, 0, 4294967295.0);
            if (r.loopMode == LoopMode::loop)
            {
                o.add("loop_mode", "loop_continuous");
                o.add("loop_start", (double) r.loopStart, 0, 4294967295.0);
                o.add("loop_end", (double) r.loopEnd, 0, 4294967295.0);
                if (r.loopCrossfade != 0)
                    lost.add("loop crossfades", "zones");
            }
            else
                o.add("loop_mode", r.loopMode == LoopMode::oneShot ? "one_shot" : "no_loop");

            const auto& v = zone->voiceSettings;
            o.add("ampeg_attack", r.attackMs * gr.attackScale / 1000.0, 0, timeMax);
            // The hold is stretched by the group's decay scale, just as the decay is.
            if (v.volumeHoldMs > 0.0f)
                o.add("ampeg_hold", v.volumeHoldMs * gr.decayScale / 1000.0, 0, timeMax);
            o.add("ampeg_decay", r.decayMs * gr.decayScale / 1000.0, 0, timeMax);
            // The group's scale is a linear factor, turned into dB to be added to the zone's
            // level. Zero has no logarithm and is taken as -144 dB. A zone at -6 dB with a scale
            // of 0.5 comes to about -12 dB, written as roughly 25 percent; sums above 0 dB stay at
            // 100.
            const double sustainDb = (double) r.sustainDb + (gr.sustainScale > 0.0f ? 20.0 * std::log10((double) gr.sustainScale) : -144.0);
            o.add("ampeg_sustain", sustainDb <= -144.0 ? 0.0 : 100.0 * std::pow(10.0, std::min(0.0, sustainDb) / 20.0), 0, 100);
            o.add("ampeg_release", r.releaseMs * gr.releaseScale / 1000.0, 0, timeMax);

            if (r.cutGroup != 0)
            {
                // The same number in both opcodes makes a region belong to the group that silences
                // it, so zones of one cut group stop each other. Zero means no cut group.
                o.add("group", r.cutGroup, 1, 4294967295.0);
                o.add("off_by", r.cutGroup, 1, 4294967295.0);
            }
            if (gr.playback == Playback::roundRobin || gr.playback == Playback::randomRobin || gr.playback == Playback::totalRandom)
            {
                const auto& same = sameRanges[{ r.lowKey, r.highKey, r.lowVelocity, r.highVelocity }];
                const int m = (int) same.size();
                const int index = (int) (std::find(same.begin(), same.end(), z) - same.begin());
                if (m > 1 && gr.playback == Playback::roundRobin)
                {
                    o.add("seq_length", m, 1, 100);
                    // With three zones, indexes 0, 1 and 2 get positions 3, 1 and 2, so the second
                    // zone sounds first and the first zone last.
                    o.add("seq_position", index == 0 ? m : index, 1, 100);
                }
                else if (m > 1)
                {
                    // Splits 0 to 1 into equal shares: of four zones, index 1 gets 0.25 to 0.5.
                    // One share's top is the next one's bottom, so no gap is left between them.
                    o.add("lorand", (double) index / m, 0, 1);
                    o.add("hirand", (double) (index + 1) / m, 0, 1);
                }
            }

            // The voice: a two-pole low-pass, the modulation envelope as the
            // filter's and the pitch's envelopes, the vibrato as the pitch
            // LFO, the modulation LFO as the filter's and the amplifier's.
            if (v.filter)
            {
                o.add("fil_type", "lpf_2p");
                // The cutoff is held in cents above 8.176 Hz, the pitch of MIDI note 0, so 6900
                // cents is about 440 Hz.
                o.add("cutoff", 8.176 * std::pow(2.0, v.filterCutoffCents / 1200.0), 0, 24000);
                // Centibels become decibels: 60 is written as 6.
                if (v.filterResonanceCb > 0.0f)
                    o.add("resonance", v.filterResonanceCb / 10.0, 0, 40);
                if (v.velocityToCutoffCents != 0.0f || v.hasVelocityCurves())
                    lost.add("velocity's pull on the cutoff", "zones");
                if (ZoneVoiceSettings::moves(v.velocityToResonanceCurve))
                    lost.add("velocity's push on the resonance", "zones");
            }
            // Writes one complete envelope under the given prefix, or nothing at zero depth. SFZ
            // has separate filter and pitch envelopes, so the one modulation envelope may be
            // written twice with different depths.
            const auto envelope = [&](const char* prefix, float depth, double low, double high)
            {
                if (depth == 0.0f)
                    return;
                const auto& e = v.modEnvelope;
                const juce::String p(prefix);
                o.add((p + "_depth").toRawUTF8(), depth, low, high);
                o.add((p + "_delay").toRawUTF8(), e.delayMs / 1000.0, 0, timeMax);
                o.add((p + "_attack").toRawUTF8(), e.attackMs / 1000.0, 0, timeMax);
                o.add((p + "_hold").toRawUTF8(), e.holdMs / 1000.0, 0, timeMax);
                o.add((p + "_decay").toRawUTF8(), e.decayMs / 1000.0, 0, timeMax);
                o.add((p + "_sustain").toRawUTF8(), e.sustain * 100.0, 0, 100);
                o.add((p + "_release").toRawUTF8(), e.releaseMs / 1000.0, 0, timeMax);
            };
            // Without a filter the depth is passed as zero, which leaves out the whole set of
            // opcodes.
            envelope("fileg", v.filter ? v.modEnvelopeToCutoffCents : 0.0f, -12000, 12000);
            envelope("pitcheg", v.modEnvelopeToPitchCents, -12000, 12000);
            const auto lfo = [&](const char* prefix, const ZoneVoiceSettings::Lfo& l, float depth, double range)
            {
                if (depth == 0.0f)
                    return;
                const juce::String p(prefix);
                o.add((p + "_depth").toRawUTF8(), depth, -range, range);
                o.add((p + "_freq").toRawUTF8(), l.hz, 0, lfoMaxHz);
                o.add((p + "_delay").toRawUTF8(), l.delayMs / 1000.0, 0, timeMax);
            };
            lfo("pitchlfo", v.vibrato, v.vibratoToPitchCents, 1200);
            lfo("fillfo", v.modLfo, v.filter ? v.modLfoToCutoffCents : 0.0f, 1200);
            // The setting is in centibels with the opposite sign to SFZ's decibels, so 30 becomes
            // a depth of -3.
            lfo("amplfo", v.modLfo, -v.modLfoToVolumeCb / 10.0f, 10);
            if (v.modLfoToPitchCents != 0.0f)
                lost.add("the modulation LFO's pull on pitch (SFZ 1 has one pitch LFO, the vibrato)", "zones");
            if (v.vibratoToPitchCents != 0.0f || v.modLfoToCutoffCents != 0.0f || v.modLfoToVolumeCb != 0.0f)
                lost.add("LFO shape (triangles here, sines in SFZ)", "zones");
            if (v.velocityToAttenuationCb != 0.0f)
                lost.add("the zone's own velocity curve", "zones");
            if (ZoneVoiceSettings::moves(v.velocityToAttackCurve))
                lost.add("velocity's stretch of the attack", "zones");
            if (ZoneVoiceSettings::moves(v.keyToAttenuationCurve))
                lost.add("the key's pull on the level", "zones");
            if (ZoneVoiceSettings::moves(v.velocityToStartCurve))
                lost.add("velocity's move of the sample start", "zones");
            if (v.exclusiveKeepsLayers)
                lost.add("exclusive classes that keep the layers of one note", "zones");

            // The sample last: its path runs to the end of the line, spaces and all.
            o.add("sample", found->second);
            out << "<region>" << o.take() << "\n";
            ++summary.regions;
        }
        out << "\n";
    }

    // The tally takes an int, so the 64-bit count is capped before the cast.
    if (inexact > 0)
        lost.add("float sample values between 32-bit PCM steps (rounded)", "samples", (int) std::min<uint64_t>(inexact, INT32_MAX));
    summary.notExported = lost.lines();
    // Rewords the tally's lines for an export. The prefix "ignored: " is nine characters long,
    // hence substr(9); lines that begin otherwise stay as they are.
    for (auto& line : summary.notExported)
        if (line.rfind("ignored: ", 0) == 0)
            line = "not exported: " + line.substr(9);

    const auto bytes = out.toStdString();
    if (! files.writeBytes(sfzFile, bytes.data(), bytes.size()))
    {
        error = "cannot write " + sfzFile.getFullPathName().toStdString();
        return false;
    }
    // Reached only once the samples and the SFZ text are all written; every error return above
    // leaves without this call.
    files.keep();
    return true;
}
