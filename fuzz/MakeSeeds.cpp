// Writes the fuzzers' seed corpora with the project's own writers:
//   make_fuzz_seeds CORPUS_FOLDER
// gives CORPUS_FOLDER/kvx_reader, wav_reader, plugin_state, player_layout, soundfont_reader and sfz_document, a few small
// files each: instruments in both modes, WAVs of every supported layout, and
// saved states naming the state target's instrument, another one and none; layouts.

#include "BuiltInLayout.h"
#include "FuzzSupport.h"
#include "KvxWriter.h"
#include "PluginState.h"
#include "SoundFontWriter.h"
#include "StateFixture.h"
#include "WavWriter.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>

namespace
{
// A quiet sine at half of full scale. A loop needs enough frames that a quarter of them lies
// before frames - 5.
WavDescription tone(int frames, int channels, int bits, bool loop)
{
    WavDescription wav;
    wav.channels = channels;
    wav.bitsPerSample = bits;
    // The index counts samples over all channels, so 60 stereo frames give 120 values.
    for (int f = 0; f < frames * channels; ++f)
        wav.samples.push_back(0.5 * std::sin(f * 0.07));
    if (loop)
    {
        wav.hasSampler = true;
        // 60 frames loop from 15 to 55, and 40 frames from 10 to 35, the points the instrument
        // zones below repeat.
        wav.loops = { { (uint32_t) frames / 4, (uint32_t) frames - 5 } };
    }
    return wav;
}

// Creates the target's folder on first use, so callers need not prepare it.
void save(const juce::File& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    folder.createDirectory();
    writeFileBytes(folder.getChildFile(name).getFullPathName().toStdString(), bytes);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }
    // The argument may be relative to the current folder or absolute, since JUCE's getChildFile
    // takes an absolute path as it is.
    const juce::File corpus(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    // Intermediate files go here, so the corpus receives finished seeds only.
    const juce::File work = juce::File::createTempFile("seeds");
    work.createDirectory();

    // WAVs: 8-, 16- and 24-bit, mono and stereo, with and without a loop.
    const auto wavs = corpus.getChildFile("wav_reader");
    // Numbers the files seed0 to seed3 in the order of the list, so a second run rewrites the same
    // names.
    int n = 0;
    for (const auto& [channels, bits, loop] : { std::tuple { 1, 16, false }, std::tuple { 2, 16, true },
                                                std::tuple { 1, 24, true }, std::tuple { 2, 8, false } })
        save(wavs, "seed" + std::to_string(n++) + ".wav", makeWav(tone(60, channels, bits, loop)));

    // Instruments: on disk and embedded, streamed and whole, two groups.
    const auto wavPath = work.getChildFile("a.wav").getFullPathName().toStdString();
    // 40 frames, which is why the zones below end at frame 39.
    writeWav(wavPath, tone(40, 1, 16, true));
    const auto kvxs = corpus.getChildFile("kvx_reader");
    for (const bool embedded : { false, true })
        for (const bool streaming : { false, true })
        {
            KvxDescription d;
            d.samplesEmbedded = embedded;
            d.layout = "<PLAYER/>";
            d.list = { "one", "two" };
            d.record.storedDiskStreaming = streaming ? 1 : 0;
            d.record.storedStreamBufferFrames = 1024;
            d.record.storedVoiceCount = 4;
            d.record.chorusOn = d.record.delayOn = 1;
            for (int g = 0; g < 2; ++g)
            {
                KvxGroupEntry group;
                setGroupDefaults(group.record);
                group.name = "G" + std::to_string(g);
                // The two groups differ in playback value and output bus, so 0 and 1 of both
                // appear in each seed.
                group.record.playback = g;
                group.record.outputBus = g;
                for (int z = 0; z < 2; ++z)
                {
                    KvxZoneEntry zone;
                    // The reference is a bare file name, while wavPath leads to the file in the
                    // work folder.
                    zone.reference = "a.wav";
                    zone.wavPath = wavPath;
                    // Zone 0 spans keys 0 to 60 and zone 1 keys 30 to 90, so they overlap from 30
                    // to 60. Of the notes playBriefly sends, 24 lies in the first, 60 in both, 67
                    // in the second and 100 in neither.
                    zone.record.lowKey = 30 * z;
                    zone.record.highKey = 30 * z + 60;
                    zone.record.highVelocity = 127;
                    zone.record.rootKey = 60;
                    zone.record.loopMode = LoopMode::loop;
                    zone.record.sampleEnd = 39;
                    zone.record.loopStart = 10;
                    zone.record.loopEnd = 35;
                    zone.record.releaseMs = 20.0f;
                    group.zones.push_back(zone);
                }
                group.record.active = 1;
                d.groups.push_back(group);
            }
            // Each of the four combinations overwrites this one file, so its bytes must be read
            // back and saved before the next pass. The seeds get names such as
            // embedded-streamed.kvx.
            const auto path = work.getChildFile("i.kvx").getFullPathName().toStdString();
            std::string error;
            writeKvx(path, d, error);
            save(kvxs, std::string(embedded ? "embedded" : "disk") + (streaming ? "-streamed" : "-whole") + ".kvx", readFileBytes(path));
        }

    // SoundFont banks: the importer's example bank.
    save(corpus.getChildFile("soundfont_reader"), "example.sf2", makeSoundFont(exampleSoundFont()));
    // The same bank again with compression switched on, so the two seeds start from one
    // description.
    auto compressed = exampleSoundFont();
    compressed.compressed = true;
    save(corpus.getChildFile("soundfont_reader"), "example.sf3", makeSoundFont(compressed));

    // SFZ text: every section, defines, comments and note names.
    const auto sfzText = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    // Beyond the sections, the text holds a define built from another used twice ($TWO becomes
    // c4c4), a sample name with a space in it, and a header directly followed by its opcode.
    save(corpus.getChildFile("sfz_document"), "sections.sfz",
         sfzText("/* block\n comment */\n#define $KEY c4\n#define $TWO $KEY$KEY\n<control> default_path=Samples\\\n"
                 "<global> volume=-3 // line comment\n<master> pan=10\n<group> group_label=Soft lovel=1 hivel=63\n"
                 "<region> sample=my sample.wav lokey=$KEY hikey=f#4 pitch_keycenter=d4\n<region>sample=b.wav key=eb2 loop_mode=one_shot\n"
                 "<curve> v000=0 <effect> type=reverb\n"));
    // The include line names the seed's own file name, so a reader that opens it from this folder
    // meets itself again.
    save(corpus.getChildFile("sfz_document"), "include.sfz", sfzText("#include \"include.sfz\"\n<region> sample=a.wav\n"));

    // States: of the state target's own instrument, of another, and empty.
    const auto states = corpus.getChildFile("plugin_state");
    KInstrument engine;
    // All three states take their settings from this one loaded instrument; only the path differs.
    // The state target compares that path with its own: "own" goes through setStateInformation,
    // the other two have their settings applied to the instrument already loaded.
    engine.loadFile(writeStateFixture());
    for (const auto& [name, path] : { std::pair { "own", stateFixturePath() }, std::pair { "other", std::string("/elsewhere/x.kvx") },
                                      std::pair { "none", std::string() } })
    {
        // With the switches where a host put them (0.87 is on).
        const juce::MemoryBlock block = makeStateBlock(juce::String(path), engine, { 0.87f, 0.0f, 1.0f, 0.48f });
        const auto* bytes = static_cast<const uint8_t*>(block.getData());
        save(states, std::string(name) + ".state", std::vector<uint8_t>(bytes, bytes + block.getSize()));
    }

    // Layouts: the built-in one, and one with every control kind, pictures
    // (one "2x"), colours, masks and ranges.
    const auto layouts = corpus.getChildFile("player_layout");
    const auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    save(layouts, "built-in.xml", text(std::string(builtInLayout())));
    // Gives a picture as text in JUCE's own Base64 form, which begins with the byte count and a
    // dot and so differs from standard Base64.
    const auto encoded = [](int w, int h, bool jpeg)
    {
        juce::Image image(juce::Image::RGB, w, h, true);
        // The temporary Graphics ends with this statement, so the drawing is complete before the
        // image is encoded.
        juce::Graphics(image).fillAll(juce::Colours::orange);
        juce::MemoryOutputStream out;
        if (jpeg)
            juce::JPEGImageFormat().writeImageToStream(image, out);
        else
            juce::PNGImageFormat().writeImageToStream(image, out);
        return out.getMemoryBlock().toBase64Encoding().toStdString();
    };
    const auto png = [&](int w, int h) { return encoded(w, h, false); };
    // The picture's element name and the knob's attribute carry the same number, 4, which ties
    // them together.
    save(layouts, "jpeg-knob.xml", text("<player><images><4>" + encoded(32, 320, true) + "</4></images><knob 1=\"4\"/></player>"));
    save(layouts, "every-control.xml",
         text("<player width=\"300\" height=\"200\" website=\"https://example.org\"><images><1>" + png(40, 400)
              + "</1><2 2x=\"1\">" + png(62, 68) + "</2><3>" + png(20, 1200) + "</3></images>"
              "<knob 1=\"1\" 11=\"10\" 2=\"101\" 9=\"5\"/><knob 2=\"210\"/><fader 1=\"2\" 2=\"2\" 3=\"1\"/>"
              "<meter 2=\"33\" 4=\"-40,0\" 3=\"1\"/><vu 1=\"3\" 11=\"60\" 2=\"1\"/>"
              "<Combo 2=\"200\" 16780132=\"ff202020\"/><Button 2=\"10\" 10=\"60\" 1=\"9\"/>"
              "<Button 2=\"https://example.org\" 8=\"web\"/><label 2=\"3\" 5=\"36\" 6=\"Serif\" 7=\"14\"/>"
              "<keyboard 2=\"3\" 4=\"48,72\" 3=\"yes\"/></player>"));

    // Layouts at and past their limits, large enough for the fuzzer to reach
    // the depths and counts that are refused.
    const auto repeated = [](const std::string& part, int times)
    {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += part;
        return out;
    };
    // 40 nested elements, each with a '>' inside a quoted attribute, so counting brackets without
    // regard to quotes would give a wrong depth.
    save(layouts, "deep.xml", text("<player>" + repeated("<a x='>'>", 40) + repeated("</a>", 40) + "</player>"));
    // Entity a refers to itself and b to a twice, so expanding them without a bound would never
    // end.
    save(layouts, "entities.xml", text("<!DOCTYPE p [<!ENTITY a \"&a;\"><!ENTITY b \"&a;&a;\">]><player>&b;</player>"));
    // 1001 repeats of two controls make 2002. The 20-digit number is above the largest signed
    // 64-bit integer, and the picture comes after the knobs that name it.
    save(layouts, "many-controls.xml", text("<player width=\"4096\" height=\"4096\">" + repeated("<label 8=\"&lt;x&#65;\"/><knob 1=\"1\" 9=\"12345678901234567890\"/>", 1001)
                                            + "<images><1>" + png(16, 160) + "</1></images></player>"));
    // 257 tiny pictures under the same number, 7, which the knob then names.
    save(layouts, "many-pictures.xml", text("<player><images>" + repeated("<7>" + png(4, 4) + "</7>", 257) + "</images><knob 1=\"7\"/></player>"));

    // Removed only after the last seed is written. The state fixture lies outside this folder and
    // stays.
    work.deleteRecursively();
    return 0;
}
