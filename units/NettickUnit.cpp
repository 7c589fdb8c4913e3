#include "NettickUnit.h"

void NettickUnit::prepare (double) {}
void NettickUnit::reset() noexcept {}
void NettickUnit::setParameters (double, double, double, double, double, double, double, double, double) {}
void NettickUnit::process (double&, double&) noexcept {}
