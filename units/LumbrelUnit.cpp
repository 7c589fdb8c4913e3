#include "LumbrelUnit.h"

void LumbrelUnit::prepare (double) {}
void LumbrelUnit::reset() noexcept {}
void LumbrelUnit::process (double*, double*, int, double, double) noexcept {}
