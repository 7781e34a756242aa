/* SPDX-License-Identifier: Apache-2.0 */
// The session token every benchmark works on.
#ifndef VL_BENCH_SESSION_H
#define VL_BENCH_SESSION_H

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "session_sample.h"
#include "zephyl.h"

namespace bench {

using sample::kPasswordBase64;
using sample::kSalt;

// The payload every benchmark works on: the sample session, or the text of
// the file that ZEPHYL_BENCH_PAYLOAD names (bench/peers.py hands over the
// payloads it sends to the server, so that the floor is the same work).
inline const std::string &session_payload() {
    static const std::string text = [] {
        const char *name = std::getenv("ZEPHYL_BENCH_PAYLOAD");
        if (name == nullptr || *name == '\0') return sample::session_payload();
        std::ifstream file(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }();
    return text;
}
constexpr const char *kPassword = sample::kPasswordText;
constexpr int kIterations = 1000;  // the instance's default
constexpr int kLevel = 9;          // the instance's default compression level

// The instance the benchmarks decode and encode with: the sample password,
// the instance's default iterations and level, made once.
inline zephyl_instance *password_instance() {
    static zephyl_instance *instance = [] {
        zephyl_instance *h = zephyl_create_instance();
        set_zephyl_iterations_number(h, kIterations);
        set_zephyl_salt(h, kSalt, sizeof kSalt);
        set_zephyl_password(h, kPasswordBase64);
        set_zephyl_zlib_compression_level(h, kLevel);
        return h;
    }();
    return instance;
}

}  // namespace bench

#endif
