/* SPDX-License-Identifier: Apache-2.0 */
// request_urls.h - the URLs of the request at hand: its base URL as received
// or with the configured application scheme, host and port, its URL with
// every session-token parameter taken out, and the redirects to them.
#ifndef VLAA_REQUEST_REQUEST_URLS_H
#define VLAA_REQUEST_REQUEST_URLS_H

#include <httpd.h>

#include "../agent.h"
#include "urls.h"

// The base URL that build_request_url starts from.
enum {
    kBaseUrlAsReceived = 0,
    kBaseUrlWithSubstitutions = 1,
};

// The same URL as the user's browser sees it: with the configured
// application scheme, host and port (reverse-proxy setups) where set.
char *build_browser_url_without_token(const modvlaa_config *config, request_rec *r) noexcept;
// scheme://host[:port]/ as the user's browser sees it (see above).
char *build_browser_baseurl(const modvlaa_config *config, request_rec *r) noexcept;
// True when the user's browser reaches the site over HTTPS: the configured
// application scheme when set (a proxy in front), else the request's own.
bool browser_uses_https(const modvlaa_config *config, request_rec *r) noexcept;
// scheme://host[:port] of the request (as received, or under
// kBaseUrlWithSubstitutions with the given scheme/host/port where they are
// not null, null, -1) followed by the path and query as received (one
// leading '/' dropped), in the request pool; null when the base URL can't be
// built.
char *build_request_url(const modvlaa_config *config, request_rec *r, int mode, const char *scheme,
                        const char *host, int port) noexcept;

// Sets the Location of a redirect (in r->headers_out); `url` lives at least as long as the request.
void set_redirect_location(request_rec *r, const char *url) noexcept;
// Sends the browser to the request's own URL with the session token taken
// out (a token moved out of the query string); false, with nothing set, when
// that URL can't be built.
bool redirect_without_token(request_rec *r, const modvlaa_config *config) noexcept;
// Writes the target URL of a redirect as a log line of its own (nothing
// when it is null or empty).
void log_redirect_target(const modvlaa_config *config, const char *url) noexcept;

#endif  // VLAA_REQUEST_REQUEST_URLS_H
