// What the whole process (every thread) used, for round trips that cross threads: CPU time, and the
// times a thread blocked, which counts the wake-ups since each wake-up ends in one.
#pragma once
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

struct ProcessUsage {
    double cpuUs = 0;
    double blocks = 0;

    static ProcessUsage Now() {
        timespec t = {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        rusage r = {};
        getrusage(RUSAGE_SELF, &r);
        return {static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3,
                static_cast<double>(r.ru_nvcsw)};
    }

    // Per iteration since `start`: cpu in the given unit (1 for us, 1e-3 for ms) and blocks.
    static void Report(benchmark::State& state, const ProcessUsage& start, const char* cpuName, double scale) {
        ProcessUsage now = Now();
        state.counters[cpuName] =
            benchmark::Counter((now.cpuUs - start.cpuUs) * scale, benchmark::Counter::kAvgIterations);
        state.counters["blocks"] = benchmark::Counter(now.blocks - start.blocks, benchmark::Counter::kAvgIterations);
    }
};
