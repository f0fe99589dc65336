/*
 * Reads a MIDI file into a song timed in seconds, then plays it block by block into an audio
 * writer. readSong sorts the notes and the tempo map into separate lists; driveSong cuts them into
 * blocks, hands each block's events and tempo to a callback, and measures level and time.
 * renderSong supplies the callback that feeds the engine, so driveSong itself knows nothing of
 * what makes the sound.
 */
#include "SongRenderer.h"

#include "KInstrument.h"
#include "VoiceStream.h"

#include <chrono>
#include <thread>

bool readSong(const juce::File& file, Song& song, juce::String& error)
{
    juce::FileInputStream stream(file);
    if (! stream.openedOk())
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }
    juce::MidiFile midi;
    if (! midi.readFrom(stream, true) || midi.getNumTracks() == 0)
    {
        error = "not a MIDI file: " + file.getFullPathName();
        return false;
    }
    // Done while the tracks are still together in the file, because the conversion needs the tempo
    // events of all tracks. At 120 bpm and 480 ticks per quarter, tick 960 becomes 1.0 s.
    midi.convertTimestampTicksToSeconds();

    // Reset only after the file has parsed, so a failed read leaves the caller's song untouched.
    song = Song();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* holder : *midi.getTrack(t))
        {
            const auto& message = holder->message;
            if (message.isTempoMetaEvent() || message.isTimeSignatureMetaEvent())
                song.tempos.addEvent(message);
            else if (! message.isMetaEvent())
                song.events.addEvent(message);
        }
    // songTempoAt and driveSong both stop at the first event that is too late, so they depend on
    // time order.
    song.events.sort();
    song.tempos.sort();
    // Other meta events were dropped above, so an end-of-track mark after the last note adds no
    // length.
    song.lengthSeconds = song.events.getNumEvents() > 0 ? song.events.getEndTime() : 0.0;
    return true;
}

// Walks the map from its start and lets later events override earlier ones; one exactly at
// `seconds` already counts. Before the first event 120 bpm and a denominator of 4 hold. A quarter
// of 0.4 s gives 60 / 0.4 = 150 bpm.
void songTempoAt(const Song& song, double seconds, double& bpm, int& denominator)
{
    const auto& tempos = song.tempos;
    bpm = 120.0;
    denominator = 4;
    for (const auto* holder : tempos)
    {
        const auto& message = holder->message;
        if (message.getTimeStamp() > seconds)
            break;
        if (message.isTempoMetaEvent())
            bpm = 60.0 / message.getTempoSecondsPerQuarterNote();
        else
        {
            int numerator = 4;
            message.getTimeSignatureInfo(numerator, denominator);
        }
    }
}

// `renderChannels` must be at least the number of written channels (2 or 32), as the peak scan
// reads that many.
RenderSummary driveSong(const Song& song, const RenderSettings& settings, int renderChannels, juce::AudioFormatWriter& output,
                        const BlockRenderer& renderBlock, const std::function<void(double)>& progress)
{
    RenderSummary summary;
    const int written = settings.allOutputs ? 32 : 2;
    const int block = std::max(settings.blockSize, 1);
    // A 10 s song with a 2 s tail at 48000 Hz gives 576000 frames, or 1125 blocks of 512.
    const auto totalFrames = (juce::int64) std::ceil((song.lengthSeconds + settings.tailSeconds) * settings.sampleRate);
    juce::AudioBuffer<float> buffer(renderChannels, block);
    float peak = 0.0f;
    int next = 0;
    // Due times all count from this instant, so one late block does not push back the schedule of
    // the rest.
    const auto started = std::chrono::steady_clock::now();

    for (juce::int64 start = 0; start < totalFrames; start += block)
    {
        // In real time a block is due when the frames before it have played.
        if (settings.realtime)
            std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>((double) start / settings.sampleRate)));
        const int frames = (int) std::min<juce::int64>(block, totalFrames - start);
        juce::MidiBuffer midi;
        // `next` carries over between blocks, so an event is handed out once and one beyond this
        // block waits for its own.
        for (; next < song.events.getNumEvents(); ++next)
        {
            const auto& message = song.events.getEventPointer(next)->message;
            const double at = message.getTimeStamp() * settings.sampleRate;
            if (at >= (double) (start + frames))
                break;
            // In the block starting at frame 512, an event at frame 600.7 gets offset 88.
            midi.addEvent(message, (int) std::max(0.0, std::floor(at - (double) start)));
        }
        double bpm = 120.0;
        int denominator = 4;
        // Taken at the block's first frame: a tempo change inside a block takes effect with the
        // next one.
        songTempoAt(song, (double) start / settings.sampleRate, bpm, denominator);

        buffer.setSize(renderChannels, frames, false, false, true);
        // The storage is reused, so without this the last block's audio would still be in it.
        buffer.clear();
        const auto began = std::chrono::steady_clock::now();
        renderBlock(buffer, midi, bpm, denominator);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        summary.cpuSeconds += took;
        ++summary.blocks;
        summary.slowestBlockMs = std::max(summary.slowestBlockMs, took * 1000.0);
        // 512 frames at 48000 Hz last about 10.67 ms; a short final block is held to its own
        // shorter time.
        if (took > (double) frames / settings.sampleRate)
            ++summary.blocksOverTime;

        for (int c = 0; c < written; ++c)
            peak = std::max(peak, buffer.getMagnitude(c, 0, frames));
        output.writeFromAudioSampleBuffer(buffer, 0, frames);
        if (progress)
            progress((double) (start + frames) / (double) totalFrames);
    }

    summary.seconds = (double) totalFrames / settings.sampleRate;
    // A peak of 0.5 gives about -6.02 dBFS; silence gets a fixed floor because the logarithm of
    // zero is not finite.
    summary.peakDbfs = peak > 0.0f ? 20.0 * std::log10(peak) : -200.0;
    return summary;
}

RenderSummary renderSong(KInstrument& engine, const Song& song, const RenderSettings& settings,
                         juce::AudioFormatWriter& output, const std::function<void(double)>& progress)
{
    engine.setSampleRate((float) settings.sampleRate);
    // Offline, streamed samples wait for their disk reads; in real time they
    // play as the worker has filled them, and the late fills are counted.
    engine.setNonRealtime(! settings.realtime);
    // The counter is not tied to this engine or render, so only the difference belongs to this
    // song.
    const uint64_t lateBefore = VoiceStream::lateFills();
    int mostVoices = 0;
    auto summary = driveSong(song, settings, settings.allOutputs ? 32 : 2, output,
        [&](juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, double bpm, int denominator)
        {
            for (const auto metadata : midi)
            {
                // queueEvent takes a status, a channel and two data bytes, so longer messages such
                // as SysEx are left out.
                if (metadata.numBytes > 3)
                    continue;
                const auto* bytes = metadata.data;
                // Status 0x93 splits into 0x90 and channel 3; data bytes a shorter message lacks
                // are sent as 0.
                engine.queueEvent((uint8_t) (bytes[0] & 0xF0), (uint8_t) (bytes[0] & 0x0F), metadata.numBytes > 1 ? bytes[1] : 0,
                                  metadata.numBytes > 2 ? bytes[2] : 0, metadata.samplePosition);
            }
            engine.setTempo((float) bpm, denominator);
            engine.render(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
            // Sampled after the block, so a voice that starts and ends within one block can go
            // uncounted.
            mostVoices = std::max(mostVoices, engine.activeVoiceCount());
        },
        progress);
    summary.mostVoices = mostVoices;
    summary.lateFills = VoiceStream::lateFills() - lateBefore;
    return summary;
}
