// token_opening.h - opening a session token under the current agent
// configuration file, or during a key rollover under the previous one.
#ifndef VLAA_REQUEST_TOKEN_OPENING_H
#define VLAA_REQUEST_TOKEN_OPENING_H

#include <httpd.h>

#include "../mod_vl.h"

// The payload a recent call opened for the same text, when
// VelmoraTokenCacheEntries keeps some; otherwise zephyl_decode() of `token`
// into `tokendata` under zph_api_instance; a
// token that fails there after its text was read (-2: structure, cipher,
// padding, decompression or MAC) is tried under previous_zph_api_instance
// when one is configured.  Returns the result of the last decode: 0 when
// the token opened under either instance; *failure gets that decode's
// ZEPHYL_DECODE_* step.  The record is the caller's to
// release with zephyl_free_tokendata() in every case.
int open_session_token(request_rec *r, const modvlaa_config *config, const char *token,
                       zephyl_tokendata *tokendata, int *failure) noexcept;

#endif  // VLAA_REQUEST_TOKEN_OPENING_H
