// cookies.h - the session cookie, request URLs and the agent's redirects.
#ifndef MODVL_REQUEST_COOKIES_H
#define MODVL_REQUEST_COOKIES_H

#include <apr_pools.h>
#include <httpd.h>

#include "../mod_vl.h"
#include "urls.h"

#define OLD_EXPIRATION_DATE "Thu, 01 Jan 1970 00:00:00 GMT"
#define DEFAULT_CACHE_CONTROL_HEADER_VALUE "no-cache=\"set-cookie\""

// build_request_baseurl / build_request_url_without_token modes.
enum {
    BASEURL_AS_RECEIVED = 0,
    BASEURL_WITH_SUBSTITUTIONS = 1,
};

// Response headers: Set-Cookie and Cache-Control go to r->err_headers_out (sent
// with redirects and error pages too), Location to r->headers_out.

// Sets Cache-Control unless disabled or configured empty.  Always 0.
int disable_caching_cookies(request_rec *r, const modvlaa_config *config) noexcept;
// Adds an expired session cookie.  0, or -1 (null record, pool exhausted).
int erase_cookie(request_rec *r, const modvlaa_config *config) noexcept;
// Adds the session cookie holding `token`.  0, or -1 (null record or token, pool exhausted).
int update_cookie(request_rec *r, const modvlaa_config *config, const char *token) noexcept;

// scheme://host[:port]/ of the request; mode BASEURL_WITH_SUBSTITUTIONS uses the
// given scheme/host/port (null, null, -1 = not given).  Request pool, or null.
char *build_request_baseurl(const modvlaa_config *config, request_rec *r, int mode,
                            const char *scheme, const char *host, int port) noexcept;
// The base URL plus the unparsed URI with every session-token parameter removed.
char *build_request_url_without_token(const modvlaa_config *config, request_rec *r, int mode,
                                      const char *scheme, const char *host, int port) noexcept;
// The same URL as the user's browser sees it: with the configured
// application scheme, host and port (reverse-proxy setups) where set.
char *build_browser_url_without_token(const modvlaa_config *config, request_rec *r) noexcept;
// Sets the Location of a redirect; `url` lives at least as long as the request.
void set_redirect_location(request_rec *r, const char *url) noexcept;

// 302 to the login page with TargetResource (or an error page / error-page redirect).
int redirect_to_login_page(request_rec *r, const modvlaa_config *config, int erase) noexcept;
// 302 to error_page_url, or 503 when it is not configured or the request is for it.
int redirect_to_error_page(request_rec *r, const modvlaa_config *config, int erase) noexcept;
// Logout: 302 when a redirect was set up, 200 when the request goes on.
int cancel_session(const modvlaa_config *config, request_rec *r, const char *resume,
                   const char *token, int location) noexcept;

#endif  // MODVL_REQUEST_COOKIES_H
