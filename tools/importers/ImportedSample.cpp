/*
 * Opens a sample file, works out how many frames it can really deliver, and streams them as
 * interleaved 32-bit values to a sink. open() must succeed before read(): it picks the FLAC or the
 * JUCE path and sets the channel count, rate and depth that read() relies on. The FLAC path
 * decodes the file a second time from the start and learns its length as it goes, while the JUCE
 * path reads exactly `available` frames, computed beforehand from the file size where the format
 * allows it. Both stop when the sink returns false and leave the number of frames reached in
 * `got`.
 */
#include "ImportedSample.h"

#include "QuotedInput.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if JUCE_USE_FLAC
 #include <FLAC/stream_decoder.h>
#endif

namespace
{
uint32_t u32(const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }

// Where a RIFF (or RF64/BW64) WAV file's sample data starts: -1 when there is
// no data chunk among its first chunks.
int64_t wavDataOffset(const juce::File& file)
{
    std::FILE* in = platform::openForReading(file.getFullPathName().toStdString());
    if (in == nullptr)
        return -1;
    int64_t found = -1;
    uint8_t head[12];
    // The first four bytes are not compared, which lets RIFF, RF64 and BW64 through alike.
    if (std::fread(head, 1, 12, in) == 12 && std::memcmp(head + 8, "WAVE", 4) == 0)
    {
        int64_t at = 12;
        // The count limits the walk through a file made of countless tiny chunks. Each step moves
        // at least 8 bytes on, so a chunk of size 0 cannot hold it in place.
        for (int chunk = 0; chunk < 4096 && platform::seekTo(in, at); ++chunk)
        {
            uint8_t header[8];
            if (std::fread(header, 1, 8, in) != 8)
                break;
            // The size of the data chunk is not read: the caller measures from here to the end of
            // the file, so the placeholder size an RF64 file stores here does no harm.
            if (std::memcmp(header, "data", 4) == 0)
            {
                found = at + 8;
                break;
            }
            const int64_t size = u32(header + 4);
            // Chunks are padded to an even length. A format chunk of 16 bytes at 12 leads to 12 +
            // 8 + 16 = 36; a data chunk there gives 44 as the result.
            at += 8 + size + (size & 1);
        }
    }
    std::fclose(in);
    return found;
}

#if JUCE_USE_FLAC
// The state one decoding shares with the libFLAC callbacks, which receive it as their `data`
// pointer. The caller fills in the sink, channels and limit; the callbacks fill in the rest.
struct FlacDecoding
{
    const ImportedSample::Sink* sink = nullptr;
    int channels = 0;
    int64_t maximumFrames = 0;
    int64_t frames = 0;
    bool tooLong = false, refused = false;
    std::vector<int32_t> block;
    // From the stream's header.
    unsigned rate = 0, streamChannels = 0, bits = 0;
    uint64_t total = 0;
};

FLAC__StreamDecoderWriteStatus flacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* data)
{
    auto& d = *static_cast<FlacDecoding*>(data);
    if (d.sink == nullptr)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT; // only the header was wanted
    const unsigned count = frame->header.blocksize;
    const unsigned bits = frame->header.bits_per_sample;
    // A frame carries its own depth and channel count, which may differ from the stream header's.
    // The depth keeps the shift below between 0 and 28, and too few channels would mean reading
    // past `buffer`.
    if (bits < 4 || bits > 32 || frame->header.channels < (unsigned) d.channels)
        return d.refused = true, FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // Checked before the block is converted, so the sink never receives more than the limit,
    // whatever length the header gave.
    if (d.frames + (int64_t) count > d.maximumFrames)
        return d.tooLong = true, FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    d.block.resize((size_t) count * (size_t) d.channels);
    // Moves each sample to the top bits: a 16-bit 1 becomes 65536 and -1 becomes -65536. The shift
    // is done unsigned because the value may be negative. Channels beyond `d.channels` are left
    // out.
    for (unsigned i = 0; i < count; ++i)
        for (int c = 0; c < d.channels; ++c)
            d.block[(size_t) i * (size_t) d.channels + (size_t) c] = (int32_t) ((uint32_t) buffer[c][i] << (32 - bits));
    d.frames += count;
    return (*d.sink)(d.block.data(), count) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void flacMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
{
    auto& d = *static_cast<FlacDecoding*>(data);
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
    {
        d.rate = metadata->data.stream_info.sample_rate;
        d.streamChannels = metadata->data.stream_info.channels;
        d.bits = metadata->data.stream_info.bits_per_sample;
        d.total = metadata->data.stream_info.total_samples;
    }
}

// libFLAC refuses to start without an error callback, so an empty one is passed.
void flacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// Decodes the file: header only (sink null) or every frame.
bool decodeFlac(const juce::File& file, FlacDecoding& d)
{
    std::FILE* in = platform::openForReading(file.getFullPathName().toStdString());
    if (in == nullptr)
        return false;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
    {
        std::fclose(in);
        return false;
    }
    FLAC__stream_decoder_set_md5_checking(decoder, false);
    // The decoder owns the file from here and closes it when it finishes.
    bool ok = FLAC__stream_decoder_init_FILE(decoder, in, flacWrite, flacMetadata, flacError, &d) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (ok)
        ok = d.sink == nullptr ? FLAC__stream_decoder_process_until_end_of_metadata(decoder)
                               : FLAC__stream_decoder_process_until_end_of_stream(decoder);
    else
        std::fclose(in);
    FLAC__stream_decoder_delete(decoder);
    // When decoding frames, an early end still counts as success, so that a cut-off file yields
    // what it holds. The same result comes back when the sink stopped the decoding or it never
    // started; read() therefore also checks that frames arrived.
    return ok || (d.sink != nullptr && ! d.tooLong && ! d.refused);
}
#endif
} // namespace

bool ImportedSample::open(const juce::File& file, std::string& error)
{
    source = file;
    const auto name = file.getFullPathName().toStdString();
    if (! platform::isRegularFile(file.getFullPathName().toStdString()))
    {
        error = file.exists() ? quotedInput(name) + " is not a regular file" : "no such sample: " + quotedInput(name);
        return false;
    }

#if JUCE_USE_FLAC
    if (file.hasFileExtension("flac"))
    {
        FlacDecoding d;
        // Without a stream header the callback leaves channels and rate at 0, which is caught
        // here.
        if (! decodeFlac(file, d) || d.streamChannels < 1 || d.rate < 1)
        {
            error = "cannot read the FLAC sample " + quotedInput(name);
            return false;
        }
        flac = true;
        channelCount = (int) std::min(2u, d.streamChannels);
        rate = (int) d.rate;
        bits = d.bits <= 16 ? 16 : 24;
        // A FLAC header may give 0 for an unknown length; `declared` is then 0 and truncated()
        // stays false.
        declared = (int64_t) std::min<uint64_t>(d.total, (uint64_t) INT64_MAX);
        return true;
    }
#endif

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    reader.reset(formats.createReaderFor(file));
    // The upper bound on the rate also keeps the conversion to int below in range.
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels < 1 || reader->sampleRate < 1.0
        || reader->sampleRate > 1.0e6)
    {
        error = "cannot read the sample " + quotedInput(name);
        return false;
    }
    channelCount = (int) std::min(2u, reader->numChannels);
    rate = (int) reader->sampleRate;
    bits = reader->bitsPerSample <= 16 ? 16 : 24;
    declared = reader->lengthInSamples;

    // Uncompressed data cannot be longer than the file holds; a WAV file's
    // exactly from where its data starts.
    const int64_t frameBytes = (int64_t) reader->numChannels * std::max(1, (int) reader->bitsPerSample / 8);
    available = declared;
    const juce::String format = reader->getFormatName();
    if (format.containsIgnoreCase("WAV"))
    {
        const int64_t data = wavDataOffset(file);
        // A 1044-byte file whose data starts at 44 holds 1000 / 4 = 250 frames of 16-bit stereo.
        // Without a data chunk the result is 0, which read() reports as holding no sample data.
        available = data < 0 ? 0 : std::max<int64_t>(0, file.getSize() - data) / frameBytes;
    }
    else if (format.containsIgnoreCase("AIFF"))
        available = file.getSize() / frameBytes;
    // Chunks after the sample data, or the headers counted in for AIFF, can make the estimate too
    // high; the declared length caps it.
    available = std::min(available, declared);

    const auto& meta = reader->metadataValues;
    hasLoop = meta.getValue("NumSampleLoops", "0").getIntValue() > 0;
    loopStart = meta.getValue("Loop0Start", "0").getLargeIntValue();
    loopEnd = meta.getValue("Loop0End", "0").getLargeIntValue();
    // Without the key `unityNote` keeps its -1, which is no MIDI note. FLAC files have returned
    // earlier and keep the defaults for the loop as well.
    if (meta.containsKey("MidiUnityNote"))
        unityNote = meta.getValue("MidiUnityNote", "60").getIntValue();
    return true;
}

bool ImportedSample::read(const Sink& sink, int64_t maximumFrames, std::string& error)
{
    const auto name = source.getFullPathName().toStdString();
    got = 0;
#if JUCE_USE_FLAC
    if (flac)
    {
        FlacDecoding d;
        d.sink = &sink;
        d.channels = channelCount;
        d.maximumFrames = maximumFrames;
        const bool ok = decodeFlac(source, d);
        got = d.frames;
        if (d.tooLong)
            error = "the sample " + quotedInput(name) + " decodes to more than the importer's limit of " + std::to_string(maximumFrames) + " frames";
        else if (! ok || got == 0)
            error = "cannot read the FLAC sample " + quotedInput(name);
        // The result is whether a message was set, so `error` has to be empty when read() is
        // called.
        return error.empty();
    }
#endif
    if (available > maximumFrames)
    {
        error = "the sample " + quotedInput(name) + " is longer than the importer's limit of " + std::to_string(maximumFrames) + " frames";
        return false;
    }
    if (available <= 0)
    {
        error = "the sample " + quotedInput(name) + " holds no sample data";
        return false;
    }
    constexpr int blockFrames = 8192;
    juce::HeapBlock<int> planes((size_t) blockFrames * 2);
    // JUCE fills one plane per channel; the two halves of the block serve as left and right, and
    // mono uses the first alone.
    int* channelsOut[2] = { planes.get(), planes.get() + blockFrames };
    std::vector<int32_t> interleaved((size_t) blockFrames * 2);
    for (int64_t at = 0; at < available;)
    {
        const int count = (int) std::min<int64_t>(blockFrames, available - at);
        if (! reader->read(channelsOut, channelCount, at, count, false))
        {
            error = "cannot read the sample " + quotedInput(name);
            return false;
        }
        // Floating-point formats hand back their floats in the integer buffer.
        for (int f = 0; f < count; ++f)
            for (int c = 0; c < channelCount; ++c)
            {
                int32_t value = channelsOut[c][f];
                if (reader->usesFloatingPointData)
                {
                    float sample;
                    std::memcpy(&sample, &value, sizeof sample);
                    // NaN and infinities become silence. The scaling is done in double because 1.0
                    // gives 2147483648, one more than an int32 holds, and is clamped to
                    // 2147483647; 0.5 gives 1073741824.
                    const double limited = std::isfinite(sample) ? std::clamp((double) sample, -1.0, 1.0) : 0.0;
                    value = (int32_t) std::clamp(std::round(limited * 2147483648.0), -2147483648.0, 2147483647.0);
                }
                interleaved[(size_t) f * (size_t) channelCount + (size_t) c] = value;
            }
        // Returns without a message: the sink's owner knows why it stopped. `got` then counts the
        // blocks accepted before this one.
        if (! sink(interleaved.data(), (size_t) count))
            return false;
        at += count;
        got = at;
    }
    return true;
}
