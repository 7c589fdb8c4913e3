#include "QuiskUnit.h"

void QuiskUnit::prepare (double) {}
void QuiskUnit::reset() noexcept {}
void QuiskUnit::setParameters (int, double, double, double, double, double, double) {}
void QuiskUnit::process (double&, double&) noexcept {}
