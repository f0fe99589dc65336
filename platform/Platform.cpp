/*
 * Puts one set of calls over Windows and Linux for files, folders, time, memory pages, the web
 * browser, wake-ups and the processor's floating-point mode. File names come in as UTF-8; on
 * Windows they are widened just before a system call and narrowed again when a path is returned.
 * File calls report failure through their results, while ZeroedPages throws when it gets no
 * memory. State kept for the whole process is small: the shared zero pages on Windows, and
 * elsewhere the list of started browsers with its lock.
 */
#include "Platform.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <new>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
 #include <xmmintrin.h>
 #define TOLVANE_HAS_SSE 1
#else
 #define TOLVANE_HAS_SSE 0
#endif

#ifdef _WIN32
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #include <mmsystem.h>
 #include <shellapi.h>
 #include <shlobj.h>
 #include <sys/stat.h>
 #include <vector>
#else
 #include <dlfcn.h>
 #include <fcntl.h>
 #include <pwd.h>
 #include <spawn.h>
 #include <sys/mman.h>
 #include <sys/stat.h>
 #include <sys/vfs.h>
 #include <sys/wait.h>
 #include <unistd.h>
 #include <cstdlib>
 #include <mutex>
 #include <vector>
extern char** environ;
#endif

namespace platform
{
namespace
{
// Bits of the SSE control register: FTZ turns denormal results into zero and DAZ reads denormal
// inputs as zero. Denormals, as in a decaying tail, can be much slower to compute with.
constexpr uint32_t flushToZeroBits = 0x8040; // FTZ (bit 15) | DAZ (bit 6)

#ifdef _WIN32
// Converts in two calls, the first measuring and the second filling. The length is passed
// explicitly, so no terminator is counted; the system call refuses a length of zero, hence the
// early return.
std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int) utf8.size(), nullptr, 0);
    std::wstring wide((size_t) length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int) utf8.size(), wide.data(), length);
    return wide;
}

// The reverse of widen, with the same two calls and the same early return.
std::string narrow(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int) wide.size(), nullptr, 0, nullptr, nullptr);
    std::string utf8((size_t) length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int) wide.size(), utf8.data(), length, nullptr, nullptr);
    return utf8;
}
#endif
} // namespace

std::string modulePathContaining(const void* address)
{
#ifdef _WIN32
    // The address is taken as a place inside the module, and the module's reference count stays as
    // it was, so no FreeLibrary is owed.
    HMODULE module = nullptr;
    if (! GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCSTR>(address), &module))
        return {};
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
#else
    Dl_info info {};
    // dladdr returns 0 on failure, unlike calls where 0 means success.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    // The main executable may be reported by the name it was started with.
    if (! path.empty() && path[0] != '/')
    {
        // realpath allocates the result when given null, so it must be freed here. If it fails,
        // the name stays as reported.
        if (char* resolved = realpath(path.c_str(), nullptr))
        {
            path = resolved;
            std::free(resolved);
        }
    }
    return path;
#endif
}

// The starting point is arbitrary and the count wraps after 2^32 ms, about 49.7 days. Take
// differences in uint32_t: from 0xFFFFFFFB to 5 is 10 ms.
uint32_t milliseconds()
{
#ifdef _WIN32
    // The multimedia timer at 1 ms resolution (GetTickCount moves in ~15 ms steps).
    static const bool oneMillisecond = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void) oneMillisecond;
    return (uint32_t) timeGetTime();
#else
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return (uint32_t) std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
#endif
}

std::string userProfileFolder()
{
#ifdef _WIN32
    // As HOME on Linux: the environment's profile folder first, then the shell's.
    wchar_t path[MAX_PATH] = {};
    // The result is 0 for an unset variable and the needed size when the buffer is too small, so
    // only a length in between means that path was filled.
    const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        return narrow(path);
    if (! SHGetSpecialFolderPathW(nullptr, path, CSIDL_PROFILE, FALSE))
        return {};
    return narrow(path);
#else
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0)
        return home;
    // getpwuid returns storage that a later call may overwrite; the folder is copied into the
    // returned string at once.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
#endif
}

// Lists candidates in order of preference, the user's own folder first, without checking that they
// exist or removing duplicates.
std::vector<std::string> installedInstrumentFolders()
{
#ifdef _WIN32
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"ProgramData", path, MAX_PATH);
    std::string common;
    if (length > 0 && length < MAX_PATH)
        common = narrow(path);
    else if (SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, FALSE))
        common = narrow(path);
    if (common.empty())
        return {};
    return { common + "\\Tolvane\\Instruments" };
#else
    constexpr const char* below = "/tolvane/instruments";
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        folders.push_back(dataHome + std::string(below));
    else if (const auto home = userProfileFolder(); ! home.empty())
        folders.push_back(home + "/.local/share" + below);

    // An empty or unset list means the standard one; relative entries are ignored.
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dataDirs != nullptr && dataDirs[0] != 0 ? dataDirs : "/usr/local/share:/usr/share";
    size_t from = 0;
    // "/a:/b/" gives "/a", then "/b/": find meets no further colon, so min takes the length 6, and
    // from becomes 7, which ends the loop. The limit of 32 includes the user's folder.
    while (from <= list.size() && folders.size() < 32)
    {
        const size_t colon = std::min(list.find(':', from), list.size());
        const std::string entry = list.substr(from, colon - from);
        // A trailing slash is dropped because the appended part begins with one.
        if (! entry.empty() && entry[0] == '/')
            folders.push_back((entry.size() > 1 && entry.back() == '/' ? entry.substr(0, entry.size() - 1) : entry) + below);
        from = colon + 1;
    }
    return folders;
#endif
}

bool isDirectory(const std::string& utf8Path)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(widen(utf8Path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat status {};
    return ::stat(utf8Path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

bool isRegularFile(const std::string& utf8Path)
{
#ifdef _WIN32
    struct _stat64 status {};
    return _wstat64(widen(utf8Path).c_str(), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat status {};
    return ::stat(utf8Path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

// Builds a text that is compared to tell whether a file has changed. It is empty when the file
// cannot be examined, and modifiedSecondsAgo is then left untouched. A modification time in the
// future gives a negative age.
std::string fileStateStamp(const std::string& utf8Path, double* modifiedSecondsAgo)
{
#ifdef _WIN32
    struct _stat64 status {};
    if (_wstat64(widen(utf8Path).c_str(), &status) != 0)
        return {};
    if (modifiedSecondsAgo != nullptr)
        *modifiedSecondsAgo = std::difftime(std::time(nullptr), (std::time_t) status.st_mtime);
    return std::to_string(status.st_size) + " " + std::to_string(status.st_mtime) + " " + std::to_string(status.st_ctime);
#else
    struct stat status {};
    if (::stat(utf8Path.c_str(), &status) != 0)
        return {};
    if (modifiedSecondsAgo != nullptr)
    {
        // Seconds and nanoseconds are subtracted separately: from 8.9 to 10.1 gives 2 - 0.8 = 1.2.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        *modifiedSecondsAgo = (double) (now.tv_sec - status.st_mtim.tv_sec) + 1.0e-9 * (double) (now.tv_nsec - status.st_mtim.tv_nsec);
    }
    // Device and inode reveal a file replaced by another of the same size and time; the status
    // change time reveals a modification time that was set back. Nanoseconds are not zero-padded,
    // so 7 s and 5 ns reads "7.5": compare stamps, do not parse them.
    return std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec)
         + " " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + " " + std::to_string(status.st_ctim.tv_sec) + "."
         + std::to_string(status.st_ctim.tv_nsec);
#endif
}

bool dropFromFileCache(const std::string& utf8Path)
{
#ifdef _WIN32
    (void) utf8Path; // Windows keeps no per-file cache a program may drop
    return false;
#else
    const int fd = ::open(utf8Path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    // A length of 0 means up to the end of the file. The call returns an error number, not -1, and
    // success means that the advice was accepted, not that every page has left the cache.
    const bool dropped = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return dropped;
#endif
}

// Returns null for anything but a regular file. The caller closes the file.
std::FILE* openForReading(const std::string& utf8Path)
{
#ifdef _WIN32
    const std::wstring wide = widen(utf8Path);
    struct _stat64 status {};
    if (_wstat64(wide.c_str(), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)
        return nullptr;
    return _wfopen(wide.c_str(), L"rb");
#else
    // Opened without blocking (a FIFO would wait for a writer), then checked on
    // the open descriptor itself, so the file tested is the file read.
    const int descriptor = ::open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || ! S_ISREG(status.st_mode)
        || ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        ::close(descriptor);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr)
        ::close(descriptor);
    return file;
#endif
}

std::FILE* openForWriting(const std::string& utf8Path)
{
#ifdef _WIN32
    return _wfopen(widen(utf8Path).c_str(), L"wb");
#else
    return std::fopen(utf8Path.c_str(), "wb");
#endif
}

// Neither system call copies between volumes, so the new file must be written on the same file
// system as the one it replaces; otherwise the result is false.
bool replaceFile(const std::string& from, const std::string& to)
{
#ifdef _WIN32
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// An absolute path comes back unchanged, even with ".." in it. A relative one is joined to the
// current folder and tidied as text, without resolving links: "a/../b.wav" in /home becomes
// /home/b.wav. If the current folder cannot be found, the input is returned.
std::string absolutePath(const std::string& utf8Path)
{
    if (utf8Path.empty())
        return utf8Path;
    std::error_code failed;
#ifdef _WIN32
    const std::filesystem::path native(widen(utf8Path));
#else
    const std::filesystem::path native(utf8Path);
#endif
    if (native.is_absolute())
        return utf8Path;
    const std::filesystem::path absolute = std::filesystem::absolute(native, failed);
    if (failed)
        return utf8Path;
#ifdef _WIN32
    return narrow(absolute.lexically_normal().wstring());
#else
    return absolute.lexically_normal().string();
#endif
}

bool seekTo(std::FILE* file, int64_t position)
{
#ifdef _WIN32
    // The 64-bit call is needed because long has 32 bits on Windows, which would stop at 2 GB.
    return _fseeki64(file, position, SEEK_SET) == 0;
#else
    return fseeko(file, (off_t) position, SEEK_SET) == 0;
#endif
}

int64_t tellPosition(std::FILE* file)
{
#ifdef _WIN32
    return _ftelli64(file);
#else
    return (int64_t) ftello(file);
#endif
}

// Measures by moving to the end and back, so no other thread may use the same stream meanwhile.
int64_t fileSize(std::FILE* file)
{
    const int64_t here = tellPosition(file);
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return -1;
#else
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
#endif
    const int64_t size = tellPosition(file);
    seekTo(file, here);
    return size;
}

bool isSpecialFileSystem(const std::string& utf8Path)
{
#ifdef _WIN32
    (void) utf8Path;
    return false;
#else
    struct statfs status {};
    if (::statfs(utf8Path.c_str(), &status) != 0)
        return true; // cannot tell: not worth entering
    // The magic numbers of <linux/magic.h>: proc, sysfs, devpts, cgroup,
    // cgroup2, debugfs, tracefs, securityfs, bpf, pstore, configfs, fusectl,
    // devtmpfs reports itself as tmpfs and is recognised by its path.
    static constexpr unsigned long special[] = { 0x9fa0, 0x62656572, 0x1cd1, 0x27e0eb, 0x63677270, 0x64626720, 0x74726163,
                                                 0x73636673, 0xcafe4a11, 0x6165676c, 0x62656570, 0x65735543 };
    for (const auto magic : special)
        if ((unsigned long) status.f_type == magic)
            return true;
    // rfind from position 0 tests the beginning only: "/dev/shm" matches, "/device" does not.
    return utf8Path == "/dev" || utf8Path.rfind("/dev/", 0) == 0;
#endif
}

uint64_t physicalMemoryBytes()
{
#ifdef _WIN32
    MEMORYSTATUSEX status {};
    // The system call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? (uint64_t) status.ullTotalPhys : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Widened before multiplying: 4194304 pages of 4096 bytes are 16 GiB, too much for 32 bits. 0
    // means the amount is unknown.
    return pages > 0 && pageSize > 0 ? (uint64_t) pages * (uint64_t) pageSize : 0;
#endif
}

#ifdef _WIN32
namespace
{
// Zeros that pages not yet committed read as: committed once per process,
// read-only, never written. Larger reservations are committed at once.
constexpr size_t sharedZeroBytes = size_t { 4 } << 20;

// The static is set once, even with several threads arriving together. If it stays null,
// ZeroedPages commits its memory at once instead.
const void* sharedZeros()
{
    static const void* zeros = VirtualAlloc(nullptr, sharedZeroBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
    return zeros;
}
} // namespace
#endif

// Keeps two pointers: memory is the block of its own, and readableMemory is where readers look.
// They differ only while a Windows block is reserved but not committed, when touching the block
// itself would fault. Zero bytes leave memory null.
ZeroedPages::ZeroedPages(size_t bytes, Backing backing) : size(bytes)
{
    if (bytes == 0)
        return;
#ifdef _WIN32
    const bool reserveOnly = backing == Backing::whenCommitted && bytes <= sharedZeroBytes && sharedZeros() != nullptr;
    memory = VirtualAlloc(nullptr, bytes, reserveOnly ? MEM_RESERVE : MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr)
        throw std::bad_alloc();
    readableMemory.store(reserveOnly ? sharedZeros() : memory, std::memory_order_release);
#else
    (void) backing; // the system backs pages as they are first written anyway
    memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure by MAP_FAILED, not null. Throwing here also means the destructor does
    // not run, so that value is never unmapped.
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    readableMemory.store(memory, std::memory_order_release);
#endif
}

// Must succeed before anything is written to the block. Calling it again is harmless and returns
// true; an empty block returns false.
bool ZeroedPages::commit()
{
    if (memory == nullptr || readableMemory.load(std::memory_order_acquire) == memory)
        return memory != nullptr;
#ifdef _WIN32
    if (VirtualAlloc(memory, size, MEM_COMMIT, PAGE_READWRITE) == nullptr)
        return false;
#endif
    // Published only once the pages can be touched. Fresh pages are zero too, so a reader sees the
    // same values through the old pointer and the new one.
    readableMemory.store(memory, std::memory_order_release);
    return true;
}

ZeroedPages::~ZeroedPages()
{
    if (memory == nullptr)
        return;
#ifdef _WIN32
    // Only the block itself is released; the shared zeros serve other blocks and stay.
    VirtualFree(memory, 0, MEM_RELEASE);
#else
    munmap(memory, size);
#endif
}

#ifdef _WIN32
bool launchWebBrowser(const std::string& address)
{
    const auto wide = widen(address);
    const auto result = (INT_PTR) ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success by a value above 32.
    return result > 32;
}
#else
namespace
{
// Browsers started earlier, reaped once they have ended (no SIGCHLD handler
// may be installed inside a host's process).
std::mutex launchedLock;
// Read and changed only with launchedLock held.
std::vector<pid_t> launched;

void reapEndedLaunches()
{
    const std::lock_guard<std::mutex> guard(launchedLock);
    // Runs from the back, so erasing an entry does not shift those still to be visited.
    for (size_t i = launched.size(); i-- > 0;)
    {
        int status = 0;
        const pid_t ended = waitpid(launched[i], &status, WNOHANG);
        // 0 means still running, and the entry stays. A negative result, as when the host has
        // already collected the child, leaves nothing to wait for.
        if (ended == launched[i] || ended < 0)
            launched.erase(launched.begin() + (std::ptrdiff_t) i);
    }
}
} // namespace

bool launchWebBrowser(const std::string& address)
{
    // Must come before the lock below: it takes the same mutex, which a thread cannot lock twice.
    reapEndedLaunches();
    std::string program = "xdg-open", argument = address;
    // The address is passed as one argument with no shell between, so characters such as & keep
    // their plain meaning.
    char* const arguments[] = { program.data(), argument.data(), nullptr };
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0)
        return false;
    const std::lock_guard<std::mutex> guard(launchedLock);
    launched.push_back(child);
    // Says that the helper program was started, not that a page opened.
    return true;
}
#endif

// Affects the calling thread only and stays on; ScopedFlushToZero is the form that restores the
// earlier mode.
void enableFlushToZero()
{
#if TOLVANE_HAS_SSE
    _mm_setcsr(_mm_getcsr() | flushToZeroBits);
#endif
}

#ifdef _WIN32
// Starts at zero, and releases add up, so a wake-up sent before anyone waits is not lost.
WakeUpSemaphore::WakeUpSemaphore() : handle(CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr)) {}
WakeUpSemaphore::~WakeUpSemaphore() { CloseHandle(handle); }
void WakeUpSemaphore::release() { ReleaseSemaphore(handle, 1, nullptr); }
void WakeUpSemaphore::acquire() { WaitForSingleObject(handle, INFINITE); }
bool WakeUpSemaphore::tryAcquire() { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
#else
WakeUpSemaphore::WakeUpSemaphore() = default;
WakeUpSemaphore::~WakeUpSemaphore() = default;
void WakeUpSemaphore::release() { count.release(); }
void WakeUpSemaphore::acquire() { count.acquire(); }
bool WakeUpSemaphore::tryAcquire() { return count.try_acquire(); }
#endif

ScopedFlushToZero::ScopedFlushToZero()
{
#if TOLVANE_HAS_SSE
    // The whole register is kept, so the caller's rounding mode and exception masks return with
    // it. The object must end on the thread that made it, since each thread has its own register.
    saved = _mm_getcsr();
    _mm_setcsr(saved | flushToZeroBits);
#endif
}

ScopedFlushToZero::~ScopedFlushToZero()
{
#if TOLVANE_HAS_SSE
    _mm_setcsr(saved);
#endif
}
} // namespace platform
