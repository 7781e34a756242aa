// SPDX-License-Identifier: Apache-2.0
// request_urls.cpp - the URLs of the request at hand: the base URL as
// received or with the configured substitutions, and the URL without the
// session token.
#include "request_urls.h"

#include <http_core.h>
#include <http_protocol.h>
#include <strings.h>

#include <cstring>

#include "../text.h"

namespace {

// Builds absolute URLs for a request by settling scheme, host and port first and attaching path
// and query afterwards. The received values come from the request and its connection; in
// substitution mode a second step lays the given values over them. The base text is then formatted
// in the request pool, the URI is joined to it, and session-token parameters are cut out of the
// joined copy last. No state is kept between calls, and a null from an inner step is handed
// outward as null.
struct UrlParts {
    const char *scheme;
    const char *host;
    int port;
};

UrlParts parts_as_received(request_rec *r) {
    UrlParts parts{ap_http_scheme(r), r->hostname, 0};
    const conn_rec *c = r->connection;
    // A request may name no host, as HTTP/1.0 allows. The local IP stands in, then the empty
    // string, so the host is not null when it is compared later.
    if (parts.host == nullptr) {
        parts.host = (c != nullptr && c->local_ip != nullptr) ? c->local_ip : "";
    }
    // The port of the accepting socket, not one written in the Host header; it stays 0 without a
    // local address.
    if (c != nullptr && c->local_addr != nullptr) {
        parts.port = c->local_addr->port;
    }
    return parts;
}

UrlParts parts_with_substitutions(const modvlaa_config *config, request_rec *r,
                                  const UrlParts &received, const char *scheme, const char *host,
                                  int port) {
    // The fallbacks differ: a missing scheme keeps the received one, but a missing host or a port
    // of -1 takes httpd's server name or port. These can differ from the received values even when
    // nothing was given.
    UrlParts parts{scheme != nullptr ? scheme : received.scheme,
                   host != nullptr ? host : ap_get_server_name(r),
                   port != -1 ? port : static_cast<int>(ap_get_server_port(r))};
    // The values are already chosen; these comparisons only decide what is logged. Schemes compare
    // without case, so "HTTPS" against "https" logs nothing.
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

// scheme://host[:port]/ of the request; mode kBaseUrlWithSubstitutions uses the
// given scheme/host/port (null, null, -1 = not given).  Request pool, or null.
char *build_request_baseurl(const modvlaa_config *config, request_rec *r, int mode,
                            const char *scheme, const char *host, int port) {
    if (r == nullptr) {
        return nullptr;
    }
    const bool substitute = mode == kBaseUrlWithSubstitutions;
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

// The request's URL (as build_request_url) with every session-token parameter removed.
char *build_request_url_without_token(const modvlaa_config *config, request_rec *r, int mode,
                                      const char *scheme, const char *host, int port) {
    if (r == nullptr) {
        return nullptr;
    }
    char *url = build_request_url(config, r, mode, scheme, host, port);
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

}  // namespace

char *build_request_url(const modvlaa_config *config, request_rec *r, int mode, const char *scheme,
                        const char *host, int port) noexcept {
    // The unparsed URI still holds the query string; r->uri is the path alone.
    const char *path = r->unparsed_uri != nullptr ? r->unparsed_uri : r->uri;
    const char *base = build_request_baseurl(config, r, mode, scheme, host, port);
    return base != nullptr ? join_url_path(r->pool, base, path != nullptr ? path : "") : nullptr;
}

char *build_browser_url_without_token(const modvlaa_config *config, request_rec *r) noexcept {
    return build_request_url_without_token(config, r, kBaseUrlWithSubstitutions,
                                           config->application_scheme, config->application_host,
                                           config->application_port);
}

char *build_browser_baseurl(const modvlaa_config *config, request_rec *r) noexcept {
    return build_request_baseurl(config, r, kBaseUrlWithSubstitutions, config->application_scheme,
                                 config->application_host, config->application_port);
}

void set_redirect_location(request_rec *r, const char *url) noexcept {
    // Every target is request-pool or configuration text, so it needs no copy.
    apr_table_setn(r->headers_out, "Location", url);
}

bool redirect_without_token(request_rec *r, const modvlaa_config *config) noexcept {
    const char *url = build_browser_url_without_token(config, r);
    if (url == nullptr) return false;
    inform_prio(
        config,
        "Enforcing the update of the original request URL in the user browser to not contain the "
        "session token, by redirection: %s",
        url);
    set_redirect_location(r, url);
    return true;
}

void log_redirect_target(const modvlaa_config *config, const char *url) noexcept {
    if (is_set(url)) {
        inform_data(config, "%s", url);
    }
}

bool browser_uses_https(const modvlaa_config *config, request_rec *r) noexcept {
    const char *scheme =
        config->application_scheme != nullptr ? config->application_scheme : ap_http_scheme(r);
    return scheme != nullptr && strcasecmp(scheme, "https") == 0;
}
