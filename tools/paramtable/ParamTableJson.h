#pragma once

#include <string>

// The native tables the page must agree with, as one JSON text:
//   "rows": the 157 host parameters in row order, each with its ID, step count, stored
//           default and the normalised default a host sees;
//   "biquads": the general designer's coefficients for a set of designs that cover
//           every shape and the frequency limit.
std::string paramTableJson();
