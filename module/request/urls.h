/* SPDX-License-Identifier: Apache-2.0 */
// urls.h - the request-free pieces of URL building: base URL text, removal of
// the session-token parameter, the login URL with TargetResource, joining.
#ifndef VLAA_REQUEST_URLS_H
#define VLAA_REQUEST_URLS_H

#include <apr_pools.h>

#define QUERYPARAM_TARGET_RESOURCE_WITH_EQ "TargetResource="
#define CHARSET_RADIX16 "0123456789ABCDEF"

// A byte that stays as it is in an escaped URL text: ASCII letters, digits
// and *-.@_ (the other bytes become %XX, upper-case hex).
bool stays_url_unescaped(unsigned char c) noexcept;

// The escaped form of text, in the pool; null when the pool gives out.
char *url_escape(apr_pool_t *pool, const char *text) noexcept;

// 1 when `port` is the default port of `scheme` (80 http, 443 https, any case).
int is_default_port_for_scheme(const char *scheme, int port) noexcept;
// "scheme://host/" or, for a port that is not the scheme's default,
// "scheme://host:port/", in the pool; null when the pool is exhausted.
char *format_base_url(apr_pool_t *pool, const char *scheme, const char *host, int port) noexcept;
// Removes every parameter named `name` as a whole (right after a '?' or an
// '&' past the URL's first '?') from `url` itself; a longer name that ends
// in `name` is another parameter. Returns the number taken out.
int remove_token_parameter_in_place(char *url, const char *name) noexcept;
// `login_url` + ('&' when it holds a '?', else '?') + "TargetResource=" + the
// escaped `target` (letters, digits and "*-.@_" stay; every other byte
// becomes %XX, upper case); one allocation sized for the worst case.
char *append_target_resource(apr_pool_t *pool, const char *login_url, const char *target) noexcept;
// `base` + "/" unless it ends with '/' + `path` without one leading '/'.
char *join_url_path(apr_pool_t *pool, const char *base, const char *path) noexcept;

#endif  // VLAA_REQUEST_URLS_H
