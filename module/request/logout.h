// logout.h - ending a session: the redirect to the single-logout URL or to
// the resume URL, or the session cookie erased in place.
#ifndef VLAA_REQUEST_LOGOUT_H
#define VLAA_REQUEST_LOGOUT_H

#include <httpd.h>

#include "../agent.h"

// Logout: 302 when a redirect was set up, 200 when the request goes on.
int cancel_session(const modvlaa_config *config, request_rec *r, const char *resume,
                   const char *token, int location) noexcept;

#endif  // VLAA_REQUEST_LOGOUT_H
