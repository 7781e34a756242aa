// SPDX-License-Identifier: Apache-2.0
// shared_cache.cpp - the quick handler that keeps httpd's cache from
// answering a protected request before the agent has checked its token.
#include "shared_cache.h"

#include <apr_strings.h>

#include <cstring>

#include "../text.h"
#include "admission.h"
#include "pattern_lists.h"

namespace {

// Whether httpd's cache is loaded, set at start-up (the module list is
// fixed until the next restart, which sets it again): looking it up walks
// the whole module list, on every request of the server.
bool cache_module_loaded = false;

bool matches_uri_filters(const modvlaa_config *config, const char *path) {
    return matches_any_pattern(config, config->compiled_uri_filters, path, std::strlen(path),
                               "Array of compiled URI filters has a NULL entry");
}

// The quick handler runs before the host normalises and decodes the path,
// so the path is matched as received and as it will be served. A path the
// host will refuse counts as protected: it must not come from a cache either.
bool may_be_protected(request_rec *r, const modvlaa_config *config) {
    if (array_is_empty(config->compiled_uri_filters) || r->uri == nullptr) return false;
    const char *received = r->unparsed_uri != nullptr ? r->unparsed_uri : r->uri;
    if (matches_uri_filters(config, received) || matches_uri_filters(config, r->uri)) return true;
    char *path = apr_pstrdup(r->pool, r->uri);
    if (!ap_normalize_path(path, AP_NORMALIZE_NOT_ABOVE_ROOT | AP_NORMALIZE_DECODE_UNRESERVED |
                                     AP_NORMALIZE_MERGE_SLASHES) ||
        ap_unescape_url(path) != OK) {
        return true;
    }
    return matches_uri_filters(config, path);
}

}  // namespace

extern "C" int modvlaa_shared_cache_post_config(apr_pool_t *, apr_pool_t *, apr_pool_t *,
                                                server_rec *) noexcept {
    cache_module_loaded = ap_find_linked_module("mod_cache.c") != nullptr;
    return OK;
}

extern "C" int modvlaa_quick_handler(request_rec *r, int /*lookup*/) noexcept {
    if (r == nullptr || r->server == nullptr) return DECLINED;
    const modvlaa_config *config = modvlaa_server_config(r->server);
    if (config == nullptr || agent_disabled_for(r)) return DECLINED;
    // Without httpd's cache there is nothing to keep from answering, and the
    // application should not see a header the agent added for nothing.
    if (!cache_module_loaded) return DECLINED;
    if (!may_be_protected(r, config)) return DECLINED;
    // mod_cache neither answers nor stores a request that asks for
    // no-store (r->no_cache and the no-cache variable only stop storing).
    const char *present = apr_table_get(r->headers_in, "Cache-Control");
    if (present == nullptr || !lists_directive(present, "no-store")) {
        inform(config,
               "The request may be for a protected resource - adding 'Cache-Control: no-store' to "
               "it, so that no cache answers it before the Apache Agent");
        apr_table_mergen(r->headers_in, "Cache-Control", "no-store");
    }
    return DECLINED;
}
