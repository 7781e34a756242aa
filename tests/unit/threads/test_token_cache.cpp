// SPDX-License-Identifier: Apache-2.0
// The token cache under threads: built with ThreadSanitizer in the normal
// build (and AddressSanitizer in the sanitizer build), so that a missing
// lock is a failed test, not a rare crash in a busy server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "token_cache.h"

namespace {

int instance_a, instance_b;  // only their addresses are owners

std::string cookie(int n) {
    // Token-shaped: the characters the hash reads differ from cookie to cookie.
    std::string text = "WlBIAQI" + std::to_string(n * 7919) + std::string(60, 'x');
    return text;
}

zephyl_tokendata decoded(const char *payload) {
    zephyl_tokendata token;
    std::memset(&token, 0, sizeof token);
    token.version = 1;
    token.cipher_suite = 2;
    token.payload = const_cast<char *>(payload);
    token.payload_length = static_cast<int32_t>(std::strlen(payload));
    return token;
}

// The payload found for a text, or "" when none.
std::string found(const TokenCacheOwner &owner, const std::string &text) {
    zephyl_tokendata out;
    std::memset(&out, 0, sizeof out);
    if (!token_cache_find(owner, text.data(), text.size(), &out)) return "";
    EXPECT_EQ(out.version, 1);
    EXPECT_EQ(out.cipher_suite, 2);
    EXPECT_EQ(out.payload_length, static_cast<int32_t>(std::strlen(out.payload)));
    std::string payload = out.payload;
    std::free(out.payload);
    return payload;
}

class TokenCache : public ::testing::Test {
  protected:
    void SetUp() override { token_cache_configure(64); }
    void TearDown() override { token_cache_configure(0); }
    TokenCacheOwner owner{&instance_a, token_cache_next_generation()};
};

TEST_F(TokenCache, ServesWhatItKeptToTheSameOwnerOfTheSameGeneration) {
    const std::string text = cookie(1);
    EXPECT_EQ(found(owner, text), "");
    token_cache_keep(owner, text.data(), text.size(), decoded("subject=a\n"));
    EXPECT_EQ(found(owner, text), "subject=a\n");
    // Another instance, a later generation, a text that differs in one byte
    // or in length: nothing.
    EXPECT_EQ(found(TokenCacheOwner{&instance_b, owner.generation}, text), "");
    EXPECT_EQ(found(TokenCacheOwner{&instance_a, token_cache_next_generation()}, text), "");
    std::string other = text;
    other.back() = 'y';
    EXPECT_EQ(found(owner, other), "");
    EXPECT_EQ(found(owner, text + "x"), "");
    EXPECT_EQ(found(owner, text.substr(0, text.size() - 1)), "");
}

TEST_F(TokenCache, KeepsNoMoreThanItsEntriesAndNothingTooLarge) {
    for (int i = 0; i < 1000; ++i) {
        const std::string text = cookie(i);
        token_cache_keep(owner, text.data(), text.size(), decoded("subject=a\n"));
    }
    int kept = 0;
    for (int i = 0; i < 1000; ++i) kept += found(owner, cookie(i)).empty() ? 0 : 1;
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, 64 + static_cast<int>(kTokenCacheShards));  // rounded up per shard

    const std::string large_text(kTokenCacheMaxText + 1, 'A');
    token_cache_keep(owner, large_text.data(), large_text.size(), decoded("subject=a\n"));
    EXPECT_EQ(found(owner, large_text), "");
    const std::string large_payload(kTokenCacheMaxPayload + 1, 'p');
    const std::string text = cookie(5000);
    token_cache_keep(owner, text.data(), text.size(), decoded(large_payload.c_str()));
    EXPECT_EQ(found(owner, text), "");
}

TEST_F(TokenCache, NoEntriesKeepNothingAndConfiguringEmptiesIt) {
    const std::string text = cookie(2);
    token_cache_keep(owner, text.data(), text.size(), decoded("subject=a\n"));
    token_cache_configure(0);
    EXPECT_EQ(found(owner, text), "");
    token_cache_keep(owner, text.data(), text.size(), decoded("subject=a\n"));
    EXPECT_EQ(found(owner, text), "");
}

// Threads keep and find the same and different texts at once while the
// generation moves on: every answer is either nothing or the payload that
// belongs to the text.
TEST_F(TokenCache, ThreadsKeepAndFindAtOnce) {
    constexpr int kThreads = 8, kRounds = 3000, kTexts = 200;
    std::atomic<int> wrong{0}, hits{0};
    std::atomic<uint64_t> generation{owner.generation};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const int n = (i * 31 + t * 17) % kTexts;
                const std::string text = cookie(n);
                const std::string payload = "subject=user" + std::to_string(n) + "\n";
                TokenCacheOwner now{&instance_a, generation.load()};
                if (t == 0 && i % 500 == 499) generation = token_cache_next_generation();
                const std::string got = found(now, text);
                if (got.empty()) {
                    token_cache_keep(now, text.data(), text.size(), decoded(payload.c_str()));
                } else if (got != payload) {
                    ++wrong;
                } else {
                    ++hits;
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(hits.load(), 0);
}

}  // namespace
