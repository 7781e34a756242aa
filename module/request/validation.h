// validation.h - whether a decoded token still stands for a valid session.
#ifndef VLAA_REQUEST_VALIDATION_H
#define VLAA_REQUEST_VALIDATION_H

#include <httpd.h>

#include <ctime>

#include "../mod_vl.h"

// Checks, in this order, the payload, the cipher suite, the creation time
// (with the configured not-before tolerance), the overall session limit and
// the inactivity limit.  200 when the session is valid; otherwise the status
// of the response already prepared here (a login or error-page redirect, or
// DONE after an error page, or 500).  The token record is only read.
int validate_token(request_rec *r, const modvlaa_config *config,
                   const zephyl_tokendata *tokendata) noexcept;

// The times of a session, seconds since the epoch.
struct session_times {
    time_t not_before;
    time_t renew_until;
    time_t not_on_or_after;
};

// The same checks without a word to the log or the client: true when the
// session is valid at `now`, with its times in *times.
bool session_valid_at(const modvlaa_config *config, const zephyl_tokendata *tokendata, time_t now,
                      session_times *times) noexcept;

#endif  // VLAA_REQUEST_VALIDATION_H
