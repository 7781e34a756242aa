// SPDX-License-Identifier: Apache-2.0
// responses.cpp - the agent's own answers to a request: the redirects to the
// login page (with the TargetResource parameter) and to the error page, and
// the answer to a failure (the error page or the redirect to it).
#include "responses.h"

#include <apr_strings.h>
#include <http_protocol.h>

#include <cstring>

#include "../text.h"
#include "answers.h"
#include "cookies.h"
#include "decision.h"
#include "metrics.h"
#include "pages.h"
#include "request_urls.h"

namespace {

// ---- the guard against redirecting a request for the error page to it again ----

bool begins_with(const char *text, const char *prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool url_is_error_page(const modvlaa_config *config, request_rec *r, int mode) {
    // A URL that can't be built is not compared.
    return begins_with(build_request_url(config, r, mode, config->application_scheme,
                                         config->application_host, config->application_port),
                       config->error_page_url);
}

// True when the request is for the configured error page: its URI, its URL
// as received or its URL with the configured application scheme, host and
// port begins with error_page_url.
bool request_is_for_error_page(const modvlaa_config *config, request_rec *r) {
    if (begins_with(r->uri, config->error_page_url)) {
        return true;
    }
    if (url_is_error_page(config, r, kBaseUrlAsReceived)) {
        return true;
    }
    const bool substituted = config->application_scheme != nullptr ||
                             config->application_host != nullptr || config->application_port != -1;
    return substituted && url_is_error_page(config, r, kBaseUrlWithSubstitutions);
}

// ---- login redirect pieces ---------------------------------------------------------

const char *login_url_with_target_resource(request_rec *r, const modvlaa_config *config,
                                           const char *target) {
    if (config->login_page_url_has_target_resource == 1) {
        inform_prio(config,
                    "The configured Velmora login page URL contains a predefined "
                    "\"TargetResource\" query parameter - no need to add it dynamically");
        return config->login_page_url;
    }
    inform_prio(config,
                "The configured Velmora login page URL does not contain a \"TargetResource\" query "
                "parameter - it will be added dynamically using a request URL for automatic "
                "redirection to the requested resource after successful SSO");
    if (target == nullptr) target = build_browser_url_without_token(config, r);
    if (target != nullptr) {
        inform(config,
               "Adding query parameter to the Velmora login page URL to identify the requested "
               "resource...");
        inform(config, "Converting the request URL into a URL safe format...");
    }
    const char *location = target != nullptr
                               ? append_target_resource(r->pool, config->login_page_url, target)
                               : nullptr;
    if (location == nullptr) {
        warning(config,
                "Cannot add query parameter to the Velmora login page URL to identify the "
                "requested resource - out of APR request pool");
        return config->login_page_url;
    }
    inform_prio(config, "Redirecting request to the Velmora login page...");
    inform_data(config, "In case of successful login the user will be redirected to:");
    log_redirect_target(config, target);
    return location;
}

int answer_missing_login_page(request_rec *r, const modvlaa_config *config) {
    error(
        config,
        "The Velmora login page URL is not configured - shall redirect request to the error page");
    return answer_with_error_response(r, config, TITLE_CONFIGURATION_ERROR,
                                      "The Velmora login page URL is not configured.",
                                      kEraseSessionCookie);
}

// 302 to the login page with TargetResource (or the answer to a missing login
// page URL).
int redirect_to_login_page(request_rec *r, const modvlaa_config *config, int erase) {
    if (r == nullptr || config == nullptr) {
        return HTTP_INTERNAL_SERVER_ERROR;
    }
    if (erase == kEraseSessionCookie) {
        erase_cookie(r, config);
    }
    if (!is_set(config->login_page_url)) {
        return answer_missing_login_page(r, config);
    }
    set_redirect_location(r, login_url_with_target_resource(r, config, nullptr));
    inform_prio(
        config,
        "Returning HTTP_MOVED_TEMPORARILY to force redirection to the location of login page...");
    return HTTP_MOVED_TEMPORARILY;
}

// ---- error pages --------------------------------------------------------------------

// Where the user starts over when the session was ended (its cookie erased,
// or to be erased with this answer) by something other than the agent's
// configuration: the protected resource, whose request then goes to the
// login page. Null when signing in again cannot help.
const char *start_over_url(request_rec *r, const modvlaa_config *config, const char *title,
                           int erase) {
    if (erase != kEraseSessionCookie && !session_cookie_erased(r)) return nullptr;
    if (!is_set(config->login_page_url)) return nullptr;
    if (title != nullptr && std::strcmp(title, TITLE_CONFIGURATION_ERROR) == 0) return nullptr;
    return build_browser_url_without_token(config, r);
}

// 302 to error_page_url, or 503 when it is not configured or the request is for it.
int redirect_to_error_page(request_rec *r, const modvlaa_config *config, int erase) {
    if (r == nullptr || config == nullptr) {
        return HTTP_SERVICE_UNAVAILABLE;
    }
    if (!is_set(config->error_page_url)) {
        error(config,
              "Cannot redirect request to the error page - error page URL is not configured");
        return HTTP_SERVICE_UNAVAILABLE;
    }
    inform_prio(config, "Redirecting request to the error page: %s", config->error_page_url);
    inform(config,
           "Ensuring that the request is not for the configured error page, to avoid recursive "
           "redirection...");
    if (request_is_for_error_page(config, r)) {
        warning(config,
                "Recursive redirection to the Velmora error page - cannot service, returning HTTP "
                "code %u (access to error page is protected while the session is not valid?)...",
                static_cast<unsigned>(HTTP_SERVICE_UNAVAILABLE));
        return HTTP_SERVICE_UNAVAILABLE;
    }
    inform(config, "The target error page URL: %s", config->error_page_url);
    set_redirect_location(r, config->error_page_url);
    if (erase == kEraseSessionCookie) {
        erase_cookie(r, config);
    }
    return HTTP_MOVED_TEMPORARILY;
}

// The answer to a failure with the page sent under `status` (400 for a token
// the client brought, 500 for the server's own fault).
int answer_with_error_page(request_rec *r, const modvlaa_config *config, const char *title,
                           const char *message, int erase, int status) {
    if (is_set(config->error_page_url)) return redirect_to_error_page(r, config, erase);
    const char *page = fill_out_error_page_template(r, config, title, message,
                                                    start_over_url(r, config, title, erase));
    if (page == nullptr) return HTTP_INTERNAL_SERVER_ERROR;
    if (erase == kEraseSessionCookie) erase_cookie(r, config);
    return send_response_to_user(r, config, page, status);
}

// ---- refusals ----------------------------------------------------------------------

bool is_hand_over(int location) {
    return location == TOKEN_LOCATION_QUERY || location == TOKEN_LOCATION_FORM;
}

// ---- hook returns ------------------------------------------------------------------

const char *return_code_name(int code) {
    // Codes not listed, such as 503, give null, and log_handler_return then logs the number alone.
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
        case OK:
            return "OK";
        default:
            return nullptr;
    }
}

}  // namespace

const char *login_url_for(request_rec *r, const modvlaa_config *config,
                          const char *target) noexcept {
    if (!is_set(config->login_page_url)) return nullptr;
    return login_url_with_target_resource(r, config, target);
}

int answer_login_required(request_rec *r, const modvlaa_config *config, int status,
                          const char *target) noexcept {
    const char *url = login_url_for(r, config, target);
    const char *body =
        apr_pstrcat(r->pool, "{\"error\": \"login_required\", \"login_url\": ",
                    url != nullptr ? json_string(r->pool, url) : "null", "}\n", nullptr);
    inform_prio(config, "Answering with HTTP code %i and the login URL for a script or a client...",
                status);
    return send_no_store_body(r, status, JSON_CONTENT_TYPE, body);
}

int answer_with_error_response(request_rec *r, const modvlaa_config *config, const char *title,
                               const char *message, int erase) noexcept {
    return answer_with_error_page(r, config, title, message, erase, HTTP_INTERNAL_SERVER_ERROR);
}

int log_handler_return(const modvlaa_config *config, int code) noexcept {
    const char *name = return_code_name(code);
    if (name != nullptr) {
        inform_prio(config, "Returning HTTP code %i (%s)...", code, name);
    } else {
        inform_prio(config, "Returning HTTP code %i...", code);
    }
    // The code comes back unchanged, so a hook can log and return in one statement.
    return code;
}

int answer_refusal(request_rec *r, const modvlaa_config *config, const Refusal &row,
                   int location) noexcept {
    if (row.counted) metrics_count_token_failure(row.failure);
    record_decision(r, config, row.decision, row.reason);
    // Whatever the answer, the cookie goes with it when the row says so.
    if (row.erase == kEraseSessionCookie) erase_cookie(r, config);
    switch (row.answer) {
        case RefusalAnswer::kLogin:
            return redirect_to_login_page(r, config, kKeepSessionCookie);
        case RefusalAnswer::kUnusableToken:
            // A hand-over came straight from the login page: sending it
            // there again would go round.
            if (!is_hand_over(location))
                return redirect_to_login_page(r, config, kKeepSessionCookie);
            return answer_with_error_page(r, config, row.title, row.message, kKeepSessionCookie,
                                          HTTP_BAD_REQUEST);
        case RefusalAnswer::kServerFault:
            break;
    }
    return answer_with_error_page(r, config, row.title, row.message, kKeepSessionCookie,
                                  HTTP_INTERNAL_SERVER_ERROR);
}
