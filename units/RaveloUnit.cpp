#include "RaveloUnit.h"

void RaveloUnit::prepare (double) {}
void RaveloUnit::reset() noexcept {}
void RaveloUnit::process (double*, double*, int, double, double) noexcept {}
