/* SPDX-License-Identifier: Apache-2.0 */
// token_cache.h - the decoded payloads of recently opened session cookies.
//
// Within one configuration generation a cookie text always opens to the
// same payload under the same keys, so a request whose cookie was opened a
// moment ago can skip Base64, decryption, inflate and the MAC; validation
// (suite, times) runs on every request all the same. The cache is one per
// process, sharded, each shard behind its own lock; it knows nothing of
// httpd, so that it is tested under threads on its own.
#ifndef VLAA_TOKEN_CACHE_H
#define VLAA_TOKEN_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include "zephyl.h"

// What one cookie text and its payload may take, so that the cache's memory
// is bounded by the number of entries: larger ones are not kept.
constexpr size_t kTokenCacheMaxText = 8192;
constexpr size_t kTokenCacheMaxPayload = 16384;
constexpr size_t kTokenCacheShards = 16;
constexpr int kTokenCacheMaxEntries = 4096;  // VelmoraTokenCacheEntries' largest value

// Who opened a text: the library instance and the configuration generation
// it belongs to. An entry serves only the same owner of the same
// generation, so a restart with other keys never sees an old decode.
struct TokenCacheOwner {
    const void *instance;
    uint64_t generation;
};

// Sets the number of entries the cache keeps (0 keeps none) and empties it.
// At start-up only, before requests run.
void token_cache_configure(size_t entries) noexcept;

// A new generation number, one per configuration read.
uint64_t token_cache_next_generation() noexcept;

// Fills `out` (version, suite, a malloc'ed copy of the payload) and returns
// true when the text was opened by the same owner recently; false, with
// `out` untouched, otherwise.
bool token_cache_find(const TokenCacheOwner &owner, const char *text, size_t length,
                      zephyl_tokendata *out) noexcept;

// Keeps what `decoded` holds for the text (a copy); too large an entry, or a
// cache of no entries, keeps nothing.
void token_cache_keep(const TokenCacheOwner &owner, const char *text, size_t length,
                      const zephyl_tokendata &decoded) noexcept;

#endif  // VLAA_TOKEN_CACHE_H
