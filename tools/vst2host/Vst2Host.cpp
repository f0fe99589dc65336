/*
 * Loads a VST2 module and drives the effect it creates, answering the questions the effect asks of
 * its host. load opens the library, calls its entry point and ties the effect to a Vst2Host
 * through the effect's user field, which is how hostCallback finds the object again. Opcode
 * requests go out through dispatch, while audio and parameter values use the effect's own function
 * pointers. Rate and block size are set before resume, MIDI is sent before the process call it
 * belongs to, and the destructor takes everything down in reverse order.
 */
#include "Vst2Host.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#ifdef _WIN32
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

// The interface as the plug-in's wrapper declares it: inside namespace Vst2, from
// the same include layer. The entry point and the callbacks then have exactly
// the module's own types, and calls through them are calls of those types.
#define VST_FORCE_DEPRECATED 0
namespace Vst2
{
#include "pluginterfaces/vst2.x/aeffect.h"
#include "pluginterfaces/vst2.x/aeffectx.h"
}
using namespace Vst2;

namespace
{
using EntryPoint = AEffect* (*)(audioMasterCallback);

// The module as a shared library: dlopen here, LoadLibrary on Windows.
void* openLibrary(const std::string& path, std::string& reason)
{
#ifdef _WIN32
    // The first call only measures; with -1 as input length the count includes the terminating
    // null. A failed conversion returns 0, and the minimum of 1 still leaves a valid, empty
    // string.
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide((size_t) std::max(length, 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    HMODULE module = LoadLibraryW(wide.c_str());
    if (module == nullptr)
        reason = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
#else
    // RTLD_NOW resolves the module's functions here, so a missing one fails the load with a
    // message instead of a later call. RTLD_LOCAL keeps its symbols from being used by libraries
    // loaded afterwards.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* message = dlerror();
        // dlerror may return null, which a std::string must not be assigned from.
        reason = message != nullptr ? message : "unknown error";
    }
    return library;
#endif
}

void* findSymbol(void* library, const char* name)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void closeLibrary(void* library)
{
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

// Timing information the host gives the plug-in; one per process is enough for
// a host that runs one plug-in per thread.
thread_local VstTimeInfo timeInfo {};

// The effect calls this whenever it wants something, even from inside its entry point, before load
// has set the user field. With no host to ask, time, sample rate and block size are answered with
// 0.
VstIntPtr VSTCALLBACK hostCallback(AEffect* effect, int opcode, int, VstIntPtr, void* ptr, float)
{
    auto* host = effect != nullptr ? static_cast<Vst2Host*>(effect->user) : nullptr;

    switch (opcode)
    {
        case audioMasterVersion:
            // VST 2.4. Entry points commonly ask for this first and create nothing when the answer
            // is 0.
            return 2400;
        case audioMasterGetTime:
            if (host == nullptr)
                return 0;
            std::memset(&timeInfo, 0, sizeof timeInfo);
            timeInfo.sampleRate = host->sampleRate();
            timeInfo.samplePos = host->samplePosition();
            timeInfo.tempo = host->tempo();
            timeInfo.timeSigNumerator = 4;
            timeInfo.timeSigDenominator = 4;
            timeInfo.flags = kVstTempoValid | kVstTimeSigValid | kVstTransportPlaying;
            // The effect reads the structure after this returns, so it cannot be a local variable.
            // It holds until the next time request on the same thread overwrites it; the flags
            // tell which fields count.
            return (VstIntPtr) &timeInfo;
        case audioMasterGetSampleRate:
            return host != nullptr ? (VstIntPtr) host->sampleRate() : 0;
        case audioMasterGetBlockSize:
            return host != nullptr ? host->blockSize() : 0;
        case audioMasterGetCurrentProcessLevel:
            return host != nullptr && host->offline() ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
        case audioMasterGetVendorString:
            if (ptr != nullptr)
                std::strcpy(static_cast<char*>(ptr), "Tolvane");
            return 1;
        case audioMasterGetProductString:
            if (ptr != nullptr)
                std::strcpy(static_cast<char*>(ptr), "Tolvane test host");
            return 1;
        case audioMasterGetVendorVersion:
            return 1;
        case audioMasterUpdateDisplay:
            if (host != nullptr)
                host->noteDisplayUpdate();
            return 1;
        default:
            // Zero tells the effect that the host does not support the request.
            return 0;
    }
}
} // namespace

// Each failure after opening closes the library and returns null with a message. A Vst2Host is
// made only once the effect is known to be valid, so dispatch always has an effect to call.
std::unique_ptr<Vst2Host> Vst2Host::load(const std::string& modulePath, std::string& error)
{
    std::string reason;
    void* library = openLibrary(modulePath, reason);
    if (library == nullptr)
    {
        error = "cannot load " + modulePath + ": " + reason;
        return nullptr;
    }

    auto entry = reinterpret_cast<EntryPoint>(findSymbol(library, "VSTPluginMain"));
    // Older VST2 modules export their entry point under this name.
    if (entry == nullptr)
        entry = reinterpret_cast<EntryPoint>(findSymbol(library, "main"));
    if (entry == nullptr)
    {
        error = modulePath + " has no VST2 entry point";
        closeLibrary(library);
        return nullptr;
    }

    AEffect* effect = entry(hostCallback);
    // The magic number is checked before any other field is used, since a foreign `main` may
    // return something that is no effect at all.
    if (effect == nullptr || effect->magic != kEffectMagic)
    {
        error = modulePath + " did not create a VST2 effect";
        closeLibrary(library);
        return nullptr;
    }

    std::unique_ptr<Vst2Host> host(new Vst2Host());
    host->library = library;
    host->effect = effect;
    // Set before effOpen, because the effect may call back while it opens and hostCallback needs
    // the object by then. The object stays at this heap address when the unique_ptr is moved.
    effect->user = host.get();
    host->dispatch(effOpen);
    return host;
}

// The effect's code lives in the library, so it is suspended and closed before the library is
// unloaded; in any other order these calls would jump into unmapped code. effClose ends the
// effect's life, hence the cleared pointer.
Vst2Host::~Vst2Host()
{
    if (effect != nullptr)
    {
        if (resumed)
            suspend();
        dispatch(effClose);
        effect = nullptr;
    }
    if (library != nullptr)
        closeLibrary(library);
}

intptr_t Vst2Host::dispatch(int opcode, int index, intptr_t value, void* ptr, float opt)
{
    // The modules' wrapper stores a dispatcher whose pointer-sized integers are
    // `long long`, cast into the interface's `intptr_t` slot: one binary layout,
    // two C++ types. It is called through the type it was defined with.
    static_assert(sizeof(long long) == sizeof(intptr_t));
    using WrapperDispatcher = long long (*)(AEffect*, int, int, long long, void*, float);
    auto* dispatcher = reinterpret_cast<WrapperDispatcher>(effect->dispatcher);
    return (intptr_t) dispatcher(effect, opcode, index, (long long) value, ptr, opt);
}

int Vst2Host::numInputs() const { return effect->numInputs; }
int Vst2Host::numOutputs() const { return effect->numOutputs; }
int Vst2Host::numParameters() const { return effect->numParams; }
int Vst2Host::numPrograms() const { return effect->numPrograms; }
int32_t Vst2Host::uniqueId() const { return effect->uniqueID; }
// Version and category are asked for through the dispatcher and run plug-in code, unlike the
// neighbouring getters, which just read fields of the effect.
int32_t Vst2Host::vendorVersion() { return (int32_t) dispatch(effGetVendorVersion); }
bool Vst2Host::isSynth() const { return (effect->flags & effFlagsIsSynth) != 0; }
bool Vst2Host::hasEditor() const { return (effect->flags & effFlagsHasEditor) != 0; }
bool Vst2Host::usesProgramChunks() const { return (effect->flags & effFlagsProgramChunks) != 0; }
bool Vst2Host::canReplace() const { return (effect->flags & effFlagsCanReplacing) != 0; }
int Vst2Host::category() { return (int) dispatch(effGetPlugCategory); }

std::string Vst2Host::effectName()
{
    // Zero-filled, so an effect that does not answer yields an empty string.
    char text[256] = {};
    dispatch(effGetEffectName, 0, 0, text);
    return text;
}

std::string Vst2Host::vendorName()
{
    char text[256] = {};
    dispatch(effGetVendorString, 0, 0, text);
    return text;
}

std::string Vst2Host::productName()
{
    char text[256] = {};
    dispatch(effGetProductString, 0, 0, text);
    return text;
}

void Vst2Host::setSampleRate(float newRate)
{
    // Stored first, so an effect that asks for the rate during the dispatch already gets the new
    // one. setBlockSize keeps the same order.
    rate = newRate;
    dispatch(effSetSampleRate, 0, 0, nullptr, newRate);
}

void Vst2Host::setBlockSize(int frames)
{
    maxBlock = frames;
    dispatch(effSetBlockSize, 0, frames);
}

void Vst2Host::resume()
{
    dispatch(effMainsChanged, 0, 1);
    // Remembered so that the destructor suspends an effect that is still running before closing
    // it.
    resumed = true;
}

void Vst2Host::suspend()
{
    dispatch(effMainsChanged, 0, 0);
    resumed = false;
}

// Offsets count from the first frame of the next process call, so this goes before it. The events
// live in members rather than locals, which keeps them in place while the effect plays that block,
// until the next non-empty call replaces them.
void Vst2Host::sendMidi(const std::vector<MidiMessage>& messages)
{
    if (messages.empty())
        return;

    // VstEvents ends in a flexible array of event pointers: size it by hand.
    const size_t count = messages.size();
    // Both buffers get their full size before pointers into them are taken, since growing one
    // later would leave those pointers dangling. The zero fill also covers the event fields that
    // are not set below.
    eventStorage.assign(sizeof(VstEvents) + count * sizeof(VstEvent*), 0);
    midiEventStorage.assign(count * sizeof(VstMidiEvent), 0);

    auto* events = reinterpret_cast<VstEvents*>(eventStorage.data());
    events->numEvents = (int) count;
    for (size_t i = 0; i < count; ++i)
    {
        auto* midi = reinterpret_cast<VstMidiEvent*>(midiEventStorage.data() + i * sizeof(VstMidiEvent));
        midi->type = kVstMidiType;
        midi->byteSize = (int) sizeof(VstMidiEvent);
        midi->deltaFrames = messages[i].sampleOffset;
        // Three bytes are copied whatever the message's length; the fourth byte of midiData stays
        // 0.
        std::memcpy(midi->midiData, messages[i].bytes, 3);
        // A VstMidiEvent begins with the same fields as a VstEvent, and its type tells the effect
        // which one it is.
        events->events[i] = reinterpret_cast<VstEvent*>(midi);
    }
    dispatch(effProcessEvents, 0, 0, events);
}

// `outputs` needs one pointer per effect output, each with room for `frames` samples.
void Vst2Host::process(float** outputs, int frames)
{
    std::vector<float> silence((size_t) frames, 0.0f);
    // All inputs share the one silent buffer. At least one pointer is kept, so an effect without
    // inputs still gets a valid array.
    std::vector<float*> inputs((size_t) std::max(effect->numInputs, 1), silence.data());
    effect->processReplacing(effect, inputs.data(), outputs, frames);
    // Advanced after the call, so that during rendering the position is that of the block's first
    // frame.
    position += frames;
}

// The effect hands out a pointer to memory it owns and may reuse, so the bytes are copied at once.
// Index 0 asks for the whole bank, as in setChunk; no data gives an empty vector.
std::vector<uint8_t> Vst2Host::getChunk()
{
    void* data = nullptr;
    const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || data == nullptr)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return { bytes, bytes + size };
}

void Vst2Host::setChunk(const std::vector<uint8_t>& chunk)
{
    // The interface takes a non-const pointer, so the effect gets a copy and the caller's block
    // cannot change. The copy lasts only for the call.
    std::vector<uint8_t> copy = chunk;
    dispatch(effSetChunk, 0, (intptr_t) copy.size(), copy.data());
}

// The index goes to the effect unchecked, here and in setParameter: callers keep it from 0 to
// numParameters() - 1. VST2 parameter values run from 0 to 1.
float Vst2Host::getParameter(int index) const
{
    return effect->getParameter(effect, index);
}

void Vst2Host::setParameter(int index, float value)
{
    effect->setParameter(effect, index, value);
}

std::string Vst2Host::parameterName(int index)
{
    char text[256] = {};
    dispatch(effGetParamName, index, 0, text);
    return text;
}
