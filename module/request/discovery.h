// discovery.h - finding the session token that a request carries.
#ifndef VLAA_REQUEST_DISCOVERY_H
#define VLAA_REQUEST_DISCOVERY_H

#include <apr_tables.h>
#include <httpd.h>

#include "../mod_vl.h"

// Looks for the token in the query string, then in a posted url-encoded form
// body, then in the Cookie headers, stopping at the first place that holds a
// token or an unusable value.  `location` may be null; otherwise it is set to
// TOKEN_LOCATION_NONE first and, on success, to where the token was found.
// Returns the token text (not URL-decoded) in the request pool, or null.
char *find_token_in_request(request_rec *r, const modvlaa_config *config, int *location) noexcept;

// Every value of a cookie of the agent's name that has the Zephyl type, in
// the order the client sent them (the cookie token that
// find_token_in_request returns is the first), as char * in the request
// pool; null without a request, record or cookie name.
const apr_array_header_t *find_cookie_tokens(request_rec *r, const modvlaa_config *config) noexcept;

#endif  // VLAA_REQUEST_DISCOVERY_H
