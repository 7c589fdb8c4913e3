#include "CabbonUnit.h"

void CabbonUnit::prepare (double) {}
void CabbonUnit::reset() noexcept {}
void CabbonUnit::setParameters (const double*) {}
void CabbonUnit::process (double*, double*, int, const HitEvent*, int) noexcept {}
