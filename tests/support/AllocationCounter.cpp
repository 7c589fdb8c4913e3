/*
 * Replaces the program's global operator new and delete with versions over malloc and free that
 * can count. All counters share one running total, which grows only while at least one of them is
 * open, on whichever thread the allocation happens. A counter reports the total's growth since its
 * own construction.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<std::size_t> allocations { 0 };
std::atomic<int> openCounters { 0 };

void* allocate (std::size_t size)
{
    if (openCounters.load (std::memory_order_relaxed) > 0)
        allocations.fetch_add (1, std::memory_order_relaxed);
    // malloc may return null for zero bytes, but operator new must not.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (openCounters.load (std::memory_order_relaxed) > 0)
        allocations.fetch_add (1, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t> (alignment);
    // aligned_alloc takes a multiple of the alignment: 100 bytes at 64 become 128.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

// The total is never reset, so nested counters don't disturb each other: opened at 10, one reads 3
// once the total is 13.
AllocationCounter::AllocationCounter() : startCount (allocations.load())
{
    openCounters.fetch_add (1);
}

AllocationCounter::~AllocationCounter() { openCounters.fetch_sub (1); }

std::size_t AllocationCounter::count() const { return allocations.load() - startCount; }

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // Still counted, but failure becomes null, as callers of this form expect.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// free releases memory from both malloc and aligned_alloc, so every form of delete can ignore size
// and alignment.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
