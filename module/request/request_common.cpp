// SPDX-License-Identifier: Apache-2.0
// request_common.cpp - matching a subject against an array of compiled
// patterns, as the host-name, logout, protection and attribute filters do,
// and finding an item in a header's comma-separated list.
#include "request_common.h"

#include <strings.h>

bool matches_any_pattern(const modvlaa_config *config, const apr_array_header_t *patterns,
                         const char *subject, std::size_t length,
                         const char *null_entry_warning) noexcept {
    if (array_is_empty(patterns) || subject == nullptr) return false;
    const auto *compiled = reinterpret_cast<const compiled_pattern *>(patterns->elts);
    for (int i = 0; i < patterns->nelts; ++i) {
        if (compiled[i].regex == nullptr) {
            warning(config, "%s", null_entry_warning);
            continue;
        }
        if (pattern_matches(compiled[i], subject, length)) return true;
    }
    return false;
}

bool lists_directive(const char *list, const char *directive) noexcept {
    const size_t length = std::strlen(directive);
    for (const char *item = list; item != nullptr; item = std::strchr(item, ',')) {
        if (*item == ',') ++item;
        while (is_white_space(static_cast<unsigned char>(*item))) ++item;
        if (strncasecmp(item, directive, length) != 0) continue;
        const char *after = item + length;
        while (is_white_space(static_cast<unsigned char>(*after))) ++after;
        if (*after == '\0' || *after == ',') return true;
    }
    return false;
}

int refuse_unusable_method(const request_rec *r, const modvlaa_config *config,
                           const char *action) noexcept {
    if (r->method == nullptr) {
        error(config, "Cannot %s - the request method is null", action);
        return HTTP_METHOD_NOT_ALLOWED;
    }
    if (is_tls_handshake_on_plain_port(r)) {
        warning(config, "Cannot %s - the remote side is looking for SSL on a non-SSL enabled port",
                action);
        return HTTP_METHOD_NOT_ALLOWED;
    }
    return VLAA_GO_ON;
}
