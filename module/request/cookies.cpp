// cookies.cpp - the session cookie and its caching directive, the request's
// URLs, and the redirects to the login page, the error page and at logout.
#include "cookies.h"

#include <apr_strings.h>
#include <http_core.h>
#include <http_protocol.h>
#include <strings.h>

#include <cstring>

#include "handler.h"
#include "request_common.h"

namespace {

// Set-Cookie and Cache-Control go out with every response, redirects and
// error pages included, so they live in err_headers_out; Location is read
// from headers_out when the host builds a redirect.
void add_set_cookie(request_rec *r, const char *value) {
    apr_table_addn(r->err_headers_out, "Set-Cookie", value);
}

// The session cookie holding `token`, or its erased form when `token` is
// null: an empty value that expired long ago, never marked ";secure".
const char *session_cookie_value(request_rec *r, const modvlaa_config *config, const char *token) {
    const bool path = is_set(config->cookie_path);
    const bool domain = is_set(config->cookie_domain);
    const char *last = token == nullptr ? "; expires=" OLD_EXPIRATION_DATE
                                        : (config->cookie_is_secure == 1 ? ";secure" : "");
    return apr_pstrcat(r->pool, config->cookie_name != nullptr ? config->cookie_name : "", "=",
                       token != nullptr ? token : "", path ? ";path=" : "",
                       path ? config->cookie_path : "", domain ? ";domain=" : "",
                       domain ? config->cookie_domain : "", last, nullptr);
}

// Adds the cookie with its caching directive; false when there is no value.
bool send_session_cookie(request_rec *r, const modvlaa_config *config, const char *value) {
    if (value == nullptr) {
        return false;
    }
    add_set_cookie(r, value);
    disable_caching_cookies(r, config);
    return true;
}

// Writes the target URL of a redirect as a log line of its own.
void log_url_line(const modvlaa_config *config, const char *url) {
    if (is_set(url)) {
        inform_data(config, "%s", url);
    }
}

// The base URL followed by the path and query as received (one leading '/'
// dropped), in the pool; null when the base URL can't be built.
char *request_url(const modvlaa_config *config, request_rec *r, int mode, const char *scheme,
                  const char *host, int port) {
    const char *path = r->unparsed_uri != nullptr ? r->unparsed_uri : r->uri;
    const char *base = build_request_baseurl(config, r, mode, scheme, host, port);
    return base != nullptr ? join_url_path(r->pool, base, path != nullptr ? path : "") : nullptr;
}

// ---- base URL pieces -----------------------------------------------------------

struct UrlParts {
    const char *scheme;
    const char *host;
    int port;
};

UrlParts parts_as_received(request_rec *r) {
    UrlParts parts{ap_http_scheme(r), r->hostname, 0};
    const conn_rec *c = r->connection;
    if (parts.host == nullptr) {
        parts.host = (c != nullptr && c->local_ip != nullptr) ? c->local_ip : "";
    }
    if (c != nullptr && c->local_addr != nullptr) {
        parts.port = c->local_addr->port;
    }
    return parts;
}

UrlParts parts_with_substitutions(const modvlaa_config *config, request_rec *r,
                                  const UrlParts &received, const char *scheme, const char *host,
                                  int port) {
    UrlParts parts{scheme != nullptr ? scheme : received.scheme,
                   host != nullptr ? host : ap_get_server_name(r),
                   port != -1 ? port : static_cast<int>(ap_get_server_port(r))};
    if (scheme != nullptr && strcasecmp(scheme, received.scheme) != 0) {
        inform(
            config,
            " Substituting the original HTTP request scheme from \"%s\" to a configured \"%s\"...",
            received.scheme, parts.scheme);
    }
    if (parts.host != nullptr && std::strcmp(parts.host, received.host) != 0) {
        inform(config,
               " Substituting the original HTTP request host from \"%s\" to a configured \"%s\"...",
               received.host, parts.host);
    }
    if (parts.port != received.port) {
        inform(config, " Substituting the original HTTP request port from %i to a configured %i...",
               received.port, parts.port);
    }
    return parts;
}

// ---- login redirect pieces ---------------------------------------------------------

const char *login_url_with_target_resource(request_rec *r, const modvlaa_config *config) {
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
    const char *target = build_browser_url_without_token(config, r);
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
    log_url_line(config, target);
    return location;
}

int answer_missing_login_page(request_rec *r, const modvlaa_config *config) {
    error(
        config,
        "The Velmora login page URL is not configured - shall redirect request to the error page");
    return answer_with_error_response(r, config, TITLE_CONFIGURATION_ERROR,
                                      "The Velmora login page URL is not configured.", 1);
}

// ---- error page loop guard -----------------------------------------------------------

bool begins_with(const char *text, const char *prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool url_is_error_page(const modvlaa_config *config, request_rec *r, int mode) {
    // A URL that can't be built is not compared.
    return begins_with(request_url(config, r, mode, config->application_scheme,
                                   config->application_host, config->application_port),
                       config->error_page_url);
}

bool request_is_for_error_page(const modvlaa_config *config, request_rec *r) {
    if (begins_with(r->uri, config->error_page_url)) {
        return true;
    }
    if (url_is_error_page(config, r, BASEURL_AS_RECEIVED)) {
        return true;
    }
    const bool substituted = config->application_scheme != nullptr ||
                             config->application_host != nullptr || config->application_port != -1;
    return substituted && url_is_error_page(config, r, BASEURL_WITH_SUBSTITUTIONS);
}

// ---- logout pieces ---------------------------------------------------------------------

// A token that came in the query string moves into the cookie first, and the
// browser is sent to the same URL without it; the logout then happens on
// that request.  True when that redirect was set up.
bool relocate_query_token(const modvlaa_config *config, request_rec *r, const char *token) {
    inform_prio(config, "Session token is located in the request URL query parameter");
    if (update_cookie(r, config, token) != 0) {
        return false;
    }
    const char *url = build_browser_url_without_token(config, r);
    if (url == nullptr) {
        return false;
    }
    inform_prio(config,
                "Enforcing the update of the original request URL in the user browser to not "
                "contain the session token, by redirection: %s",
                url);
    set_redirect_location(r, url);
    inform(config,
           "Exposing the updated session token, with a new inactivity limit, into the cookie "
           "header...");
    return true;
}

int redirect_to_resume_url(const modvlaa_config *config, request_rec *r, const char *resume) {
    const char *url = join_url_path(r->pool, config->base_url, resume);
    if (url == nullptr) {
        return HTTP_OK;
    }
    inform_data(config, "Logging out of the session via redirection to the resume URL:");
    log_url_line(config, url);
    set_redirect_location(r, url);
    return HTTP_MOVED_TEMPORARILY;
}

}  // namespace

void set_redirect_location(request_rec *r, const char *url) noexcept {
    // Every target is request-pool or configuration text, so it needs no copy.
    apr_table_setn(r->headers_out, "Location", url);
}

int disable_caching_cookies(request_rec *r, const modvlaa_config *config) noexcept {
    if (r == nullptr || config == nullptr) {
        return 0;
    }
    if (config->enable_user_browser_cache_control == 0) {
        inform(config, "Configuring of the caching mechanisms is disabled");
        return 0;
    }
    inform(config, "Configuring of the caching mechanisms for the user browser is enabled");
    const char *value = DEFAULT_CACHE_CONTROL_HEADER_VALUE;
    if (config->cache_control_header_value != nullptr) {
        if (*config->cache_control_header_value == '\0') {
            inform(config,
                   "A custom 'Cache-Control' value is configured empty, therefore that output "
                   "header will be not added by the Apache Agent");
            return 0;
        }
        inform(config, "A custom 'Cache-Control' value is configured");
        value = config->cache_control_header_value;
    }
    inform(config, " Exposing the outbound HTTP request header 'Cache-Control: %s'", value);
    // A constant or configuration text: it outlives the request without a copy.
    apr_table_setn(r->err_headers_out, "Cache-Control", value);
    return 0;
}

int erase_cookie(request_rec *r, const modvlaa_config *config) noexcept {
    if (r == nullptr || config == nullptr) {
        return -1;
    }
    inform_prio(config, "Erasing \"%s\" cookie...", config->cookie_name);
    if (!send_session_cookie(r, config, session_cookie_value(r, config, nullptr))) {
        inform(config, "Cannot erase the cookie - out of APR request pool");
        return -1;
    }
    return 0;
}

int update_cookie(request_rec *r, const modvlaa_config *config, const char *token) noexcept {
    if (r == nullptr || config == nullptr) {
        return -1;
    }
    inform_prio(config, "Setting \"%s\" cookie...", config->cookie_name);
    if (token == nullptr) {
        inform(config, "Cannot set the session cookie - token is null");
        return -1;
    }
    // No expiry: the cookie lasts as long as the browser session.
    if (!send_session_cookie(r, config, session_cookie_value(r, config, token))) {
        inform(config, "Cannot set the session cookie - out of APR request pool");
        return -1;
    }
    return 0;
}

char *build_request_baseurl(const modvlaa_config *config, request_rec *r, int mode,
                            const char *scheme, const char *host, int port) noexcept {
    if (r == nullptr) {
        return nullptr;
    }
    const bool substitute = mode == BASEURL_WITH_SUBSTITUTIONS;
    inform_prio(config, substitute ? "Reconstructing the request base URL..."
                                   : "Reconstructing the original request base URL...");
    const UrlParts received = parts_as_received(r);
    const UrlParts parts =
        substitute ? parts_with_substitutions(config, r, received, scheme, host, port) : received;
    if (is_default_port_for_scheme(parts.scheme, parts.port)) {
        inform(config,
               " Port %i is a default one for the target \"%s\" scheme, and therefore will be "
               "omitted in the base URL",
               parts.port, parts.scheme);
    }
    char *base =
        format_base_url(r->pool, parts.scheme, parts.host != nullptr ? parts.host : "", parts.port);
    if (base == nullptr) {
        error(config,
              "Cannot build the request URL with excluded relative path - out of APR request pool");
    }
    return base;
}

char *build_request_url_without_token(const modvlaa_config *config, request_rec *r, int mode,
                                      const char *scheme, const char *host, int port) noexcept {
    if (r == nullptr) {
        return nullptr;
    }
    char *url = request_url(config, r, mode, scheme, host, port);
    if (url == nullptr) {
        error(config,
              "Cannot check presence of session token in the query parameters of the request URL - "
              "the built URL is null");
        return nullptr;
    }
    // The URL is this call's own copy, so the parameter is cut out in place.
    const int removed =
        remove_token_parameter_in_place(url, config != nullptr ? config->cookie_name : nullptr);
    for (int i = 0; i < removed; ++i) {
        inform(config, "Removing query parameter with session token from the URL...");
    }
    return url;
}

char *build_browser_url_without_token(const modvlaa_config *config, request_rec *r) noexcept {
    return build_request_url_without_token(config, r, BASEURL_WITH_SUBSTITUTIONS,
                                           config->application_scheme, config->application_host,
                                           config->application_port);
}

int redirect_to_login_page(request_rec *r, const modvlaa_config *config, int erase) noexcept {
    if (r == nullptr || config == nullptr) {
        return HTTP_INTERNAL_SERVER_ERROR;
    }
    if (erase == 1) {
        erase_cookie(r, config);
    }
    if (!is_set(config->login_page_url)) {
        return answer_missing_login_page(r, config);
    }
    set_redirect_location(r, login_url_with_target_resource(r, config));
    inform_prio(
        config,
        "Returning HTTP_MOVED_TEMPORARILY to force redirection to the location of login page...");
    return HTTP_MOVED_TEMPORARILY;
}

int redirect_to_error_page(request_rec *r, const modvlaa_config *config, int erase) noexcept {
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
    if (erase == 1) {
        erase_cookie(r, config);
    }
    return HTTP_MOVED_TEMPORARILY;
}

int cancel_session(const modvlaa_config *config, request_rec *r, const char *resume,
                   const char *token, int location) noexcept {
    if (r == nullptr || config == nullptr) {
        return HTTP_OK;
    }
    if (resume == nullptr) {
        if (is_set(config->slo_url)) {
            inform_data(
                config,
                "Logging out of the session via redirection to the configured Velmora SLO URL:");
            log_url_line(config, config->slo_url);
            set_redirect_location(r, config->slo_url);
            return HTTP_MOVED_TEMPORARILY;
        }
        inform_prio(config,
                    "Velmora SLO URL is not configured - cancelling the session internally...");
    } else if (is_set(config->base_url)) {
        inform_prio(config,
                    "Cancelling the session internally, with further logging out via Velmora base "
                    "URL, supplemented with a resume URI...");
    } else {
        inform_prio(config,
                    "Velmora base URL, required for session resuming, is not configured - "
                    "cancelling the session internally...");
    }
    if (token != nullptr && location == TOKEN_LOCATION_QUERY &&
        relocate_query_token(config, r, token)) {
        return HTTP_MOVED_TEMPORARILY;
    }
    erase_cookie(r, config);
    if (resume == nullptr || !is_set(config->base_url)) {
        return HTTP_OK;
    }
    return redirect_to_resume_url(config, r, resume);
}
