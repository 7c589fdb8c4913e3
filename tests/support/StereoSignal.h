#pragma once

// A stereo test signal in vectors, and the checks the heavier units' tests share: a
// render that does not depend on its slicing, and a call silenced from a bad sample on.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace kolm::testing
{

template <typename Sample>
struct StereoSignal
{
    std::vector<Sample> left, right;

    StereoSignal part (size_t from, size_t to) const
    {
        return { { left.begin() + (long) from, left.begin() + (long) to }, { right.begin() + (long) from, right.begin() + (long) to } };
    }

    StereoSignal firstHalf() const { return part (0, left.size() / 2); }
    StereoSignal secondHalf() const { return part (left.size() / 2, left.size()); }

    void append (const StereoSignal& more)
    {
        left.insert (left.end(), more.left.begin(), more.left.end());
        right.insert (right.end(), more.right.begin(), more.right.end());
    }
};

// render (slice) gives the whole output rendered in slices of that many samples; every
// slicing must give the 1024-sample one, sample for sample.
template <typename Render>
void expectTheSameOutputForEverySlicing (Render render)
{
    const auto expected = render (1024);
    for (int slice : { 64, 1, 333 })
    {
        const auto out = render (slice);
        EXPECT_EQ (out.left, expected.left) << "slice " << slice;
        EXPECT_EQ (out.right, expected.right) << "slice " << slice;
    }
}

// Both channels silent from the bad sample to the end of its call.
template <typename Sample>
void expectSilentToTheEndOfTheCall (const StereoSignal<Sample>& out, size_t badSample, size_t callEnd)
{
    for (size_t i = badSample; i < callEnd; ++i)
    {
        ASSERT_EQ (out.left[i], Sample (0)) << i;
        ASSERT_EQ (out.right[i], Sample (0)) << i;
    }
}

} // namespace kolm::testing
