/* SPDX-License-Identifier: Apache-2.0 */
// session_state.h - what the agent learned about a request's session, kept
// with the request: the authentication phase writes it, the authorization
// provider, the fixups hook, the content handler and the refusal page read
// it, and a sub-request or internal redirect of a request whose session was
// already checked takes it over instead of checking the session again.
#ifndef VLAA_REQUEST_SESSION_STATE_H
#define VLAA_REQUEST_SESSION_STATE_H

#include <apr_tables.h>
#include <httpd.h>

struct SessionState {
    int granted;                   // the session was found valid and refreshed
    int authorized;                // the authorization phase let the request through
    int start_page;                // the request is to be answered with the start page
    const char *user;              // the session's subject, request pool; null when none
    const char *payload;           // the session's payload text, request pool; null when none
    apr_table_t *session_headers;  // the exposed headers the start page lists, or null
    // Under VelmoraUnauthenticatedAction pass the session is checked before
    // the authentication phase (force_authn); that phase returns this.
    int authentication_done;
    int authentication_status;
};

// True when the request's scope says `AuthType Velmora`.
bool is_velmora_auth_type(request_rec *r) noexcept;

// The request's own state, or null while the agent has not processed it.
SessionState *request_session_state(const request_rec *r) noexcept;
// The request's own state, made (all zero) on the first call.
SessionState *make_session_state(request_rec *r) noexcept;
// The granted state of the nearest request this one was made from (the
// main request of a sub-request, the request before an internal redirect,
// and so on up the chain), or null.
const SessionState *inherited_session_state(const request_rec *r) noexcept;

// Takes over the inherited granted state: the request gets its own copy
// (without the start page's rows) and the remote user. No cookie is written
// and nothing is exposed again: the request it came from did both.
SessionState *adopt_session_state(request_rec *r, const SessionState &inherited) noexcept;

#endif  // VLAA_REQUEST_SESSION_STATE_H
