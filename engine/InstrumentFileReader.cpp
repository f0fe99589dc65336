// Reading .kvx instrument files into the engine.
//
// Layout: "KVX ", int32 version (>= 200), byte samplesEmbedded, name, vendor,
// InstrumentRecord, info, int32 image length + image bytes, layout, int32 list
// count + strings, int32 group count, then per group: name, GroupRecord, int32
// zone count and per zone: sample reference, [sample block], ZoneRecord.
// Strings are NUL-terminated UTF-8; everything is little-endian and unaligned.

#include "KInstrument.h"

#include "InstrumentFileLimits.h"
#include "KWaveFile.h"
#include "RecordLimits.h"
#include "SamplePaths.h"
#include "platform/Platform.h"

#include <cstring>
#include <exception>
#include <unordered_map>

namespace
{
constexpr char magic[4] = { 'K', 'V', 'X', ' ' };
constexpr int32_t firstVersion = 200;
constexpr size_t maxText = InstrumentFileLimits::maxTextBytes;
constexpr size_t maxLayout = InstrumentFileLimits::maxLayoutBytes;
constexpr int maxFailedRelocations = 3;
constexpr int openWaveFileLimit = 1000;
constexpr size_t replyCapacity = 512;

// Reads the file's fields. At the end of the file reads come back empty: a
// string ends, a number reads 0, and a record keeps its previous bytes.
class FieldReader
{
public:
    explicit FieldReader(std::FILE* f) : file(f), size(platform::fileSize(f)) {}

    bool bytes(void* dest, size_t count)
    {
        const bool complete = std::fread(dest, 1, count, file) == count;
        ranShort = ranShort || ! complete;
        return complete;
    }

    uint8_t byte()
    {
        const int c = std::fgetc(file);
        ranShort = ranShort || c == EOF;
        return c == EOF ? 0 : (uint8_t) c;
    }

    int32_t int32()
    {
        uint8_t b[4];
        if (! bytes(b, 4))
            return 0;
        return (int32_t) ((uint32_t) b[0] | ((uint32_t) b[1] << 8) | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24));
    }

    // False when the string is longer than allowed (not valid input).
    bool string(std::string& out, size_t maximum)
    {
        out.clear();
        int c = std::fgetc(file);
        for (; c != EOF && c != 0; c = std::fgetc(file))
        {
            if (out.size() == maximum)
                return false;
            out.push_back((char) c);
        }
        ranShort = ranShort || c == EOF;
        return true;
    }

    // Reads a whole record into a copy first, so a short read changes nothing.
    template <typename Record>
    void record(Record& target)
    {
        Record incoming;
        if (bytes(&incoming, sizeof incoming))
            std::memcpy(&target, &incoming, sizeof incoming);
    }

    void skip(int64_t count) { platform::seekTo(file, position() + count); }
    void seekToEnd() { platform::seekTo(file, size); }
    int64_t fileSize() const { return size; }
    int64_t position() const { return platform::tellPosition(file); }
    void seek(int64_t at) { platform::seekTo(file, at); }
    int64_t remaining() const { return size - position(); }
    bool atEnd() const { return position() >= size || std::feof(file); }

    // Set once a field could not be read whole: the file ends early.
    bool ranShort = false;

private:
    std::FILE* file;
    int64_t size;
};

// Where the block whose header was read at `blockAt` ends, as the header
// declares it: 24 bytes and frames x channels x bytes per sample (the header's
// own bytes per sample when it gives 2 or 4, else the instrument's). -1 when
// that end lies past the end of the file or cannot be computed.
int64_t blockEnd(const SampleBlockHeader& header, int64_t blockAt, int64_t instrumentBytesPerSample, int64_t fileSize)
{
    const int64_t bytesPerSample = (header.bytesPerSample == 2 || header.bytesPerSample == 4) ? header.bytesPerSample
                                                                                            : instrumentBytesPerSample;
    const int64_t start = blockAt + (int64_t) sizeof(SampleBlockHeader);
    if (header.channels < 0 || header.frameCount < 0 || start > fileSize)
        return -1;
    const int64_t frameBytes = bytesPerSample * header.channels;
    if (frameBytes > 0 && header.frameCount > (fileSize - start) / frameBytes)
        return -1;
    return start + frameBytes * header.frameCount;
}
} // namespace

uint32_t KInstrument::readFileHeader(const std::string& path, bool wantVendor, std::string& text)
{
    std::FILE* file = platform::openForReading(path);
    if (file == nullptr)
        return 0;

    FieldReader in(file);
    char head[4] = {};
    std::string name, vendor;
    InstrumentRecord header;
    std::memset(&header, 0, sizeof header);
    const bool valid = in.bytes(head, 4) && std::memcmp(head, magic, 4) == 0;
    if (valid)
    {
        in.int32(); // version: not tested here
        in.byte();  // samplesEmbedded
        const bool textsValid = in.string(name, maxText) && in.string(vendor, maxText);
        in.record(header);
        std::fclose(file);
        if (! textsValid)
            return 0;
        text = wantVendor ? vendor : name;
        return header.colour;
    }
    std::fclose(file);
    return 0;
}

bool KInstrument::loadFile(const std::string& requestedPath, std::optional<uint32_t> keepPostsAfter)
{
    // Sample references resolve against the instrument's folder: a relative
    // path is taken against the current folder first.
    const std::string path = platform::absolutePath(requestedPath);
    std::FILE* file = platform::openForReading(path);
    if (file == nullptr)
        return false;

    // The worker, and threads that read groups (saving state, group
    // parameters), leave this instrument alone while zones and voices are rebuilt.
    std::scoped_lock guard(loadLock, groupsLock);
    {
        std::lock_guard<std::mutex> rateGuard(rateLock);
        loadRunning = true;
    }

    bool fileHandedOver = false;
    bool loaded = false;
    try
    {
        loaded = readInstrument(path, file, fileHandedOver);
    }
    catch (const std::exception&)
    {
        // The file asked for more memory than there is (bad_alloc, or a length
        // no container can hold): a failed load, with nothing of it kept.
        clear();
        if (! fileHandedOver)
            std::fclose(file);
        loaded = false;
    }

    // What the file brings replaces every setting posted before the load was asked for.
    settingsReplaced(keepPostsAfter);

    // A sample rate set while the groups were being rebuilt is applied now.
    std::lock_guard<std::mutex> rateGuard(rateLock);
    if (deferredRate > 0.0f)
        applySampleRate(deferredRate);
    deferredRate = 0.0f;
    loadRunning = false;
    return loaded;
}

bool KInstrument::readInstrument(const std::string& path, std::FILE* file, bool& fileHandedOver)
{
    clear();
    resetControllers();
    loadedFilePath = path;

    FieldReader in(file);
    // Invalid input: nothing of the file is kept.
    auto reject = [&]
    {
        clear();
        if (! fileHandedOver)
            std::fclose(file);
        return false;
    };

    char head[4] = {};
    if (! in.bytes(head, 4) || std::memcmp(head, magic, 4) != 0)
        return reject();
    if (in.int32() < firstVersion)
        return reject();

    const bool embedded = in.byte() != 0;
    std::string text;
    if (! in.string(text, maxText))
        return reject();
    name = text;
    if (! in.string(text, maxText))
        return reject();
    vendor = text;
    in.record(record);
    if (! in.string(info, maxText))
        return reject();

    const int32_t imageBytes = in.int32();
    if (imageBytes < 0 || imageBytes > in.remaining())
        return reject();
    if (imageBytes > 0)
    {
        image.resize((size_t) imageBytes);
        in.bytes(image.data(), image.size());
    }

    if (! in.string(layout, maxLayout))
        return reject();

    const int32_t listCount = in.int32();
    if (listCount < 0)
        return reject();
    for (int32_t i = 0; i < listCount && ! in.atEnd(); ++i)
        if (! in.string(text, maxText))
            return reject();

    limitSettings(record);
    record.streamBufferFrames = record.storedStreamBufferFrames;
    record.stream16Bit = record.storedStream16Bit;
    record.diskStreaming = record.storedDiskStreaming;
    record.voiceCount = record.storedVoiceCount;
    limitSetup(record);
    rebuildVoicePool();

    if (embedded)
    {
        instrumentFile = file; // embedded sources read their blocks through it
        fileHandedOver = true;
    }

    std::unordered_map<std::string, int64_t> blockPositions;
    int failedRelocations = 0;
    const int64_t bytesPerBlockSample = record.stream16Bit != 0 ? 2 : 4;

    const int32_t groupTotal = in.int32();
    if (groupTotal < 0)
        return reject();

    int32_t readGroups = 0;
    bool zonesMissing = false;
    for (int32_t g = 0; g < groupTotal && ! in.atEnd(); ++g, ++readGroups)
    {
        if (! in.string(text, maxText))
            return reject();
        Group* group = createGroup(text);
        in.record(group->record);
        limitGroupRecord(group->record);

        const int32_t zoneTotal = in.int32();
        if (zoneTotal < 0)
            return reject();

        int32_t z = 0;
        for (; z < zoneTotal && ! in.atEnd(); ++z)
        {
            std::string reference;
            if (! in.string(reference, maxText))
                return reject();
            std::string samplePath = resolveSamplePath(reference, path);

            auto zone = std::make_unique<Zone>(this);
            zone->reference = reference;
            if (! embedded)
            {
                if (record.diskStreaming != 0 && KWaveFile::openCount() > openWaveFileLimit)
                    closeIdleSources();
                zone->attachSource(samplePath, nullptr, 0);
            }
            else
            {
                int64_t blockAt = 0, after = 0;
                if (auto known = blockPositions.find(reference); known != blockPositions.end())
                {
                    blockAt = known->second;
                    after = in.position();
                }
                else
                {
                    blockAt = in.position();
                    blockPositions[reference] = blockAt;
                    SampleBlockHeader header;
                    in.record(header);
                    after = blockEnd(header, blockAt, bytesPerBlockSample, in.fileSize());
                }
                zone->attachSource({}, file, blockAt);
                // A block that would end past the end of the file ends the reading.
                if (after < 0)
                    in.seekToEnd();
                else
                    in.seek(after);
            }

            const float fraction = (float) z / (float) zoneTotal / (float) groupTotal + (float) g / (float) groupTotal;
            if (delegate != nullptr && ! delegate->loadProgress(fraction, group->name.c_str(), reference.c_str()))
            {
                group->rebuildZoneTable();
                // Zones already read may read through the instrument file: it
                // stays open until the next load or the instrument's end.
                if (! embedded)
                    std::fclose(file);
                return false;
            }

            if (! zone->isLoaded())
            {
                zone.reset();
                if (delegate != nullptr && failedRelocations < maxFailedRelocations)
                {
                    char answer[replyCapacity] = {};
                    delegate->locateMissingSample(samplePath.c_str(), answer, sizeof answer);
                    answer[replyCapacity - 1] = 0;
                    if (answer[0] != 0)
                    {
                        zone = std::make_unique<Zone>(this);
                        zone->reference = reference;
                        if (! zone->attachSource(answer, nullptr, 0))
                            zone.reset();
                    }
                    if (zone == nullptr)
                        ++failedRelocations;
                }
            }

            if (zone == nullptr)
            {
                in.skip(sizeof(ZoneRecord));
                continue;
            }

            in.record(zone->record);
            limitZoneRecord(zone->record);
            const int64_t resumeAt = in.position();
            zone->validateAndPreload();
            in.seek(resumeAt);
            group->addZone(std::move(zone), false);
        }

        zonesMissing = zonesMissing || z < zoneTotal;
        group->rebuildZoneTable();
        group->updateZones();
        if (group->record.active == 1)
            activateGroup(group);
    }

    if (! embedded)
        std::fclose(file);
    // What was read plays; whether the file held all it announced is told.
    endedEarly = in.ranShort || readGroups < groupTotal || zonesMissing;

    if (activeGroups.empty() && ! groups.empty())
        activateGroup(groups.front().get());
    current = groups.empty() ? nullptr : groups.front().get();
    update();
    return true;
}
