#pragma once

// Work a benchmark group must finish inside main(), before the program's static
// objects go: a framework that is torn down by the exit handlers can crash there.
using BenchTeardown = void (*)();

// Registers a teardown (at static-initialisation time, like the benchmarks). Returns true.
bool addBenchTeardown (BenchTeardown teardown);

// Runs every registered teardown, in reverse order of registration. main() calls it last.
void runBenchTeardowns();
