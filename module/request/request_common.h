/* SPDX-License-Identifier: Apache-2.0 */
// request_common.h - small checks that several request-time steps share:
// white space, set strings, pattern arrays, the url-encoded form type and a
// TLS handshake sent to the plain port.
#ifndef VLAA_REQUEST_REQUEST_COMMON_H
#define VLAA_REQUEST_REQUEST_COMMON_H

#include <apr_tables.h>
#include <httpd.h>
#include <strings.h>

#include <cstddef>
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

// A string that is configured and not empty.
// The post-read hook found the agent disabled for the request's virtual host.
inline bool agent_disabled_for(const request_rec *r) noexcept {
    return apr_table_get(r->notes, VLAA_FLAG_DISABLE_MODULE_HANDLERS) != nullptr;
}

inline bool is_set(const char *text) noexcept { return text != nullptr && text[0] != '\0'; }

// An array that is missing, has no element storage or holds no element.
inline bool array_is_empty(const apr_array_header_t *array) noexcept {
    return array == nullptr || array->elts == nullptr || array->nelts <= 0;
}

// The posted body is a url-encoded form only when Content-Type is exactly
// that type, ignoring case: a charset parameter already rules it out.
inline bool has_form_content_type(const request_rec *r) noexcept {
    const char *content_type = apr_table_get(r->headers_in, "Content-Type");
    return content_type != nullptr &&
           strcasecmp(content_type, "application/x-www-form-urlencoded") == 0;
}

// A method that the host does not know and that holds the byte 1 or 3 is
// the start of a TLS handshake sent to a plain-HTTP port.
inline bool is_tls_handshake_on_plain_port(const request_rec *r) noexcept {
    return r->method_number == M_INVALID &&
           (std::strchr(r->method, '\x01') != nullptr || std::strchr(r->method, '\x03') != nullptr);
}

// 405 for a request without a method or with a TLS handshake sent to a
// plain port, logged as "Cannot <action> - ..."; VLAA_GO_ON otherwise. The
// fixups and the protected path both refuse such a request.
int refuse_unusable_method(const request_rec *r, const modvlaa_config *config,
                           const char *action) noexcept;

// True when one of the compiled patterns matches the `length` bytes at
// `subject` (which need not be NUL-terminated); tried in order, the first
// match decides, and a null entry is passed over with `null_entry_warning`.
bool matches_any_pattern(const modvlaa_config *config, const apr_array_header_t *patterns,
                         const char *subject, std::size_t length,
                         const char *null_entry_warning) noexcept;

// True when the comma-separated header value `list` holds `directive` as an
// item of its own (ignoring case and the white space around items).
bool lists_directive(const char *list, const char *directive) noexcept;

#endif  // VLAA_REQUEST_REQUEST_COMMON_H
