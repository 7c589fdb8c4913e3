#pragma once

#include <cstddef>

// JUCE's value-tree reader trusts the counts and sizes inside the bytes: a crafted
// child count or binary size makes it reserve gigabytes, and deep nesting exhausts
// the stack. This walks the same binary format exactly as the reader will, within the
// bytes given, and says whether reading it is safe: every count and size fits in the
// bytes that are left, and nesting stays shallow.
bool isSafeValueTreeStream (const void* data, size_t size) noexcept;
