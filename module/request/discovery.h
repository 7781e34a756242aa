/* SPDX-License-Identifier: Apache-2.0 */
// discovery.h - finding the session token that a request carries.
#ifndef VLAA_REQUEST_DISCOVERY_H
#define VLAA_REQUEST_DISCOVERY_H

#include <apr_tables.h>
#include <httpd.h>

#include "../agent.h"

// Looks for the token in the query string, then in a posted url-encoded form
// body, then in the Cookie headers, stopping at the first place that holds a
// token or an unusable value.  `location` may be null; otherwise it is set to
// TOKEN_LOCATION_NONE first and, on success, to where the token was found.
// Returns the token text (not URL-decoded) in the request pool, or null.
char *find_token_in_request(request_rec *r, const modvlaa_config *config, int *location) noexcept;

// Of the cookies of the agent's name only this many are examined.
#define VLAA_MAX_SESSION_COOKIES 4

// A token handed over by the identity server.
struct HandoverToken {
    const char *text;  // with the Zephyl type, in the request pool; null when unusable
    int location;      // TOKEN_LOCATION_QUERY or _FORM where a value was met, else _NONE
};

// The query string's token parameter (its whole name), else a posted
// url-encoded form whose only field is the token. A parameter or field
// with an empty value or one without the Zephyl type sets the location and
// leaves the text null.
void find_handover_token(request_rec *r, const modvlaa_config *config,
                         HandoverToken *found) noexcept;

// The session cookies of a request.
struct SessionCookies {
    apr_array_header_t *tokens;  // char * with the Zephyl type, in the order sent
    int unusable;                // examined cookies whose value is not a token
    int left_out;                // cookies beyond VLAA_MAX_SESSION_COOKIES, not examined
};

// The first VLAA_MAX_SESSION_COOKIES cookies of the agent's name that have a
// value (the cookie token that find_token_in_request returns is the first
// of `tokens`).
void find_cookie_tokens(request_rec *r, const modvlaa_config *config,
                        SessionCookies *found) noexcept;

#endif  // VLAA_REQUEST_DISCOVERY_H
