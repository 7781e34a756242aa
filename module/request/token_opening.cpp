// token_opening.cpp - the current instance first, then the previous one.
#include "token_opening.h"

#include <cstring>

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

}  // namespace

int open_session_token(request_rec *r, const modvlaa_config *config, const char *token,
                       zephyl_tokendata *tokendata, int *failure) noexcept {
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
