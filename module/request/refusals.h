/* SPDX-License-Identifier: Apache-2.0 */
// refusals.h - every way the protected path refuses a request, as rows of
// one constant table (answer_refusal in responses.h answers them).
#ifndef VLAA_REQUEST_REFUSALS_H
#define VLAA_REQUEST_REFUSALS_H

#include "../agent.h"
#include "decision.h"
#include "metrics.h"

// Whether an answer also erases the session cookie (the `erase` arguments).
enum {
    KEEP_SESSION_COOKIE = 0,
    ERASE_SESSION_COOKIE = 1,
};

// How a refused request is answered.
enum class refusal_answer {
    // 302 to the login page.
    login,
    // The token is unusable, which means no session: for a cookie's token
    // 302 to the login page, the cookie erased; for a hand-over's (query
    // string or posted form) the error page with status 400, since it came
    // straight from the login page and another redirect would go round.
    unusable_token,
    // The server's own fault: the error page with status 500.
    server_fault,
};

struct refusal {
    vl_decision decision;
    const char *reason;   // the operator line's few words
    const char *title;    // the error page's, when one is sent
    const char *message;  // the error page's, when one is sent
    refusal_answer answer;
    int erase;     // ERASE_SESSION_COOKIE or KEEP_SESSION_COOKIE (unusable tokens: erased)
    bool counted;  // a refused token, counted in the figures under `failure`
    token_failure failure;
};

// The rows, in the order a request meets them.
enum class refused {
    no_token,
    not_a_token,
    // The token does not open, by the step that refused it.
    unsound_structure,
    mac_mismatch,
    cannot_be_decrypted,
    cannot_be_decompressed,
    payload_too_long,
    other_cipher_suite,
    no_payload,
    no_creation_time,
    not_yet_valid,
    no_expiration_time,
    past_overall_limit,
    no_inactivity_limit,
    past_inactivity_limit,
    no_attribute_list,
    no_user,
    // The refresh of a valid session could not be done.
    inactivity_limit_not_updated,
    creation_time_not_updated,
    no_header_table,
    no_redirect_url,
};

// The row of a refusal.
const refusal &refusal_row(refused which) noexcept;

#endif  // VLAA_REQUEST_REFUSALS_H
