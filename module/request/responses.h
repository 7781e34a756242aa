/* SPDX-License-Identifier: Apache-2.0 */
// responses.h - the agent's own answers to a request: the redirects to the
// login page and to the error page, and the answer to a failure.
#ifndef VLAA_REQUEST_RESPONSES_H
#define VLAA_REQUEST_RESPONSES_H

#include <httpd.h>

#include "../agent.h"
#include "refusals.h"
#include "request_urls.h"

// The login page URL with TargetResource `target` (the request's own URL
// when null), as the redirect to the login page uses it; the configured URL
// as it is when it names a TargetResource itself; null without one.
const char *login_url_for(request_rec *r, const modvlaa_config *config,
                          const char *target) noexcept;
// 401 or 403 for a script or an API client: {"error": "login_required",
// "login_url": ...} as application/json, Cache-Control no-store, and no
// WWW-Authenticate challenge that a browser would turn into a password
// dialog; its login URL returns to `target` (the request's own URL when
// null). Returns DONE.
int answer_login_required(request_rec *r, const modvlaa_config *config, int status,
                          const char *target) noexcept;

// Logs "Returning HTTP code ..." for the status a hook hands back, and
// returns it.
int log_handler_return(const modvlaa_config *config, int code) noexcept;

// The answer to a failure on a protected request: a redirect to
// error_page_url when one is configured (erasing the session cookie when
// `erase` is kEraseSessionCookie), else the error page with status 500,
// preceded by an expiring session cookie when `erase` is
// kEraseSessionCookie.  Returns the status to hand back to the host: 302
// or 503 from the redirect, DONE after the page, or 500 when no page could
// be made.
int answer_with_error_response(request_rec *r, const modvlaa_config *config, const char *title,
                               const char *message, int erase) noexcept;

// The one answer of a refusal: counts it in the figures, records the row's
// decision and answers as the row says; `location` is where the refused
// token came from (TOKEN_LOCATION_*). Returns the status to hand back to
// the host.
int answer_refusal(request_rec *r, const modvlaa_config *config, const Refusal &row,
                   int location) noexcept;

#endif  // VLAA_REQUEST_RESPONSES_H
