#include "VardleUnit.h"

void VardleUnit::prepare (double) {}
void VardleUnit::reset() noexcept {}
void VardleUnit::process (double&, double&, double) noexcept {}
