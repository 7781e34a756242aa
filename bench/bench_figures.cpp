// SPDX-License-Identifier: Apache-2.0
// What the agent's figures add to one protected request, in the server's
// shared block: the two clock readings around the request, its decision and
// its processing time, with 1 thread and with as many as a busy server runs
// at once (every thread adds to the same counters). The same request without
// the figures costs nothing of this, so the numbers are the difference.
// Run: build/bench/vl_figures_bench
#include <apr_general.h>
#include <apr_pools.h>
#include <benchmark/benchmark.h>
#include <httpd.h>

#include <chrono>
#include <cstdint>

#include "request/metrics.h"

namespace {

struct Server {
    apr_pool_t *pool = nullptr;
    server_rec server{};
    request_rec request{};
    Server() {
        apr_initialize();
        apr_pool_create(&pool, nullptr);
        server.server_hostname = const_cast<char *>("bench.example.test");
        server.port = 443;
        request.server = &server;
        metrics_start_generation(pool, &server, 11);
    }
};

Server &server() {
    static Server one;
    return one;
}

// Everything protect_request() and record_decision() add for the figures.
void BM_FiguresPerRequest(benchmark::State &state) {
    const request_rec *r = &server().request;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        metrics_count_decision(r, 0);
        const auto spent = std::chrono::steady_clock::now() - start;
        metrics_observe_processing(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()));
    }
}

// The two clock readings alone: the part that does not depend on sharing.
void BM_ClockReadings(benchmark::State &state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(std::chrono::steady_clock::now() - start);
    }
}

}  // namespace

BENCHMARK(BM_ClockReadings);
BENCHMARK(BM_FiguresPerRequest)->Threads(1)->Threads(16)->Threads(64)->UseRealTime();

BENCHMARK_MAIN();
