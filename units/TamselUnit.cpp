#include "TamselUnit.h"

void TamselUnit::prepare (double) {}
void TamselUnit::reset() noexcept {}
void TamselUnit::setParameters (double, double, int, double, int, double, int, double, double) {}
void TamselUnit::process (double&, double&, double) noexcept {}
