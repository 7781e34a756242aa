// SPDX-License-Identifier: Apache-2.0
// protection.cpp - the path of every protected request, shared by the
// content handler (URI filters) and the authentication phase (`AuthType
// Velmora`): the first look at the request, then the token, the session and
// its refresh.
#include "protection.h"

#include <apr_strings.h>
#include <http_protocol.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "../text.h"
#include "admission.h"
#include "cookies.h"
#include "decision.h"
#include "discovery.h"
#include "exposure.h"
#include "exposure_text.h"
#include "logout.h"
#include "metrics.h"
#include "pattern_lists.h"
#include "refresh.h"
#include "refusals.h"
#include "request_text.h"
#include "responses.h"
#include "token_opening.h"
#include "unauthenticated.h"
#include "validation.h"

namespace {

// ---- Request dump (the session token and credentials never reach the log) ----

struct DumpContext {
    const modvlaa_config *config;
    apr_pool_t *pool;
};

int dump_header(void *context_pointer, const char *name, const char *value) noexcept {
    auto *context = static_cast<DumpContext *>(context_pointer);
    if (name == nullptr) return 1;
    const char *shown =
        header_value_to_show(context->pool, name, value, context->config->cookie_name, "");
    inform_data(context->config, "  %s: %s", name, shown != nullptr ? shown : "");
    return 1;
}

void dump_request(request_rec *r, const modvlaa_config *config) {
    if (config->verbose_level <= 3) return;
    inform_data(config, "The inbound %s message:", ap_http_scheme(r));
    const char *line = redact_token_values(r->pool, r->the_request, config->cookie_name);
    if (line != nullptr) inform_data(config, "%s", line);
    DumpContext context{config, r->pool};
    apr_table_do(dump_header, &context, r->headers_in, nullptr);
}

// ---- Logout and start page ---------------------------------------------------

void detect_logout(request_rec *r, RequestFacts *facts) {
    const modvlaa_config *config = facts->config;
    if (!subject_matches(*facts, config->compiled_logout_urls,
                         "Array of compiled logout URLs has a NULL entry")) {
        return;
    }
    inform_prio(config, "The request URL is a logout URL");
    inform_prio(config, "Checking whether the session logout implies the session resume...");
    inform_prio(config, "Searching for the query parameter \"%s\"...", QUERYPARAM_RESUME);
    facts->logout = 1;
    facts->resume = find_resume_parameter(r->pool, config, r->args);
    if (facts->resume == nullptr) {
        inform_prio(config, "The logout does not imply a session resume");
        return;
    }
    inform_data(config,
                "Query parameter \"%s\" has been found in query parameters:", QUERYPARAM_RESUME);
    inform_data(config, "%s", facts->resume);
    inform_prio(config, "The logout implies a session resume");
}

void detect_start_page(RequestFacts *facts) {
    const modvlaa_config *config = facts->config;
    inform_prio(config,
                "Checking whether the request implies to fill out and return the start page...");
    if (config->compiled_start_page_url_filter == nullptr) {
        inform(config, "The start page filter is not configured");
    } else if (ap_regexec_len(config->compiled_start_page_url_filter, facts->match_subject,
                              facts->match_subject_length, 0, nullptr, 0) == 0) {
        inform(config, "The request URL does match the configured start page filter");
        inform_prio(config, "The request implies to fill out and return the start page");
        facts->start_page = 1;
        return;
    } else {
        inform(config, "The request URL does not match the configured start page filter");
    }
    inform_prio(config, "The request does not imply to fill out and return the start page");
}

// ---- The protected path ------------------------------------------------------------

// The user comes from the session's "subject", as validation found it in
// the payload; the state keeps the request pool's copy for the requests
// made from this one.
void set_remote_user(request_rec *r, const modvlaa_config *config, const SessionFields &fields,
                     SessionState *state) {
    char *subject = fields.subject != nullptr
                        ? decode_exposed_value(r->pool, fields.subject, fields.subject_length)
                        : nullptr;
    if (subject == nullptr) {
        warning(config, "User name is not supplied in the session attributes");
        return;
    }
    if (has_control_byte(subject)) {
        warning(config, "Cannot set the remote user - the user name holds a control character");
        return;
    }
    inform_prio(config, "Exposing the remote user name for possible logging in access_log: %s",
                subject);
    r->user = subject;
    state->user = r->user;
}

char *trim_in_place(char *item) {
    item = skip_blanks(item);
    trim_trailing_blanks(item);
    return item;
}

// Removes the headers named by the comma-separated list, cut in place;
// returns 1 when one of the names is "subject".
int remove_listed_headers(request_rec *r, const modvlaa_config *config, char *list) {
    // With " mail, Subject,,role" the loop sees "mail", "Subject", an empty item that is skipped,
    // and "role"; the result is 1 because the comparison ignores case. Each comma is overwritten
    // by a terminator, so afterwards the list reads as its first item only and has to be logged
    // before this call.
    int names_subject = 0;
    for (char *item = list; item != nullptr;) {
        char *comma = std::strchr(item, ',');
        if (comma != nullptr) *comma = '\0';
        char *name = trim_in_place(item);
        if (*name != '\0') {
            if (strcasecmp(name, SESSION_SUBJECT_FIELD) == 0) names_subject = 1;
            remove_headers_by_attributename(config, r->headers_in, name);
        }
        item = comma != nullptr ? comma + 1 : nullptr;
    }
    return names_subject;
}

// Without a prefix the exposed names are the bare attribute names, so the
// headers that imitate them are removed by name, from the token's own list
// (validation made sure there is one).
void remove_spoofed_headers(request_rec *r, const modvlaa_config *config,
                            const zephyl_tokendata &tokendata) {
    if (is_set(config->authn_prefix)) {
        inform(config,
               "AuthN prefix is configured for the HTTP headers cleanup - no need to use the "
               "session attribute \"vl_attribute_list\" instead");
        return;
    }
    inform(config,
           "AuthN prefix is not configured for the HTTP headers cleanup - need to use the session "
           "attribute \"vl_attribute_list\" instead");
    char *list = zephyl_get_payload_value(tokendata.payload, SESSION_VL_ATTRIBUTE_LIST_FIELD);
    if (list == nullptr) return;
    inform_prio(config,
                "Cleaning out the default application variables from HTTP headers to deny spoof "
                "attacks: %s, %s, %s, %s",
                SESSION_AUTHNCONTEXT_FIELD, SESSION_CREATION_FIELD, SESSION_INACTIVITY_LIMIT_FIELD,
                SESSION_EXPIRATION_FIELD);
    for (const char *name : {SESSION_AUTHNCONTEXT_FIELD, SESSION_CREATION_FIELD,
                             SESSION_INACTIVITY_LIMIT_FIELD, SESSION_EXPIRATION_FIELD}) {
        remove_headers_by_attributename(config, r->headers_in, name);
    }
    inform_prio(config,
                "Cleaning out the expected application variables from HTTP headers to deny spoof "
                "attacks: %s",
                list);
    if (!remove_listed_headers(r, config, list)) {
        warning(config, "The session attribute \"%s\" does not contain \"subject\"",
                SESSION_VL_ATTRIBUTE_LIST_FIELD);
    }
    zephyl_free(list);
}

// The refresh stage releases the decoded record, so the authorization
// provider reads the payload from the request pool's copy.
const Refusal *refresh_granted_session(request_rec *r, const RequestFacts &facts,
                                       zephyl_tokendata *tokendata, const SessionFields &fields,
                                       int location, SessionState *state, int *status) {
    state->payload = apr_pstrdup(r->pool, tokendata->payload != nullptr ? tokendata->payload : "");
    const Refusal *row = refresh_session(r, facts.config, tokendata, fields, location,
                                         facts.start_page, &state->session_headers, status);
    if (row == nullptr && *status == VLAA_GO_ON) state->granted = 1;
    return row;
}

// ---- Path forms ------------------------------------------------------------------

void add_path_form(RequestFacts *facts, const char *path) {
    if (path == nullptr || std::strcmp(path, facts->match_subject) == 0) return;
    for (int i = 0; i < facts->path_form_count; ++i)
        if (std::strcmp(path, facts->path_forms[i]) == 0) return;
    facts->path_forms[facts->path_form_count++] = path;
}

const char *merged_slashes(apr_pool_t *pool, const char *path) {
    if (std::strstr(path, "//") == nullptr) return path;
    char *merged = apr_pstrdup(pool, path);
    ap_no2slash(merged);
    return merged;
}

// The resource itself: a script or file named by the path serves any
// PATH_INFO after it, so "/private.cgi/x" must meet "^/private\.cgi$".
const char *without_path_info(apr_pool_t *pool, const char *path, const char *path_info) {
    const std::size_t length = std::strlen(path);
    const std::size_t info_length = path_info != nullptr ? std::strlen(path_info) : 0;
    if (info_length == 0 || info_length > length ||
        std::strcmp(path + length - info_length, path_info) != 0) {
        return nullptr;
    }
    return apr_pstrndup(pool, path, length - info_length);
}

// The path as received may spell a protected resource differently from the
// path the host serves ("/%70rotected", "/./protected", "/x/../protected",
// "//protected" under MergeSlashes Off, "/protected.cgi/extra"): a pattern
// meets every form.
void learn_path_forms(request_rec *r, RequestFacts *facts) {
    facts->path_form_count = 0;
    add_path_form(facts, r->uri);
    add_path_form(facts, merged_slashes(r->pool, r->uri));
    const char *resource = without_path_info(r->pool, r->uri, r->path_info);
    if (resource == nullptr) return;
    add_path_form(facts, resource);
    add_path_form(facts, merged_slashes(r->pool, resource));
}

}  // namespace

int check_request_at_entry(request_rec *r, const modvlaa_config *config) noexcept {
    if (r->uri == nullptr) {
        error(config, "Cannot handle the request - the request URI is null");
        return HTTP_INTERNAL_SERVER_ERROR;
    }
    return refuse_unusable_method(r, config, "handle the request");
}

void learn_request_facts(request_rec *r, const modvlaa_config *config,
                         RequestFacts *facts) noexcept {
    dump_request(r, config);
    const char *match_subject = r->unparsed_uri != nullptr ? r->unparsed_uri : r->uri;
    *facts = RequestFacts{};
    facts->config = config;
    facts->match_subject = match_subject;
    facts->match_subject_length = std::strlen(match_subject);
    facts->method = r->method != nullptr ? r->method : "";
    facts->unauthenticated_action = resolve_unauthenticated_action(r, true);
    learn_path_forms(r, facts);
    detect_logout(r, facts);
    detect_start_page(facts);
}

bool subject_matches(const RequestFacts &facts, const apr_array_header_t *patterns,
                     const char *null_entry_warning) noexcept {
    if (matches_any_pattern(facts.config, patterns, facts.match_subject, facts.match_subject_length,
                            null_entry_warning)) {
        return true;
    }
    for (int i = 0; i < facts.path_form_count; ++i) {
        const char *form = facts.path_forms[i];
        if (matches_any_pattern(facts.config, patterns, form, std::strlen(form),
                                null_entry_warning)) {
            return true;
        }
    }
    return false;
}

int end_session(request_rec *r, const RequestFacts &facts, const char *token,
                int location) noexcept {
    const int status = cancel_session(facts.config, r, facts.resume, token, location);
    record_decision(r, facts.config, VlDecision::kLogout, "session ended");
    return status == HTTP_MOVED_TEMPORARILY ? HTTP_MOVED_TEMPORARILY : VLAA_GO_ON;
}

bool take_over_checked_session(request_rec *r, const RequestFacts &facts) noexcept {
    const SessionState *inherited = inherited_session_state(r);
    if (inherited == nullptr || facts.logout) return false;
    inform_prio(facts.config,
                "The session has been checked on the request this one was made from - not "
                "checking it again");
    adopt_session_state(r, *inherited);
    keep_out_of_shared_caches(r, facts.config);
    return true;
}

namespace {

// The session a protected request goes on with, or why it has none.
struct SessionChoice {
    const char *token = nullptr;  // the token of the valid session; null when none
    int location = TOKEN_LOCATION_NONE;
    zephyl_tokendata tokendata{};      // its decoded record
    SessionFields fields{};            // what validation read of it, for the refresh
    const Refusal *refused = nullptr;  // without a session: the answer
    int refused_location = TOKEN_LOCATION_NONE;
    // An unusable hand-over set aside for a valid cookie's session.
    int dropped_handover = TOKEN_LOCATION_NONE;
};

// Null when `token` stands for a valid session at `now`, with the choice's
// `tokendata` and `fields` filled; otherwise the row it is refused with,
// `tokendata` emptied.
const Refusal *check_session_token(request_rec *r, const modvlaa_config *config, const char *token,
                                   SessionChoice *choice, time_t now) {
    zephyl_tokendata *tokendata = &choice->tokendata;
    const Refusal *row = open_session_token(r, config, token, tokendata);
    if (row == nullptr) {
        row = validate_token(tokendata->payload_length > 0 ? tokendata->payload : nullptr, config,
                             now, nullptr, &choice->fields);
    }
    if (row != nullptr) zephyl_free_tokendata(tokendata);
    return row;
}

// A token from the identity server comes before any cookie: it is a new
// sign-in. True when it stands for a valid session.
bool choose_handover(request_rec *r, const modvlaa_config *config, SessionChoice *choice,
                     time_t now) {
    HandoverToken handover;
    find_handover_token(r, config, &handover);
    if (handover.location == TOKEN_LOCATION_NONE) return false;
    const Refusal *row = handover.text != nullptr
                             ? check_session_token(r, config, handover.text, choice, now)
                             : &refusal_row(Refused::kNotAToken);
    if (row == nullptr) {
        choice->token = handover.text;
        choice->location = handover.location;
        return true;
    }
    choice->refused = row;
    choice->refused_location = handover.location;
    return false;
}

void say_cookies_left_out(const modvlaa_config *config, const SessionCookies &cookies) {
    if (cookies.left_out == 0) return;
    operator_notice(config,
                    "Only the first %i cookies \"%s\" of a request are examined - %i more left out",
                    VLAA_MAX_SESSION_COOKIES, config->cookie_name, cookies.left_out);
}

// A cookie that is not usable may be a stale one standing before the good
// one (planted on a parent domain, say): the first valid session among the
// examined cookies wins. Without one, the first cookie's refusal answers,
// unless a hand-over's did already.
void choose_cookie(request_rec *r, const modvlaa_config *config, SessionChoice *choice,
                   time_t now) {
    SessionCookies cookies;
    find_cookie_tokens(r, config, &cookies);
    say_cookies_left_out(config, cookies);
    const Refusal *first = nullptr;
    for (int i = 0; i < cookies.tokens->nelts; ++i) {
        if (i > 0) {
            inform_prio(config,
                        "The session cookie is not usable - trying the next cookie \"%s\"...",
                        config->cookie_name);
        }
        const char *token = APR_ARRAY_IDX(cookies.tokens, i, const char *);
        const Refusal *row = check_session_token(r, config, token, choice, now);
        if (row == nullptr) {
            choice->token = token;
            choice->location = TOKEN_LOCATION_COOKIE;
            choice->dropped_handover = choice->refused_location;
            return;
        }
        if (first == nullptr) first = row;
    }
    if (choice->refused != nullptr) return;
    if (first == nullptr && cookies.unusable > 0) first = &refusal_row(Refused::kNotAToken);
    if (first == nullptr) {
        inform_prio(config, "Session token is not provided - shall redirect for login");
        first = &refusal_row(Refused::kNoToken);
    }
    choice->refused = first;
    choice->refused_location = TOKEN_LOCATION_COOKIE;
}

void choose_session(request_rec *r, const modvlaa_config *config, SessionChoice *choice) {
    const time_t now = time(nullptr);
    if (!choose_handover(r, config, choice, now)) choose_cookie(r, config, choice, now);
}

// A valid session: the user, the spoofed headers, then the logout or the
// refresh; an unusable hand-over that stood beside it is taken out of the
// browser's address. Null with *status VLAA_GO_ON or the status of the
// redirect set, or the row of a server fault.
const Refusal *go_on_with_session(request_rec *r, const RequestFacts &facts, SessionChoice *choice,
                                  SessionState *state, int *status) {
    const modvlaa_config *config = facts.config;
    set_remote_user(r, config, choice->fields, state);
    remove_spoofed_headers(r, config, choice->tokendata);
    if (facts.logout) {
        inform_prio(config, "The session logout has been requested");
        zephyl_free_tokendata(&choice->tokendata);
        *status = end_session(r, facts, choice->token, choice->location);
        return nullptr;
    }
    if (choice->dropped_handover != TOKEN_LOCATION_NONE) {
        inform_prio(config,
                    "The session token handed over in the request cannot be used - the session of "
                    "the cookie goes on");
        record_decision(r, config, VlDecision::kGranted, nullptr);
    }
    const Refusal *row = refresh_granted_session(r, facts, &choice->tokendata, choice->fields,
                                                 choice->location, state, status);
    if (row != nullptr || *status != VLAA_GO_ON ||
        choice->dropped_handover == TOKEN_LOCATION_NONE) {
        return row;
    }
    return redirect_without_handover(r, config, choice->dropped_handover, status);
}

// The request has no usable session (no token, or a cookie refused for
// what the client sent) and the action is not the redirect. A refused
// hand-over token is answered as before: it came from the login page, and
// the servers' own faults are not the client's to sign in again for.
bool follows_action(const RequestFacts &facts, const Refusal &row, int location) {
    return facts.unauthenticated_action != kVlaaActionRedirect &&
           row.answer != RefusalAnswer::kServerFault &&
           (location == TOKEN_LOCATION_COOKIE || location == TOKEN_LOCATION_NONE);
}

// The 401 or 403 answer for a script or a program, or (pass) on without a
// user; a refused cookie is erased either way.
int answer_without_session(request_rec *r, const RequestFacts &facts, const Refusal &row) {
    const modvlaa_config *config = facts.config;
    if (row.counted) metrics_count_token_failure(row.failure);
    if (row.erase == kEraseSessionCookie) erase_cookie(r, config);
    if (facts.unauthenticated_action == kVlaaActionPass) {
        inform_prio(config, "No usable session (%s) - passing the request on without a user",
                    row.reason);
        record_decision(r, config, VlDecision::kAnonymous, row.reason);
        return PROTECTION_ANONYMOUS;
    }
    record_decision(r, config, VlDecision::kUnauthenticated, row.reason);
    const int status =
        facts.unauthenticated_action == kVlaaAction403 ? HTTP_FORBIDDEN : HTTP_UNAUTHORIZED;
    return answer_login_required(r, config, status, nullptr);
}

int run_protected_path(request_rec *r, const RequestFacts &facts, SessionState *state) {
    const modvlaa_config *config = facts.config;
    state->start_page = facts.start_page;
    // Before any answer: the agent sends some pages itself.
    keep_out_of_shared_caches(r, config);
    SessionChoice choice;
    choose_session(r, config, &choice);
    if (choice.token == nullptr &&
        follows_action(facts, *choice.refused, choice.refused_location)) {
        return answer_without_session(r, facts, *choice.refused);
    }
    int status = VLAA_GO_ON;
    const Refusal *refused = choice.token != nullptr
                                 ? go_on_with_session(r, facts, &choice, state, &status)
                                 : choice.refused;
    // The one answer of every refusal on the path.
    if (refused != nullptr) return answer_refusal(r, config, *refused, choice.refused_location);
    return status;
}

}  // namespace

int protect_request(request_rec *r, const RequestFacts &facts, SessionState *state) noexcept {
    // The agent's own time, for the figures: everything it does for a
    // protected request, answers and token encoding included.
    const auto start = std::chrono::steady_clock::now();
    const int status = run_protected_path(r, facts, state);
    const auto spent = std::chrono::steady_clock::now() - start;
    metrics_observe_processing(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()));
    return status;
}
