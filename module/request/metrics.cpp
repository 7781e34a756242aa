// SPDX-License-Identifier: Apache-2.0
// metrics.cpp - the shared block of figures and its additions.
#include "metrics.h"

#include <apr_hash.h>
#include <apr_strings.h>
#include <apr_tables.h>
#include <apr_time.h>
#include <sys/mman.h>

#include <cstring>

#include "zephyl.h"

namespace {

// 5 us to 50 ms: a protected request costs tens of microseconds, a slow
// disk or a starved machine milliseconds.
struct BucketBound {
    std::uint64_t nanoseconds;  // compared on the request path
    const char *seconds;        // the "le" label
};
constexpr BucketBound kBuckets[kProcessingBucketCount] = {
    {5000, "0.000005"},  {10000, "0.00001"},  {25000, "0.000025"}, {50000, "0.00005"},
    {100000, "0.0001"},  {250000, "0.00025"}, {500000, "0.0005"},  {1000000, "0.001"},
    {2500000, "0.0025"}, {5000000, "0.005"},  {10000000, "0.01"},  {25000000, "0.025"},
    {50000000, "0.05"},
};

// The figures every child adds to. Plain 64-bit words updated with
// __atomic builtins: they work on any shared mapping, where std::atomic's
// guarantees are only promised within one process.
struct SharedFigures {
    std::uint64_t token_failures[kTokenFailureCount];
    std::uint64_t previous_key_tokens;
    std::uint64_t processing_buckets[kProcessingBucketCount + 1];
    std::uint64_t processing_nanoseconds;
    // Then slot_count x decision_count decision counters (decision_cells()).
};

// One generation's block and what the exposition needs to name its slots.
// Written at post-configuration only; the children inherit it read-only.
struct MetricsGeneration {
    SharedFigures *figures;
    std::size_t size;
    apr_hash_t *slot_of_server;  // server_rec * -> int slot (pool memory)
    apr_array_header_t *labels;  // const char *, one per slot
    int decision_count;
    double start;
};

MetricsGeneration *current = nullptr;

void add(std::uint64_t *counter, std::uint64_t amount) {
    __atomic_fetch_add(counter, amount, __ATOMIC_RELAXED);
}

std::uint64_t *decision_cells(SharedFigures *figures) {
    return reinterpret_cast<std::uint64_t *>(figures + 1);
}

std::uint64_t load(const std::uint64_t *counter) {
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
}

apr_status_t release_mapping(void *data) noexcept {
    auto *generation = static_cast<MetricsGeneration *>(data);
    if (generation == current) current = nullptr;
    munmap(generation->figures, generation->size);
    return APR_SUCCESS;
}

// "host:port" as the host names the virtual host; the main server may have
// no port of its own.
const char *server_label(apr_pool_t *pool, const server_rec *s) {
    const char *host = s->server_hostname != nullptr ? s->server_hostname : "";
    unsigned port = s->port;
    if (port == 0 && s->addrs != nullptr) port = s->addrs->host_port;
    return port != 0 ? apr_psprintf(pool, "%s:%u", host, port) : host;
}

// Servers that share a label share a slot.
int slot_for_label(apr_array_header_t *labels, const char *label) {
    for (int i = 0; i < labels->nelts; ++i) {
        if (std::strcmp(APR_ARRAY_IDX(labels, i, const char *), label) == 0) return i;
    }
    APR_ARRAY_PUSH(labels, const char *) = label;
    return labels->nelts - 1;
}

void assign_slots(apr_pool_t *pool, server_rec *s, MetricsGeneration *generation) {
    for (server_rec *server = s; server != nullptr; server = server->next) {
        // The key is the pointer's value, kept as long as the hash.
        auto *key = static_cast<const server_rec **>(apr_palloc(pool, sizeof(server_rec *)));
        *key = server;
        int *slot = static_cast<int *>(apr_palloc(pool, sizeof(int)));
        *slot = slot_for_label(generation->labels, server_label(pool, server));
        apr_hash_set(generation->slot_of_server, key, sizeof(server_rec *), slot);
    }
}

int slot_of(const request_rec *r) {
    const void *slot = apr_hash_get(current->slot_of_server, &r->server, sizeof(server_rec *));
    return slot != nullptr ? *static_cast<const int *>(slot) : 0;
}

}  // namespace

void metrics_start_generation(apr_pool_t *pconf, server_rec *s, int decision_count) noexcept {
    auto *generation =
        static_cast<MetricsGeneration *>(apr_pcalloc(pconf, sizeof(MetricsGeneration)));
    generation->slot_of_server = apr_hash_make(pconf);
    generation->labels = apr_array_make(pconf, 4, sizeof(const char *));
    generation->decision_count = decision_count;
    generation->start = static_cast<double>(apr_time_now()) / APR_USEC_PER_SEC;
    assign_slots(pconf, s, generation);
    const std::size_t cells = static_cast<std::size_t>(generation->labels->nelts) * decision_count;
    generation->size = sizeof(SharedFigures) + cells * sizeof(std::uint64_t);
    void *mapping =
        mmap(nullptr, generation->size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // Without a mapping the server runs without figures: the endpoint says so.
    if (mapping == MAP_FAILED) return;
    generation->figures = static_cast<SharedFigures *>(mapping);
    apr_pool_cleanup_register(pconf, generation, release_mapping, apr_pool_cleanup_null);
    current = generation;
}

void metrics_count_decision(const request_rec *r, int decision) noexcept {
    if (current == nullptr || decision < 0 || decision >= current->decision_count) return;
    add(&decision_cells(current->figures)[slot_of(r) * current->decision_count + decision], 1);
}

void metrics_count_token_failure(TokenFailure reason) noexcept {
    if (current == nullptr) return;
    add(&current->figures->token_failures[static_cast<int>(reason)], 1);
}

void metrics_count_previous_key_token() noexcept {
    if (current != nullptr) add(&current->figures->previous_key_tokens, 1);
}

void metrics_observe_processing(std::uint64_t nanoseconds) noexcept {
    if (current == nullptr) return;
    int bucket = 0;
    while (bucket < kProcessingBucketCount && nanoseconds > kBuckets[bucket].nanoseconds) ++bucket;
    add(&current->figures->processing_buckets[bucket], 1);
    add(&current->figures->processing_nanoseconds, nanoseconds);
}

bool metrics_read(apr_pool_t *pool, MetricsSnapshot *snapshot) noexcept {
    if (current == nullptr) return false;
    SharedFigures *figures = current->figures;
    snapshot->slot_count = current->labels->nelts;
    snapshot->slot_labels = reinterpret_cast<const char *const *>(current->labels->elts);
    snapshot->decision_count = current->decision_count;
    const int cells = snapshot->slot_count * snapshot->decision_count;
    auto *decisions =
        static_cast<std::uint64_t *>(apr_palloc(pool, sizeof(std::uint64_t) * (cells + 1)));
    const std::uint64_t *cells_shared = decision_cells(figures);
    for (int i = 0; i < cells; ++i) decisions[i] = load(&cells_shared[i]);
    snapshot->decisions = decisions;
    for (int i = 0; i < kTokenFailureCount; ++i) {
        snapshot->token_failures[i] = load(&figures->token_failures[i]);
    }
    snapshot->previous_key_tokens = load(&figures->previous_key_tokens);
    for (int i = 0; i <= kProcessingBucketCount; ++i) {
        snapshot->processing_buckets[i] = load(&figures->processing_buckets[i]);
    }
    snapshot->processing_nanoseconds = load(&figures->processing_nanoseconds);
    snapshot->generation_start = current->start;
    return true;
}

const char *processing_bucket_bound(int bucket) noexcept {
    return bucket >= 0 && bucket < kProcessingBucketCount ? kBuckets[bucket].seconds : "+Inf";
}

const char *token_failure_name(TokenFailure reason) noexcept {
    struct Row {
        TokenFailure reason;
        const char *name;
    };
    static constexpr Row kNames[] = {
        {TokenFailure::kStructure, "structure"},
        {TokenFailure::kMac, "mac"},
        {TokenFailure::kCipher, "cipher"},
        {TokenFailure::kDecompression, "decompression"},
        {TokenFailure::kDecompressionLimit, "decompression_limit"},
        {TokenFailure::kSuite, "suite"},
        {TokenFailure::kNotYetValid, "not_yet_valid"},
        {TokenFailure::kExpired, "expired"},
        {TokenFailure::kSessionFields, "session_fields"},
    };
    for (const Row &entry : kNames)
        if (entry.reason == reason) return entry.name;
    return "unknown";
}
