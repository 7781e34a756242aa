// SPDX-License-Identifier: Apache-2.0
// mod_vl.cpp - the module record and the hook registration. Everything else
// lives in the static core that this frame is linked with; README.md in
// this folder maps each hook to its file.
#include <apr_hooks.h>
#include <http_core.h>
#include <http_protocol.h>
#include <http_request.h>
#include <mod_auth.h>

#include "agent.h"
#include "config.h"
#include "directives.h"
#include "post_config.h"
#include "request/admission.h"
#include "request/authentication.h"
#include "request/authorization.h"
#include "request/exposure.h"
#include "request/handler.h"
#include "request/metrics_page.h"
#include "request/page_headers.h"
#include "request/posted_body.h"
#include "request/session_info.h"
#include "request/shared_cache.h"
#include "request/token_blanking.h"

namespace {

// Content handlers that would otherwise share the agent's priority. Naming
// them as successors keeps the token check in front of them whatever order
// the modules are loaded in (mod_proxy also registers itself first).
const char *const kContentHandlerSuccessors[] = {
    "mod_proxy.c", "mod_proxy_balancer.c", "mod_cgi.c",   "mod_cgid.c", "mod_lua.c",
    "mod_info.c",  "mod_status.c",         "mod_cache.c", nullptr,
};

// mod_cache answers from its quick handler, before any content handler.
const char *const kQuickHandlerSuccessors[] = {"mod_cache.c", nullptr};

void modvlaa_register_hooks(apr_pool_t *pool) noexcept {
    ap_hook_post_config(modvlaa_post_config, nullptr, nullptr, APR_HOOK_FIRST);
    // Before the host forks its children, so that they share the figures.
    ap_hook_post_config(modvlaa_metrics_post_config, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_post_config(modvlaa_shared_cache_post_config, nullptr, nullptr, APR_HOOK_MIDDLE);
    // `apache2 -t` runs the same checks as start-up.
    ap_hook_test_config(modvlaa_test_config, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_post_read_request(modvlaa_post_read_handler, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_quick_handler(modvlaa_quick_handler, nullptr, kQuickHandlerSuccessors, APR_HOOK_FIRST);
    ap_hook_fixups(modvlaa_headers_fixup, nullptr, nullptr, APR_HOOK_MIDDLE);
    // Really first: a handler that runs before the agent would serve a
    // protected resource without any token check.
    ap_hook_handler(modvlaa_handler, nullptr, kContentHandlerSuccessors, APR_HOOK_REALLY_FIRST);
    // `SetHandler vl-metrics` and `vl-session-info`: after the agent's own
    // check (which leaves the session-info URL alone).
    ap_hook_handler(modvlaa_metrics_handler, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_handler(modvlaa_session_info_handler, nullptr, nullptr, APR_HOOK_MIDDLE);
    // `AuthType Velmora` scopes: the session is checked in the authentication
    // phase, before every handler, so no handler's hook order matters there.
    ap_hook_check_authn(modvlaa_check_authn, nullptr, nullptr, APR_HOOK_MIDDLE,
                        AP_AUTH_INTERNAL_PER_CONF);
    ap_hook_force_authn(modvlaa_force_authn, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_register_auth_provider(pool, AUTHZ_PROVIDER_GROUP, VLAA_ATTRIBUTE_PROVIDER_NAME,
                              AUTHZ_PROVIDER_VERSION, &kVlAttributeProvider,
                              AP_AUTH_INTERNAL_PER_CONF);
    ap_hook_insert_error_filter(modvlaa_insert_error_filter, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_log_transaction(modvlaa_log_refusal, nullptr, nullptr, APR_HOOK_FIRST);
    // After the refusal's decision is recorded, before mod_log_config writes.
    ap_hook_log_transaction(modvlaa_blank_handed_over_token, nullptr, nullptr, APR_HOOK_FIRST);
    ap_hook_insert_filter(mod_vlaa_insert_filter, nullptr, nullptr, APR_HOOK_FIRST);
    mod_vlaa_input_filter_handle = ap_register_input_filter(
        VLAA_MODULE_INPUT_FILTER_NAME, mod_vlaa_input_filter, nullptr, AP_FTYPE_RESOURCE);
    ap_hook_insert_filter(modvlaa_insert_no_store_filter, nullptr, nullptr, APR_HOOK_MIDDLE);
    // Content set: after the page's own filters, before the headers go out.
    mod_vlaa_no_store_filter_handle = ap_register_output_filter(
        VLAA_NO_STORE_FILTER_NAME, modvlaa_no_store_filter, nullptr, AP_FTYPE_CONTENT_SET);
    ap_register_output_filter(VLAA_PAGE_CHARSET_FILTER_NAME, modvlaa_page_charset_filter, nullptr,
                              AP_FTYPE_CONTENT_SET);
}

}  // namespace

extern "C" {

// The host finds the record by this exported name. The magic numbers are the
// host's own (a 2.4 server refuses a module built for another interface).
module AP_MODULE_DECLARE_DATA vl_module = {
    STANDARD20_MODULE_STUFF,
    create_modvlaa_dir_config,  // VelmoraUnauthenticatedAction's scopes
    merge_modvlaa_dir_config,
    create_modvlaa_config,  // per-server config creator
    merge_modvlaa_config,   // a virtual host inherits what it does not set
    modvlaa_cmds,
    modvlaa_register_hooks,
    AP_MODULE_FLAG_NONE,
};

}  // extern "C"
