/* SPDX-License-Identifier: Apache-2.0 */
// validation.h - whether a decoded token still stands for a valid session.
#ifndef VLAA_REQUEST_VALIDATION_H
#define VLAA_REQUEST_VALIDATION_H

#include <ctime>

#include "../agent.h"
#include "refusals.h"
#include "session_fields.h"

// The times of a session, seconds since the epoch.
struct SessionTimes {
    time_t not_before;
    time_t renew_until;
    time_t not_on_or_after;
};

// Checks, in this order, the payload, the creation time (with the
// configured not-before tolerance), the overall session limit, the
// inactivity limit and, without an authentication prefix, the attribute
// list the spoofed headers are removed by. Null when the session is valid
// at `now`; otherwise the row it is refused with. Reads nothing but its
// arguments; the times it read go to *times and the fields it read (the
// refresh needs them too) to *fields, each when it is not null.
const Refusal *validate_token(const char *payload, const modvlaa_config *config, time_t now,
                              SessionTimes *times = nullptr,
                              SessionFields *fields = nullptr) noexcept;

// True when a decoded token of the configured suite holds a session valid
// at `now`, with its times in *times.
bool session_valid_at(const modvlaa_config *config, const zephyl_tokendata *tokendata, time_t now,
                      SessionTimes *times) noexcept;

#endif  // VLAA_REQUEST_VALIDATION_H
