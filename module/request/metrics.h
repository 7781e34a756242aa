/* SPDX-License-Identifier: Apache-2.0 */
// metrics.h - the agent's figures for the whole server: decisions per
// virtual host, refused tokens by reason, tokens opened under the previous
// key and the agent's own time per protected request. They live in one
// anonymous shared mapping made at post-configuration, before the host
// forks its children, so every child and thread adds to the same counters
// (atomic additions, no lock); a restart makes a new mapping, which starts
// from zero as a Prometheus counter may after a restart.
#ifndef VLAA_REQUEST_METRICS_H
#define VLAA_REQUEST_METRICS_H

#include <apr_pools.h>
#include <httpd.h>

#include <cstdint>

// What refused a session token (the "reason" label).
enum class TokenFailure {
    kStructure,           // not modified Base64, or its binary structure
    kMac,                 // the MAC does not match
    kCipher,              // no key, decryption or its padding
    kDecompression,       // not a zlib stream
    kDecompressionLimit,  // the payload text exceeds the library's limit
    kSuite,               // a cipher suite other than the configured one
    kNotYetValid,         // created too far ahead of this server's clock
    kExpired,             // past its overall or its inactivity limit
    kSessionFields,       // a session field the agent needs is missing or unreadable
};
constexpr int kTokenFailureCount = static_cast<int>(TokenFailure::kSessionFields) + 1;

// The processing-time histogram's buckets with an upper bound; one more
// bucket, +Inf, takes the rest.
constexpr int kProcessingBucketCount = 13;

// Makes this generation's shared block for the servers of `s`' chain, with
// one slot per distinct virtual-host label, `decision_count` decisions per
// slot. The mapping is released with `pconf`. Start-up only.
void metrics_start_generation(apr_pool_t *pconf, server_rec *s, int decision_count) noexcept;

// The request-path additions. Each is a no-op while no block exists.
void metrics_count_decision(const request_rec *r, int decision) noexcept;
void metrics_count_token_failure(TokenFailure reason) noexcept;
void metrics_count_previous_key_token() noexcept;
void metrics_observe_processing(std::uint64_t nanoseconds) noexcept;

// A reading of the block, for the exposition.
struct MetricsSnapshot {
    int slot_count;
    const char *const *slot_labels;  // the virtual-host label of each slot
    int decision_count;
    const std::uint64_t *decisions;  // slot_count x decision_count, read atomically
    std::uint64_t token_failures[kTokenFailureCount];
    std::uint64_t previous_key_tokens;
    std::uint64_t processing_buckets[kProcessingBucketCount + 1];  // per bucket, not cumulative
    std::uint64_t processing_nanoseconds;
    double generation_start;  // seconds since the epoch
};

// False while no block exists. The decisions are copied into `pool`.
bool metrics_read(apr_pool_t *pool, MetricsSnapshot *snapshot) noexcept;

// The upper bound of a bucket in seconds, as the "le" label shows it
// ("+Inf" for the last).
const char *processing_bucket_bound(int bucket) noexcept;

// The "reason" label of a failure.
const char *token_failure_name(TokenFailure reason) noexcept;

#endif  // VLAA_REQUEST_METRICS_H
