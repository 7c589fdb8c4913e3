#include "TosselFxUnit.h"

void TosselFxUnit::prepare (double) {}
void TosselFxUnit::reset() noexcept {}
void TosselFxUnit::mapPads() noexcept {}
void TosselFxUnit::process (double*, double*, int, double, double) noexcept {}
