#pragma once

// The check the message-driven units share: values that are no number, and indices
// outside the unit's table, change none of its targets, set on the unit or sent
// through the engine.

#include "engine/RackEngine.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

namespace kolm::testing
{

template <typename Unit>
void expectBadMessagesIgnored (Unit& unit, Unit RackEngine::*engineUnit, int unitId, int numSettings, int index,
                               std::initializer_list<int> outsideIndices)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const auto targets = [numSettings] (const Unit& u) { return std::vector<double> (u.target, u.target + numSettings); };

    const auto before = targets (unit);
    for (double v : { nan, inf, -inf })
        unit.setParameter (index, v);
    for (int outside : outsideIndices)
        unit.setParameter (outside, 0.7);
    EXPECT_EQ (targets (unit), before);

    auto engine = std::make_unique<RackEngine>();
    engine->prepare (48000.0);
    const auto engineBefore = targets ((*engine).*engineUnit);
    engine->handleUnitMessage (unitId, -1, 0.9);
    engine->handleUnitMessage (unitId, index, nan);
    EXPECT_EQ (targets ((*engine).*engineUnit), engineBefore);
}

} // namespace kolm::testing
