// SPDX-License-Identifier: Apache-2.0
// token_opening.cpp - the header first, then the current instance, then the
// previous one; a cookie opened a moment ago is taken from the token cache.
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

// The row of the library's ZEPHYL_DECODE_* step that refused a token.
Refused refusal_of_step(int failure) {
    switch (failure) {
        case ZEPHYL_DECODE_KEY:
        case ZEPHYL_DECODE_CIPHER:
            return Refused::kCannotBeDecrypted;
        case ZEPHYL_DECODE_DECOMPRESSION:
            return Refused::kCannotBeDecompressed;
        case ZEPHYL_DECODE_PAYLOAD_LIMIT:
            return Refused::kPayloadTooLong;
        case ZEPHYL_DECODE_MAC:
            return Refused::kMacMismatch;
        default:
            return Refused::kUnsoundStructure;
    }
}

// The suite the previous file names, or -1 without one.
int previous_suite(const modvlaa_config *config) {
    int suite = -1;
    if (config->previous_zph_api_instance == nullptr ||
        get_zephyl_cipher_suite(config->previous_zph_api_instance, &suite) != 0)
        return -1;
    return suite;
}

const Refusal *refuse_other_suite(const modvlaa_config *config, int suite) {
    inform_prio(config,
                "Token's cipher suite %i does not match a configured suite ID %i - invalidating "
                "session...",
                suite, config->cipher_suite_id);
    return &refusal_row(Refused::kOtherCipherSuite);
}

const Refusal *refuse_unopened(const modvlaa_config *config, int failure) {
    inform_prio(config, "Cannot decode the zephyl - invalidating session...");
    return &refusal_row(refusal_of_step(failure));
}

// A token of the old key during a rollover.
int decode_under_previous(request_rec *r, const modvlaa_config *config, const char *token,
                          zephyl_tokendata *tokendata, int *failure) {
    int rc = decode_under(config->previous_zph_api_instance, r, config, token, tokendata, failure);
    if (rc == 0) {
        metrics_count_previous_key_token();
        inform_prio(config,
                    "The session token opens under the previous Velmora Agent configuration file "
                    "- it is re-issued under the current one");
    }
    return rc;
}

const Refusal *open_under_either_instance(request_rec *r, const modvlaa_config *config,
                                          const char *token, zephyl_tokendata *tokendata) {
    if (zephyl_decode_header(token, tokendata) != 0) {
        return refuse_unopened(config, ZEPHYL_DECODE_STRUCTURE);
    }
    const int suite = tokendata->cipher_suite;
    const bool current = suite == config->cipher_suite_id;
    const bool previous = suite == previous_suite(config);
    if (!current && !previous) return refuse_other_suite(config, suite);
    int rc = kDecodeFailed;
    int failure = ZEPHYL_DECODE_OPENED;
    if (current) rc = decode_under(config->zph_api_instance, r, config, token, tokendata, &failure);
    // The structure was sound, so only the key can have failed it.
    if (rc == kDecodeFailed && previous) {
        if (current) {
            zephyl_free_tokendata(tokendata);
            inform_prio(config,
                        "The session token does not open under the current Velmora Agent "
                        "configuration file - trying the previous one...");
        }
        int previous_failure = ZEPHYL_DECODE_OPENED;
        rc = decode_under_previous(r, config, token, tokendata, &previous_failure);
        // The steps run in order: the key that took the token further is
        // the likelier to be its own, and names why it did not open.
        if (previous_failure > failure) failure = previous_failure;
    }
    if (rc != 0) return refuse_unopened(config, failure);
    if (tokendata->cipher_suite != config->cipher_suite_id)
        return refuse_other_suite(config, tokendata->cipher_suite);
    return nullptr;
}

TokenCacheOwner cache_owner(const modvlaa_config *config) {
    return TokenCacheOwner{config->zph_api_instance, config->token_cache_generation};
}

// A text that opened a moment ago opens the same way again under the same
// keys: its payload is taken as it was; the checks of the session follow.
bool reuse_recent_decode(const modvlaa_config *config, const char *token,
                         zephyl_tokendata *tokendata) {
    if (!token_cache_find(cache_owner(config), token, std::strlen(token), tokendata)) return false;
    inform_prio(config, "The session token was opened a moment ago - its payload is reused");
    return true;
}

}  // namespace

const Refusal *open_session_token(request_rec *r, const modvlaa_config *config, const char *token,
                                  zephyl_tokendata *tokendata) noexcept {
    std::memset(tokendata, 0, sizeof *tokendata);
    const bool cached = config->token_cache_entries > 0;
    if (cached && reuse_recent_decode(config, token, tokendata)) return nullptr;
    const Refusal *row = open_under_either_instance(r, config, token, tokendata);
    if (row == nullptr && cached)
        token_cache_keep(cache_owner(config), token, std::strlen(token), *tokendata);
    return row;
}
