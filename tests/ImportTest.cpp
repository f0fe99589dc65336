// Importing SoundFont 2 banks and SFZ instruments: the bank and the SFZ files
// are written here, imported, and the resulting instruments loaded into the
// engine and played.

#include "Fixtures.h"
#include "Interpolation.h"
#include "PlayingEngine.h"
#include "SfzDocument.h"
#include "SfzImport.h"
#include "SoundFontImport.h"
#include "SoundFontWriter.h"
#include "ZoneVoiceExtension.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#ifndef _WIN32
 #include <sys/stat.h>
#endif

namespace
{
std::string writeBank(const ScratchFolder& scratch, const std::vector<uint8_t>& bytes, const std::string& name = "bank.sf2")
{
    const auto path = scratch.path(name);
    EXPECT_TRUE(writeFileBytes(path, bytes));
    return path;
}

std::string importedSfz(PlayingEngine& p, const std::string& text, std::string* printed = nullptr)
{
    const auto sfz = p.scratch.path("instrument.sfz");
    juce::File(sfz).replaceWithText(text);
    const auto kvx = p.scratch.path("out/instrument.kvx");
    if (printed != nullptr)
    {
        juce::String output;
        EXPECT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", sfz, kvx }, output), 0) << output;
        *printed = output.toStdString();
    }
    else
    {
        ImportSummary summary;
        std::string error;
        EXPECT_TRUE(importSfz(sfz, kvx, false, summary, error)) << error;
    }
    EXPECT_TRUE(p.engine.loadFile(kvx));
    p.render(1);
    return kvx;
}

// The length of the sample a sounding zone plays tells which file it is.
std::multiset<uint64_t> soundingLengths(const PlayingEngine& p)
{
    std::multiset<uint64_t> lengths;
    for (auto* zone : p.soundingZones())
        lengths.insert(zone->record.sampleEnd + 1);
    return lengths;
}

// Plays a note for a short while and lets it end; returns the length of the
// sample it played (0: nothing).
uint64_t playAndRelease(PlayingEngine& p, int note)
{
    p.noteOn(note, 100);
    p.render(64);
    const auto lengths = soundingLengths(p);
    p.noteOff(note);
    for (int i = 0; i < 40 && p.sounding() > 0; ++i)
        p.render(256);
    return lengths.empty() ? 0 : *lengths.begin();
}
} // namespace

TEST(SoundFontImport, ExampleBankBecomesInstrumentsAsTheStandardCombinesTheLevels)
{
    ScratchFolder scratch;
    const auto bank = writeBank(scratch, makeSoundFont(exampleSoundFont()));
    ImportSummary summary;
    std::string error;
    PresetChoice all;
    all.kind = PresetChoice::Kind::all;
    ASSERT_TRUE(importSoundFont(bank, scratch.path("out"), all, false, PresetNaming::plain, summary, error)) << error;
    ASSERT_EQ(summary.instruments.size(), 2u);
    EXPECT_EQ(summary.samples, 3); // the stereo pair is one file

    // "Stereo Piano": the preset's global attenuation adds to every zone; its
    // key range 60-127 narrows the piano; the piano's halves are one stereo zone.
    KInstrument piano;
    ASSERT_TRUE(piano.loadFile(scratch.path("out/Stereo Piano.kvx")));
    EXPECT_EQ(piano.name, "Stereo Piano");
    EXPECT_EQ(piano.vendor, "Example bank");
    EXPECT_EQ(piano.record.interpolation, Interpolation::mid); // a cubic through the samples, as banks are voiced for
    ASSERT_EQ(piano.groupCount(), 2);
    EXPECT_EQ(piano.groupAt(0)->name, "Piano");
    ASSERT_EQ(piano.groupAt(0)->zoneCount(), 1);
    const auto& stereo = piano.groupAt(0)->zoneAt(0)->record;
    EXPECT_EQ(piano.groupAt(0)->zoneAt(0)->channelCount(), 2);
    EXPECT_EQ(std::make_pair(stereo.lowKey, stereo.highKey), std::make_pair(60, 127));
    // 20 cB at the 0.4 players apply, the level banks are known at, and a
    // full-level side per channel, as FluidSynth plays a pair (a centred
    // mono zone plays 3 dB under full level on each side there).
    EXPECT_NEAR(stereo.gainDb, -0.8f - 6.0f + 3.0103f, 1e-4f);
    EXPECT_FLOAT_EQ(stereo.pan, 0.0f);
    EXPECT_NEAR(stereo.releaseMs, 409.4f, 0.1f); // 0 timecents (1 s): 40 dB down after 0.4 s in both
    EXPECT_FLOAT_EQ(stereo.sustainDb, -10.0f);
    EXPECT_EQ(stereo.loopMode, LoopMode::playOnce);
    EXPECT_EQ(stereo.sampleEnd, 999u);

    const auto& bass = piano.groupAt(1)->zoneAt(0)->record;
    EXPECT_EQ(std::make_pair(bass.lowKey, bass.highKey), std::make_pair(0, 59));
    EXPECT_EQ(bass.rootKey, 50);                // overridingRootKey over the sample's 48
    EXPECT_FLOAT_EQ(bass.fineTuneCents, 1195.0f); // coarse 12, fine 5, correction -10
    EXPECT_FLOAT_EQ(bass.gainDb, -3.2f - 6.0f);  // (60 cB + the preset's 20 cB) x 0.4
    EXPECT_EQ(bass.loopMode, LoopMode::loop);
    EXPECT_EQ(std::make_pair(bass.loopStart, bass.loopEnd), std::make_pair(uint64_t { 100 }, uint64_t { 400 }));
    EXPECT_EQ(bass.cutGroup, 3);
    EXPECT_TRUE(ZoneVoiceExtension::read(bass).exclusiveKeepsLayers);
    EXPECT_FALSE(ZoneVoiceExtension::read(stereo).exclusiveKeepsLayers);
    EXPECT_EQ(piano.groupAt(1)->zoneAt(0)->sourceSampleRate(), 22050);

    // "Drum Kit": fixed pitch, the address offsets trim the sample, the
    // preset's velocity range applies.
    KInstrument drums;
    ASSERT_TRUE(drums.loadFile(scratch.path("out/Drum Kit.kvx")));
    const auto& hat = drums.groupAt(0)->zoneAt(0)->record;
    EXPECT_EQ(hat.fixedPitch, 1);
    EXPECT_EQ(hat.sampleStart, 10u);
    EXPECT_EQ(hat.sampleEnd, 279u);
    EXPECT_EQ(std::make_pair(hat.lowVelocity, hat.highVelocity), std::make_pair(10, 100));

    // Choosing one preset by number, or by name.
    for (const auto& [kind, name, bankNumber, program, expected] :
         { std::tuple { PresetChoice::Kind::byNumber, "", 128, 0, "Drum Kit" },
           std::tuple { PresetChoice::Kind::byName, "stereo piano", 0, 0, "Stereo Piano" } })
    {
        PresetChoice choice { kind, name, bankNumber, program };
        const auto b = SoundFontBank::open(bank, error);
        ASSERT_NE(b, nullptr);
        const auto chosen = choosePresets(*b, choice, error);
        ASSERT_EQ(chosen.size(), 1u);
        EXPECT_EQ(b->presets[chosen[0]].name, expected);
    }
}

TEST(SoundFontImport, EnvelopesFallAsTheBankSays)
{
    // A held sine (100 frames a cycle, looped) whose volume envelope falls 100 dB
    // in 2 s after a hold of 100 ms, toward silence or toward a sustain of -12 dB:
    // linear in decibels in the bank, a one-pole fall in the engine; both reach
    // 20 dB down, or halfway to the sustain level, at the same moment. A decay
    // scaled by key (100 timecents a key) is four times as long two octaves down.
    std::vector<int16_t> sine;
    for (int f = 0; f < 4800; ++f)
        sine.push_back((int16_t) (16000.0 * std::sin(f * 2.0 * M_PI / 100.0)));
    struct Case { int sustainCentibels, decayPerKey, key; double atMs, expectedDb; };
    for (const auto& c : { Case { 1000, 0, 60, 500, -20.0 }, Case { 120, 0, 60, 220, -6.0 }, Case { 1000, 100, 36, 1700, -20.0 } })
    {
        SoundFontWriterBank bank;
        bank.samples = { { "Sine", sine, 0, 4800, 48000, 60, 0, 0, 1 } };
        bank.instruments = { { "Sine", 0, 0, { { { { 43, c.key | c.key << 8 }, { 54, 1 }, { 35, -3986 }, { 36, 1200 }, { 37, c.sustainCentibels },
                                                 { 40, c.decayPerKey } }, 0 } } } };
        bank.presets = { { "Fading", 0, 0, { { {}, 0 } } } };
        PlayingEngine p;
        const auto path = writeBank(p.scratch, makeSoundFont(bank));
        ImportSummary summary;
        std::string error;
        ASSERT_TRUE(importSoundFont(path, p.scratch.path("out"), PresetChoice {}, false, PresetNaming::plain, summary, error)) << error;
        ASSERT_TRUE(p.engine.loadFile(p.scratch.path("out/Fading.kvx")));
        p.render(1);
        p.noteOn(c.key, 127);
        const auto rmsOfNext = [&](int frames)
        {
            double sum = 0.0;
            p.render(frames);
            for (int i = 0; i < frames; ++i)
                sum += (double) p.left(i) * p.left(i);
            return std::sqrt(sum / frames);
        };
        const double start = rmsOfNext(400); // whole cycles at full level, within the hold
        for (int rendered = 400; rendered < (int) (c.atMs * 48) - 200; rendered += 100)
            p.render(100);
        const double later = rmsOfNext(400); // whole cycles around the moment
        EXPECT_NEAR(20.0 * std::log10(later / start), c.expectedDb, 0.5) << c.sustainCentibels << " cB, key " << c.key << ", at " << c.atMs << " ms";
    }
}

TEST(SoundFontImport, DamagedBanksAreRefusedWithAMessage)
{
    const auto good = makeSoundFont(exampleSoundFont());
    const auto find = [&](const char* id)
    {
        for (size_t i = 0; i + 4 <= good.size(); ++i)
            if (std::memcmp(good.data() + i, id, 4) == 0)
                return i;
        return size_t { 0 };
    };
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        { "not RIFF", [](auto& b) { b[0] = 'X'; } },
        { "cut short", [](auto& b) { b.resize(b.size() / 2); } },
        { "sample header list of a wrong size", [&](auto& b) { b[find("shdr") + 4] += 1; } },
        { "a bag beyond its list", [&](auto& b) { b[find("phdr") + 8 + 24] = 0xff; } },
        { "a generator index beyond its list", [&](auto& b) { b[find("ibag") + 8 + 4] = 0xff; } },
        { "empty", [](auto& b) { b.clear(); } },
    };
    for (const auto& c : cases)
    {
        auto bytes = good;
        c.damage(bytes);
        std::string error;
        EXPECT_EQ(SoundFontBank::read(bytes.data(), bytes.size(), error), nullptr) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }

    // Through the tool: one line, a non-zero exit, nothing written.
    ScratchFolder scratch;
    auto cut = good;
    cut.resize(cut.size() / 2);
    const auto bank = writeBank(scratch, cut);
    juce::String output;
    EXPECT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", bank, scratch.path("out"), "--all" }, output), 1) << output;
    EXPECT_TRUE(output.startsWith("kvxtool: ")) << output;
    EXPECT_TRUE(juce::File(scratch.path("out")).findChildFiles(juce::File::findFiles, true).isEmpty());
}

TEST(SoundFontImport, SafeFileNamesOnEveryFileSystem)
{
    struct Case { const char* text; const char* name; };
    for (const auto& c : { Case { "Piano: Grand/Bright?", "Piano_ Grand_Bright_" }, Case { "CON", "CON_" }, Case { "nul.txt", "nul.txt_" },
                           Case { "  Pad...  ", "Pad" }, Case { "", "Untitled" }, Case { "...", "Untitled" }, Case { "a\tb", "a_b" } })
        EXPECT_EQ(safeFileName(c.text), c.name) << c.text;
}

TEST(SfzImport, TextWithIncludesDefinesCommentsAndNoteNames)
{
    ScratchFolder scratch;
    juce::File(scratch.path("parts/common.sfzh")).create();
    juce::File(scratch.path("parts/common.sfzh")).replaceWithText("<group> volume=-6 // the shared part\n");
    juce::File(scratch.path("main.sfz")).replaceWithText(
        "/* an instrument\n   over two lines */\n"
        "#define $LOW c4\n"
        "<control> default_path=Samples\\\n"
        "#include \"parts/common.sfzh\"\n"
        "<region> sample=my sample.wav lokey=$LOW hikey=f#4 pan=-50\n"
        "<region> sample=b.wav key=eb2 volume=3 tune=-7 transpose=1\n");
    SfzDocument document;
    std::string error;
    ASSERT_TRUE(readSfzDocument(juce::File(scratch.path("main.sfz")), document, error)) << error;
    EXPECT_EQ(document.control["default_path"], "Samples\\");
    ASSERT_EQ(document.regions.size(), 2u);
    const auto& first = document.regions[0].opcodes;
    EXPECT_EQ(first.at("sample"), "my sample.wav");
    EXPECT_EQ(first.at("lokey"), "c4");
    EXPECT_EQ(first.at("volume"), "-6"); // from the included <group>
    EXPECT_EQ(document.regions[1].opcodes.at("volume"), "3");

    for (const auto& [text, key] : { std::pair { "c4", 60 }, std::pair { "C#4", 61 }, std::pair { "eb2", 39 }, std::pair { "c-1", 0 },
                                     std::pair { "g9", 127 }, std::pair { "a9", -1 }, std::pair { "60", 60 }, std::pair { "h2", -1 },
                                     std::pair { "128", -1 } })
        EXPECT_EQ(sfzKey(text), key) << text;

    // An include of itself ends with a message, not a hang.
    juce::File(scratch.path("loop.sfz")).replaceWithText("#include \"loop.sfz\"\n");
    EXPECT_FALSE(readSfzDocument(juce::File(scratch.path("loop.sfz")), document, error));
    EXPECT_NE(error.find("nests deeper"), std::string::npos) << error;
}

TEST(SfzImport, RegionsBecomeZonesWithTheirOpcodes)
{
    PlayingEngine p;
    juce::File(p.scratch.path("Samples")).createDirectory();
    writeWav(p.scratch.path("Samples/my sample.wav"), countingWav(1000));
    writeWav(p.scratch.path("b.wav"), countingWav(2000, 2));
    std::string printed;
    importedSfz(p,
                "<control> default_path=Samples/\n"
                "<global> fil_type=lpf_2p cutoff=500\n"
                "<region> sample=my sample.wav lokey=c4 hikey=f#4 pitch_keycenter=d4 pan=-50 volume=-6 tune=-7 transpose=1\n"
                "  offset=10 end=900 loop_mode=loop_continuous loop_start=100 loop_end=800\n"
                "  ampeg_attack=0.01 ampeg_hold=0.02 ampeg_decay=0.5 ampeg_sustain=50 ampeg_release=0.25\n"
                "<region> sample=../b.wav key=eb2 loop_mode=one_shot pitch_keytrack=0\n",
                &printed);
    EXPECT_NE(printed.find("ignored: fil_type, 2 regions"), std::string::npos) << printed;
    EXPECT_NE(printed.find("ignored: cutoff, 2 regions"), std::string::npos) << printed;
    ASSERT_EQ(p.engine.groupCount(), 1);
    const auto& a = p.engine.groupAt(0)->zoneAt(0)->record;
    EXPECT_EQ(std::make_tuple(a.lowKey, a.highKey, a.rootKey), std::make_tuple(60, 66, 62));
    EXPECT_FLOAT_EQ(a.pan, -0.5f);
    EXPECT_FLOAT_EQ(a.gainDb, -6.0f);
    EXPECT_FLOAT_EQ(a.fineTuneCents, 93.0f);
    EXPECT_EQ(std::make_pair(a.sampleStart, a.sampleEnd), std::make_pair(uint64_t { 10 }, uint64_t { 900 }));
    EXPECT_EQ(a.loopMode, LoopMode::loop);
    EXPECT_EQ(std::make_pair(a.loopStart, a.loopEnd), std::make_pair(uint64_t { 100 }, uint64_t { 800 }));
    EXPECT_FLOAT_EQ(a.attackMs, 10.0f);
    EXPECT_FLOAT_EQ(a.decayMs, 520.0f);
    EXPECT_NEAR(a.sustainDb, -6.0206f, 1e-3f);
    EXPECT_FLOAT_EQ(a.releaseMs, 250.0f);
    const auto* b = p.engine.groupAt(0)->zoneAt(1);
    EXPECT_EQ(std::make_tuple(b->record.lowKey, b->record.highKey, b->record.rootKey), std::make_tuple(39, 39, 39));
    EXPECT_EQ(b->record.loopMode, LoopMode::oneShot);
    EXPECT_EQ(b->record.fixedPitch, 1);
    EXPECT_EQ(b->channelCount(), 2);
    EXPECT_EQ(b->record.sampleEnd, 1999u);
}

TEST(SfzImport, AbsurdValuesAreLimitedNotTrusted)
{
    PlayingEngine p;
    writeWav(p.scratch.path("a.wav"), countingWav(1000));
    importedSfz(p, "<region> sample=a.wav offset=1e300 end=-5 lovel=-5 hivel=99999999999 seq_length=99999999999 seq_position=-1e30 "
                   "tune=nan volume=1e400 pan=-1e9 key=99999999999 loop_mode=loop_continuous loop_start=-1e300 loop_end=1e300 "
                   "ampeg_attack=1e308 group=1e20 off_by=-1e20");
    ASSERT_EQ(p.engine.groupCount(), 1);
    const auto& r = p.engine.groupAt(0)->zoneAt(0)->record;
    EXPECT_EQ(r.sampleEnd, 999u); // the offset and the end both held to the last frame
    EXPECT_GE(r.sampleStart, 998u);
    EXPECT_EQ(std::make_pair(r.lowVelocity, r.highVelocity), std::make_pair(0, 127));
    EXPECT_EQ(std::make_pair(r.lowKey, r.highKey), std::make_pair(0, 127)); // an unreadable key changes nothing
    EXPECT_FLOAT_EQ(r.fineTuneCents, 0.0f);
    EXPECT_FLOAT_EQ(r.pan, -1.0f);
    EXPECT_EQ(r.loopMode, LoopMode::playOnce); // a loop outside the sample is left out
    EXPECT_LE(r.attackMs, 3600000.0f);
}

TEST(SfzImport, PlaysLikeTheSfzSays)
{
    // Sample lengths name the samples: a = 1000 frames, b = 2000, c = 3000.
    struct Family
    {
        const char* what;
        const char* sfz;
        std::function<void(PlayingEngine&)> check;
    };
    const Family families[] = {
        { "round robin",
          "<group> seq_length=3 <region> sample=b.wav seq_position=2 <region> sample=a.wav seq_position=1 "
          "<region> sample=c.wav seq_position=3",
          [](PlayingEngine& p)
          {
              std::vector<uint64_t> played;
              for (int i = 0; i < 4; ++i)
                  played.push_back(playAndRelease(p, 60));
              EXPECT_EQ(played, (std::vector<uint64_t> { 1000, 2000, 3000, 1000 }));
          } },
        { "random",
          "<region> sample=a.wav lorand=0 hirand=0.5 <region> sample=b.wav lorand=0.5 hirand=1",
          [](PlayingEngine& p)
          {
              std::set<uint64_t> played;
              for (int i = 0; i < 40; ++i)
                  played.insert(playAndRelease(p, 60));
              EXPECT_EQ(played, (std::set<uint64_t> { 1000, 2000 }));
          } },
        { "key switches",
          "<global> sw_lokey=24 sw_hikey=25 sw_default=25 <group> sw_last=24 <region> sample=a.wav lokey=36 "
          "<group> sw_last=25 <region> sample=b.wav lokey=36 <group> <region> sample=c.wav key=30",
          [](PlayingEngine& p)
          {
              EXPECT_EQ(playAndRelease(p, 60), 2000u); // the default switch
              playAndRelease(p, 24);
              EXPECT_EQ(playAndRelease(p, 60), 1000u);
              EXPECT_EQ(playAndRelease(p, 30), 3000u); // a group without a switch plays on
              playAndRelease(p, 25);
              EXPECT_EQ(playAndRelease(p, 60), 2000u);
          } },
        { "release trigger",
          "<group> <region> sample=a.wav <group> trigger=release <region> sample=b.wav",
          [](PlayingEngine& p)
          {
              p.noteOn(60, 100);
              p.render(64);
              EXPECT_EQ(soundingLengths(p), (std::multiset<uint64_t> { 1000 }));
              p.noteOff(60);
              p.render(64);
              EXPECT_EQ(soundingLengths(p).count(2000), 1u);
          } },
        { "cut groups",
          "<region> sample=c.wav key=46 group=1 off_by=2 <region> sample=a.wav key=42 group=2",
          [](PlayingEngine& p)
          {
              p.noteOn(46, 100);
              p.render(64);
              EXPECT_EQ(soundingLengths(p), (std::multiset<uint64_t> { 3000 }));
              p.noteOn(42, 100);
              for (int i = 0; i < 8; ++i)
                  p.render(64);
              EXPECT_EQ(soundingLengths(p), (std::multiset<uint64_t> { 1000 })); // the open hat was cut
          } },
        { "loops",
          "<region> sample=a.wav key=60 loop_mode=loop_continuous loop_start=100 loop_end=900 "
          "<region> sample=a.wav key=61 loop_mode=no_loop <region> sample=a.wav key=62 loop_mode=one_shot ampeg_release=0",
          [](PlayingEngine& p)
          {
              p.noteOn(60, 100);
              p.noteOn(61, 100);
              p.render(4800); // several times the sample's length
              EXPECT_EQ(p.sounding(), 1); // the looping zone plays on, the other ended
              p.noteOff(60);
              p.noteOn(62, 100);
              p.noteOff(62);
              p.render(200);
              EXPECT_EQ(soundingLengths(p).size(), 1u); // the one-shot ignores its note-off
          } },
        { "envelopes",
          "<region> sample=c.wav ampeg_attack=0.05 ampeg_release=0.5 loop_mode=loop_continuous loop_start=0 loop_end=3000",
          [](PlayingEngine& p)
          {
              p.noteOn(60, 127);
              const float early = std::abs(p.render(48)[0][47]);
              p.render(4800);
              const float full = std::abs(p.render(48)[0][47]);
              EXPECT_LT(early, full * 0.2f) << "the attack takes 50 ms";
              p.noteOff(60);
              p.render(4800); // 100 ms into a 500 ms release
              EXPECT_GT(p.sounding(), 0);
              for (int i = 0; i < 40; ++i)
                  p.render(4800);
              EXPECT_EQ(p.sounding(), 0);
          } },
    };
    for (const auto& family : families)
    {
        SCOPED_TRACE(family.what);
        PlayingEngine p;
        // Constant non-zero frames, so a voice's level is easy to see.
        for (const auto& [name, frames] : { std::pair { "a.wav", 1000 }, std::pair { "b.wav", 2000 }, std::pair { "c.wav", 3000 } })
        {
            WavDescription wav;
            wav.samples.assign((size_t) frames, 0.5);
            writeWav(p.scratch.path(name), wav);
        }
        importedSfz(p, family.sfz);
        family.check(p);
    }
}

#if JUCE_USE_FLAC && JUCE_USE_OGGVORBIS
TEST(SfzImport, FlacAndOggVorbisSamplesAreWrittenAsWav)
{
    PlayingEngine p;
    const auto write = [&](juce::AudioFormat& format, const char* name, int bits)
    {
        juce::AudioBuffer<float> tone(2, 4410);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < tone.getNumSamples(); ++f)
                tone.setSample(c, f, 0.5f * std::sin(f * 0.05f * (float) (c + 1)));
        auto stream = std::make_unique<juce::FileOutputStream>(juce::File(p.scratch.path(name)));
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 44100.0, 2, bits, {}, 0));
        ASSERT_NE(writer, nullptr) << name;
        stream.release();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples()));
    };
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    write(flac, "a.flac", 24);
    write(ogg, "b.ogg", 16);
    importedSfz(p, "<region> sample=a.flac key=60 <region> sample=b.ogg key=62");
    ASSERT_EQ(p.engine.groupAt(0)->zoneCount(), 2);
    for (int z = 0; z < 2; ++z)
    {
        const auto* zone = p.engine.groupAt(0)->zoneAt(z);
        EXPECT_EQ(zone->channelCount(), 2);
        EXPECT_EQ(zone->sourceSampleRate(), 44100);
        EXPECT_NEAR((double) zone->record.sampleEnd + 1, 4410.0, z == 0 ? 0.0 : 2048.0); // Vorbis may pad its last page
    }
    juce::MemoryBlock written;
    ASSERT_TRUE(juce::File(p.scratch.path("out/Samples/a.wav")).loadFileAsData(written));
    EXPECT_EQ(static_cast<const uint8_t*>(written.getData())[34], 24); // the 24-bit FLAC stays 24-bit
    p.noteOn(60, 127);
    EXPECT_GT(std::abs(p.render(256)[0][200]), 0.01f);
}
#endif

namespace
{
// A bank with one preset per entry of `names`, each playing one short tone.
SoundFontWriterBank tonesBank(const std::vector<std::string>& names, int16_t level)
{
    SoundFontWriterBank bank;
    for (size_t i = 0; i < names.size(); ++i)
    {
        std::vector<int16_t> tone;
        for (int f = 0; f < 400; ++f)
            tone.push_back((int16_t) (level * std::sin(f * 0.1 * (double) (i + 1))));
        bank.samples.push_back({ "Tone", tone, 0, 0, 44100, 60, 0, 0, 1 });
        bank.instruments.push_back({ names[i], 0, 0, { { {}, (int) i } } });
        bank.presets.push_back({ names[i], 0, (int) i, { { {}, (int) i } } });
    }
    return bank;
}

std::map<std::string, juce::MemoryBlock> filesIn(const juce::File& folder)
{
    std::map<std::string, juce::MemoryBlock> files;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        files[file.getRelativePathFrom(folder).toStdString()] = bytes;
    }
    return files;
}

// The frames of a 16-bit mono WAV file the importer wrote.
std::vector<int16_t> wavFrames16(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    std::vector<int16_t> frames((bytes.getSize() - 44) / 2);
    std::memcpy(frames.data(), static_cast<const char*>(bytes.getData()) + 44, frames.size() * 2);
    return frames;
}
} // namespace

TEST(SoundFontImport, HostileBanksStayBoundedAndSay)
{
    ScratchFolder scratch;
    // 1000 preset zones over one instrument of 1000 zones: a million zones
    // described in a few kilobytes. The import keeps to its limit and says so.
    SoundFontWriterBank product;
    product.samples.push_back({ "Tone", std::vector<int16_t>(64, 1000), 0, 0, 44100, 60, 0, 0, 1 });
    SoundFontWriterEntry many { "Many", 0, 0, {} };
    for (int z = 0; z < 1000; ++z)
        many.zones.push_back({ { { 43, (z % 128) | (z % 128) << 8 } }, 0 });
    product.instruments.push_back(many);
    SoundFontWriterEntry preset { "Product", 0, 0, {} };
    for (int z = 0; z < 1000; ++z)
        preset.zones.push_back({ {}, 0 });
    product.presets.push_back(preset);
    juce::String output;
    ASSERT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", writeBank(scratch, makeSoundFont(product), "product.sf2"), scratch.path("product") },
                         output),
              0)
        << output;
    EXPECT_TRUE(output.contains("beyond the importer's limit")) << output;
    EXPECT_LT(juce::File(scratch.path("product/Product.kvx")).getSize(), 16384 * 700 + 200000);

    // Thousands of zones on one right-hand half whose partner has none: as
    // quick as mono zones (a search over every other zone was quadratic).
    SoundFontWriterBank halves;
    halves.samples.push_back({ "R", std::vector<int16_t>(64, 1000), 0, 0, 44100, 60, 0, 1, 2 });
    halves.samples.push_back({ "L", std::vector<int16_t>(64, 1000), 0, 0, 44100, 60, 0, 0, 4 });
    SoundFontWriterEntry right { "Right", 0, 0, {} };
    for (int z = 0; z < 16000; ++z)
        right.zones.push_back({ { { 43, (z % 128) | (z % 128) << 8 } }, 0 });
    halves.instruments.push_back(right);
    halves.presets.push_back({ "Right", 0, 0, { { {}, 0 } } });
    const auto bytes = makeSoundFont(halves);
    std::string error;
    auto bank = SoundFontBank::read(bytes.data(), bytes.size(), error);
    ASSERT_NE(bank, nullptr) << error;
    IgnoredFeatures ignored;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto groups = resolvePreset(*bank, 0, ignored);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].zones.size(), 16000u);
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 5000.0) << "a quadratic search is back";

    // Names stay unique and linear in their number.
    ImportFiles files;
    std::set<juce::String> names;
    for (int i = 0; i < 20000; ++i)
        names.insert(files.uniqueFile(scratch.folder(), "Same", ".kvx").getFileName());
    EXPECT_EQ(names.size(), 20000u);
    EXPECT_EQ(names.count("Same 20000.kvx"), 1u);

    // A bank whose presets all have nothing to play imports nothing: exit 1.
    auto silent = tonesBank({ "Rom" }, 1000);
    silent.samples[0].type = 0x8001;
    EXPECT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", writeBank(scratch, makeSoundFont(silent), "rom.sf2"), scratch.path("rom") }, output), 1)
        << output;
    EXPECT_TRUE(output.contains("nothing was imported")) << output;
    EXPECT_FALSE(juce::File(scratch.path("rom")).exists());
}

#ifndef _WIN32 // a shell limits the file size
TEST(SoundFontImport, FailedOrRepeatedImportsNeverDamageWhatIsThere)
{
    ScratchFolder scratch;
    const auto out = scratch.path("Library");
    juce::String output;
    // Instruments are named by program, in a folder per bank and one for kits.
    auto firstBank = tonesBank({ "Piano", "Organ", "Kit" }, 8000);
    firstBank.presets[1].bank = 8;
    firstBank.presets[2].bank = 128;
    ASSERT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", writeBank(scratch, makeSoundFont(firstBank), "a.sf2"), out, "--all" }, output), 0)
        << output;
    const auto first = filesIn(juce::File(out));
    ASSERT_EQ(first.size(), 6u); // three instruments, three samples
    for (const auto* name : { "Bank 0/000 Piano.kvx", "Bank 8/001 Organ.kvx", "Drum kits/002 Kit.kvx" })
        EXPECT_EQ(first.count(name), 1u) << name;

    // A second bank with the same preset and sample names goes beside the first.
    ASSERT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", writeBank(scratch, makeSoundFont(tonesBank({ "Piano" }, 3000)), "b.sf2"), out, "--all" },
                         output),
              0)
        << output;
    auto after = filesIn(juce::File(out));
    for (const auto& [name, bytes] : first)
        EXPECT_TRUE(after.count(name) != 0 && after[name] == bytes) << name << " was changed by the second import";
    EXPECT_EQ(after.size(), 8u);
    PlayingEngine p;
    ASSERT_TRUE(p.engine.loadFile(out + "/Bank 0/000 Piano 2.kvx"));
    EXPECT_EQ(p.engine.groupAt(0)->zoneAt(0)->record.sampleEnd, 399u);
    p.render(1);
    p.noteOn(60); // its sample found in the Samples folder beside the bank's folder
    const auto& sound = p.render(256);
    EXPECT_GT(*std::max_element(sound[0].begin(), sound[0].end()), 0.01f);

    // A disk that fills up: exit 1, one line, and nothing left of the import
    // (sh ignores the signal a too-large write raises, then limits file sizes).
    const auto bigBank = tonesBank({ "Big" }, 8000);
    auto big = bigBank;
    big.samples[0].frames.assign(200000, 1234);
    const auto full = scratch.path("Full");
    const int code = runProgram({ "/bin/sh", "-c", "trap '' XFSZ; ulimit -f 200; exec \"$0\" \"$@\"", TOLVANE_KVXTOOL, "import",
                                  writeBank(scratch, makeSoundFont(big), "big.sf2"), full },
                                output);
    EXPECT_EQ(code, 1) << output;
    EXPECT_EQ(output.trim().indexOf("\n"), -1) << output;
    EXPECT_FALSE(juce::File(full).exists()) << "a failed import left files behind";
}
#endif

#if JUCE_USE_OGGVORBIS
TEST(SoundFontImport, SoundFont3BanksDecodeTheirOggVorbisSamples)
{
    auto source = exampleSoundFont();
    source.compressed = true;
    ScratchFolder scratch;
    const auto bank = writeBank(scratch, makeSoundFont(source), "example.sf3");
    juce::String output;
    ASSERT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", bank, scratch.path("out"), "--all", "--plain-names" }, output), 0) << output;

    // The bass sample decoded: as long as the original, near it in every frame
    // (Vorbis is lossy), with its loop where the bank put it.
    const auto& bass = source.samples[2];
    const auto frames = wavFrames16(juce::File(scratch.path("out/Samples/Bass.wav")));
    ASSERT_EQ(frames.size(), bass.frames.size());
    double error = 0.0, signal = 0.0;
    for (size_t f = 0; f < frames.size(); ++f)
    {
        error += std::pow(frames[f] - bass.frames[f], 2.0);
        signal += std::pow((double) bass.frames[f], 2.0);
    }
    EXPECT_LT(error / signal, 0.01);
    PlayingEngine p;
    ASSERT_TRUE(p.engine.loadFile(scratch.path("out/Stereo Piano.kvx")));
    EXPECT_EQ(p.engine.groupAt(0)->zoneAt(0)->channelCount(), 2); // the stereo pair still found
    const auto& loop = p.engine.groupAt(1)->zoneAt(0)->record;      // the bass
    EXPECT_EQ(loop.loopMode, LoopMode::loop);
    EXPECT_EQ(std::make_pair(loop.loopStart, loop.loopEnd), std::make_pair(uint64_t { bass.loopStart }, uint64_t { bass.loopEnd }));

    // A damaged stream is left out and said, never written as noise.
    auto bytes = makeSoundFont(source);
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, "OggS", 4) == 0)
            bytes[i] = 'X';
    ASSERT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", writeBank(scratch, bytes, "damaged.sf3"), scratch.path("damaged"), "--all" }, output),
              1)
        << output;
    EXPECT_TRUE(output.contains("cannot be decoded")) << output;
    EXPECT_FALSE(juce::File(scratch.path("damaged")).exists());
}
#endif

TEST(SoundFontImport, TwentyFourBitSamplesStayTwentyFourBit)
{
    auto source = tonesBank({ "Fine" }, 8000);
    for (size_t f = 0; f < source.samples[0].frames.size(); ++f)
        source.samples[0].lowBytes.push_back((uint8_t) (f * 7));
    ScratchFolder scratch;
    juce::String output;
    ASSERT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", writeBank(scratch, makeSoundFont(source)), scratch.path("out") }, output), 0) << output;
    juce::MemoryBlock bytes;
    juce::File(scratch.path("out/Samples/Tone.wav")).loadFileAsData(bytes);
    const auto* data = static_cast<const uint8_t*>(bytes.getData());
    ASSERT_EQ(data[34], 24); // bits per sample
    for (size_t f = 0; f < 400; f += 37)
    {
        const uint8_t* frame = data + 44 + f * 3;
        EXPECT_EQ(frame[0], (uint8_t) (f * 7)) << f;
        EXPECT_EQ((int16_t) (frame[1] | frame[2] << 8), source.samples[0].frames[f]) << f;
    }
}

#ifndef _WIN32 // FIFOs and devices
TEST(SfzImport, HostileTextAndSamplesStayBounded)
{
    ScratchFolder scratch;
    writeWav(scratch.path("a.wav"), countingWav(1000));
    const auto fifo = scratch.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string doubling = "#define $A x\n";
    for (char c = 'B'; c <= 'Z'; ++c)
        doubling += "#define $" + std::string(1, c) + " $" + std::string(1, (char) (c - 1)) + "$" + std::string(1, (char) (c - 1)) + "\n";
    doubling += "<region> sample=a.wav key=$Z\n";

    // Sixteen small files, each including the next three times: millions of
    // reads within the depth limit, refused at the file budget.
    for (int f = 1; f < 16; ++f)
    {
        std::string text;
        for (int i = 0; i < 3; ++i)
            text += f < 15 ? "#include \"f" + std::to_string(f + 1) + ".sfz\"\n" : "<region> sample=a.wav\n";
        ASSERT_TRUE(writeFileBytes(scratch.path(("f" + std::to_string(f) + ".sfz").c_str()), std::vector<uint8_t>(text.begin(), text.end())));
    }
    // Four thousand defines and ten megabytes of '$': each '$' is looked up once.
    std::string manyDefines;
    for (int d = 0; d < 4000; ++d)
        manyDefines += "#define $D" + std::to_string(d) + " " + std::to_string(d % 100) + "\n";
    manyDefines += "<region> sample=a.wav key=$D3960 unknown=" + std::string(10 << 20, '$') + "\n";
    const std::string longName(1 << 20, 'n');

    struct Case
    {
        const char* what;
        std::string sfz;
        const char* message; // part of the one line printed; empty: the import succeeds
        std::vector<const char*> options = {};
    };
    const Case cases[] = {
        { "includes that fan out", "#include \"f1.sfz\"\n", "more than 1024 files" },
        { "many defines and a run of '$'", manyDefines, "" },
        { "a sample name of a megabyte", "<region> sample=" + longName + ".wav", "no such sample: " },
        { "more output than allowed", "<region> sample=a.wav", "--max-output", { "--max-output", "0" } },
        { "an include of a FIFO", "#include \"pipe\"\n<region> sample=a.wav", "not a regular file" },
        { "an include of a device", "#include \"/dev/zero\"\n<region> sample=a.wav", "not a regular file" },
        { "a sample that is a FIFO", "<region> sample=pipe", "not a regular file" },
        { "a sample that is a folder", "<region> sample=.", "not a regular file" },
        { "defines that double", doubling, "#define longer than 64 KB" },
        { "a long run of spaces", "<region> sample=a.wav key=60 lokey=" + std::string(2000000, ' ') + "60", "" },
        { "a secret in bad text", "<region> sample=a.wav\nSECRET-TOKEN-1234 and more", "column 1" },
    };
    for (const auto& c : cases)
    {
        const auto sfz = scratch.path("case.sfz");
        ASSERT_TRUE(writeFileBytes(sfz, std::vector<uint8_t>(c.sfz.begin(), c.sfz.end())));
        const auto out = scratch.path("out/case.kvx");
        juce::String output;
        juce::StringArray command { TOLVANE_KVXTOOL, "import", sfz.c_str(), out.c_str() };
        for (const auto* option : c.options)
            command.add(option);
        const int code = runProgram(command, output, 20000);
        EXPECT_EQ(code, *c.message == 0 ? 0 : 1) << c.what << ": " << output.substring(0, 1000);
        EXPECT_TRUE(output.contains(c.message)) << c.what << ": " << output.substring(0, 1000);
        for (const auto& line : juce::StringArray::fromLines(output))
            EXPECT_LT(line.length(), 400) << c.what << ": a message quotes at most 200 bytes of input";
        EXPECT_FALSE(output.contains("SECRET")) << c.what << ": an error quoted the file";
        if (*c.message != 0)
            EXPECT_FALSE(juce::File(scratch.path("out")).exists()) << c.what << ": a failed import left files";
        juce::File(scratch.path("out")).deleteRecursively();
    }

#if JUCE_USE_FLAC
    // Kilobytes of FLAC that decode to 8 MB of silence, against a 4 MB
    // budget: refused in one line, nothing left behind.
    {
        juce::AudioBuffer<float> silence(1, 4 << 20);
        silence.clear();
        auto stream = std::make_unique<juce::FileOutputStream>(juce::File(scratch.path("silence.flac")));
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(silence, 0, silence.getNumSamples()));
    }
    ASSERT_LT(juce::File(scratch.path("silence.flac")).getSize(), 1 << 20);
    const std::string silent = "<region> sample=silence.flac";
    ASSERT_TRUE(writeFileBytes(scratch.path("silence.sfz"), std::vector<uint8_t>(silent.begin(), silent.end())));
    juce::String refusal;
    EXPECT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", scratch.path("silence.sfz").c_str(), scratch.path("quiet/q.kvx").c_str(),
                           "--max-output", "4" }, refusal, 20000), 1);
    EXPECT_TRUE(refusal.startsWith("kvxtool: the import would write more than 4 MB")) << refusal;
    EXPECT_FALSE(juce::File(scratch.path("quiet")).exists());
#endif

    // A bank path that is a FIFO is refused at once, not waited on for a writer.
    const auto bankFifo = scratch.path("pipe.sf2");
    ASSERT_EQ(::mkfifo(bankFifo.c_str(), 0600), 0);
    juce::String said;
    EXPECT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", bankFifo.c_str(), scratch.path("bank").c_str() }, said, 20000), 1);
    EXPECT_TRUE(said.contains("not a regular file")) << said;

    // A NUL byte is read past, not taken as the end of the text; a label longer
    // than an instrument file holds is cut, and the instrument still loads.
    PlayingEngine p;
    writeWav(p.scratch.path("a.wav"), countingWav(1000));
    std::string text = "<group> group_label=" + std::string(2000, 'g') + "\n<region> sample=a.wav key=60";
    text += std::string(1, '\0') + "\n<region> sample=a.wav key=61\n<region> sample=a.wav key=62\n";
    const auto sfz = p.scratch.path("nul.sfz");
    ASSERT_TRUE(writeFileBytes(sfz, std::vector<uint8_t>(text.begin(), text.end())));
    juce::String output;
    ASSERT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", sfz, p.scratch.path("nul/nul.kvx") }, output), 0) << output;
    ASSERT_TRUE(p.engine.loadFile(p.scratch.path("nul/nul.kvx")));
    EXPECT_EQ(p.engine.groupAt(0)->zoneCount(), 3);
    EXPECT_EQ(p.engine.groupAt(0)->name.size(), 1023u);
}
#endif

TEST(SfzImport, SamplesAreReadAsLongAsTheyReallyAre)
{
    PlayingEngine p;
    // A WAV whose data chunk claims 4 GB in a few hundred bytes, and one cut
    // off halfway: what is there is imported, and the cut is said.
    auto claims = makeWav(countingWav(100));
    claims[40] = claims[41] = claims[42] = claims[43] = 0xff;
    ASSERT_TRUE(writeFileBytes(p.scratch.path("claims.wav"), claims));
    auto cut = makeWav(countingWav(2000));
    cut.resize(44 + 1000 * 2);
    ASSERT_TRUE(writeFileBytes(p.scratch.path("cut.wav"), cut));
    std::vector<std::string> samples { "claims.wav", "cut.wav" };
#if JUCE_USE_FLAC
    {
        juce::AudioBuffer<float> tone(1, 44100);
        for (int f = 0; f < tone.getNumSamples(); ++f)
            tone.setSample(0, f, 0.5f * std::sin(f * 0.05f));
        juce::MemoryBlock flac;
        {
            juce::FlacAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(new juce::MemoryOutputStream(flac, false), 44100.0, 1, 16, {}, 0));
            ASSERT_NE(writer, nullptr);
            writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples());
        }
        const auto* bytes = static_cast<const uint8_t*>(flac.getData());
        ASSERT_TRUE(writeFileBytes(p.scratch.path("cut.flac"), std::vector<uint8_t>(bytes, bytes + flac.getSize() / 2)));
        samples.push_back("cut.flac");
    }
#endif
    std::string sfz;
    for (size_t i = 0; i < samples.size(); ++i)
        sfz += "<region> sample=" + samples[i] + " key=" + std::to_string(60 + i) + "\n";
    std::string printed;
    importedSfz(p, sfz, &printed);
    ASSERT_EQ(p.engine.groupAt(0)->zoneCount(), (int) samples.size());
    EXPECT_EQ(p.engine.groupAt(0)->zoneAt(0)->record.sampleEnd, 99u);
    EXPECT_EQ(p.engine.groupAt(0)->zoneAt(1)->record.sampleEnd, 999u);
    EXPECT_LT(juce::File(p.scratch.path("out/Samples/claims.wav")).getSize(), 1000);
    for (const auto& name : samples)
        EXPECT_NE(printed.find("warning: the sample " + p.scratch.path(name) + " is cut short"), std::string::npos) << name << ": " << printed;
#if JUCE_USE_FLAC
    const auto flacFrames = p.engine.groupAt(0)->zoneAt(2)->record.sampleEnd + 1;
    EXPECT_GT(flacFrames, 4000u);
    EXPECT_LT(flacFrames, 44100u); // not padded to its declared length
#endif
}

TEST(SoundFontImport, DelayLoopEndAndScaleTuningPlayAsTheBankMeans)
{
    // One sample, three instruments: a delayed attack, a loop ending on the
    // last frame, and a zone tuned 50 cents a key.
    std::vector<int16_t> tone;
    for (int f = 0; f < 1000; ++f)
        tone.push_back((int16_t) (1 + f));
    SoundFontWriterBank source;
    source.samples.push_back({ "Ramp", tone, 500, 1000, 44100, 60, 0, 0, 1 });
    const int hundredMs = -3986; // timecents: 1200 x log2(0.1), 100.02 ms: 4411 frames
    source.instruments = {
        { "Delayed", 0, 0, { { { { 43, 60 | 60 << 8 }, { 33, hundredMs } }, 0 } } },
        { "Looped", 0, 0, { { { { 54, 1 } }, 0 } } },
        { "Half steps", 0, 0, { { { { 43, 58 | 62 << 8 }, { 56, 50 } }, 0 } } },
    };
    for (int i = 0; i < 3; ++i)
        source.presets.push_back({ source.instruments[(size_t) i].name, 0, i, { { {}, i } } });
    ScratchFolder scratch;
    juce::String output;
    ASSERT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", writeBank(scratch, makeSoundFont(source)), scratch.path("out"), "--all", "--plain-names" },
                         output),
              0)
        << output;
    EXPECT_FALSE(output.contains("scaleTuning")) << output;

    PlayingEngine p;
    // The delay is silence ahead of the sample (counted at the zone's key, the root),
    // no longer part of the attack.
    ASSERT_TRUE(p.engine.loadFile(scratch.path("out/Delayed.kvx")));
    const Zone* delayed = p.engine.groupAt(0)->zoneAt(0);
    EXPECT_EQ(delayed->record.sampleEnd, 4411u + 999u);
    EXPECT_FLOAT_EQ(delayed->record.attackMs, 0.0f);
    float left = 0, right = 0;
    delayed->fetchZoneFrame(4410, left, right);
    EXPECT_EQ(left, 0.0f);
    delayed->fetchZoneFrame(4411, left, right);
    EXPECT_FLOAT_EQ(left, 1.0f / 32768.0f);

    // The loop keeps its last frame: the frame after it is the loop's first.
    ASSERT_TRUE(p.engine.loadFile(scratch.path("out/Looped.kvx")));
    const Zone* looped = p.engine.groupAt(0)->zoneAt(0);
    EXPECT_EQ(std::make_pair(looped->record.loopStart, looped->record.loopEnd), std::make_pair(uint64_t { 500 }, uint64_t { 1000 }));
    EXPECT_EQ(looped->record.sampleEnd, 1000u);
    looped->fetchZoneFrame(1000, left, right);
    EXPECT_FLOAT_EQ(left, 501.0f / 32768.0f);

    // 50 cents a key: one fixed-pitch zone per key, tuned from the root.
    ASSERT_TRUE(p.engine.loadFile(scratch.path("out/Half steps.kvx")));
    ASSERT_EQ(p.engine.groupAt(0)->zoneCount(), 5);
    for (int z = 0; z < 5; ++z)
    {
        const auto& r = p.engine.groupAt(0)->zoneAt(z)->record;
        EXPECT_EQ(std::make_pair(r.lowKey, r.highKey), std::make_pair(58 + z, 58 + z));
        EXPECT_EQ(r.fixedPitch, 1);
        EXPECT_FLOAT_EQ(r.fineTuneCents, (float) ((58 + z - 60) * 50));
    }
}

TEST(SoundFontImport, HalvesWithoutTheirLinkPairWhenPannedHardApart)
{
    // The example's piano halves with the link left out (0: the left half
    // names itself), as SoundFont 3 converters write them: neighbours of
    // opposite sides pair when the bank pans them hard apart, as one stereo
    // zone plays them; panned less, they stay two mono zones.
    for (const auto [pan, stereo] : { std::pair { 500, true }, std::pair { 250, false } })
    {
        SCOPED_TRACE(pan);
        auto source = exampleSoundFont();
        source.samples[0].link = 0;
        source.instruments[0].zones[1].generators[1].second = -pan;
        source.instruments[0].zones[2].generators[1].second = pan;
        ScratchFolder scratch;
        juce::String output;
        ASSERT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", writeBank(scratch, makeSoundFont(source)), scratch.path("out"), "--preset",
                               "Stereo Piano", "--plain-names" },
                             output),
                  0)
            << output;
        KInstrument piano;
        ASSERT_TRUE(piano.loadFile(scratch.path("out/Stereo Piano.kvx")));
        ASSERT_EQ(piano.groupAt(0)->zoneCount(), stereo ? 1 : 2);
        EXPECT_EQ(piano.groupAt(0)->zoneAt(0)->channelCount(), stereo ? 2 : 1);
    }
}

TEST(SoundFontImport, ModulatorsAndUnplayedGeneratorsAreNamedAndControllerModulatorsSetTheLevel)
{
    auto source = tonesBank({ "Plain", "Expr", "Full volume", "Wheel", "Breath", "Soft", "Boosted" }, 8000);
    // A preset's negative attenuation brings the sum below 0: louder, as
    // FluidSynth plays it.
    source.presets[6].zones[0].generators = { { 48, -100 } };
    // Velocity to the level at 700 cB instead of the default 960, and to the
    // attack: 2400 timecents shorter at full velocity.
    // Velocity to the resonance there is not played: the zone has no filter.
    source.instruments[5].zones[0].modulators = { { 0x0502, 48, 700, 0, 0 }, { 0x0002, 34, -2400, 0, 0 }, { 0x0102, 9, 80, 0, 0 } };
    // The key to the level, 16 dB either way of the keyboard's middle; and
    // velocity to where the note starts: 300 frames in, 240 x (1 - v / 128)
    // earlier.
    source.instruments[6].zones[0].modulators = { { 0x0303, 48, 160, 0, 0 }, { 0x0102, 0, -240, 0, 0 } };
    source.instruments[6].zones[0].generators = { { 0, 300 } };
    // Expression read the other way round: silent at its default of 127.
    source.instruments[1].zones[0].modulators = { { 0x008B, 48, 960, 0, 0 } };
    // The level from the breath controller (silent at its default of 0), in
    // the preset; velocity no longer changes the level.
    source.presets[4].zones[0].modulators = { { 0x0582, 48, 800, 0, 0 } };
    source.instruments[4].zones[0].modulators = { { 0x0502, 48, 0, 0, 0 } };
    // The volume modulator replaced by one doing nothing: no 4.15 dB at volume 100.
    source.instruments[2].zones[0].modulators = { { 0x0587, 48, 0, 0, 0 } };
    // The modulation wheel to the vibrato and the chorus send: not played; a
    // filter resonance and the modulation LFO to pitch: played, by the voice.
    // The bank states velocity to the cutoff itself (the standard's default
    // one, which FluidSynth leaves out, is not played).
    source.instruments[3].zones[0].modulators = { { 0x0081, 6, 100, 0, 0 }, { 0x0102, 8, -1200, 0, 0 }, { 0x0102, 9, 80, 0, 0 } };
    source.instruments[3].zones[0].generators = { { 9, 120 }, { 5, 50 }, { 15, 200 } };
    ScratchFolder scratch;
    juce::String output;
    ASSERT_EQ(runProgram({ TOLVANE_KVXTOOL, "import", writeBank(scratch, makeSoundFont(source)), scratch.path("out"), "--all", "--plain-names" },
                         output),
              0)
        << output;
    EXPECT_TRUE(output.contains("ignored: modulator CC1 -> vibLfoToPitch, 1 zone")) << output;
    EXPECT_TRUE(output.contains("ignored: chorusEffectsSend, 1 zone")) << output;
    EXPECT_FALSE(output.contains("modLfoToPitch,")) << output;
    EXPECT_TRUE(output.contains("ignored: modulator velocity -> initialFilterQ, 1 zone")) << output;
    EXPECT_FALSE(output.contains("key ->")) << output;
    EXPECT_FALSE(output.contains("CC11")) << output; // played, at its default value

    EXPECT_FALSE(output.contains("CC2")) << output;
    // The velocity's modulators to the level, the cutoff and the attack play.
    EXPECT_EQ(output.indexOf("velocity ->"), output.indexOf("velocity -> initialFilterQ")) << output;

    const auto zoneOf = [&](const char* name)
    {
        PlayingEngine p;
        EXPECT_TRUE(p.engine.loadFile(scratch.path(std::string("out/") + name + ".kvx"))) << name;
        return p.engine.groupAt(0)->zoneAt(0)->record;
    };
    const float plain = zoneOf("Plain").gainDb;
    EXPECT_NEAR(zoneOf("Expr").gainDb - plain, -95.25f, 0.01f); // 960 cB x 127 / 128: a straight line maps 7 bits as FluidSynth
    EXPECT_NEAR(zoneOf("Full volume").gainDb - plain, 4.15f, 0.02f); // 960 cB x concave(27 / 127)
    // The filter's lift at a flat response is taken off, as the level offset
    // counts FluidSynth's.
    EXPECT_NEAR(zoneOf("Wheel").gainDb, plain - 1.505f, 0.001f);
    ZoneVoiceSettings filtered;
    filtered.filter = true;
    filtered.filterResonanceCb = 120.0f;
    // The stated velocity pull as a curve over velocity: -1200 x (1 - v / 128).
    for (int i = 0; i < ZoneVoiceSettings::velocityPoints; ++i)
        filtered.velocityToCutoffCurve[(size_t) i] = (float) (-1200.0 * (1.0 - std::min(i * 8, 127) / 128.0));
    for (int i = 0; i < ZoneVoiceSettings::velocityPoints; ++i)
        filtered.velocityToResonanceCurve[(size_t) i] = (float) (80.0 * (1.0 - std::min(i * 8, 127) / 128.0));
    filtered.modulation = true;
    filtered.modLfoToPitchCents = 50.0f;
    filtered.velocityToAttenuationCb = 960.0f;
    EXPECT_TRUE(ZoneVoiceExtension::read(zoneOf("Wheel")) == filtered);
    const auto keyed = ZoneVoiceExtension::read(zoneOf("Boosted")).keyToAttenuationCurve;
    for (const auto [point, key] : { std::pair { 0, 0 }, std::pair { 8, 64 }, std::pair { 16, 127 } })
        EXPECT_NEAR(keyed[(size_t) point], 160.0 * (1.0 - 2.0 * key / 128.0), 0.01) << key;
    // The record starts where velocity 0 does; the curve adds the rest.
    EXPECT_EQ(zoneOf("Boosted").sampleStart, 60u);
    const auto start = ZoneVoiceExtension::read(zoneOf("Boosted")).velocityToStartCurve;
    for (const auto [point, frames] : { std::pair { 0, 0.0f }, std::pair { 8, 120.0f }, std::pair { 16, 238.0f } })
        EXPECT_EQ(start[(size_t) point], frames) << point;
    // Velocity sets every zone's level as the bank's modulator says.
    ZoneVoiceSettings plainVoice;
    plainVoice.velocityToAttenuationCb = 960.0f;
    EXPECT_TRUE(ZoneVoiceExtension::read(zoneOf("Plain")) == plainVoice);
    EXPECT_EQ(ZoneVoiceExtension::read(zoneOf("Soft")).velocityToAttenuationCb, 700.0f);
    EXPECT_NEAR(ZoneVoiceExtension::read(zoneOf("Soft")).velocityToAttackCurve[8], -2400.0 * 64.0 / 128.0, 0.01);
    EXPECT_EQ(ZoneVoiceExtension::read(zoneOf("Soft")).velocityToAttackCurve[0], 0.0f);
    EXPECT_NEAR(zoneOf("Boosted").gainDb, plain + 4.0f, 1e-4f);

    // FluidSynth's polyphony, and no hard clip at full scale.
    PlayingEngine p;
    ASSERT_TRUE(p.engine.loadFile(scratch.path("out/Plain.kvx")));
    EXPECT_EQ(p.engine.record.voiceCount, 256);
    EXPECT_EQ(p.engine.record.outputClip, 0);
    EXPECT_NEAR(zoneOf("Breath").gainDb - plain, -80.0f, 0.01f);
    EXPECT_EQ(zoneOf("Breath").velocityInsensitive, 1);
    EXPECT_EQ(zoneOf("Plain").velocityInsensitive, 0);
}
