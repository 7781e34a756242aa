/* SPDX-License-Identifier: Apache-2.0 */
// logout.h - ending a session: the session cookie erased, with the redirect
// to the single-logout URL or to the resume URL, or in place.
#ifndef VLAA_REQUEST_LOGOUT_H
#define VLAA_REQUEST_LOGOUT_H

#include <httpd.h>

#include "../agent.h"

// Logout: 302 when a redirect was set up, 200 when the request goes on. A
// query-string `token` is written into the cookie as it is: the caller
// passes only one that opened.
int cancel_session(const modvlaa_config *config, request_rec *r, const char *resume,
                   const char *token, int location) noexcept;

#endif  // VLAA_REQUEST_LOGOUT_H
