#include "SelwickUnit.h"

void SelwickUnit::prepare (double) {}
void SelwickUnit::reset() noexcept {}
void SelwickUnit::setParameters (double, double, double, double, double, double, double, double, double, double, double) {}
void SelwickUnit::process (double&, double&) noexcept {}
