/*
 * Synthesises a small sampled instrument, packs it into one file and writes a MIDI piece to play
 * on it. The WAV files are computed first, then come the panel art and a JSON manifest that names
 * both by relative path. The manifest is then read back from disk, and the description built from
 * it becomes the packed file, so everything it names must be written by then. The song comes last.
 * The first step to report failure ends the run with a message in error, and files already written
 * stay in place.
 */
#include "DemoInstrument.h"
#include "DemoPanelArt.h"

#include "KvxWriter.h"
#include "Manifest.h"
#include "WavWriter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
constexpr int sampleRate = 48000;
// The roots are 36, 43, 50 and so on up to 92. With a step of 7, zones reaching three keys each
// way meet without gap or overlap: 43 covers 40 to 46 and 50 covers 47 to 53. A different step
// needs a different reach.
constexpr int firstRoot = 36;
constexpr int rootStep = 7;
constexpr int rootCount = 9;
constexpr double toneSeconds = 1.2;
constexpr double loopFromSeconds = 0.55;
constexpr double loopSeconds = 0.5;

// Equal temperament around key 69 at 440 Hz: twelve keys double the frequency, so key 36 gives
// about 65.41 Hz.
double noteFrequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// A tone that starts bright, decays to a steady sustain (where the loop lies)
// and keeps its harmonics in fixed proportion there.
WavDescription tone(int note, bool bright, uint32_t& loopStart, uint32_t& loopEnd)
{
    const double f = noteFrequency(note);
    const int frames = (int) (toneSeconds * sampleRate);
    const int harmonics = bright ? 12 : 5;

    WavDescription wav;
    wav.channels = 1;
    wav.sampleRate = sampleRate;
    wav.bitsPerSample = 16;
    wav.samples.resize((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / sampleRate;
        // A 4 ms ramp from zero keeps the start of the tone from clicking.
        const double attack = std::min(1.0, t / 0.004);
        // The level falls towards 0.35 and not to zero, which leaves the loop something to
        // sustain.
        const double level = attack * (0.35 + 0.65 * std::exp(-t / 0.12));
        double value = 0.0;
        // Harmonics stop at 0.45 of the sample rate, 21600 Hz, because anything above half the
        // rate would fold back as a false tone. The highest root, 92 at 1661 Hz, still has its
        // twelfth harmonic at about 19.9 kHz, so the limit starts to cut when roots are moved
        // higher.
        for (int h = 1; h <= harmonics && h * f < sampleRate * 0.45; ++h)
        {
            const double weight = bright ? 1.0 / h : 1.0 / (h * h);
            // The fade is faster for higher harmonics and takes each towards 0.4 of its weight, so
            // the tone grows duller as it rings.
            const double fade = std::exp(-t * h * 0.8);
            value += weight * (0.4 + 0.6 * fade) * std::sin(2.0 * juce::MathConstants<double>::pi * f * h * t);
        }
        wav.samples[(size_t) i] = 0.45 * level * value;
    }

    // A loop of whole periods keeps the jump back nearly seamless; the
    // crossfade takes care of the rest.
    const double period = sampleRate / f;
    // For root 36 a period is 733.87 frames: 24000 / 733.87 = 32.7 makes 33 periods, or 24218
    // frames, and the loop runs from 26400 to 50618. Rounding comes after the multiplication; 33
    // rounded periods of 734 would be 4 frames too long.
    const int periods = std::max(1, (int) std::round(loopSeconds * sampleRate / period));
    loopStart = (uint32_t) (loopFromSeconds * sampleRate);
    loopEnd = loopStart + (uint32_t) std::round(periods * period);
    // Root key and loop points are stored in the WAV alone. The manifest zones name neither, so
    // without this block they would be lost.
    wav.hasSampler = true;
    wav.unityNote = (uint32_t) note;
    wav.loops.push_back({ loopStart, loopEnd });
    return wav;
}

// A short muted knock for the release group.
WavDescription knock(int note)
{
    const double f = noteFrequency(note) * 2.0;
    const int frames = sampleRate / 4;
    WavDescription wav;
    wav.channels = 1;
    wav.sampleRate = sampleRate;
    wav.samples.resize((size_t) frames);
    // Seeding with the key gives every root its own noise and the same noise on each run.
    juce::Random random(note);
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / sampleRate;
        // The body decays with 30 ms and the breath with 10 ms, so at the end of the quarter
        // second the body is down to about 0.0002 and the file can stop without a click.
        const double body = std::sin(2.0 * juce::MathConstants<double>::pi * f * t) * std::exp(-t / 0.03);
        const double breath = (random.nextDouble() * 2.0 - 1.0) * std::exp(-t / 0.01) * 0.3;
        wav.samples[(size_t) i] = 0.3 * (body + breath);
    }
    wav.hasSampler = true;
    wav.unityNote = (uint32_t) note;
    return wav;
}
} // namespace

bool writeDemoInstrument(const std::string& folderPath, std::string& error)
{
    const juce::File folder(juce::String::fromUTF8(folderPath.c_str()));
    const auto samples = folder.getChildFile("samples");
    if (! samples.createDirectory())
    {
        error = "cannot create " + samples.getFullPathName().toStdString();
        return false;
    }

    juce::Array<juce::var> soft, bright, release;
    for (int i = 0; i < rootCount; ++i)
    {
        const int root = firstRoot + i * rootStep;
        // The outer zones are set by hand so that the whole range is exactly 36 to 96: the first
        // does not reach down to 33, and the last goes one key beyond its usual 95.
        const int low = i == 0 ? 36 : root - 3;
        const int high = i == rootCount - 1 ? 96 : root + 3;

        for (const bool isBright : { false, true })
        {
            uint32_t loopStart = 0, loopEnd = 0;
            const auto name = juce::String(isBright ? "bright_" : "soft_") + juce::String(root) + ".wav";
            if (! writeWav(samples.getChildFile(name).getFullPathName().toStdString(), tone(root, isBright, loopStart, loopEnd)))
            {
                error = "cannot write " + name.toStdString();
                return false;
            }
            // The object is reference counted: adding it to an array wraps it in a var, which then
            // owns it, so nothing here deletes it.
            auto* zone = new juce::DynamicObject();
            zone->setProperty("sample", "samples/" + name);
            zone->setProperty("lowKey", low);
            zone->setProperty("highKey", high);
            zone->setProperty("loopMode", 2);
            zone->setProperty("loopCrossfade", 1);
            zone->setProperty("attackMs", 2.0);
            zone->setProperty("releaseMs", 350.0);
            (isBright ? bright : soft).add(zone);
        }

        const auto knockName = "release_" + juce::String(root) + ".wav";
        if (! writeWav(samples.getChildFile(knockName).getFullPathName().toStdString(), knock(root)))
        {
            error = "cannot write " + knockName.toStdString();
            return false;
        }
        auto* zone = new juce::DynamicObject();
        zone->setProperty("sample", "samples/" + knockName);
        zone->setProperty("lowKey", low);
        zone->setProperty("highKey", high);
        zone->setProperty("loopMode", 1);
        zone->setProperty("releaseMs", 60.0);
        release.add(zone);
    }

    auto group = [](const char* name, const juce::Array<juce::var>& zones, std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty("name", name);
        for (const auto& [key, value] : fields)
            object->setProperty(key, value);
        object->setProperty("zones", zones);
        return juce::var(object);
    };

    auto* instrument = new juce::DynamicObject();
    instrument->setProperty("diskStreaming", 0);
    instrument->setProperty("voiceCount", 48);
    instrument->setProperty("reverbSend", 0.15);
    instrument->setProperty("gainDb", -12.0);

    auto* manifest = new juce::DynamicObject();
    manifest->setProperty("name", "Tolvane Demo");
    manifest->setProperty("vendor", "Tolvane");
    manifest->setProperty("info", "Synthesised demo: key 24 soft, key 25 bright; release knocks.");
    manifest->setProperty("colour", "ff2a6f97");
    manifest->setProperty("embed", true);
    manifest->setProperty("instrument", instrument);
    // The switch keys 24 and 25 lie below lowKey 36, so they select a group without sounding a
    // note. Of the two articulations just Soft is marked active, which lets the instrument play
    // before a switch key is pressed. The release group has no switch key and serves both.
    manifest->setProperty("groups", juce::Array<juce::var> {
        group("Soft", soft, { { "switchMode", 2 }, { "switchNote", 24 }, { "lowKey", 36 }, { "highKey", 96 }, { "active", 1 } }),
        group("Bright", bright, { { "switchMode", 2 }, { "switchNote", 25 }, { "lowKey", 36 }, { "highKey", 96 } }),
        group("Release", release, { { "releaseTrigger", 1 }, { "releaseDecayMs", 1500.0 }, { "groupGainDb", -8.0 },
                                    { "lowKey", 36 }, { "highKey", 96 }, { "active", 1 } }),
    });

    // The instrument's own panel: its picture and layout, drawn by our art code.
    const auto art = folder.getChildFile("art");
    art.createDirectory();
    {
        const auto backgroundFile = art.getChildFile("background.png");
        // A FileOutputStream on an existing file writes at its end, so an old picture has to go
        // first. The enclosing block closes the stream, and so flushes it, before the manifest is
        // read.
        backgroundFile.deleteFile();
        juce::FileOutputStream out(backgroundFile);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream(DemoPanelArt::background(), out)
            || ! art.getChildFile("layout.xml").replaceWithText(DemoPanelArt::layout()))
        {
            error = "cannot write the panel art into " + art.getFullPathName().toStdString();
            return false;
        }
    }
    manifest->setProperty("image", "art/background.png");
    manifest->setProperty("layout", "art/layout.xml");

    const auto manifestFile = folder.getChildFile("demo.json");
    // This temporary var takes the sole reference to the manifest and frees the whole tree when
    // the condition has been evaluated. The pointer must not be used after it; the steps below
    // work from the file.
    if (! manifestFile.replaceWithText(juce::JSON::toString(juce::var(manifest))))
    {
        error = "cannot write " + manifestFile.getFullPathName().toStdString();
        return false;
    }

    const auto output = folder.getChildFile(demoInstrumentFileName).getFullPathName().toStdString();
    KvxDescription description;
    // Each call fills error itself, and the chain stops at the first that fails, so the song is
    // written just when the package was.
    return readManifest(manifestFile.getFullPathName().toStdString(), output, true, description, error)
        && writeKvx(output, description, error)
        && writeDemoSong(folder.getChildFile(demoSongFileName).getFullPathName().toStdString(), error);
}

bool writeDemoSong(const std::string& path, std::string& error)
{
    constexpr int ticksPerQuarter = 480;
    juce::MidiMessageSequence tempo, notes;
    tempo.addEvent(juce::MidiMessage::tempoMetaEvent(600000)); // 100 BPM
    tempo.addEvent(juce::MidiMessage::timeSignatureMetaEvent(4, 4));

    auto note = [&](double beat, double beats, int key, int velocity)
    {
        notes.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) velocity).withTimeStamp(beat * ticksPerQuarter));
        // The key goes up one tick early, so a note that ends where the same key starts again does
        // not cut off the new one. A quarter beat from 0 runs from tick 0 to 119.
        notes.addEvent(juce::MidiMessage::noteOff(1, key).withTimeStamp((beat + beats) * ticksPerQuarter - 1));
    };
    auto controller = [&](double beat, int number, int value)
    {
        notes.addEvent(juce::MidiMessage::controllerEvent(1, number, value).withTimeStamp(beat * ticksPerQuarter));
    };

    const int chords[4][3] = { { 48, 55, 64 }, { 45, 52, 60 }, { 41, 53, 57 }, { 43, 50, 59 } };
    const int melody[16] = { 72, 74, 76, 79, 76, 74, 72, 69, 72, 74, 76, 77, 79, 77, 74, 71 };

    for (int pass = 0; pass < 2; ++pass)
    {
        const double offset = pass * 16.0;
        // The first melody note falls on the same tick. Events of equal time keep the order in
        // which they were added, so the switch must be added first or that note would play in the
        // old articulation.
        note(offset, 0.25, pass == 0 ? 24 : 25, 100); // key switch: soft, then bright
        for (int c = 0; c < 4; ++c)
        {
            const double beat = offset + c * 4.0;
            // The pedal goes down just before the chord at 0.1 and up at 3.9, after its keys are
            // released at 3.6, so the pedal carries the chord. It is up again before the next one.
            controller(beat + 0.05, 64, 127);
            for (int key : chords[c])
                note(beat + 0.1, 3.5, key, 70 + 10 * c);
            controller(beat + 3.9, 64, 0);
            for (int m = 0; m < 4; ++m)
                note(beat + m, 0.9, melody[c * 4 + m], 90 + (m % 2) * 20);
        }
    }
    // A bend on the last note.
    note(32.0, 4.0, 84, 110);
    // Nine steps over one beat go from the centre, 8192, to 12288, half the upward range. The
    // wheel returns at beat 35.9, while the note is still held.
    for (int step = 0; step <= 8; ++step)
        notes.addEvent(juce::MidiMessage::pitchWheel(1, 8192 + step * 512).withTimeStamp((33.0 + step * 0.125) * ticksPerQuarter));
    notes.addEvent(juce::MidiMessage::pitchWheel(1, 8192).withTimeStamp(35.9 * ticksPerQuarter));

    notes.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerQuarter);
    // addTrack copies the sequence, so all events must be in it by now. The tempo goes first, as a
    // type-1 file keeps its tempo map in the first track.
    file.addTrack(tempo);
    file.addTrack(notes);

    juce::File target(juce::String::fromUTF8(path.c_str()));
    target.deleteFile();
    juce::FileOutputStream stream(target);
    if (! stream.openedOk() || ! file.writeTo(stream, 1))
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
