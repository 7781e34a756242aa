// handler.cpp - the content handler: logout and start-page detection, the
// protection decision, token decoding, spoofed-header removal, validation,
// refresh, and the finish (DECLINED or the start page).
#include "handler.h"

#include <apr_strings.h>
#include <http_protocol.h>

#include <cstring>
#include <initializer_list>

#include "decision.h"
#include "discovery.h"
#include "exposure.h"
#include "exposure_text.h"
#include "logout.h"
#include "pages.h"
#include "refresh.h"
#include "request_common.h"
#include "responses.h"
#include "token_opening.h"
#include "validation.h"

namespace {

// Continue: the decision sequence goes on to its next step.
constexpr int kContinue = OK;

// What the first steps learn about the request; read by the later ones.
struct request_facts {
    const modvlaa_config *config;
    const char *match_subject;  // unparsed URI, or the decoded URI
    std::size_t match_subject_length;
    const char *decoded_uri;  // the decoded, normalised path the host serves
    const char *method;       // method text, "" when null
    int logout;
    const char *resume;
    int start_page;
};

const char *return_code_name(int code) {
    switch (code) {
        case HTTP_MOVED_TEMPORARILY:
            return "HTTP_MOVED_TEMPORARILY";
        case HTTP_SEE_OTHER:
            return "HTTP_SEE_OTHER";
        case HTTP_INTERNAL_SERVER_ERROR:
            return "HTTP_INTERNAL_SERVER_ERROR";
        case DONE:
            return "DONE";
        case DECLINED:
            return "DECLINED";
        default:
            return nullptr;
    }
}

// ---- 1. Entry checks -----------------------------------------------------------

int check_request_at_entry(request_rec *r, const modvlaa_config *config) {
    if (apr_table_get(r->notes, VLAA_FLAG_DISABLE_MODULE_HANDLERS) != nullptr) {
        inform(config, "Omitting the Apache Agent's request handler...");
        inform(config,
               "Unsetting a flag indicating that all Apache Agent's handlers should be disabled "
               "for this request...");
        apr_table_unset(r->notes, VLAA_FLAG_DISABLE_MODULE_HANDLERS);
        record_decision(r, config, vl_decision::disabled, nullptr);
        return DECLINED;
    }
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
    return kContinue;
}

// ---- 2. Request dump (the session token and credentials never reach the log) ----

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

// ---- 3.-5. Logout, start page, protection ------------------------------------------

// The logout and protection filters see the URI as received first.
bool subject_matches(const request_facts &facts, const apr_array_header_t *patterns,
                     const char *null_entry_warning) {
    return matches_any_pattern(facts.config, patterns, facts.match_subject,
                               facts.match_subject_length, null_entry_warning);
}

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

bool is_protected(const request_facts &facts) {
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
    // The path as received may spell a protected resource differently from
    // the path the host serves ("/%70rotected", "//protected", "/./protected",
    // "/x/../protected"); the decoded, normalised path must be guarded too.
    if (std::strcmp(facts.decoded_uri, facts.match_subject) != 0 &&
        matches_any_pattern(config, config->compiled_uri_filters, facts.decoded_uri,
                            std::strlen(facts.decoded_uri),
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

// ---- 6. Unprotected request ------------------------------------------------------------

// HTTP_MOVED_TEMPORARILY when the logout redirects, else kContinue.
int end_session(request_rec *r, const modvlaa_config *config, const request_facts &facts,
                const char *token, int location) {
    const int status = cancel_session(config, r, facts.resume, token, location);
    record_decision(r, config, vl_decision::logout, "session ended");
    return status == HTTP_MOVED_TEMPORARILY ? HTTP_MOVED_TEMPORARILY : kContinue;
}

int handle_unprotected(request_rec *r, const request_facts &facts) {
    if (!facts.logout) return kContinue;
    int location = TOKEN_LOCATION_NONE;
    char *token = find_token_in_request(r, facts.config, &location);
    if (token == nullptr) {
        inform_prio(facts.config, "Session token is not provided - no need to cancel session...");
        return kContinue;
    }
    return end_session(r, facts.config, facts, token, location);
}

// ---- 7. Protected request ----------------------------------------------------------------

void set_remote_user(request_rec *r, const modvlaa_config *config,
                     const zephyl_tokendata &tokendata) {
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
        return kContinue;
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
        record_decision(r, config, vl_decision::invalid, "no vl_attribute_list in the token");
        return answer_with_error_response(
            r, config, TITLE_CONFIGURATION_ERROR,
            "AuthnPrefix is not set, and session attribute vl_attribute_list is not set in the "
            "token. Session is not valid.",
            1);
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
    return kContinue;
}

// kContinue with *session_headers set when the request is to be finished.
int handle_protected(request_rec *r, const request_facts &facts, apr_table_t **session_headers) {
    const modvlaa_config *config = facts.config;
    inform_prio(config, "The URI of %s request matches the filter of protected resources",
                facts.method);
    int location = TOKEN_LOCATION_NONE;
    char *token = find_token_in_request(r, config, &location);
    if (token == nullptr) {
        inform_prio(config, "Session token is not provided - shall redirect for login");
        record_decision(r, config, vl_decision::login, "no session token");
        return redirect_to_login_page(r, config, 0);
    }
    zephyl_tokendata tokendata;
    if (open_session_token(r, config, token, &tokendata) != 0) {
        zephyl_free_tokendata(&tokendata);
        error(config, "Cannot decode the zephyl - invalidating session...");
        record_decision(r, config, vl_decision::invalid, "token cannot be opened");
        return answer_with_error_response(r, config, TITLE_RUNTIME_ERROR,
                                          "The session token is not valid.", 1);
    }
    set_remote_user(r, config, tokendata);

    int status = remove_spoofed_headers(r, config, tokendata);
    if (status == kContinue) status = validate_token(r, config, &tokendata);
    if (status != HTTP_OK) {
        zephyl_free_tokendata(&tokendata);
        return status;
    }
    if (facts.logout) {
        inform_prio(config, "The session logout has been requested");
        zephyl_free_tokendata(&tokendata);
        return end_session(r, config, facts, token, location);
    }
    status = refresh_session(r, config, &tokendata, location, facts.start_page, session_headers);
    return status == REFRESH_FINISH_REQUEST ? kContinue : status;
}

// ---- 9. Finish ---------------------------------------------------------------------------

// kContinue when the rows were collected (or there were none).
int collect_rows(request_rec *r, const modvlaa_config *config, apr_table_t *table,
                 const char **rows) {
    if (table == nullptr || apr_is_empty_table(table)) return kContinue;
    header_collection_context context{config, r->pool, rows};
    return apr_table_do(header_collector_for_start_page, &context, table, nullptr) ? kContinue : -1;
}

int send_start_page(request_rec *r, const modvlaa_config *config, apr_table_t *session_headers) {
    const char *request_rows = nullptr;
    const char *session_rows = nullptr;
    if (collect_rows(r, config, r->headers_in, &request_rows) != kContinue) {
        return answer_with_error_response(r, config, TITLE_RUNTIME_ERROR,
                                          "Cannot build the buffer with the request headers for "
                                          "insertion into the start page template.",
                                          0);
    }
    if (collect_rows(r, config, session_headers, &session_rows) != kContinue) {
        return answer_with_error_response(
            r, config, TITLE_RUNTIME_ERROR,
            "Cannot build the buffer with the session-specific request headers for insertion into "
            "the start page template.",
            0);
    }
    const char *page = fill_out_start_page_template(r, config, request_rows, session_rows);
    if (page == nullptr) return HTTP_INTERNAL_SERVER_ERROR;
    return send_response_to_user(r, config, page, HTTP_OK);
}

int finish_request(request_rec *r, const request_facts &facts, bool guarded,
                   apr_table_t *session_headers) {
    if (!facts.start_page) {
        // A request the filters do not guard is the application's: no decision.
        if (guarded) record_decision(r, facts.config, vl_decision::granted, nullptr);
        inform_prio(facts.config, "Granting access to the requested resource...");
        inform_prio(facts.config,
                    "Returning DECLINED to let Apache take its default actions for the modified "
                    "request...");
        return DECLINED;
    }
    record_decision(r, facts.config, vl_decision::start_page, nullptr);
    return send_start_page(r, facts.config, session_headers);
}

int decide(request_rec *r, const modvlaa_config *config) {
    int status = check_request_at_entry(r, config);
    if (status != kContinue) return status;
    dump_request(r, config);

    const char *match_subject = r->unparsed_uri != nullptr ? r->unparsed_uri : r->uri;
    request_facts facts{config,
                        match_subject,
                        std::strlen(match_subject),
                        r->uri,
                        r->method != nullptr ? r->method : "",
                        0,
                        nullptr,
                        0};
    detect_logout(r, &facts);
    detect_start_page(&facts);

    apr_table_t *session_headers = nullptr;
    const bool guarded = is_protected(facts);
    status = guarded ? handle_protected(r, facts, &session_headers) : handle_unprotected(r, facts);
    if (status != kContinue) return status;
    return finish_request(r, facts, guarded, session_headers);
}

}  // namespace

int log_handler_return(const modvlaa_config *config, int code) noexcept {
    const char *name = return_code_name(code);
    if (name != nullptr) {
        inform_prio(config, "Returning HTTP code %i (%s)...", code, name);
    } else {
        inform_prio(config, "Returning HTTP code %i...", code);
    }
    return code;
}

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
