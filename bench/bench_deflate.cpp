// SPDX-License-Identifier: Apache-2.0
// Deflate window and memory level for session-sized payloads: time of one
// stream (open, compress, end) and the compressed size, per setting.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "session.h"

namespace {

// A larger payload: a session with many group memberships.
const std::string &large_payload() {
    static const std::string text = [] {
        std::string t = bench::session_payload();
        for (int i = 0; t.size() < 4000; ++i)
            t += "memberOf=cn=group-" + std::to_string(i) + ",ou=groups,dc=example,dc=com\n";
        return t;
    }();
    return text;
}

void BM_Deflate(benchmark::State &state) {
    const std::string &text = state.range(2) ? large_payload() : bench::session_payload();
    std::vector<unsigned char> out(text.size() * 2 + 64);
    uLong produced = 0;
    for (auto _ : state) {
        z_stream zs{};
        deflateInit2(&zs, bench::kLevel, Z_DEFLATED, static_cast<int>(state.range(0)),
                     static_cast<int>(state.range(1)), Z_DEFAULT_STRATEGY);
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
        zs.avail_in = static_cast<uInt>(text.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_FINISH);
        produced = zs.total_out;
        deflateEnd(&zs);
    }
    state.counters["input_bytes"] = static_cast<double>(text.size());
    state.counters["compressed_bytes"] = static_cast<double>(produced);
}

// windowBits, memLevel, large payload (0/1).
BENCHMARK(BM_Deflate)
    ->ArgNames({"window", "memlevel", "large"})
    ->ArgsProduct({{15}, {8}, {0, 1}})
    ->ArgsProduct({{13}, {6}, {0, 1}})
    ->ArgsProduct({{12}, {5}, {0, 1}})
    ->ArgsProduct({{11}, {4}, {0, 1}})
    ->ArgsProduct({{10}, {3}, {0, 1}})
    ->ArgsProduct({{9}, {2}, {0, 1}});

}  // namespace
