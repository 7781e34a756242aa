// SPDX-License-Identifier: Apache-2.0
// handler.cpp - the content handler: the protection decision by URI
// filter (the protected path itself is shared with the authentication
// phase), the logout of an unprotected request, a request whose session was
// checked already, and the finish (DECLINED or the start page).
#include "handler.h"

#include <apr_strings.h>
#include <http_protocol.h>

#include <cstring>

#include "../agent.h"
#include "admission.h"
#include "answers.h"
#include "decision.h"
#include "discovery.h"
#include "pages.h"
#include "pattern_lists.h"
#include "protection.h"
#include "responses.h"
#include "session_info.h"
#include "token_opening.h"

namespace {

// ---- 1. Entry checks -----------------------------------------------------------

// The note is consumed here; the fixups hook, which runs earlier, only reads it.
bool is_disabled_for_request(request_rec *r, const modvlaa_config *config) {
    if (!agent_disabled_for(r)) return false;
    inform(config, "Omitting the Apache Agent's request handler...");
    inform(config,
           "Unsetting a flag indicating that all Apache Agent's handlers should be disabled "
           "for this request...");
    apr_table_unset(r->notes, VLAA_FLAG_DISABLE_MODULE_HANDLERS);
    record_decision(r, config, VlDecision::kDisabled, nullptr);
    return true;
}

// ---- 2. Protection by URI filter ---------------------------------------------------

bool is_protected(const RequestFacts &facts) {
    const modvlaa_config *config = facts.config;
    if (array_is_empty(config->uri_filters)) {
        inform(config, "Filtering by URI is disabled - filters are not configured");
        return false;
    }
    if (array_is_empty(config->compiled_uri_filters)) {
        inform(config, "Filtering by URI is disabled - array of filters is empty");
        return false;
    }
    if (subject_matches(facts, config->compiled_uri_filters,
                        "Array of compiled URI filters has a NULL entry")) {
        return true;
    }
    if (config->uri_filters->nelts > 1) {
        inform(config, "The URI of %s request does not match the filters", facts.method);
    } else {
        inform(config, "The URI of %s request does not match the filter", facts.method);
    }
    return false;
}

// ---- 3. Unprotected request ------------------------------------------------------------

bool token_opens(request_rec *r, const modvlaa_config *config, const char *token) {
    zephyl_tokendata tokendata;
    const bool opened = open_session_token(r, config, token, &tokendata) == nullptr;
    zephyl_free_tokendata(&tokendata);
    return opened;
}

int handle_unprotected(request_rec *r, const RequestFacts &facts) {
    if (!facts.logout) return VLAA_GO_ON;
    int location = TOKEN_LOCATION_NONE;
    char *token = find_token_in_request(r, facts.config, &location);
    if (token == nullptr) {
        inform_prio(facts.config, "Session token is not provided - no need to cancel session...");
        return VLAA_GO_ON;
    }
    // The logout may write a query-string token into the cookie: only one
    // that opens, never a value the client made up.
    if (location == TOKEN_LOCATION_QUERY && !token_opens(r, facts.config, token)) {
        inform_prio(facts.config,
                    "The session token in the query string cannot be opened - it is not moved "
                    "into the cookie");
        token = nullptr;
    }
    return end_session(r, facts, token, location);
}

// ---- 4. Protected request ----------------------------------------------------------

int handle_protected(request_rec *r, const RequestFacts &facts) {
    inform_prio(facts.config, "The URI of %s request matches the filter of protected resources",
                facts.method);
    return protect_request(r, facts, make_session_state(r));
}

// ---- 5. Finish ---------------------------------------------------------------------------

// VLAA_GO_ON when the rows were collected (or there were none).
int collect_rows(request_rec *r, const modvlaa_config *config, apr_table_t *table,
                 const char **rows) {
    if (table == nullptr || apr_is_empty_table(table)) return VLAA_GO_ON;
    HeaderCollectionContext context{config, r->pool, rows};
    return apr_table_do(header_collector_for_start_page, &context, table, nullptr) ? VLAA_GO_ON
                                                                                   : -1;
}

int send_start_page(request_rec *r, const modvlaa_config *config, apr_table_t *session_headers) {
    const char *request_rows = nullptr;
    const char *session_rows = nullptr;
    if (collect_rows(r, config, r->headers_in, &request_rows) != VLAA_GO_ON) {
        return answer_with_error_response(r, config, TITLE_RUNTIME_ERROR,
                                          "Cannot build the buffer with the request headers for "
                                          "insertion into the start page template.",
                                          kKeepSessionCookie);
    }
    if (collect_rows(r, config, session_headers, &session_rows) != VLAA_GO_ON) {
        return answer_with_error_response(
            r, config, TITLE_RUNTIME_ERROR,
            "Cannot build the buffer with the session-specific request headers for insertion into "
            "the start page template.",
            kKeepSessionCookie);
    }
    const char *page = fill_out_start_page_template(r, config, request_rows, session_rows);
    if (page == nullptr) return HTTP_INTERNAL_SERVER_ERROR;
    return send_response_to_user(r, config, page, HTTP_OK);
}

// `guarded`: the agent checked the session (a request the filters do not
// guard is the application's: no decision).
int finish_request(request_rec *r, const modvlaa_config *config, int start_page, bool guarded,
                   apr_table_t *session_headers) {
    if (!start_page) {
        if (guarded) record_decision(r, config, VlDecision::kGranted, nullptr);
        inform_prio(config, "Granting access to the requested resource...");
        inform_prio(config,
                    "Returning DECLINED to let Apache take its default actions for the modified "
                    "request...");
        return DECLINED;
    }
    record_decision(r, config, VlDecision::kStartPage, nullptr);
    return send_start_page(r, config, session_headers);
}

int decide(request_rec *r, const modvlaa_config *config) {
    if (is_disabled_for_request(r, config)) return DECLINED;
    // The session-info handler reads the session itself: a filter that
    // matches its URL must not refresh the session on every poll.
    if (is_handler_for(r, VLAA_SESSION_INFO_HANDLER)) return DECLINED;
    int status = check_request_at_entry(r, config);
    if (status != VLAA_GO_ON) return status;
    // The authentication phase processed the request already (`AuthType
    // Velmora`): the filters are not consulted again.
    const SessionState *own = request_session_state(r);
    if (own != nullptr) {
        inform_prio(config, "The session of the request has been checked already");
        return finish_request(r, config, own->start_page, true, own->session_headers);
    }

    RequestFacts facts;
    learn_request_facts(r, config, &facts);
    if (take_over_checked_session(r, facts)) {
        return finish_request(r, config, facts.start_page, true, nullptr);
    }
    const bool guarded = is_protected(facts);
    status = guarded ? handle_protected(r, facts) : handle_unprotected(r, facts);
    // Served without a user: the decision (anonymous) is recorded.
    if (status == PROTECTION_ANONYMOUS)
        return finish_request(r, config, facts.start_page, false, nullptr);
    if (status != VLAA_GO_ON) return status;
    const SessionState *state = request_session_state(r);
    return finish_request(r, config, facts.start_page, guarded,
                          state != nullptr ? state->session_headers : nullptr);
}

}  // namespace

extern "C" int modvlaa_handler(request_rec *r) noexcept {
    if (r == nullptr) return HTTP_INTERNAL_SERVER_ERROR;
    if (r->server == nullptr) {
        // No record is known yet, so the message has nowhere to go.
        error(nullptr, "Cannot handle the request - the request server structure is null");
        return HTTP_INTERNAL_SERVER_ERROR;
    }
    const modvlaa_config *config = modvlaa_server_config(r->server);
    // Fail closed: without its record the agent cannot tell what is protected.
    if (config == nullptr) return HTTP_INTERNAL_SERVER_ERROR;
    return log_handler_return(config, decide(r, config));
}
