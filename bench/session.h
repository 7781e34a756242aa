// The session token every benchmark works on.
#ifndef VL_BENCH_SESSION_H
#define VL_BENCH_SESSION_H

#include "session_sample.h"

namespace bench {

using sample::kPasswordBase64;
using sample::kSalt;
using sample::session_payload;
constexpr const char *kPassword = sample::kPasswordText;
constexpr int kIterations = 1000;  // the instance's default
constexpr int kLevel = 9;          // the instance's default compression level

}  // namespace bench

#endif
