// SPDX-License-Identifier: Apache-2.0
// unauthenticated.cpp - the action's setting and auto's rule.
#include "unauthenticated.h"

#include <apr_strings.h>
#include <strings.h>

#include <cstring>

namespace {

// A media range of the Accept header names `type` ("text/html"), without
// regard to case and with its parameters ignored.
bool accept_names(const char *accept, const char *type) {
    const std::size_t length = std::strlen(type);
    for (const char *at = accept; *at != '\0';) {
        while (*at == ' ' || *at == '\t' || *at == ',') ++at;
        const char *end = at;
        while (*end != '\0' && *end != ',' && *end != ';' && *end != ' ' && *end != '\t') ++end;
        if (static_cast<std::size_t>(end - at) == length && strncasecmp(at, type, length) == 0) {
            return true;
        }
        at = std::strchr(end, ',');
        if (at == nullptr) break;
    }
    return false;
}

// `auto`'s rule: true for a request that a page's script or a program made,
// for which a redirect to an HTML login page cannot help: Sec-Fetch-Mode
// present and not "navigate" (fetch() and XMLHttpRequest in current
// browsers), X-Requested-With: XMLHttpRequest (script libraries, older
// browsers), or an Accept header that names neither text/html nor */* (an
// API client asking for JSON).
bool is_script_or_program(const request_rec *r) {
    const char *mode = apr_table_get(r->headers_in, "Sec-Fetch-Mode");
    if (mode != nullptr) return strcasecmp(mode, "navigate") != 0;
    const char *requested_with = apr_table_get(r->headers_in, "X-Requested-With");
    if (requested_with != nullptr && strcasecmp(requested_with, "XMLHttpRequest") == 0) {
        return true;
    }
    const char *accept = apr_table_get(r->headers_in, "Accept");
    return accept != nullptr && !accept_names(accept, "text/html") && !accept_names(accept, "*/*");
}

}  // namespace

int configured_unauthenticated_action(const request_rec *r) noexcept {
    const auto *scope =
        static_cast<const ModvlaaDirConfig *>(ap_get_module_config(r->per_dir_config, &vl_module));
    if (scope == nullptr || scope->unauthenticated_action == kVlaaActionUnset) {
        return kVlaaActionRedirect;
    }
    return scope->unauthenticated_action;
}

int resolve_unauthenticated_action(const request_rec *r, bool anonymous_allowed) noexcept {
    int action = configured_unauthenticated_action(r);
    if (action == kVlaaActionPass && !anonymous_allowed) action = kVlaaActionAuto;
    if (action != kVlaaActionAuto) return action;
    return is_script_or_program(r) ? kVlaaAction401 : kVlaaActionRedirect;
}
