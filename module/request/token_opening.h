/* SPDX-License-Identifier: Apache-2.0 */
// token_opening.h - opening a session token under the current agent
// configuration file, or during a key rollover under the previous one.
#ifndef VLAA_REQUEST_TOKEN_OPENING_H
#define VLAA_REQUEST_TOKEN_OPENING_H

#include <httpd.h>

#include "../agent.h"
#include "refusals.h"

// Opens `token` into `tokendata`: the payload a recent call opened for the
// same text, when VelmoraTokenCacheEntries keeps some; otherwise its fixed
// fields are read first, without a key, and a token whose structure is
// unsound, or whose cipher suite is neither the configured one nor the
// previous file's, is refused before anything is decrypted, inflated or
// hashed. A token of the configured suite that does not open under
// zph_api_instance is tried under previous_zph_api_instance (when its suite
// is the previous file's). Null when the token opened and is of the
// configured suite; otherwise the row it is refused with. The record is the
// caller's to release with zephyl_free_tokendata() in every case.
const Refusal *open_session_token(request_rec *r, const modvlaa_config *config, const char *token,
                                  zephyl_tokendata *tokendata) noexcept;

#endif  // VLAA_REQUEST_TOKEN_OPENING_H
