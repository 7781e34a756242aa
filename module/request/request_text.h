/* SPDX-License-Identifier: Apache-2.0 */
// request_text.h - readings of request text: a query parameter's value, the
// "resume" parameter of a logout URL, the log-safe forms of request data and
// a TLS handshake sent to the plain port.
#ifndef VLAA_REQUEST_REQUEST_TEXT_H
#define VLAA_REQUEST_REQUEST_TEXT_H

#include <apr_pools.h>
#include <httpd.h>

#include <cstring>

#include "../agent.h"
#include "../text.h"

// A query parameter's value starting at `*begin` (right after its '='):
// `*begin` moves past leading white space, and the value ends before the
// next '&' or at the end of the text, trailing white space trimmed.
inline const char *query_value_end(const char **begin) noexcept {
    const char *value = *begin;
    while (is_white_space(static_cast<unsigned char>(*value))) ++value;
    const char *end = std::strchr(value, '&');
    if (end == nullptr) end = value + std::strlen(value);
    while (end > value && is_white_space(static_cast<unsigned char>(end[-1]))) --end;
    *begin = value;
    return end;
}

// A method that the host does not know and that holds the byte 1 or 3 is
// the start of a TLS handshake sent to a plain-HTTP port.
inline bool is_tls_handshake_on_plain_port(const request_rec *r) noexcept {
    return r->method_number == M_INVALID &&
           (std::strchr(r->method, '\x01') != nullptr || std::strchr(r->method, '\x03') != nullptr);
}

// The value of the "resume" parameter of a logout URL's query string (not
// URL-decoded), copied into the pool; null when absent, empty or not copied.
char *find_resume_parameter(apr_pool_t *pool, const modvlaa_config *config,
                            const char *args) noexcept;

// A copy of `text` with the value of every `name`=value pair left out (the
// value runs to the next '&', ';', ',' or white space), so that a request
// line, a Cookie header or a Referer never carries the session token into
// the log.  `text` itself when the name does not occur; null when the pool
// is exhausted.
const char *redact_token_values(apr_pool_t *pool, const char *text, const char *name) noexcept;
// The same with `mask` in place of each value.
const char *mask_token_values(apr_pool_t *pool, const char *text, const char *name,
                              const char *mask) noexcept;

// A request header's value as the log or a page may show it: the
// credentials of an Authorization or Proxy-Authorization header and every
// value of the session cookie `cookie_name` left out, `mask` standing for
// the latter.  Null when the pool is exhausted.
const char *header_value_to_show(apr_pool_t *pool, const char *name, const char *value,
                                 const char *cookie_name, const char *mask) noexcept;

// The value of an Authorization or Proxy-Authorization header as it may be
// logged: the scheme only, the credentials left out.
const char *redact_credentials(apr_pool_t *pool, const char *value) noexcept;

#endif  // VLAA_REQUEST_REQUEST_TEXT_H
