// Google Benchmark runs each benchmark's repetitions one after the other;
// these defaults run every benchmark five times with the repetitions of all
// of them interleaved (in a random order each round), so that both sides of
// a comparison see the same drift of a shared machine. Arguments given on
// the command line come after the defaults and override them.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace interleave {

inline void Initialize(int* argc, char** argv) {
    static std::vector<char*> args;
    static char reps[] = "--benchmark_repetitions=5";
    static char shuffle[] = "--benchmark_enable_random_interleaving=true";
    args.assign(argv, argv + *argc);
    args.insert(args.begin() + (*argc > 0 ? 1 : 0), {reps, shuffle});
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    *argc = n;
    for (int i = 0; i < n; ++i) argv[i] = args[static_cast<size_t>(i)];
}

}  // namespace interleave
