// cookies.cpp - the session cookie and its caching directive, the request's
// URLs, and the redirects to the login page, the error page and at logout.
#include "cookies.h"

#include <apr_strings.h>
#include <cstring>
#include <http_core.h>
#include <http_protocol.h>
#include <strings.h>

#include "pages.h"

namespace {

// Set-Cookie and Cache-Control go out with every response, redirects and
// error pages included, so they live in err_headers_out; Location is read
// from headers_out when the host builds a redirect.
void add_set_cookie(request_rec *r, const char *value) {
    apr_table_addn(r->err_headers_out, "Set-Cookie", value);
}

void set_location(request_rec *r, const char *url) {
    apr_table_set(r->headers_out, "Location", url);
}

bool is_set(const char *text) {
    return text != nullptr && *text != '\0';
}

// Cookie attributes shared by the session and the erased cookie.
const char *cookie_scope(request_rec *r, const modvlaa_config *config) {
    return apr_pstrcat(r->pool, is_set(config->cookie_path) ? ";path=" : "",
                       is_set(config->cookie_path) ? config->cookie_path : "",
                       is_set(config->cookie_domain) ? ";domain=" : "",
                       is_set(config->cookie_domain) ? config->cookie_domain : "", nullptr);
}

// Writes the target URL of a redirect as a log line of its own.
void log_url_line(const modvlaa_config *config, const char *url) {
    if (is_set(url)) {
        inform_data(config, "%s", url);
    }
}

const char *request_path_without_slash(const request_rec *r) {
    const char *path = r->unparsed_uri != nullptr ? r->unparsed_uri : r->uri;
    if (path == nullptr) {
        return "";
    }
    return *path == '/' ? path + 1 : path;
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

UrlParts parts_with_substitutions(const modvlaa_config *config, request_rec *r, const UrlParts &received,
                                  const char *scheme, const char *host, int port) {
    UrlParts parts{scheme != nullptr ? scheme : received.scheme,
                   host != nullptr ? host : ap_get_server_name(r),
                   port != -1 ? port : static_cast<int>(ap_get_server_port(r))};
    if (scheme != nullptr && strcasecmp(scheme, received.scheme) != 0) {
        inform(config, " Substituting the original HTTP request scheme from \"%s\" to a configured \"%s\"...",
               received.scheme, parts.scheme);
    }
    if (parts.host != nullptr && std::strcmp(parts.host, received.host) != 0) {
        inform(config, " Substituting the original HTTP request host from \"%s\" to a configured \"%s\"...",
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
        inform_prio(config, "The configured Velmora login page URL contains a predefined \"TargetResource\" query parameter - no need to add it dynamically");
        return config->login_page_url;
    }
    inform_prio(config, "The configured Velmora login page URL does not contain a \"TargetResource\" query parameter - it will be added dynamically using a request URL for automatic redirection to the requested resource after successful SSO");
    const char *target = build_request_url_without_token(config, r, BASEURL_WITH_SUBSTITUTIONS, config->application_scheme,
                                                         config->application_host, config->application_port);
    if (target != nullptr) {
        inform(config, "Adding query parameter to the Velmora login page URL to identify the requested resource...");
        inform(config, "Converting the request URL into a URL safe format...");
    }
    const char *location = target != nullptr ? append_target_resource(r->pool, config->login_page_url, target) : nullptr;
    if (location == nullptr) {
        warning(config, "Cannot add query parameter to the Velmora login page URL to identify the requested resource - out of APR request pool");
        return config->login_page_url;
    }
    inform_prio(config, "Redirecting request to the Velmora login page...");
    inform_data(config, "In case of successful login the user will be redirected to:");
    log_url_line(config, target);
    return location;
}

int answer_missing_login_page(request_rec *r, const modvlaa_config *config) {
    error(config, "The Velmora login page URL is not configured - shall redirect request to the error page");
    if (is_set(config->error_page_url)) {
        return redirect_to_error_page(r, config, 1);
    }
    const char *page = fill_out_error_page_template(r, config, TITLE_CONFIGURATION_ERROR,
                                                    "The Velmora login page URL is not configured.");
    erase_cookie(r, config);
    return send_response_to_user(r, config, page, HTTP_INTERNAL_SERVER_ERROR);
}

// ---- error page loop guard -----------------------------------------------------------

bool begins_with(const char *text, const char *prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool url_is_error_page(const modvlaa_config *config, request_rec *r, int mode) {
    const char *base = build_request_baseurl(config, r, mode, config->application_scheme, config->application_host,
                                             config->application_port);
    if (base == nullptr) {
        return false;
    }
    return begins_with(apr_pstrcat(r->pool, base, request_path_without_slash(r), nullptr), config->error_page_url);
}

bool request_is_for_error_page(const modvlaa_config *config, request_rec *r) {
    if (begins_with(r->uri, config->error_page_url)) {
        return true;
    }
    if (url_is_error_page(config, r, BASEURL_AS_RECEIVED)) {
        return true;
    }
    const bool substituted = config->application_scheme != nullptr || config->application_host != nullptr ||
                             config->application_port != -1;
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
    const char *url = build_request_url_without_token(config, r, BASEURL_WITH_SUBSTITUTIONS, config->application_scheme,
                                                      config->application_host, config->application_port);
    if (url == nullptr) {
        return false;
    }
    inform_prio(config, "Enforcing the update of the original request URL in the user browser to not contain the session token, by redirection: %s", url);
    set_location(r, url);
    inform(config, "Exposing the updated session token, with a new inactivity limit, into the cookie header...");
    return true;
}

int redirect_to_resume_url(const modvlaa_config *config, request_rec *r, const char *resume) {
    const char *url = join_url_path(r->pool, config->base_url, resume);
    if (url == nullptr) {
        return HTTP_OK;
    }
    inform_data(config, "Logging out of the session via redirection to the resume URL:");
    log_url_line(config, url);
    set_location(r, url);
    return HTTP_MOVED_TEMPORARILY;
}

}  // namespace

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
            inform(config, "A custom 'Cache-Control' value is configured empty, therefore that output header will be not added by the Apache Agent");
            return 0;
        }
        inform(config, "A custom 'Cache-Control' value is configured");
        value = config->cache_control_header_value;
    }
    inform(config, " Exposing the outbound HTTP request header 'Cache-Control: %s'", value);
    apr_table_set(r->err_headers_out, "Cache-Control", value);
    return 0;
}

int erase_cookie(request_rec *r, const modvlaa_config *config) noexcept {
    if (r == nullptr || config == nullptr) {
        return -1;
    }
    inform_prio(config, "Erasing \"%s\" cookie...", config->cookie_name);
    const char *scope = cookie_scope(r, config);
    // An erased cookie never carries ";secure".
    const char *value = scope != nullptr ? apr_pstrcat(r->pool, config->cookie_name != nullptr ? config->cookie_name : "",
                                                       "=", scope, "; expires=", OLD_EXPIRATION_DATE, nullptr)
                                         : nullptr;
    if (value == nullptr) {
        inform(config, "Cannot erase the cookie - out of APR request pool");
        return -1;
    }
    add_set_cookie(r, value);
    disable_caching_cookies(r, config);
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
    const char *scope = cookie_scope(r, config);
    // No expiry: the cookie lasts as long as the browser session.
    const char *value = scope != nullptr ? apr_pstrcat(r->pool, config->cookie_name != nullptr ? config->cookie_name : "",
                                                       "=", token, scope, config->cookie_is_secure == 1 ? ";secure" : "",
                                                       nullptr)
                                         : nullptr;
    if (value == nullptr) {
        inform(config, "Cannot set the session cookie - out of APR request pool");
        return -1;
    }
    add_set_cookie(r, value);
    disable_caching_cookies(r, config);
    return 0;
}

char *build_request_baseurl(const modvlaa_config *config, request_rec *r, int mode, const char *scheme,
                            const char *host, int port) noexcept {
    if (r == nullptr) {
        return nullptr;
    }
    const bool substitute = mode == BASEURL_WITH_SUBSTITUTIONS;
    inform_prio(config, substitute ? "Reconstructing the request base URL..." : "Reconstructing the original request base URL...");
    const UrlParts received = parts_as_received(r);
    const UrlParts parts = substitute ? parts_with_substitutions(config, r, received, scheme, host, port) : received;
    if (is_default_port_for_scheme(parts.scheme, parts.port)) {
        inform(config, " Port %i is a default one for the target \"%s\" scheme, and therefore will be omitted in the base URL",
               parts.port, parts.scheme);
    }
    char *base = format_base_url(r->pool, parts.scheme, parts.host != nullptr ? parts.host : "", parts.port);
    if (base == nullptr) {
        error(config, "Cannot build the request URL with excluded relative path - out of APR request pool");
    }
    return base;
}

char *build_request_url_without_token(const modvlaa_config *config, request_rec *r, int mode, const char *scheme,
                                      const char *host, int port) noexcept {
    char *base = build_request_baseurl(config, r, mode, scheme, host, port);
    char *url = nullptr;
    if (base != nullptr) {
        const std::size_t len = std::strlen(base);
        url = apr_pstrcat(r->pool, base, len > 0 && base[len - 1] == '/' ? "" : "/", request_path_without_slash(r),
                          nullptr);
    }
    if (url == nullptr) {
        error(config, "Cannot check presence of session token in the query parameters of the request URL - the built URL is null");
        return nullptr;
    }
    int removed = 0;
    char *result = remove_token_parameter(r->pool, url, config != nullptr ? config->cookie_name : nullptr, &removed);
    for (int i = 0; i < removed; ++i) {
        inform(config, "Removing query parameter with session token from the URL...");
    }
    return result;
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
    set_location(r, login_url_with_target_resource(r, config));
    inform_prio(config, "Returning HTTP_MOVED_TEMPORARILY to force redirection to the location of login page...");
    return HTTP_MOVED_TEMPORARILY;
}

int redirect_to_error_page(request_rec *r, const modvlaa_config *config, int erase) noexcept {
    if (r == nullptr || config == nullptr) {
        return HTTP_SERVICE_UNAVAILABLE;
    }
    if (!is_set(config->error_page_url)) {
        error(config, "Cannot redirect request to the error page - error page URL is not configured");
        return HTTP_SERVICE_UNAVAILABLE;
    }
    inform_prio(config, "Redirecting request to the error page: %s", config->error_page_url);
    inform(config, "Ensuring that the request is not for the configured error page, to avoid recursive redirection...");
    if (request_is_for_error_page(config, r)) {
        warning(config, "Recursive redirection to the Velmora error page - cannot service, returning HTTP code %u (access to error page is protected while the session is not valid?)...",
                static_cast<unsigned>(HTTP_SERVICE_UNAVAILABLE));
        return HTTP_SERVICE_UNAVAILABLE;
    }
    inform(config, "The target error page URL: %s", config->error_page_url);
    set_location(r, config->error_page_url);
    if (erase == 1) {
        erase_cookie(r, config);
    }
    return HTTP_MOVED_TEMPORARILY;
}

int cancel_session(const modvlaa_config *config, request_rec *r, const char *resume, const char *token,
                   int location) noexcept {
    if (r == nullptr || config == nullptr) {
        return HTTP_OK;
    }
    if (resume == nullptr) {
        if (is_set(config->slo_url)) {
            inform_data(config, "Logging out of the session via redirection to the configured Velmora SLO URL:");
            log_url_line(config, config->slo_url);
            set_location(r, config->slo_url);
            return HTTP_MOVED_TEMPORARILY;
        }
        inform_prio(config, "Velmora SLO URL is not configured - cancelling the session internally...");
    } else if (is_set(config->base_url)) {
        inform_prio(config, "Cancelling the session internally, with further logging out via Velmora base URL, supplemented with a resume URI...");
    } else {
        inform_prio(config, "Velmora base URL, required for session resuming, is not configured - cancelling the session internally...");
    }
    if (token != nullptr && location == TOKEN_LOCATION_QUERY && relocate_query_token(config, r, token)) {
        return HTTP_MOVED_TEMPORARILY;
    }
    erase_cookie(r, config);
    if (resume == nullptr || !is_set(config->base_url)) {
        return HTTP_OK;
    }
    return redirect_to_resume_url(config, r, resume);
}
