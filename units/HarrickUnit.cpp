#include "HarrickUnit.h"

void HarrickUnit::prepare (double) {}
void HarrickUnit::reset() noexcept {}
void HarrickUnit::setParameters (const double*, double) {}
void HarrickUnit::process (double*, double*, int, double, double, const HitEvent*, int) noexcept {}
