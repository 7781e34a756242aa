// SPDX-License-Identifier: Apache-2.0
// token_cache.cpp - a bounded, sharded map from cookie texts to their
// decoded payloads.
#include "token_cache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

struct Entry {
    TokenCacheOwner owner{};
    uint64_t hash = 0;
    std::string text;
    std::string payload;
    uint8_t version = 0;
    uint8_t suite = 0;
};

struct Shard {
    std::mutex lock;
    std::vector<Entry> entries;  // at most `room`, replaced in turn
    size_t room = 0;
    size_t next = 0;  // the entry to replace once the shard is full
};

struct Cache {
    Shard shards[kTokenCacheShards];
    uint64_t seed;
    std::atomic<uint64_t> generation{0};
    Cache() : seed(std::random_device{}() | (uint64_t{std::random_device{}()} << 32)) {}
};

Cache &the_cache() {
    static Cache instance;
    return instance;
}

// FNV-1a over the MAC's characters (the text's 8th to 40th): they differ
// from token to token, and a seed the client cannot know keeps it from
// crowding one shard. Equality is decided by the whole text.
uint64_t text_hash(uint64_t seed, const char *text, size_t length) {
    uint64_t hash = 14695981039346656037ull ^ seed;
    const size_t begin = length > 40 ? 8 : 0;
    const size_t end = length > 40 ? 40 : length;
    for (size_t i = begin; i < end; ++i) {
        hash ^= static_cast<unsigned char>(text[i]);
        hash *= 1099511628211ull;
    }
    return hash ^ length;
}

// In time that does not depend on where two texts of one length differ:
// a client must not learn another one's cookie byte by byte.
// Eight bytes at a time, every byte looked at.
bool same_text(const std::string &kept, const char *text, size_t length) {
    if (kept.size() != length) return false;
    const char *mine = kept.data();
    uint64_t differ = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, mine + i, 8);
        std::memcpy(&b, text + i, 8);
        differ |= a ^ b;
    }
    for (; i < length; ++i) differ |= static_cast<unsigned char>(mine[i] ^ text[i]);
    return differ == 0;
}

bool same_owner(const TokenCacheOwner &a, const TokenCacheOwner &b) {
    return a.instance == b.instance && a.generation == b.generation;
}

Shard &shard_of(Cache &c, uint64_t hash) { return c.shards[hash % kTokenCacheShards]; }

}  // namespace

void token_cache_configure(size_t entries) noexcept {
    Cache &c = the_cache();
    const size_t room = (entries + kTokenCacheShards - 1) / kTokenCacheShards;
    for (Shard &s : c.shards) {
        std::lock_guard<std::mutex> hold(s.lock);
        s.entries.clear();
        s.entries.shrink_to_fit();
        s.room = room;
        s.next = 0;
    }
}

uint64_t token_cache_next_generation() noexcept {
    return the_cache().generation.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool token_cache_find(const TokenCacheOwner &owner, const char *text, size_t length,
                      zephyl_tokendata *out) noexcept {
    Cache &c = the_cache();
    const uint64_t hash = text_hash(c.seed, text, length);
    Shard &s = shard_of(c, hash);
    std::lock_guard<std::mutex> hold(s.lock);
    for (const Entry &e : s.entries) {
        if (e.hash != hash || !same_owner(e.owner, owner) || !same_text(e.text, text, length))
            continue;
        // The caller releases the payload with zephyl_free_tokendata(): malloc.
        char *payload = static_cast<char *>(std::malloc(e.payload.size() + 1));
        if (payload == nullptr) return false;
        std::memcpy(payload, e.payload.c_str(), e.payload.size() + 1);
        std::memset(out, 0, sizeof *out);
        out->version = e.version;
        out->cipher_suite = e.suite;
        out->payload = payload;
        out->payload_length = static_cast<int32_t>(e.payload.size());
        return true;
    }
    return false;
}

void token_cache_keep(const TokenCacheOwner &owner, const char *text, size_t length,
                      const zephyl_tokendata &decoded) noexcept {
    if (decoded.payload == nullptr || length > kTokenCacheMaxText) return;
    const size_t payload_length = std::strlen(decoded.payload);
    if (payload_length > kTokenCacheMaxPayload) return;
    Cache &c = the_cache();
    const uint64_t hash = text_hash(c.seed, text, length);
    Shard &s = shard_of(c, hash);
    try {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.room == 0) return;
        Entry *slot = nullptr;
        for (Entry &e : s.entries) {
            // Entries of another generation are dead: reuse them first.
            if (e.owner.generation != owner.generation || same_text(e.text, text, length)) {
                slot = &e;
                break;
            }
        }
        if (slot == nullptr && s.entries.size() < s.room) slot = &s.entries.emplace_back();
        if (slot == nullptr) {
            slot = &s.entries[s.next];
            s.next = (s.next + 1) % s.room;
        }
        slot->owner = owner;
        slot->hash = hash;
        slot->text.assign(text, length);
        slot->payload.assign(decoded.payload, payload_length);
        slot->version = decoded.version;
        slot->suite = decoded.cipher_suite;
    } catch (...) {
        // Out of memory: the text is simply not kept.
    }
}
