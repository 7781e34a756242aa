// SPDX-License-Identifier: Apache-2.0
// zephyl_decode and zephyl_encode of one session token per cipher suite, and
// decoding with a PBKDF2 derivation per token for comparison with the
// instance's kept keys.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "session.h"
#include "zephyl.h"

namespace {

// Derives the key for every token, as a library without kept keys would.
int derive_per_token(int, const unsigned char *, int, int suite, unsigned char **key,
                     int *key_length, void *, void *, void *) {
    // Only the suite is taken from the call; password, salt and iteration count are the
    // benchmark's constants. The result code goes back to the library unchanged.
    return generate_password_based_key(reinterpret_cast<const unsigned char *>(bench::kPassword),
                                       static_cast<int>(strlen(bench::kPassword)), suite,
                                       bench::kSalt, sizeof bench::kSalt, bench::kIterations, key,
                                       key_length);
}

// Created on first use and then kept, so the loop pays for the derivations but not for making the
// instance.
zephyl_instance *per_token_instance() {
    static zephyl_instance *instance = [] {
        zephyl_instance *h = zephyl_create_instance();
        set_keymanager(h, derive_per_token);
        return h;
    }();
    return instance;
}

// The payload pointer is borrowed from the session payload string, hence the cast. Such a record
// must not go to zephyl_free_tokendata(), unlike the ones zephyl_decode() fills in.
zephyl_tokendata session_record(int suite) {
    zephyl_tokendata record{};
    record.version = 1;
    record.cipher_suite = static_cast<uint8_t>(suite);
    record.payload = const_cast<char *>(bench::session_payload().c_str());
    record.payload_length = static_cast<int32_t>(bench::session_payload().size());
    return record;
}

std::string session_token(int suite) {
    zephyl_tokendata record = session_record(suite);
    char *text = zephyl_encode(bench::password_instance(), &record, nullptr, nullptr, nullptr);
    // A std::string cannot be built from a null pointer, so a failed encode yields an empty token.
    std::string token = text ? text : "";
    zephyl_free(text);
    return token;
}

// Releasing the record is part of the measured work, and it happens whether or not the decode
// succeeded.
bool decode_once(zephyl_instance *instance, const std::string &token) {
    zephyl_tokendata record{};
    bool ok = zephyl_decode(instance, token.c_str(), &record, nullptr, nullptr, nullptr) == 0;
    benchmark::DoNotOptimize(record.payload);
    zephyl_free_tokendata(&record);
    return ok;
}

bool encode_once(const zephyl_tokendata &record) {
    char *text = zephyl_encode(bench::password_instance(), &record, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(text);
    bool ok = text != nullptr;
    zephyl_free(text);
    return ok;
}

void BM_Decode(benchmark::State &state) {
    std::string token = session_token(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (!decode_once(bench::password_instance(), token)) state.SkipWithError("decode failed");
}

void BM_Encode(benchmark::State &state) {
    zephyl_tokendata record = session_record(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (!encode_once(record)) state.SkipWithError("encode failed");
}

// What one protected request costs the agent: read the token, re-issue it.
void BM_DecodeEncode(benchmark::State &state) {
    // Token and record are both prepared outside the loop. The record encoded is this fixed one,
    // not the decoded result, so every pass does equal work; a failed decode skips the encode.
    int suite = static_cast<int>(state.range(0));
    std::string token = session_token(suite);
    zephyl_tokendata record = session_record(suite);
    for (auto _ : state)
        if (!decode_once(bench::password_instance(), token) || !encode_once(record))
            state.SkipWithError("decode or encode failed");
}

// The token is encoded under password_instance() but opened by per_token_instance(), so both must
// arrive at the same key for the suite.
void BM_DecodePerTokenDerivation(benchmark::State &state) {
    std::string token = session_token(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (!decode_once(per_token_instance(), token)) state.SkipWithError("decode failed");
}

BENCHMARK(BM_Decode)->DenseRange(0, 3);
BENCHMARK(BM_Encode)->DenseRange(0, 3);
BENCHMARK(BM_DecodeEncode)->DenseRange(0, 3);
// One instance shared by 32 request threads, as in the server.
BENCHMARK(BM_DecodeEncode)->Arg(2)->Threads(32);
// Starts at 1 because suite 0 has no key to derive, as mac_of() in bench_floor.cpp shows.
BENCHMARK(BM_DecodePerTokenDerivation)->DenseRange(1, 3);

}  // namespace
