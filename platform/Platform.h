#pragma once

// The few operating-system services the engine and the processor need, behind one
// small interface: Linux (POSIX) and Windows (Win32) implementations live in
// Platform.cpp. Everything else uses standard C++.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#ifndef _WIN32
 #include <semaphore>
#endif
#include <cstdio>
#include <string>

namespace platform
{
// Full path of the binary (plug-in module or executable) that contains `address`;
// empty when it cannot be found.
std::string modulePathContaining(const void* address);

// Milliseconds from an arbitrary fixed origin, with about 1 ms resolution
// (the role of timeGetTime). Wraps like a 32-bit millisecond counter.
uint32_t milliseconds();

// The user's profile (home) folder as UTF-8, without a trailing separator.
std::string userProfileFolder();

// True when the UTF-8 path names an existing directory.
bool isDirectory(const std::string& utf8Path);

// The folders an installation keeps its instruments in, shared by every
// plug-in format and the Standalone, the user's own first. Linux:
// tolvane/instruments in $XDG_DATA_HOME (or ~/.local/share), then in each
// folder of $XDG_DATA_DIRS (or /usr/local/share, /usr/share). Windows:
// Tolvane/Instruments (with backslashes) in %ProgramData%, or in the shell's
// common application data folder.
std::vector<std::string> installedInstrumentFolders();

// True when the UTF-8 path names a regular file (links followed): not a
// folder, a FIFO or a device.
bool isRegularFile(const std::string& utf8Path);

// What tells one state of a file from another, as text: its size and
// modification time, and what tools that keep times cannot set (on POSIX the
// device, inode and change time; on Windows the creation time). Empty when
// the file cannot be examined. With `modifiedSecondsAgo`, also how long ago
// the file was last written (from the same single look at it).
std::string fileStateStamp(const std::string& utf8Path, double* modifiedSecondsAgo = nullptr);

// Asks the system to drop the file's pages from its cache, so that the next
// reads come from the disk (as after a restart); false where it cannot.
bool dropFromFileCache(const std::string& utf8Path);

// Opens a regular file for binary reading by its UTF-8 path; null when it cannot
// be opened or is not a regular file (a folder, a FIFO, a device), so that no
// path from outside can make a reader block or read endlessly.
std::FILE* openForReading(const std::string& utf8Path);

// Creates (or empties) a file for binary writing by its UTF-8 path; null on failure.
std::FILE* openForWriting(const std::string& utf8Path);

// Puts the file at `from` in place of the one at `to` in one step, replacing
// it if it exists (rename alone refuses to on Windows).
bool replaceFile(const std::string& from, const std::string& to);

// The UTF-8 path made absolute against the current folder (unchanged when it is
// absolute already or empty), with "." and ".." steps resolved lexically.
std::string absolutePath(const std::string& utf8Path);

// 64-bit file positioning (long is 32 bits on Windows).
bool seekTo(std::FILE* file, int64_t position);
int64_t tellPosition(std::FILE* file);
// Size in bytes of an open file, or -1.
int64_t fileSize(std::FILE* file);

// True for a folder on a file system of the kernel's own (/proc, /sys, /dev,
// cgroup ...): nothing a person keeps files on, and endless to walk.
bool isSpecialFileSystem(const std::string& utf8Path);

// The machine's physical memory in bytes (0 if unknown).
uint64_t physicalMemoryBytes();

// Zeroed memory straight from the system, which backs a page only when it is
// first written: a large buffer (a voice's stream buffers, a delay line) costs
// no physical memory until it is used. Heap memory of that size would not do:
// once the allocator has handed it out before, it clears it, and so backs it.
// Throws std::bad_alloc when none is left.
//
// Windows charges committed memory against the system's commit limit whether
// it is ever written or not; pages made `whenCommitted` are only reserved
// there until commit() is called, and read as zeros until then. (Elsewhere
// the system backs pages lazily anyway: they are readable at once.)
class ZeroedPages
{
public:
    enum class Backing { atOnce, whenCommitted };

    ZeroedPages() = default;
    explicit ZeroedPages(size_t bytes, Backing backing = Backing::atOnce);
    ~ZeroedPages();
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    // The memory, for the one writer; write only after commit() said yes.
    void* get() const { return memory; }
    template <typename T>
    T* as() const { return static_cast<T*>(memory); }

    // Any thread but a reader's (it may ask the system): the pages become
    // writable and readers read them from now on. False when the system has
    // no memory left to commit. Does nothing the second time.
    bool commit();
    // What a reader may read, of the full size: zeros until commit(), the
    // memory from then on.
    template <typename T>
    const T* readable() const { return static_cast<const T*>(readableMemory.load(std::memory_order_acquire)); }

private:
    void* memory = nullptr;
    size_t size = 0;
    std::atomic<const void*> readableMemory { nullptr };
};

// Hands a web address to the desktop's browser without any shell in between:
// on Linux `xdg-open` is started directly (found on PATH) with the address as
// its only argument, on Windows the shell's "open" verb is asked for it. The
// caller decides which addresses may be opened. False when nothing started.
bool launchWebBrowser(const std::string& address);

// The native path separator.
#ifdef _WIN32
inline constexpr char pathSeparator = '\\';
#else
inline constexpr char pathSeparator = '/';
#endif

// Sets the processor's flush-to-zero and denormals-are-zero bits on this thread
// and leaves them set.
void enableFlushToZero();

// A counting semaphore for waking a worker thread: release never blocks and
// takes no lock, so the audio thread may call it. Windows uses a kernel
// semaphore (the MinGW C++ library's std::counting_semaphore, built on its
// condition-variable fallback, can miss a wake-up and leave the waiter asleep).
class WakeUpSemaphore
{
public:
    WakeUpSemaphore();
    ~WakeUpSemaphore();
    WakeUpSemaphore(const WakeUpSemaphore&) = delete;
    WakeUpSemaphore& operator=(const WakeUpSemaphore&) = delete;

    void release();
    void acquire();
    bool tryAcquire();

private:
#ifdef _WIN32
    void* handle = nullptr;
#else
    std::counting_semaphore<> count { 0 };
#endif
};

// Sets flush-to-zero and denormals-are-zero for its lifetime, then restores the
// previous control state.
class ScopedFlushToZero
{
public:
    ScopedFlushToZero();
    ~ScopedFlushToZero();
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    uint32_t saved = 0;
};
} // namespace platform
