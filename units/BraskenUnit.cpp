#include "BraskenUnit.h"

void BraskenUnit::prepare (double) {}
void BraskenUnit::reset() noexcept {}
void BraskenUnit::setParameters (double, double, double, double, int, double) {}
void BraskenUnit::process (double&, double&) noexcept {}
