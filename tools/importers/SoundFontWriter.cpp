/*
 * Builds a whole bank in memory as nested RIFF chunks and also supplies a small example bank to
 * feed into it. makeSoundFont lays out the sample data first, because each sample header records
 * offsets into it, then runs presets and instruments through the same writeLevel, and finally
 * wraps the pieces in three lists. Records refer to each other by running index, so the order of
 * the vectors in the bank description is the order in the file.
 */
#include "SoundFontWriter.h"

#include "RiffBytes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>

namespace
{
// Copies at most 19 bytes, so the fixed 20-byte field always ends in a zero; shorter names are
// padded with zeros.
void putName(std::vector<uint8_t>& out, const std::string& name)
{
    char field[20] = {};
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), 19));
    out.insert(out.end(), field, field + 20);
}

std::vector<uint8_t> chunk(const char* id, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    putChunk(out, id, data);
    return out;
}

// `form` must have at least four characters: exactly four are copied, without a terminator, ahead
// of the chunks.
std::vector<uint8_t> list(const char* form, const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> data(form, form + 4);
    for (const auto& c : chunks)
        data.insert(data.end(), c.begin(), c.end());
    return chunk("LIST", data);
}

// Headers, bags and generators of one level (presets or instruments).
void writeLevel(const std::vector<SoundFontWriterEntry>& entries, bool presets, uint16_t terminal, std::vector<uint8_t>& headers,
                std::vector<uint8_t>& bags, std::vector<uint8_t>& modulators, std::vector<uint8_t>& generators)
{
    // Running totals over the whole level, not per entry. A header or bag stores only where its
    // own records start; where they end is read from the next record's start.
    uint32_t bagIndex = 0, generatorIndex = 0, modulatorIndex = 0;
    for (const auto& entry : entries)
    {
        putName(headers, entry.name);
        if (presets)
        {
            put16(headers, (uint32_t) entry.program);
            put16(headers, (uint32_t) entry.bank);
        }
        put16(headers, bagIndex);
        // Three 32-bit fields that only preset headers have, making them 38 bytes against an
        // instrument's 22.
        if (presets)
            for (int i = 0; i < 3; ++i)
                put32(headers, 0);
        for (const auto& zone : entry.zones)
        {
            // Both starts must be written before the loops below advance the counters, or the zone
            // would point past its own records.
            put16(bags, generatorIndex);
            put16(bags, modulatorIndex);
            ++bagIndex;
            for (const auto& m : zone.modulators)
            {
                // Going through uint16_t keeps negative amounts as two's complement: -2400 is
                // stored as 0xF6A0.
                for (int i = 0; i < 5; ++i)
                    put16(modulators, (uint32_t) (uint16_t) m[(size_t) i]);
                ++modulatorIndex;
            }
            for (const auto& [type, amount] : zone.generators)
            {
                put16(generators, type);
                put16(generators, (uint32_t) (uint16_t) amount);
                ++generatorIndex;
            }
            // The link to the instrument or sample closes the zone's generators. A global zone has
            // target -1 and gets none, which is how a reader tells it apart.
            if (zone.target >= 0)
            {
                put16(generators, terminal);
                put16(generators, (uint32_t) zone.target);
                ++generatorIndex;
            }
        }
    }
    // The closing header is no real entry: its bag index marks where the last entry's zones end,
    // as the closing bag below does for the last zone's generators and modulators.
    putName(headers, presets ? "EOP" : "EOI");
    if (presets)
    {
        put16(headers, 0);
        put16(headers, 0);
    }
    put16(headers, bagIndex);
    if (presets)
        for (int i = 0; i < 3; ++i)
            put32(headers, 0);
    put16(bags, generatorIndex);
    put16(bags, modulatorIndex);
    modulators.insert(modulators.end(), 10, 0); // the closing modulator record
    put32(generators, 0);
}
// One channel of 16-bit frames as an Ogg Vorbis stream.
std::vector<uint8_t> oggVorbisStream(const std::vector<int16_t>& frames, int sampleRate)
{
#if JUCE_USE_OGGVORBIS
    juce::AudioBuffer<float> audio(1, (int) frames.size());
    for (size_t f = 0; f < frames.size(); ++f)
        audio.setSample(0, (int) f, frames[f] / 32768.0f);
    juce::MemoryBlock bytes;
    {
        juce::OggVorbisAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(bytes, false), sampleRate, 1, 16, {}, 8));
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    return std::vector<uint8_t>(static_cast<const uint8_t*>(bytes.getData()), static_cast<const uint8_t*>(bytes.getData()) + bytes.getSize());
#else
    (void) frames;
    (void) sampleRate;
    // Without the codec each sample becomes an empty stream, its start and end equal.
    return {};
#endif
}
} // namespace

std::vector<uint8_t> makeSoundFont(const SoundFontWriterBank& bank)
{
    std::vector<uint8_t> samples, lowBytes, headers;
    // One sample with low bytes is enough to write sm24 for the bank, since that chunk runs
    // parallel to all of smpl; samples without them contribute zeros.
    bool any24Bit = false;
    for (const auto& s : bank.samples)
        any24Bit = any24Bit || ! s.lowBytes.empty();
    for (const auto& s : bank.samples)
    {
        uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
        if (bank.compressed)
        {
            // Byte offsets of the stream; the loop counts frames from the sample's start.
            const auto stream = oggVorbisStream(s.frames, (int) s.sampleRate);
            start = (uint32_t) samples.size();
            samples.insert(samples.end(), stream.begin(), stream.end());
            // The padding byte keeps the next stream at an even offset; `end` is taken from the
            // stream's size and so leaves it out.
            if ((samples.size() & 1) != 0)
                samples.push_back(0);
            end = start + (uint32_t) stream.size();
            loopStart = s.loopStart;
            loopEnd = s.loopEnd;
        }
        else
        {
            // Offsets here count 16-bit frames, hence half the byte size. In the example bank the
            // first sample has 1000 frames and 46 zeros, so the second starts at 1046 and its loop
            // of 200 to 900 is stored as 1246 to 1946.
            start = (uint32_t) (samples.size() / 2);
            for (size_t f = 0; f < s.frames.size(); ++f)
            {
                put16(samples, (uint16_t) s.frames[f]);
                lowBytes.push_back(f < s.lowBytes.size() ? s.lowBytes[f] : 0);
            }
            for (int i = 0; i < 46; ++i)
            {
                put16(samples, 0); // the standard's 46 zero frames after every sample
                lowBytes.push_back(0);
            }
            end = start + (uint32_t) s.frames.size();
            loopStart = start + s.loopStart;
            loopEnd = start + s.loopEnd;
        }
        putName(headers, s.name);
        put32(headers, start);
        put32(headers, end);
        put32(headers, loopStart);
        put32(headers, loopEnd);
        put32(headers, s.sampleRate);
        headers.push_back((uint8_t) s.originalPitch);
        headers.push_back((uint8_t) (int8_t) s.pitchCorrection);
        put16(headers, (uint32_t) s.link);
        // Bit 0x10 marks a sample as compressed and leaves the channel type readable: a left
        // sample, 4, becomes 0x14.
        put16(headers, (uint32_t) (s.type | (bank.compressed ? 0x10 : 0)));
    }
    putName(headers, "EOS");
    // A sample header is 46 bytes: the 20 of the name and 26 of numbers, all zero in this closing
    // record.
    headers.resize(headers.size() + 26, 0);

    std::vector<uint8_t> phdr, pbag, pmod, pgen, inst, ibag, imod, igen;
    // The terminal generator is 41 (instrument) for preset zones and 53 (sampleID) for instrument
    // zones.
    writeLevel(bank.presets, true, 41, phdr, pbag, pmod, pgen);
    writeLevel(bank.instruments, false, 53, inst, ibag, imod, igen);

    std::vector<uint8_t> version;
    // Major number first, then minor: 2 and 4 stand for version 2.04.
    put16(version, bank.compressed ? 3 : 2);
    put16(version, bank.compressed ? 1 : 4);
    std::vector<uint8_t> name(bank.name.begin(), bank.name.end());
    name.push_back(0);
    const auto body = std::vector<std::vector<uint8_t>> {
        list("INFO", { chunk("ifil", version), chunk("INAM", name) }),
        any24Bit && ! bank.compressed ? list("sdta", { chunk("smpl", samples), chunk("sm24", lowBytes) }) : list("sdta", { chunk("smpl", samples) }),
        list("pdta", { chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod), chunk("pgen", pgen), chunk("inst", inst),
                       chunk("ibag", ibag), chunk("imod", imod), chunk("igen", igen), chunk("shdr", headers) }),
    };
    std::vector<uint8_t> riff { 's', 'f', 'b', 'k' };
    for (const auto& part : body)
        riff.insert(riff.end(), part.begin(), part.end());
    return chunk("RIFF", riff);
}

SoundFontWriterBank exampleSoundFont()
{
    const auto tone = [](int frames, double step)
    {
        std::vector<int16_t> v;
        for (int f = 0; f < frames; ++f)
            v.push_back((int16_t) (12000.0 * std::sin(f * step)));
        return v;
    };
    SoundFontWriterBank bank;
    bank.name = "Example bank";
    // The link is an index into this same list, so the two piano halves, at 0 and 1, name each
    // other; reordering the samples means changing links and zone targets too.
    bank.samples = {
        { "Piano L", tone(1000, 0.05), 200, 900, 44100, 60, 0, 1, 4 },
        { "Piano R", tone(1000, 0.07), 200, 900, 44100, 60, 0, 0, 2 },
        { "Bass", tone(500, 0.03), 100, 400, 22050, 48, -10, 0, 1 },
        { "Hat", tone(300, 0.9), 0, 0, 44100, 60, 0, 0, 1 },
    };
    // In a range the shift binds before the or: 0 | 59 << 8 is 0x3B00, low key 0 and high key 59.
    // The hat's offsets 10 and -20 leave frames 10 up to 280 of its 300.
    bank.instruments = {
        { "Piano", 0, 0, { { { { 38, 0 }, { 37, 100 } }, -1 },
                           { { { 43, 0 | 127 << 8 }, { 17, -500 } }, 0 },
                           { { { 43, 0 | 127 << 8 }, { 17, 500 } }, 1 } } },
        { "Bass", 0, 0, { { { { 43, 0 | 59 << 8 }, { 54, 1 }, { 51, 12 }, { 52, 5 }, { 58, 50 }, { 48, 60 }, { 57, 3 } }, 2 } } },
        { "Hat", 0, 0, { { { { 56, 0 }, { 0, 10 }, { 1, -20 } }, 3 } } },
    };
    // Targets are now indices into the instruments above. Both zones of the first preset overlap
    // from key 60 up, where piano and bass ranges meet their own instrument limits.
    bank.presets = {
        { "Stereo Piano", 0, 0, { { { { 48, 20 } }, -1 }, { { { 43, 60 | 127 << 8 } }, 0 }, { {}, 1 } } },
        { "Drum Kit", 128, 0, { { { { 44, 10 | 100 << 8 } }, 2 } } },
    };
    return bank;
}
