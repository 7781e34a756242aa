// protection.cpp - the path of every protected request, shared by the
// content handler (URI filters) and the authentication phase (`AuthType
// Velmora`): the first look at the request, then the token, the session and
// its refresh.
#include "protection.h"

#include <apr_strings.h>
#include <http_protocol.h>

#include <chrono>
#include <cstring>
#include <initializer_list>

#include "cookies.h"
#include "decision.h"
#include "discovery.h"
#include "exposure.h"
#include "exposure_text.h"
#include "logout.h"
#include "metrics.h"
#include "refresh.h"
#include "request_common.h"
#include "request_text.h"
#include "responses.h"
#include "token_opening.h"
#include "validation.h"

namespace {

// ---- Request dump (the session token and credentials never reach the log) ----

struct dump_context {
    const modvlaa_config *config;
    apr_pool_t *pool;
};

int dump_header(void *context_pointer, const char *name, const char *value) noexcept {
    auto *context = static_cast<dump_context *>(context_pointer);
    if (name == nullptr) return 1;
    const char *shown = value;
    if (strcasecmp(name, "Authorization") == 0 || strcasecmp(name, "Proxy-Authorization") == 0) {
        shown = redact_credentials(context->pool, value);
    } else {
        shown = redact_token_values(context->pool, value, context->config->cookie_name);
    }
    inform_data(context->config, "  %s: %s", name, shown != nullptr ? shown : "");
    return 1;
}

void dump_request(request_rec *r, const modvlaa_config *config) {
    if (config->verbose_level <= 3) return;
    inform_data(config, "The inbound %s message:", ap_http_scheme(r));
    const char *line = redact_token_values(r->pool, r->the_request, config->cookie_name);
    if (line != nullptr) inform_data(config, "%s", line);
    dump_context context{config, r->pool};
    apr_table_do(dump_header, &context, r->headers_in, nullptr);
}

// ---- Logout and start page ---------------------------------------------------

void detect_logout(request_rec *r, request_facts *facts) {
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

void detect_start_page(request_facts *facts) {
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

// The user comes from the session's "subject"; the state keeps the request
// pool's copy for the requests made from this one.
void set_remote_user(request_rec *r, const modvlaa_config *config,
                     const zephyl_tokendata &tokendata, session_state *state) {
    char *subject = tokendata.payload != nullptr
                        ? zephyl_get_payload_value(tokendata.payload, SESSION_SUBJECT_FIELD)
                        : nullptr;
    if (subject == nullptr) {
        warning(config, "User name is not supplied in the session attributes");
        return;
    }
    if (has_control_byte(subject)) {
        warning(config, "Cannot set the remote user - the user name holds a control character");
        zephyl_free(subject);
        return;
    }
    inform_prio(config, "Exposing the remote user name for possible logging in access_log: %s",
                subject);
    r->user = apr_pstrdup(r->pool, subject);
    state->user = r->user;
    zephyl_free(subject);
}

char *trim_in_place(char *item) {
    while (is_white_space(static_cast<unsigned char>(*item))) ++item;
    char *end = item + std::strlen(item);
    while (end > item && is_white_space(static_cast<unsigned char>(end[-1]))) *--end = '\0';
    return item;
}

// Removes the headers named by the comma-separated list, cut in place;
// returns 1 when one of the names is "subject".
int remove_listed_headers(request_rec *r, const modvlaa_config *config, char *list) {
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
// headers that imitate them are removed by name, from the token's own list.
int remove_spoofed_headers(request_rec *r, const modvlaa_config *config,
                           const zephyl_tokendata &tokendata) {
    if (is_set(config->authn_prefix)) {
        inform(config,
               "AuthN prefix is configured for the HTTP headers cleanup - no need to use the "
               "session attribute \"vl_attribute_list\" instead");
        return PROTECTION_CONTINUE;
    }
    inform(config,
           "AuthN prefix is not configured for the HTTP headers cleanup - need to use the session "
           "attribute \"vl_attribute_list\" instead");
    char *list = tokendata.payload != nullptr
                     ? zephyl_get_payload_value(tokendata.payload, SESSION_VL_ATTRIBUTE_LIST_FIELD)
                     : nullptr;
    if (list == nullptr) {
        error(config,
              "The session attribute \"%s\" is not provided as an alternative to the "
              "non-configured authN prefix",
              SESSION_VL_ATTRIBUTE_LIST_FIELD);
        metrics_count_token_failure(token_failure::session_fields);
        return answer_invalid_session(
            r, config, "no vl_attribute_list in the token", TITLE_CONFIGURATION_ERROR,
            "AuthnPrefix is not set, and session attribute vl_attribute_list is not set in the "
            "token. Session is not valid.");
    }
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
    return PROTECTION_CONTINUE;
}

// The refresh stage releases the decoded record, so the authorization
// provider reads the payload from the request pool's copy.
int refresh_granted_session(request_rec *r, const request_facts &facts, zephyl_tokendata *tokendata,
                            int location, session_state *state) {
    state->payload = apr_pstrdup(r->pool, tokendata->payload != nullptr ? tokendata->payload : "");
    int status = refresh_session(r, facts.config, tokendata, location, facts.start_page,
                                 &state->session_headers);
    if (status != REFRESH_FINISH_REQUEST) return status;
    state->granted = 1;
    return PROTECTION_CONTINUE;
}

// ---- Path forms ------------------------------------------------------------------

void add_path_form(request_facts *facts, const char *path) {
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
void learn_path_forms(request_rec *r, request_facts *facts) {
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
    if (r->method == nullptr) {
        error(config, "Cannot handle the request - the request method is null");
        return HTTP_METHOD_NOT_ALLOWED;
    }
    if (is_tls_handshake_on_plain_port(r)) {
        warning(config,
                "Cannot handle the request - the remote side is looking for SSL on a non-SSL "
                "enabled port");
        return HTTP_METHOD_NOT_ALLOWED;
    }
    return PROTECTION_CONTINUE;
}

void learn_request_facts(request_rec *r, const modvlaa_config *config,
                         request_facts *facts) noexcept {
    dump_request(r, config);
    const char *match_subject = r->unparsed_uri != nullptr ? r->unparsed_uri : r->uri;
    *facts = request_facts{};
    facts->config = config;
    facts->match_subject = match_subject;
    facts->match_subject_length = std::strlen(match_subject);
    facts->method = r->method != nullptr ? r->method : "";
    learn_path_forms(r, facts);
    detect_logout(r, facts);
    detect_start_page(facts);
}

bool subject_matches(const request_facts &facts, const apr_array_header_t *patterns,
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

int end_session(request_rec *r, const request_facts &facts, const char *token,
                int location) noexcept {
    const int status = cancel_session(facts.config, r, facts.resume, token, location);
    record_decision(r, facts.config, vl_decision::logout, "session ended");
    return status == HTTP_MOVED_TEMPORARILY ? HTTP_MOVED_TEMPORARILY : PROTECTION_CONTINUE;
}

bool take_over_checked_session(request_rec *r, const request_facts &facts) noexcept {
    const session_state *inherited = inherited_session_state(r);
    if (inherited == nullptr || facts.logout) return false;
    inform_prio(facts.config,
                "The session has been checked on the request this one was made from - not "
                "checking it again");
    adopt_session_state(r, *inherited);
    return true;
}

namespace {

// True when the token opened; tokendata is emptied otherwise, and *failure
// names the step that refused it.
bool decode_token(request_rec *r, const modvlaa_config *config, char *token,
                  zephyl_tokendata *tokendata, int *failure) {
    std::memset(tokendata, 0, sizeof *tokendata);
    if (open_session_token(r, config, token, tokendata, failure) == 0) return true;
    zephyl_free_tokendata(tokendata);
    return false;
}

// A cookie that does not open may be a stale one standing before the good
// one (planted on a parent domain, say): each cookie of the agent's name is
// tried in order, and *token becomes the one that opened. When none opens,
// the figures count why the first one did not.
bool decode_session_token(request_rec *r, const modvlaa_config *config, int location, char **token,
                          zephyl_tokendata *tokendata) {
    int failure = ZEPHYL_DECODE_OPENED;
    if (decode_token(r, config, *token, tokendata, &failure)) return true;
    if (location != TOKEN_LOCATION_COOKIE) {
        metrics_count_decode_failure(failure);
        return false;
    }
    const apr_array_header_t *tokens = find_cookie_tokens(r, config);
    for (int i = 1; tokens != nullptr && i < tokens->nelts; ++i) {
        inform_prio(config,
                    "The session cookie cannot be decoded - trying the next cookie \"%s\"...",
                    config->cookie_name);
        char *next = APR_ARRAY_IDX(tokens, i, char *);
        int ignored = ZEPHYL_DECODE_OPENED;
        if (decode_token(r, config, next, tokendata, &ignored)) {
            *token = next;
            return true;
        }
    }
    metrics_count_decode_failure(failure);
    return false;
}

int run_protected_path(request_rec *r, const request_facts &facts, session_state *state) {
    const modvlaa_config *config = facts.config;
    state->start_page = facts.start_page;
    // Before any answer: the agent sends some pages itself.
    keep_out_of_shared_caches(r, config);
    int location = TOKEN_LOCATION_NONE;
    char *token = find_token_in_request(r, config, &location);
    if (token == nullptr) {
        inform_prio(config, "Session token is not provided - shall redirect for login");
        record_decision(r, config, vl_decision::login, "no session token");
        return redirect_to_login_page(r, config, KEEP_SESSION_COOKIE);
    }
    zephyl_tokendata tokendata;
    if (!decode_session_token(r, config, location, &token, &tokendata)) {
        error(config, "Cannot decode the zephyl - invalidating session...");
        return answer_invalid_session(r, config, "token cannot be opened", TITLE_RUNTIME_ERROR,
                                      "The session token is not valid.");
    }
    set_remote_user(r, config, tokendata, state);

    int status = remove_spoofed_headers(r, config, tokendata);
    if (status == PROTECTION_CONTINUE) status = validate_token(r, config, &tokendata);
    if (status != HTTP_OK) {
        zephyl_free_tokendata(&tokendata);
        return status;
    }
    if (facts.logout) {
        inform_prio(config, "The session logout has been requested");
        zephyl_free_tokendata(&tokendata);
        return end_session(r, facts, token, location);
    }
    return refresh_granted_session(r, facts, &tokendata, location, state);
}

}  // namespace

int protect_request(request_rec *r, const request_facts &facts, session_state *state) noexcept {
    // The agent's own time, for the figures: everything it does for a
    // protected request, answers and token encoding included.
    const auto start = std::chrono::steady_clock::now();
    const int status = run_protected_path(r, facts, state);
    const auto spent = std::chrono::steady_clock::now() - start;
    metrics_observe_processing(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()));
    return status;
}
