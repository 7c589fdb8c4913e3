#include "DovrelUnit.h"

void DovrelUnit::prepare (double) {}
void DovrelUnit::reset() noexcept {}
void DovrelUnit::setParameters (double, double, double, double, double, double, double, double, double, double) {}
void DovrelUnit::process (double&, double&) noexcept {}
