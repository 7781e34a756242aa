/* SPDX-License-Identifier: Apache-2.0 */
// decision.h - what the agent did with a request: the "vl-decision" note
// that an access log can show, and for each refusal or redirect one log
// line that an operator can act on.
#ifndef VLAA_REQUEST_DECISION_H
#define VLAA_REQUEST_DECISION_H

#include <httpd.h>

#include "../agent.h"

// The request note that carries the decision ("%{vl-decision}n").
#define VLAA_DECISION_NOTE "vl-decision"

enum class VlDecision {
    kGranted,    // a valid session: the resource is served
    kLogin,      // no session token: redirect to the login page
    kRefreshed,  // a token from the query string or a form moved into the cookie
    kInvalid,    // a token that cannot be opened or is not valid
    kExpired,    // a session past its overall or its inactivity limit
    kDenied,     // a valid session that may not have the resource
    kLogout,     // the session was ended at a logout URL
    kStartPage,  // the start page was sent
    kDisabled,   // the agent is disabled for the virtual host
    kAnonymous,  // no usable session under VelmoraUnauthenticatedAction pass: served without a user
    kUnauthenticated,  // no usable session: answered 401 or 403 with the login URL (the last one)
};
// A decision's number is its place in VlDecision.
constexpr int kDecisionCount = static_cast<int>(VlDecision::kUnauthenticated) + 1;

// Records `decision` in the request's note unless a decision is recorded
// already (the first one of a request stands).  For a refusal (invalid,
// expired, denied) writes one warning line, for a redirect to the login
// page, a sign-in or a logout one notice line, both from VelmoraVerboseLevel
// 1 on: client address, method, URI without the token's value, `reason` in
// a few words, and the user when known.  The token itself never.  The
// decision is counted in the server's figures once per client request: not
// again for a sub-request or an internal redirect of a request that has one.
void record_decision(request_rec *r, const modvlaa_config *config, VlDecision decision,
                     const char *reason) noexcept;

// The note's text of a decision: "granted", ..., "start-page", "disabled",
// "anonymous", "unauthenticated".
const char *decision_name(VlDecision decision) noexcept;

#endif  // VLAA_REQUEST_DECISION_H
