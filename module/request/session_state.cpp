// SPDX-License-Identifier: Apache-2.0
// session_state.cpp - the per-request record of the session check, kept in
// the request's module configuration, and its hand-over along the chain of
// sub-requests and internal redirects.
#include "session_state.h"

#include <apr_pools.h>
#include <http_config.h>
#include <http_core.h>
#include <strings.h>

#include "../agent.h"

bool is_velmora_auth_type(request_rec *r) noexcept {
    const char *type = ap_auth_type(r);
    return type != nullptr && strcasecmp(type, VLAA_AUTH_TYPE) == 0;
}

SessionState *request_session_state(const request_rec *r) noexcept {
    if (r->request_config == nullptr) return nullptr;
    return static_cast<SessionState *>(ap_get_module_config(r->request_config, &vl_module));
}

SessionState *make_session_state(request_rec *r) noexcept {
    SessionState *state = request_session_state(r);
    if (state != nullptr) return state;
    state = static_cast<SessionState *>(apr_pcalloc(r->pool, sizeof(SessionState)));
    ap_set_module_config(r->request_config, &vl_module, state);
    return state;
}

const SessionState *inherited_session_state(const request_rec *r) noexcept {
    for (const request_rec *from = r->main != nullptr ? r->main : r->prev; from != nullptr;
         from = from->main != nullptr ? from->main : from->prev) {
        const SessionState *state = request_session_state(from);
        if (state != nullptr && state->granted) return state;
    }
    return nullptr;
}

SessionState *adopt_session_state(request_rec *r, const SessionState &inherited) noexcept {
    SessionState *state = make_session_state(r);
    state->granted = inherited.granted;
    state->user = inherited.user;
    state->payload = inherited.payload;
    // The request a sub-request or an internal redirect was made from lives
    // at least as long as it does, so the texts are shared, not copied.
    if (state->user != nullptr) r->user = const_cast<char *>(state->user);
    return state;
}
