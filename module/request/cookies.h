/* SPDX-License-Identifier: Apache-2.0 */
// cookies.h - the session cookie (set and erased) and its caching directive.
#ifndef VLAA_REQUEST_COOKIES_H
#define VLAA_REQUEST_COOKIES_H

#include <apr_pools.h>
#include <httpd.h>

#include "../agent.h"

#define OLD_EXPIRATION_DATE "Thu, 01 Jan 1970 00:00:00 GMT"
#define DEFAULT_CACHE_CONTROL_HEADER_VALUE "no-cache=\"set-cookie\""

// Set-Cookie and Cache-Control go to r->err_headers_out, so that they are
// sent with redirects and error pages too.

// Adds `directive` (a constant or configuration text, not copied) to the
// response's Cache-Control, keeping what is there; nothing when it is
// already listed.
void add_cache_control_directive(request_rec *r, const char *directive) noexcept;
// A response to a protected request is the user's own: "private" keeps
// shared caches from storing it, and the request (with the requests it was
// made from as a sub-request) is marked not to be stored by httpd's cache,
// whatever its settings.
void keep_out_of_shared_caches(request_rec *r, const modvlaa_config *config) noexcept;
// Adds an expired session cookie.  0, or -1 (null record, pool exhausted).
int erase_cookie(request_rec *r, const modvlaa_config *config) noexcept;
// True once erase_cookie() has added the expired cookie to the answer.
bool session_cookie_erased(const request_rec *r) noexcept;
// Adds the session cookie holding `token`.  0, or -1 (null record or token, pool exhausted).
int update_cookie(request_rec *r, const modvlaa_config *config, const char *token) noexcept;

#endif  // VLAA_REQUEST_COOKIES_H
