/*
 * Reads a SoundFont bank into presets, instruments and sample headers. open() maps the file and
 * hands the bytes to read(), which splits the RIFF chunks, checks the nine preset data tables and
 * resolves bag indices into zones. Sample data isn't copied: the bank points into the mapped
 * bytes, so the mapping has to live as long as the bank does. Compressed samples are decoded on
 * demand by decodedFrames(), which caches the result and counts it against a total.
 */
#include "SoundFontBank.h"

#include "QuotedInput.h"
#include "platform/Platform.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

#if JUCE_USE_OGGVORBIS
 #include <vorbis/vorbisfile.h>
#endif

namespace SoundFontGenerator
{
// The table is indexed by the generator number, so its order must not change: 5 gives
// "modLfoToPitch". Numbers beyond it still get a readable name, such as "gen1000".
std::string name(uint16_t generator)
{
    static const char* const names[count] = {
        "startAddrsOffset", "endAddrsOffset", "startloopAddrsOffset", "endloopAddrsOffset", "startAddrsCoarseOffset",
        "modLfoToPitch", "vibLfoToPitch", "modEnvToPitch", "initialFilterFc", "initialFilterQ", "modLfoToFilterFc",
        "modEnvToFilterFc", "endAddrsCoarseOffset", "modLfoToVolume", "unused1", "chorusEffectsSend",
        "reverbEffectsSend", "pan", "unused2", "unused3", "unused4", "delayModLFO", "freqModLFO", "delayVibLFO",
        "freqVibLFO", "delayModEnv", "attackModEnv", "holdModEnv", "decayModEnv", "sustainModEnv", "releaseModEnv",
        "keynumToModEnvHold", "keynumToModEnvDecay", "delayVolEnv", "attackVolEnv", "holdVolEnv", "decayVolEnv",
        "sustainVolEnv", "releaseVolEnv", "keynumToVolEnvHold", "keynumToVolEnvDecay", "instrument", "reserved1",
        "keyRange", "velRange", "startloopAddrsCoarseOffset", "keynum", "velocity", "initialAttenuation", "reserved2",
        "endloopAddrsCoarseOffset", "coarseTune", "fineTune", "sampleID", "sampleModes", "reserved3", "scaleTuning",
        "exclusiveClass", "overridingRootKey", "unused5", "endOper",
    };
    return generator < count ? names[generator] : "gen" + std::to_string(generator);
}
} // namespace SoundFontGenerator

namespace
{
// Builds the value byte by byte, so neither the alignment of p nor the byte order of the machine
// matters: 01 02 00 00 gives 513. The casts come before the shifts to keep the top byte out of the
// sign bit of an int.
uint32_t u32(const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }
uint16_t u16(const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }

// A name field ended by its first zero byte. Valid UTF-8 is kept; other bytes
// are read as Latin-1.
std::string textField(const uint8_t* p, size_t size)
{
    // The size bounds the search because a name that fills its field has no zero byte.
    size_t length = 0;
    while (length < size && p[length] != 0)
        ++length;
    const auto* text = reinterpret_cast<const char*>(p);
    if (juce::CharPointer_UTF8::isValidString(text, (int) length))
        return juce::String::fromUTF8(text, (int) length).trim().toStdString();
    // Latin-1 bytes equal their Unicode code points, so each byte becomes one character: E9 turns
    // into é.
    juce::String latin1;
    for (size_t i = 0; i < length; ++i)
        latin1 += juce::String::charToString((juce::juce_wchar) p[i]);
    return latin1.trim().toStdString();
}

#if JUCE_USE_OGGVORBIS
// libvorbisfile reads the stream from memory through these callbacks.
struct MemoryStream
{
    const uint8_t* data;
    // at never exceeds size; readMemory relies on this when it subtracts the two.
    size_t size, at;
};

size_t readMemory(void* out, size_t size, size_t count, void* source)
{
    auto& s = *static_cast<MemoryStream*>(source);
    // Near the end less is delivered than was asked for, and at the end 0, which the library takes
    // as end of file.
    const size_t wanted = size * count, got = std::min(wanted, s.size - s.at);
    std::memcpy(out, s.data + s.at, got);
    s.at += got;
    // Like fread, the result counts items, not bytes; the test for 0 avoids a division by zero.
    return size == 0 ? 0 : got / size;
}

int seekMemory(void* source, ogg_int64_t offset, int whence)
{
    auto& s = *static_cast<MemoryStream*>(source);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t) s.at : (int64_t) s.size;
    const int64_t to = base + offset;
    // A target equal to the size is allowed: the library seeks to the end to learn the length of
    // the stream. A refused seek leaves the position as it was.
    if (to < 0 || to > (int64_t) s.size)
        return -1;
    s.at = (size_t) to;
    return 0;
}

long tellMemory(void* source) { return (long) static_cast<MemoryStream*>(source)->at; }

// The first channel of an Ogg Vorbis stream as 16-bit frames, exactly as the
// decoder gives them; at most `maximumFrames`.
bool decodeOggVorbis(const uint8_t* data, size_t size, int64_t maximumFrames, std::vector<int16_t>& frames, std::string& error)
{
    MemoryStream stream { data, size, 0 };
    OggVorbis_File file;
    // The null entry is the close callback: the bytes belong to the caller, so there is nothing to
    // close.
    const ov_callbacks callbacks { readMemory, seekMemory, nullptr, tellMemory };
    if (ov_open_callbacks(&stream, &file, nullptr, 0, callbacks) != 0)
    {
        ov_clear(&file); // a failed open may leave what it allocated (the callbacks close nothing)
        error = "not an Ogg Vorbis stream";
        return false;
    }
    // The count is a divisor below, so it is kept at 1 or more even if the library gives no stream
    // information.
    const int channels = std::max(1, ov_info(&file, -1) != nullptr ? ov_info(&file, -1)->channels : 1);
    char buffer[8192];
    bool ok = true;
    for (int section = 0;;)
    {
        // Asks for little-endian, 2-byte, signed samples, the layout that the loop below takes
        // apart. The result is a number of bytes, 0 at the end of the stream and negative on an
        // error.
        const long got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section);
        if (got == 0)
            break;
        if (got < 0)
        {
            if (got == OV_HOLE)
                continue; // a gap in the stream: decoding goes on after it
            error = "the Ogg Vorbis stream is damaged";
            ok = false;
            break;
        }
        // Bytes to frames: 4096 bytes of stereo are 1024 frames.
        const long count = got / 2 / channels;
        // Tested before the block is added, so frames never grows past the limit. Too long a
        // stream is refused, not cut short.
        if ((int64_t) frames.size() + count > maximumFrames)
        {
            error = "the compressed samples decode to more than the importer's limit of " + std::to_string(maximumFrames) + " frames";
            ok = false;
            break;
        }
        for (long f = 0; f < count; ++f)
        {
            // One frame takes 2 * channels bytes, and reading at its start picks the first
            // channel.
            const auto* p = reinterpret_cast<const uint8_t*>(buffer) + f * 2 * channels;
            frames.push_back((int16_t) (uint16_t) (p[0] | (p[1] << 8)));
        }
    }
    ov_clear(&file);
    if (ok && frames.empty())
    {
        error = "the Ogg Vorbis stream holds no frames";
        ok = false;
    }
    return ok;
}
#endif

// A view of one RIFF chunk; data points into the bytes being read and isn't owned. The fifth byte
// of id stays zero, which ends the name as a string.
struct Chunk
{
    char id[5] = {};
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Chunk names are four printable ASCII characters. readChunks uses this to tell a real header from
// data that is off by one byte.
bool looksLikeChunkName(const uint8_t* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7e)
            return false;
    return true;
}

// The chunks inside [data, data + size): false when one claims more than is there.
bool readChunks(const uint8_t* data, size_t size, std::vector<Chunk>& chunks)
{
    size_t at = 0;
    // A chunk header takes 8 bytes; a shorter rest at the end is passed over without an error.
    while (at + 8 <= size)
    {
        Chunk chunk;
        std::memcpy(chunk.id, data + at, 4);
        chunk.size = u32(data + at + 4);
        // Written as a subtraction, which can't wrap because the loop condition guarantees at + 8
        // <= size.
        if (chunk.size > size - at - 8)
            return false;
        chunk.data = data + at + 8;
        chunks.push_back(chunk);
        // A chunk of odd size is followed by a pad byte, except in banks whose
        // writer left it out (SF3 banks made by MuseScore's tools): then the
        // next chunk's name starts right after the data.
        const size_t unpadded = at + 8 + chunk.size;
        const auto chunkFits = [&](size_t from)
        { return from + 8 <= size && looksLikeChunkName(data + from) && u32(data + from + 4) <= size - from - 8; };
        // The padded reading wins unless only the unpadded one finds a plausible header. With data
        // ending at offset 11, the next chunk is taken at 12, and at 11 only if 12 holds no
        // fitting header and 11 does. After the last chunk neither fits, and the loop ends.
        const bool padded = (chunk.size & 1) != 0 && (chunkFits(unpadded + 1) || ! chunkFits(unpadded));
        at = unpadded + (padded ? 1 : 0);
    }
    return true;
}

// Gives the first match, or null. The pointer leads into the vector, so the vector must not grow
// while it is in use.
const Chunk* findChunk(const std::vector<Chunk>& chunks, const char* id)
{
    for (const auto& chunk : chunks)
        if (std::memcmp(chunk.id, id, 4) == 0)
            return &chunk;
    return nullptr;
}

// A LIST chunk of the given form type, with its sub-chunks.
bool findList(const std::vector<Chunk>& chunks, const char* form, std::vector<Chunk>& inside)
{
    // The first four bytes of a LIST are its form type, and its sub-chunks follow them. The result
    // is false both for a list that is absent and for one whose chunks overrun it.
    for (const auto& chunk : chunks)
        if (std::memcmp(chunk.id, "LIST", 4) == 0 && chunk.size >= 4 && std::memcmp(chunk.data, form, 4) == 0)
            return readChunks(chunk.data + 4, chunk.size - 4, inside);
    return false;
}

// Bags: each names the first generator (and modulator) of its zone; the zone
// ends where the next bag begins. The indices must rise and stay in range.
bool readZones(const Chunk& bags, const Chunk& generators, size_t firstBag, size_t endBag, const Chunk& modulators,
               std::vector<SoundFontZone>& zones, std::string& error)
{
    const size_t modulatorCount = modulators.size / 10;
    const size_t bagCount = bags.size / 4;
    const size_t generatorCount = generators.size / 4;
    // endBag must itself be a valid record, since it is read to learn where the last zone ends;
    // hence >= and not >. Equal indices are fine and give no zones.
    if (endBag >= bagCount || firstBag > endBag)
    {
        error = "bag index out of range";
        return false;
    }
    for (size_t b = firstBag; b < endBag; ++b)
    {
        // With first generators 0, 3 and 5 in three bags, the first zone takes generators 0 to 2
        // and the second 3 and 4. The modulator indices in the other two bytes work the same way.
        const size_t first = u16(bags.data + b * 4), end = u16(bags.data + (b + 1) * 4);
        const size_t firstModulator = u16(bags.data + b * 4 + 2), endModulator = u16(bags.data + (b + 1) * 4 + 2);
        // Checked before either loop, which then read their records without further tests.
        if (first > end || end > generatorCount || firstModulator > endModulator || endModulator > modulatorCount)
        {
            error = "generator index out of range";
            return false;
        }
        SoundFontZone zone;
        for (size_t m = firstModulator; m < endModulator; ++m)
        {
            const uint8_t* record = modulators.data + m * 10;
            // The third field, the amount, is signed; the other four are read as unsigned.
            zone.modulators.push_back({ u16(record), u16(record + 2), (int16_t) u16(record + 4), u16(record + 6), u16(record + 8) });
        }
        for (size_t g = first; g < end; ++g)
            zone.generators.push_back({ u16(generators.data + g * 4), u16(generators.data + g * 4 + 2) });
        zones.push_back(std::move(zone));
    }
    return true;
}
} // namespace

// Defined here, where juce::MemoryMappedFile is a complete type, as deleting the mapping requires.
SoundFontBank::~SoundFontBank() = default;

std::unique_ptr<SoundFontBank> SoundFontBank::open(const std::string& path, std::string& error)
{
    const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str())));
    if (! file.existsAsFile())
    {
        error = "no such file: " + quotedInput(path);
        return nullptr;
    }
    // Only a regular file: mapping a FIFO would wait for a writer forever, a
    // device would read without end.
    if (! platform::isRegularFile(file.getFullPathName().toStdString()))
    {
        error = quotedInput(path) + " is not a regular file";
        return nullptr;
    }
    auto mapping = std::make_unique<juce::MemoryMappedFile>(file, juce::MemoryMappedFile::readOnly);
    if (mapping->getData() == nullptr)
    {
        error = "cannot read " + quotedInput(path);
        return nullptr;
    }
    auto bank = read(static_cast<const uint8_t*>(mapping->getData()), mapping->getSize(), error);
    if (bank == nullptr)
    {
        error = quotedInput(path) + ": " + error;
        return nullptr;
    }
    // The decoding limit grows with the file, 64 frames for each byte, but stays between 2^24 and
    // 2^29. A file of 1 MiB gives 2^26 frames, one of 100 kB is raised to 2^24, and one of 16 MiB
    // is held at 2^29.
    bank->maximumDecodedFrames = std::clamp<int64_t>(64 * (int64_t) mapping->getSize(), int64_t { 1 } << 24, int64_t { 1 } << 29);
    // Moving the pointer doesn't move the mapped memory, so the addresses that read() stored in
    // the bank stay valid.
    bank->mapping = std::move(mapping);
    return bank;
}

// Decodes a sample at its first use and answers later calls from the cache, which it fills
// although it is const. The index must be valid. maximumFrames limits the sum over all streams
// decoded so far, not this sample alone. Null means failure, with the reason in error.
const std::vector<int16_t>* SoundFontBank::decodedFrames(size_t index, int64_t maximumFrames, std::string& error) const
{
    const auto& sample = samples[index];
    // The key is the byte range, not the index, so samples that share a stream share its frames
    // and are counted once.
    const auto range = std::pair(sample.start, sample.end);
    if (auto found = decoded.find(range); found != decoded.end())
        return &found->second;
    // For compressed samples start and end are byte offsets, so they are held against sampleBytes
    // and not sampleFrames.
    if (sample.start >= sample.end || sample.end > sampleBytes)
    {
        error = "the Ogg Vorbis stream of sample \"" + sample.name + "\" lies outside the sample data";
        return nullptr;
    }
#if JUCE_USE_OGGVORBIS
    std::vector<int16_t> frames;
    // Just what earlier streams left of the limit is passed on: with a limit of 1000 and 600
    // frames decoded, this stream may give 400.
    if (! decodeOggVorbis(sampleData + sample.start, sample.end - sample.start, maximumFrames - decodedTotal, frames, error))
    {
        error = "sample \"" + sample.name + "\": " + error;
        return nullptr;
    }
    decodedTotal += (int64_t) frames.size();
    return &decoded.emplace(range, std::move(frames)).first->second;
#else
    (void) maximumFrames;
    error = "this build cannot decode the Ogg Vorbis samples of SoundFont 3 banks";
    return nullptr;
#endif
}

// Builds the bank from bytes that it doesn't copy: the sample pointers lead into them, so they
// must outlive the result. Names, zones and headers are copied out.
std::unique_ptr<SoundFontBank> SoundFontBank::read(const uint8_t* bytes, size_t size, std::string& error)
{
    // The fixed header is 12 bytes: "RIFF", the size and the form type "sfbk".
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "sfbk", 4) != 0)
    {
        error = "not a SoundFont bank (no RIFF sfbk header)";
        return nullptr;
    }
    // A RIFF size larger than the file is common in damaged downloads: read
    // what is there, the chunks inside are checked one by one.
    const size_t riffSize = std::min<size_t>(u32(bytes + 4), size - 8);
    std::vector<Chunk> top, info, sdta, pdta;
    if (riffSize < 4 || ! readChunks(bytes + 12, riffSize - 4, top))
    {
        error = "a chunk runs past the end of the file";
        return nullptr;
    }
    if (! findList(top, "sdta", sdta) || ! findList(top, "pdta", pdta))
    {
        error = "missing its sample data or preset data list (sdta, pdta)";
        return nullptr;
    }

    auto bank = std::unique_ptr<SoundFontBank>(new SoundFontBank());
    // The INFO list is optional. If it is absent, info stays empty, the lookups in it find
    // nothing, and name and version keep their defaults.
    if (findList(top, "INFO", info))
        if (const Chunk* inam = findChunk(info, "INAM"))
            bank->name = textField(inam->data, std::min<size_t>(inam->size, 256));

    if (const Chunk* ifil = findChunk(info, "ifil"); ifil != nullptr && ifil->size >= 2)
        bank->versionMajor = u16(ifil->data);
    if (const Chunk* smpl = findChunk(sdta, "smpl"))
    {
        bank->sampleData = smpl->data;
        // A frame is 2 bytes, so an odd last byte isn't counted here; sampleBytes keeps the full
        // size, which compressed streams need.
        bank->sampleFrames = smpl->size / 2;
        bank->sampleBytes = smpl->size;
        // The low bytes of 24-bit samples: one per frame (padded to even).
        const Chunk* sm24 = findChunk(sdta, "sm24");
        // For 5 frames a size of 5 or 6 is accepted. With any other size the low bytes are left
        // unset, since they could not be matched to their frames.
        if (sm24 != nullptr && bank->versionMajor == 2 && bank->sampleFrames > 0
            && (sm24->size == bank->sampleFrames || sm24->size == bank->sampleFrames + (bank->sampleFrames & 1)))
            bank->lowBytes = sm24->data;
    }

    struct Table { const char* id; size_t recordSize; const Chunk* chunk = nullptr; };
    // The references further down pick the tables by position, so this order and theirs must
    // change together.
    Table tables[] = { { "phdr", 38 }, { "pbag", 4 }, { "pmod", 10 }, { "pgen", 4 }, { "inst", 22 },
                       { "ibag", 4 }, { "imod", 10 }, { "igen", 4 }, { "shdr", 46 } };
    for (auto& table : tables)
    {
        table.chunk = findChunk(pdta, table.id);
        // A size that is a whole number of records lets the code below step through them without
        // checking for a partial one at the end.
        if (table.chunk == nullptr || table.chunk->size % table.recordSize != 0)
        {
            error = std::string("preset data chunk ") + table.id + (table.chunk == nullptr ? " is missing" : " has a wrong size");
            return nullptr;
        }
    }
    const Chunk &phdr = *tables[0].chunk, &pbag = *tables[1].chunk, &pmod = *tables[2].chunk, &pgen = *tables[3].chunk,
                &inst = *tables[4].chunk, &ibag = *tables[5].chunk, &imod = *tables[6].chunk, &igen = *tables[7].chunk,
                &shdr = *tables[8].chunk;

    // Each list ends with a terminal record that only closes the last entry.
    const size_t presetCount = phdr.size / 38, instrumentCount = inst.size / 22, sampleCount = shdr.size / 46;
    if (presetCount < 1 || instrumentCount < 1 || sampleCount < 1)
    {
        error = "a preset data list lacks its closing record";
        return nullptr;
    }

    // Stops one short of the count: the closing record is read just as the successor of the last
    // entry, for the bag index that ends it. A list with only that record gives no instruments.
    for (size_t i = 0; i + 1 < instrumentCount; ++i)
    {
        SoundFontInstrument instrument;
        instrument.name = textField(inst.data + i * 22, 20);
        // The bag index is at offset 20, after the name. This entry's value and the next one's
        // bound its zones: 4 and 7 mean bags 4, 5 and 6.
        if (! readZones(ibag, igen, u16(inst.data + i * 22 + 20), u16(inst.data + (i + 1) * 22 + 20), imod, instrument.zones, error))
        {
            error = "instrument \"" + instrument.name + "\": " + error;
            return nullptr;
        }
        bank->instruments.push_back(std::move(instrument));
    }

    for (size_t i = 0; i + 1 < presetCount; ++i)
    {
        const uint8_t* record = phdr.data + i * 38;
        SoundFontPreset preset;
        preset.name = textField(record, 20);
        preset.program = u16(record + 20);
        preset.bank = u16(record + 22);
        // Adding 38 reaches the next preset record, whose bag index ends this preset's zones.
        if (! readZones(pbag, pgen, u16(record + 24), u16(record + 38 + 24), pmod, preset.zones, error))
        {
            error = "preset \"" + preset.name + "\": " + error;
            return nullptr;
        }
        bank->presets.push_back(std::move(preset));
    }

    for (size_t i = 0; i + 1 < sampleCount; ++i)
    {
        const uint8_t* record = shdr.data + i * 46;
        SoundFontSample sample;
        sample.name = textField(record, 20);
        // Positions are kept as the file gives them; for a compressed sample decodedFrames tests
        // start and end before it uses them.
        sample.start = u32(record + 20);
        sample.end = u32(record + 24);
        sample.loopStart = u32(record + 28);
        sample.loopEnd = u32(record + 32);
        sample.sampleRate = u32(record + 36);
        sample.originalPitch = record[40];
        // The correction is a signed byte, so 0xFB means -5.
        sample.pitchCorrection = (int8_t) record[41];
        sample.link = u16(record + 42);
        sample.type = u16(record + 44);
        bank->samples.push_back(std::move(sample));
    }
    return bank;
}
