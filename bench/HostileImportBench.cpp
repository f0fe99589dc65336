// Banks, SFZ files and instruments of at most about 1 MB built to hurt the
// importer or the loader: each run is imported (or loaded) into a fresh
// folder, and either completes or is refused. Reports the time and the
// process's peak memory; run one case at a time (--benchmark_filter=
// 'BM_HostileImport/N/') for each case's own peak.

#include "KInstrument.h"
#include "KvxWriter.h"
#include "SfzImport.h"
#include "SoundFontImport.h"
#include "SoundFontWriter.h"
#include "WavWriter.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <sys/resource.h>

namespace
{
// On Linux ru_maxrss is in kilobytes. It is a high-water mark that never falls, so it also counts
// the memory used to build the input and to run earlier cases.
double peakResidentMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

void writeText(const juce::File& file, const std::string& text)
{
    writeFileBytes(file.getFullPathName().toStdString(), std::vector<uint8_t>(text.begin(), text.end()));
}

// One short tone per preset, every preset named the same.
SoundFontWriterBank sameNamedPresets(int count)
{
    SoundFontWriterBank bank;
    bank.samples.push_back({ "Tone", std::vector<int16_t>(64, 1000), 0, 0, 44100, 60, 0, 0, 1 });
    bank.instruments.push_back({ "Tone", 0, 0, { { {}, 0 } } });
    // Bank and program stay distinct while the names clash: preset 19999 is bank 156, program 31.
    for (int p = 0; p < count; ++p)
        bank.presets.push_back({ "Same", p / 128, p % 128, { { {}, 0 } } });
    return bank;
}

// Every preset zone points at the one instrument and every instrument zone at the first sample, so
// 1000 and 1000 zones stand for a million pairs in a small file. With type 2 the first sample is a
// right half linked to sample 1, whose own link leads back to 0.
SoundFontWriterBank zoneProduct(int presetZones, int instrumentZones, int type)
{
    SoundFontWriterBank bank;
    bank.samples.push_back({ "Tone", std::vector<int16_t>(64, 1000), 0, 0, 44100, 60, 0, type == 2 ? 1 : 0, type });
    if (type == 2)
        bank.samples.push_back({ "Left", std::vector<int16_t>(64, 1000), 0, 0, 44100, 60, 0, 0, 4 });
    SoundFontWriterEntry instrument { "Many", 0, 0, {} };
    // The low byte holds the low key and the next byte the high key, so each zone covers one key:
    // z = 130 gives 2 | 2 << 8 = 514, key 2 alone.
    for (int z = 0; z < instrumentZones; ++z)
        instrument.zones.push_back({ { { 43, (z % 128) | (z % 128) << 8 } }, 0 });
    bank.instruments.push_back(instrument);
    SoundFontWriterEntry preset { "Product", 0, 0, {} };
    for (int z = 0; z < presetZones; ++z)
        preset.zones.push_back({ {}, 0 });
    bank.presets.push_back(preset);
    return bank;
}

// Indexed by the benchmark's argument, so the order must follow the switch below and the count
// must match DenseRange(0, 10).
const char* const caseNames[] = {
    "SF2 1000 x 1000 zones", "SF2 32000 zones on one right half", "SF2 20000 same-named presets", "SF3 silence decoding big",
    "SFZ doubling defines", "SFZ 1 MB of spaces in a value", "SFZ 3000 group opcodes x 20000 regions", "SFZ WAV claiming 4 GB",
    "load: 200 zones on one 10 MB WAV", "SFZ includes fanning out", "SFZ 4000 defines and 60 MB of '$'",
};

// The input is built before the timed loop, so only the import or load is measured. The case
// number picks both what is written and which importer reads it.
void BM_HostileImport(benchmark::State& state)
{
    const int kind = (int) state.range(0);
    state.SetLabel(caseNames[kind]);
    const auto root = juce::File::createTempFile("tolvane-import-bench");
    root.createDirectory();
    const auto in = [&](const std::string& name) { return root.getChildFile(juce::String(name)); };
    std::string input;
    // Each case assigns input inside the write call, leaving there the path of the file that the
    // timed loop opens.
    switch (kind)
    {
        case 0: writeFileBytes((input = in("a.sf2").getFullPathName().toStdString()), makeSoundFont(zoneProduct(1000, 1000, 1))); break;
        case 1: writeFileBytes((input = in("a.sf2").getFullPathName().toStdString()), makeSoundFont(zoneProduct(1, 32000, 2))); break;
        case 2: writeFileBytes((input = in("a.sf2").getFullPathName().toStdString()), makeSoundFont(sameNamedPresets(20000))); break;
        case 3:
        {
            auto bank = zoneProduct(1, 1, 1);
            // 8 MB once decoded to 16 bits, but next to nothing when compressed.
            bank.samples[0].frames.assign(4u << 20, 0); // four million frames of silence
            bank.compressed = true;
            writeFileBytes((input = in("a.sf3").getFullPathName().toStdString()), makeSoundFont(bank));
            break;
        }
        case 4:
        case 5:
        case 6:
        case 7:
        case 9:
        case 10:
        {
            // The SFZ cases share this short WAV, so their cost lies in the text and not in the
            // audio.
            writeWav(in("a.wav").getFullPathName().toStdString(), WavDescription { 1, 48000, 16, 1, 16, std::vector<double>(100, 0.1) });
            std::string text;
            if (kind == 4)
            {
                text = "#define $A xxxxxxxx\n";
                // Each name is the previous one twice: $A1 is $A$A, $A2 is $A1$A1. Written out in
                // full, $A39 would be 8 x 2^39 characters, about 4.4 million million, from some
                // forty short lines.
                for (int d = 1; d < 40; ++d)
                    text += "#define $A" + std::to_string(d) + " $A" + (d > 1 ? std::to_string(d - 1) : "") + "$A" + (d > 1 ? std::to_string(d - 1) : "") + "\n";
                text += "<region> sample=a.wav key=$A39\n";
            }
            else if (kind == 5)
                text = "<region> sample=a.wav lokey=" + std::string(1u << 20, ' ') + "60\n";
            else if (kind == 6)
            {
                text = "<group>";
                // Every region below inherits the group's opcodes, so copying them into each would
                // make 3000 x 20000 = 60 million.
                for (int o = 0; o < 3000; ++o)
                    text += " o" + std::to_string(o) + "=1";
                text += "\n";
                for (int r = 0; r < 20000; ++r)
                    text += "<region>sample=a.wav\n";
            }
            else if (kind == 9)
            {
                // Sixteen files of about 40 bytes, each including the next three times.
                for (int f = 1; f < 16; ++f)
                {
                    std::string include;
                    // f1 is read once, f2 three times and f15 3^14 times. With its three regions
                    // per reading, that is 3^15 = 14348907 regions if nothing stops it.
                    for (int i = 0; i < 3; ++i)
                        include += f < 15 ? "#include \"f" + std::to_string(f + 1) + ".sfz\"\n" : "<region> sample=a.wav\n";
                    writeText(in("f" + std::to_string(f) + ".sfz"), include);
                }
                text = "#include \"f1.sfz\"\n";
            }
            else if (kind == 10)
            {
                // Many names are prefixes of others: $D3, $D39 and $D396 all begin $D3960. Their
                // values are 3, 39, 96 and 60, so the key shows which one was matched.
                for (int d = 0; d < 4000; ++d)
                    text += "#define $D" + std::to_string(d) + " " + std::to_string(d % 100) + "\n";
                // Each '$' may start a name, so a search through all 4000 defines at every one
                // multiplies the two counts.
                text += "<region> sample=a.wav key=$D3960 unknown=" + std::string(60u << 20, '$') + "\n";
            }
            else
            {
                auto bytes = makeWav(WavDescription { 1, 48000, 16, 1, 16, std::vector<double>(100, 0.1) });
                // In a plain 44-byte WAV header these bytes are the data chunk's size. All ones
                // claim 4294967295 bytes, while the file holds 100 frames.
                bytes[40] = bytes[41] = bytes[42] = bytes[43] = 0xff;
                writeFileBytes(in("claims.wav").getFullPathName().toStdString(), bytes);
                text = "<region> sample=claims.wav\n";
            }
            writeText(in("a.sfz"), text);
            input = in("a.sfz").getFullPathName().toStdString();
            break;
        }
        // Only case 8 arrives here: an instrument for the loader, not a file to import.
        default:
        {
            // 2500000 stereo frames of 16 bits make 10 MB. The frame numbers below count from 0,
            // so the last is 2499999.
            WavDescription wav { 2, 48000, 16, 1, 16, std::vector<double>(2 * 2500000, 0.25) };
            writeWav(in("long.wav").getFullPathName().toStdString(), wav);
            KvxDescription d;
            // Without streaming the zones hold their sample whole, which is what makes 200 of them
            // on one file costly.
            d.record.storedDiskStreaming = 0;
            KvxGroupEntry group;
            setGroupDefaults(group.record);
            // All zones name the same WAV; a copy for each would take 200 x 10 MB = 2 GB.
            for (int z = 0; z < 200; ++z)
            {
                KvxZoneEntry zone;
                zone.reference = "long.wav";
                zone.record.lowKey = 0;
                zone.record.highKey = 127;
                zone.record.highVelocity = 127;
                zone.record.rootKey = 60;
                zone.record.sampleEnd = 2499999;
                zone.record.loopEnd = 2499999;
                group.zones.push_back(zone);
            }
            d.groups.push_back(group);
            std::string error;
            writeKvx((input = in("many.kvx").getFullPathName().toStdString()), d, error);
        }
    }

    bool completed = false;
    for (auto _ : state)
    {
        const auto out = root.getChildFile("out");
        // Leftovers of an earlier run would change what the importer finds at its destination.
        out.deleteRecursively();
        ImportSummary summary;
        std::string error;
        // Cases 0 to 3 are SoundFonts, 4 to 7 and 9 to 10 are SFZ, and 8 is loaded by the engine.
        if (kind <= 3)
            completed = importSoundFont(input, out.getFullPathName().toStdString(), { PresetChoice::Kind::all }, false, PresetNaming::byProgram, summary, error);
        else if (kind <= 7 || kind >= 9)
            completed = importSfz(input, out.getChildFile("a.kvx").getFullPathName().toStdString(), false, summary, error);
        else
        {
            KInstrument engine;
            completed = engine.loadFile(input);
        }
    }
    // Counts the main file only, not the WAVs or includes beside it, and must be read before the
    // folder is deleted.
    state.counters["input_kb"] = (double) juce::File(input).getSize() / 1024.0;
    state.counters["completed"] = completed ? 1 : 0;
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
    root.deleteRecursively();
}
// One iteration each, since a single run may be long and the peak would not fall for a second.
BENCHMARK(BM_HostileImport)->DenseRange(0, 10)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
