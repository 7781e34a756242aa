/* SPDX-License-Identifier: Apache-2.0 */
// refresh.h - keeping a valid session alive: the new inactivity limit, the
// update flag, the token moved into the cookie, and the exposure decision.
#ifndef VLAA_REQUEST_REFRESH_H
#define VLAA_REQUEST_REFRESH_H

#include <apr_tables.h>
#include <httpd.h>

#include "../agent.h"
#include "refusals.h"
#include "session_fields.h"

// Refreshes the decoded session of a protected, valid, non-logout request
// and releases `tokendata` on every path. Null when the session was
// refreshed: *status is VLAA_GO_ON, with *session_headers set to the table
// of exposed headers (made only when `start_page` is 1, else null), or 302
// or 303 for a token moved out of the query string or a form, whose
// redirect is set. Otherwise the row of the server's fault that stopped it.
// `fields` are those validation read from the same payload.
const Refusal *refresh_session(request_rec *r, const modvlaa_config *config,
                               zephyl_tokendata *tokendata, const SessionFields &fields,
                               int location, int start_page, apr_table_t **session_headers,
                               int *status) noexcept;

// The browser goes to the request's URL without the token it handed over
// from `location` (the cookie written by refresh_session carries the
// session): *status 302 for the query string, 303 after a posted form, or
// VLAA_GO_ON when that URL cannot be built for the query string. A row when
// it cannot be built for a form.
const Refusal *redirect_without_handover(request_rec *r, const modvlaa_config *config, int location,
                                         int *status) noexcept;

#endif  // VLAA_REQUEST_REFRESH_H
