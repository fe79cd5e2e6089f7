// Two sides of a comparison timed in turn, A B A B ..., so that both see
// the same drift of a shared machine; prints each side's seconds and the
// ratio A/B taken pair by pair, as min / median / max.
#pragma once

#include <sys/resource.h>

#include <fstream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace pairs {

struct Figures {
    double min = 0, median = 0, max = 0;
};

inline Figures Summary(std::vector<double> v) {
    Figures f;
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    f.min = v.front();
    f.max = v.back();
    f.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return f;
}

// The number of pairs: BENCH_PAIRS from the environment, else fallback.
inline int Count(int fallback) {
    const char* env = std::getenv("BENCH_PAIRS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : fallback;
}

// Peak resident memory of this process so far, in MB.
inline double PeakMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Starts a new peak: from here PeakMb gives the most this process holds
// from now on (Linux: "5" in /proc/self/clear_refs resets the high-water
// mark that getrusage reports), so that each side of a pair shows its own.
inline void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Each side returns its own seconds (the part it times), or a negative
// value on failure, which stops the runs. Returns the ratio's median (0
// when no pair ran).
inline double Run(const std::string& title, int pairs, const std::string& nameA, const std::function<double()>& a,
                  const std::string& nameB, const std::function<double()>& b, double items = 0) {
    std::vector<double> ta, tb, ratio;
    for (int i = 0; i < pairs; ++i) {
        const double sa = a();
        if (sa < 0) break;
        const double sb = b();
        if (sb < 0) break;
        ta.push_back(sa);
        tb.push_back(sb);
        if (sb > 0) ratio.push_back(sa / sb);
    }
    const Figures fa = Summary(ta), fb = Summary(tb), fr = Summary(ratio);
    std::printf("%s (%zu pairs, A B A B, min / median / max)\n", title.c_str(), ratio.size());
    const auto side = [items](const std::string& name, const Figures& f) {
        std::printf("  %-28s %9.3f / %9.3f / %9.3f s", name.c_str(), f.min, f.median, f.max);
        if (items > 0 && f.median > 0) std::printf("   %.0f items/s at the median", items / f.median);
        std::printf("\n");
    };
    side(nameA, fa);
    side(nameB, fb);
    std::printf("  ratio %s / %s: %.2f / %.2f / %.2f\n", nameA.c_str(), nameB.c_str(), fr.min, fr.median, fr.max);
    std::fflush(stdout);
    return fr.median;
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace pairs
