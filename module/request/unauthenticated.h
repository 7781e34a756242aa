/* SPDX-License-Identifier: Apache-2.0 */
// unauthenticated.h - VelmoraUnauthenticatedAction: what a protected
// request without a usable session (no token, a cookie that does not open,
// an invalid or expired session) gets, by the scope's setting and, for
// `auto`, by who asks.
#ifndef VLAA_REQUEST_UNAUTHENTICATED_H
#define VLAA_REQUEST_UNAUTHENTICATED_H

#include <httpd.h>

#include "../agent.h"

// The scope's setting (kVlaaAction*), kVlaaActionRedirect when no scope
// sets one.
int configured_unauthenticated_action(const request_rec *r) noexcept;

// The answer for the request: kVlaaActionRedirect, kVlaaAction401, kVlaaAction403 or
// kVlaaActionPass (auto: 401 for a request that a page's script or a program made, else the
// redirect). `anonymous_allowed` false turns pass into auto: the scope's Require rules need a user.
int resolve_unauthenticated_action(const request_rec *r, bool anonymous_allowed) noexcept;

#endif  // VLAA_REQUEST_UNAUTHENTICATED_H
