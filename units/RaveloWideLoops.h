#pragma once

// RAVELO's heavy loops are compiled twice, for AVX2 and for the baseline, and the
// processor picks one when the program loads: the same arithmetic (no fused
// multiply-add).
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && defined(__ELF__)
 #define RAVELO_WIDE_LOOPS __attribute__ ((target_clones ("avx2", "default")))
#else
 #define RAVELO_WIDE_LOOPS
#endif
