#include "FoskerUnit.h"

void FoskerUnit::prepare (double) {}
void FoskerUnit::reset() noexcept {}
void FoskerUnit::process (double&, double&) noexcept {}
