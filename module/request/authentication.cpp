// SPDX-License-Identifier: Apache-2.0
// authentication.cpp - the check_authn hook: under `AuthType Velmora` the
// protected path runs in the authentication phase and sets the remote user
// and the authentication type; the force_authn hook makes that phase run
// even where the Require rules would grant access without a user.
#include "authentication.h"

#include <http_request.h>

#include "../agent.h"
#include "admission.h"
#include "decision.h"
#include "exposure.h"
#include "protection.h"
#include "refusals.h"
#include "responses.h"
#include "session_state.h"
#include "unauthenticated.h"

namespace {

// The scope asks for the agent while the agent is switched off for the
// virtual host: failing closed is the only answer that protects the scope.
int refuse_disabled_host(request_rec *r, const modvlaa_config *config) {
    error(config,
          "Cannot authenticate the request for %s - AuthType %s is configured for it while the "
          "Apache Agent is disabled for the virtual host \"%s\"",
          r->uri != nullptr ? r->uri : "", VLAA_AUTH_TYPE,
          r->hostname != nullptr ? r->hostname : "");
    record_decision(r, config, VlDecision::kDisabled, nullptr);
    return HTTP_INTERNAL_SERVER_ERROR;
}

// A valid session without a "subject" leaves the host without a user to
// authorize.
int refuse_session_without_user(request_rec *r, const modvlaa_config *config) {
    error(config, "Cannot authenticate the request - the session does not name a user");
    return answer_refusal(r, config, refusal_row(Refused::kNoUser), TOKEN_LOCATION_COOKIE);
}

// A session cancelled at a logout URL without a redirect is served, as for
// a filtered URI, with the user its token named.
int finish_authentication(request_rec *r, const modvlaa_config *config) {
    if (r->user == nullptr) return refuse_session_without_user(r, config);
    r->ap_auth_type = const_cast<char *>(VLAA_AUTH_TYPE);
    inform_prio(config, "The request is authenticated for the user \"%s\"", r->user);
    return OK;
}

// Only .htaccess files can name the agent in a configuration that start-up
// found without any trace of it: the agent then stays inert and has no
// token library instance for this server.
int refuse_unprepared_agent(request_rec *r, const modvlaa_config *config) {
    error(config,
          "Cannot authenticate the request for %s - AuthType %s is configured for it while the "
          "Apache Agent is not configured for this server",
          r->uri != nullptr ? r->uri : "", VLAA_AUTH_TYPE);
    return HTTP_INTERNAL_SERVER_ERROR;
}

// `anonymous_allowed`: the scope's Require rules let a request without a
// user through (the host asks force_authn only then); otherwise pass
// answers as auto does.
int authenticate(request_rec *r, const modvlaa_config *config, bool anonymous_allowed) {
    if (config->zph_api_instance == nullptr) return refuse_unprepared_agent(r, config);
    if (agent_disabled_for(r)) {
        return refuse_disabled_host(r, config);
    }
    int status = check_request_at_entry(r, config);
    if (status != VLAA_GO_ON) return status;
    RequestFacts facts;
    learn_request_facts(r, config, &facts);
    facts.unauthenticated_action = resolve_unauthenticated_action(r, anonymous_allowed);
    if (take_over_checked_session(r, facts)) return finish_authentication(r, config);
    inform_prio(config, "The %s request is protected by AuthType %s", facts.method, VLAA_AUTH_TYPE);
    // The fixups hook, which cleans the headers of a filtered URI, runs
    // only after this phase: they are cleaned before anything is exposed.
    remove_prefixed_headers(r, config);
    SessionState *state = make_session_state(r);
    status = protect_request(r, facts, state);
    if (status != VLAA_GO_ON) return status;
    return finish_authentication(r, config);
}

// Optional sign-in: the session is checked here, where a request without
// one can still go on without the authentication phase (which must name a
// user). The phase then returns what this check found.
int check_before_authentication(request_rec *r, const modvlaa_config *config) {
    const int status = authenticate(r, config, true);
    if (status == PROTECTION_ANONYMOUS) return DECLINED;
    SessionState *state = make_session_state(r);
    state->authentication_done = 1;
    state->authentication_status = status;
    return OK;
}

}  // namespace

extern "C" int modvlaa_check_authn(request_rec *r) noexcept {
    if (r == nullptr || r->server == nullptr || !is_velmora_auth_type(r)) return DECLINED;
    const modvlaa_config *config = modvlaa_server_config(r->server);
    // Fail closed: without its record the agent cannot check the session.
    if (config == nullptr) return HTTP_INTERNAL_SERVER_ERROR;
    const SessionState *own = request_session_state(r);
    if (own != nullptr && own->authentication_done) {
        return log_handler_return(config, own->authentication_status);
    }
    return log_handler_return(config, authenticate(r, config, false));
}

// The host asks this only when the Require rules let the request through
// without a user; the authentication phase then runs all the same, so that
// a session still sets the user. Under pass a request without one skips it.
extern "C" int modvlaa_force_authn(request_rec *r) noexcept {
    if (r == nullptr || r->server == nullptr || !is_velmora_auth_type(r)) return DECLINED;
    if (configured_unauthenticated_action(r) != kVlaaActionPass) return OK;
    const modvlaa_config *config = modvlaa_server_config(r->server);
    if (config == nullptr) return OK;
    return check_before_authentication(r, config);
}
