/*
 * Replaces the global new and delete so that tests can count allocations. The new operators go
 * through allocate, which adds to a counter while a CountAllocations object has counting switched
 * on. Counter and switch are thread_local, so other threads neither disturb the count nor appear
 * in it.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local size_t allocations = 0;

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    if (counting)
        ++allocations;
    void* memory = nullptr;
    // Ordinary alignments, and the default 0, go to malloc. The aligned operator delete must split
    // at the same limit.
    if (alignment > alignof(std::max_align_t))
    {
       #ifdef _WIN32
        memory = _aligned_malloc(size == 0 ? 1 : size, alignment);
       #else
        if (posix_memalign(&memory, alignment, size == 0 ? 1 : size) != 0)
            memory = nullptr;
       #endif
    }
    else
    {
        // malloc(0) may return null, which would be taken for a failure below, so one byte is
        // asked for.
        memory = std::malloc(size == 0 ? 1 : size);
    }
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

// Over-aligned blocks come from _aligned_malloc on Windows, which free cannot take.
void releaseAligned(void* memory)
{
   #ifdef _WIN32
    _aligned_free(memory);
   #else
    std::free(memory);
   #endif
}
} // namespace

// Scopes on one thread must not nest: an inner one zeroes the count, and its end stops counting
// for the outer one too.
CountAllocations::CountAllocations()
{
    allocations = 0;
    counting = true;
}

CountAllocations::~CountAllocations()
{
    counting = false;
}

size_t CountAllocations::count() const
{
    return allocations;
}

bool CountAllocations::available()
{
   #if TOLVANE_NO_ALLOCATION_COUNTING
    return false;
   #else
    return true;
   #endif
}

// The thread-sanitizer build links its runtime's own allocation functions
// statically: there, nothing is counted and the allocation tests skip.
#if ! TOLVANE_NO_ALLOCATION_COUNTING
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, (std::size_t) a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, (std::size_t) a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow form reports failure as null; an exception leaving a noexcept function would end
    // the program.
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// Where max_align_t is aligned to 16, a block aligned to 64 goes to releaseAligned and one aligned
// to 16 to free, matching how allocate obtained each.
void operator delete(void* p, std::align_val_t a) noexcept { (std::size_t) a > alignof(std::max_align_t) ? releaseAligned(p) : std::free(p); }
void operator delete[](void* p, std::align_val_t a) noexcept { (std::size_t) a > alignof(std::max_align_t) ? releaseAligned(p) : std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { operator delete(p, a); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { operator delete[](p, a); }
#endif
