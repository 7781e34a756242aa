// SPDX-License-Identifier: Apache-2.0
// The host's log call, which the library resolves from the web server: here
// every line is dropped, so the benchmarks measure the token work alone.
#include "zephyl.h"

extern "C" void ap_log_error_(const char *, int, int, int, int, const server_rec *, const char *,
                              ...) {}
