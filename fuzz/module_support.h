/* SPDX-License-Identifier: Apache-2.0 */
// What the module's fuzz targets share: APR start-up (the one
// LLVMFuzzerInitialize, in module_support.cpp), a fresh pool per
// input, a configuration record that formats every log line, and the
// token-bearing texts of the targets that must never let a token through.
#ifndef VL_FUZZ_MODULE_SUPPORT_H
#define VL_FUZZ_MODULE_SUPPORT_H

// clang-format off
// httpd.h comes first: the other host headers build on its types.
#include <httpd.h>
// clang-format on
#include <apr_pools.h>

#include <string>

#include "agent.h"

namespace fuzz {

// A pool of its own for one input, destroyed with it.
class InputPool {
  public:
    InputPool();
    ~InputPool();
    InputPool(const InputPool &) = delete;
    InputPool &operator=(const InputPool &) = delete;
    apr_pool_t *get() const { return pool_; }

  private:
    apr_pool_t *pool_ = nullptr;
};

// A record at the highest verbosity, so that every message is formatted
// from the arguments it is given; no server, so the log calls go nowhere.
modvlaa_config verbose_config();

// Two valid tokens of the same length that differ at every position, and
// the characters they are made of. A text built with one and with the other
// must come out of a redaction identically: any difference is a token byte
// that got through.
extern const char kTokenA[];
extern const char kTokenB[];
bool is_token_byte(char c);

// A cookie name the configuration can hold: not empty, no control byte,
// no white space and none of "=;,&"; and, so that a token cannot be
// mistaken for the name, no byte of the two tokens.
bool usable_cookie_name(const std::string &name);

// Where the token search of a request would take its token from a text, as
// [*at, *at + *length): in a query string, the first parameter named name
// as a whole (at the start or after '&'), its value blank-trimmed up to the
// next '&'; in a Cookie header of ", "-joined parts, the first part with a
// non-empty name= value, up to the next ';'. False when none is taken.
bool query_token_at(const std::string &args, const std::string &name, size_t *at, size_t *length);
bool cookie_token_at(const std::string &header, const std::string &name, size_t *at,
                     size_t *length);

// The byte that stands for a token parameter in a fuzzed query.
constexpr char kMarker = '\x01';

}  // namespace fuzz

#endif  // VL_FUZZ_MODULE_SUPPORT_H
