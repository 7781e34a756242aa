// refresh.h - keeping a valid session alive: the new inactivity limit, the
// update flag, the token moved into the cookie, and the exposure decision.
#ifndef VLAA_REQUEST_REFRESH_H
#define VLAA_REQUEST_REFRESH_H

#include <apr_tables.h>
#include <httpd.h>

#include "../mod_vl.h"

// What refresh_session() returns when the request is to be finished (served
// or answered with the start page) rather than answered at once.
#define REFRESH_FINISH_REQUEST HTTP_OK

// Refreshes the decoded session of a protected, valid, non-logout request
// and releases `tokendata` on every path.  Returns REFRESH_FINISH_REQUEST
// with *session_headers set to the table of exposed headers (made only when
// `start_page` is 1, else null), or any other value: the status to return at
// once (302 or 303 for a token moved out of the query string or a form, or
// the status of an error response).
int refresh_session(request_rec *r, const modvlaa_config *config, zephyl_tokendata *tokendata,
                    int location, int start_page, apr_table_t **session_headers) noexcept;

// The browser goes to the request's URL without the token it handed over
// from `location`: 302 for the query string, 303 after a posted form (the
// cookie written by refresh_session carries the session); or
// REFRESH_FINISH_REQUEST when that URL cannot be built for the query string.
int redirect_without_handover(request_rec *r, const modvlaa_config *config, int location) noexcept;

#endif  // VLAA_REQUEST_REFRESH_H
