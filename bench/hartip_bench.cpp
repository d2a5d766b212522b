// HART-IP benchmark (being written).
#include <benchmark/benchmark.h>
