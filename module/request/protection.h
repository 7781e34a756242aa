/* SPDX-License-Identifier: Apache-2.0 */
// protection.h - the path of every protected request, whether a URI filter
// or `AuthType Velmora` protects it: the first look at the request (entry
// checks, request dump, logout and start-page detection), then token
// discovery, decoding, the remote user, spoofed-header removal, validation,
// logout and refresh with exposure.
#ifndef VLAA_REQUEST_PROTECTION_H
#define VLAA_REQUEST_PROTECTION_H

#include <httpd.h>

#include <cstddef>

#include "../agent.h"
#include "session_state.h"

// No usable session under VelmoraUnauthenticatedAction pass: the request
// goes on to its finish without a user (far from every HTTP status, from
// the host's DONE and DECLINED and from VLAA_GO_ON).
#define PROTECTION_ANONYMOUS (-100)

// The decoded path, merged, without PATH_INFO, and merged without it.
#define REQUEST_PATH_FORMS 4

// What the first look learns about the request; read by the later steps.
struct RequestFacts {
    const modvlaa_config *config;
    const char *match_subject;  // unparsed URI, or the decoded URI
    std::size_t match_subject_length;
    // The other spellings of the path the host serves: decoded and
    // normalised, with its slashes merged, without its PATH_INFO.
    const char *path_forms[REQUEST_PATH_FORMS];
    int path_form_count;
    const char *method;  // method text, "" when null
    int logout;
    const char *resume;
    int start_page;
    // What the request gets without a usable session: kVlaaActionRedirect,
    // kVlaaAction401, kVlaaAction403 or kVlaaActionPass (auto already resolved).
    int unauthenticated_action;
};

// A request the agent cannot handle: null URI (500), null method or a TLS
// handshake on the plain port (405). VLAA_GO_ON otherwise.
int check_request_at_entry(request_rec *r, const modvlaa_config *config) noexcept;

// The request dump (verbose level 4 and up), then logout and start-page
// detection; fills `facts` (with the scope's action, pass allowed).
void learn_request_facts(request_rec *r, const modvlaa_config *config,
                         RequestFacts *facts) noexcept;

// True when one of the compiled patterns matches the request as received
// or one of its path forms.
bool subject_matches(const RequestFacts &facts, const apr_array_header_t *patterns,
                     const char *null_entry_warning) noexcept;

// Ends the session at a logout URL (`token` found at `location`) and
// records the decision: HTTP_MOVED_TEMPORARILY when the logout redirects,
// else VLAA_GO_ON.
int end_session(request_rec *r, const RequestFacts &facts, const char *token,
                int location) noexcept;

// A request made from one whose session was granted (sub-request,
// internal redirect) takes that session over instead of checking it again,
// unless it is for a logout URL, which must reach the session. True when
// it did; the request then has the state and the remote user.
bool take_over_checked_session(request_rec *r, const RequestFacts &facts) noexcept;

// The protected path. VLAA_GO_ON when the request goes on to its
// finish: the session was granted (state->granted, with the user, the
// payload and the start page's rows) or cancelled at a logout URL without a
// redirect. PROTECTION_ANONYMOUS: no usable session, and the action passes
// the request on without a user. Any other value is the status of the answer already prepared:
// the login redirect, an error response, a validation failure, the logout
// redirect, or the refresh stage's redirect of a token out of the query
// string or a posted form.
int protect_request(request_rec *r, const RequestFacts &facts, SessionState *state) noexcept;

#endif  // VLAA_REQUEST_PROTECTION_H
