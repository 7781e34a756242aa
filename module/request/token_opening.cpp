// token_opening.cpp - the current instance first, then the previous one; a
// cookie opened a moment ago is taken from the token cache.
#include "token_opening.h"

#include <cstring>

#include "../token_cache.h"
#include "metrics.h"

namespace {

// zephyl_decode's result for a text that was read but did not open.
constexpr int kDecodeFailed = -2;

int decode_under(zephyl_instance *instance, request_rec *r, const modvlaa_config *config,
                 const char *token, zephyl_tokendata *tokendata, int *failure) {
    std::memset(tokendata, 0, sizeof *tokendata);
    // The opaque values reach a key-lookup callback only; none is set.
    return zephyl_decode_with_failure(instance, token, tokendata, r,
                                      const_cast<modvlaa_config *>(config), nullptr, failure);
}

int open_under_either_instance(request_rec *r, const modvlaa_config *config, const char *token,
                               zephyl_tokendata *tokendata, int *failure) {
    int rc = decode_under(config->zph_api_instance, r, config, token, tokendata, failure);
    if (rc != kDecodeFailed || config->previous_zph_api_instance == nullptr) return rc;
    // A token of the old key during a rollover. A structure fault fails
    // the same way again: those checks come before any key.
    zephyl_free_tokendata(tokendata);
    inform_prio(config,
                "The session token does not open under the current Velmora Agent configuration "
                "file - trying the previous one...");
    rc = decode_under(config->previous_zph_api_instance, r, config, token, tokendata, failure);
    if (rc == 0) {
        metrics_count_previous_key_token();
        inform_prio(config,
                    "The session token opens under the previous Velmora Agent configuration file "
                    "- it is re-issued under the current one");
    }
    return rc;
}

token_cache_owner cache_owner(const modvlaa_config *config) {
    return token_cache_owner{config->zph_api_instance, config->token_cache_generation};
}

// A text that opened a moment ago opens the same way again under the same
// keys: its payload is taken as it was; the checks of the session follow.
bool reuse_recent_decode(const modvlaa_config *config, const char *token,
                         zephyl_tokendata *tokendata, int *failure) {
    if (!token_cache_find(cache_owner(config), token, std::strlen(token), tokendata)) return false;
    if (failure != nullptr) *failure = ZEPHYL_DECODE_OPENED;
    inform_prio(config, "The session token was opened a moment ago - its payload is reused");
    return true;
}

}  // namespace

int open_session_token(request_rec *r, const modvlaa_config *config, const char *token,
                       zephyl_tokendata *tokendata, int *failure) noexcept {
    const bool cached = config->token_cache_entries > 0;
    if (cached && reuse_recent_decode(config, token, tokendata, failure)) return 0;
    const int rc = open_under_either_instance(r, config, token, tokendata, failure);
    if (rc == 0 && cached)
        token_cache_keep(cache_owner(config), token, std::strlen(token), *tokendata);
    return rc;
}
