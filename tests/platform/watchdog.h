// WithinSeconds: runs a scenario on a thread of its own and ends the
// process when it has not finished in time, so that a deadlock fails the
// test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

template <class F>
void WithinSeconds(int seconds, F body) {
    std::packaged_task<void()> task(body);
    auto done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: scenario did not finish within %d s\n", seconds);
        std::abort();
    }
    runner.join();
    done.get();
}
