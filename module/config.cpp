// SPDX-License-Identifier: Apache-2.0
// config.cpp - the per-server configuration record, its defaults and the
// merge that gives a virtual host what it does not set itself.
#include "config.h"

#include <cstring>

namespace {

constexpr int kInitialArrayCapacity = 128;

// The record's eight arrays, made in this order; each row names its
// element's size and the message written when the pool cannot provide it.
struct ArrayRow {
    apr_array_header_t *modvlaa_config::*field;
    int element_size;
    const char *failure;
};

constexpr int kText = sizeof(const char *);
constexpr int kCompiled = sizeof(CompiledPattern);

const ArrayRow kArrays[] = {
    {&modvlaa_config::uri_filters, kText,
     "Cannot create an array for the URI filters - out of APR configuration pool"},
    {&modvlaa_config::compiled_uri_filters, kCompiled,
     "Cannot create an array for the compiled URI filters - out of APR configuration pool"},
    {&modvlaa_config::logout_urls, kText,
     "Cannot create an array for the session logout URLs - out of APR configuration pool"},
    {&modvlaa_config::compiled_logout_urls, kCompiled,
     "Cannot create an array for the compiled session logout URLs - out of memory"},
    {&modvlaa_config::session_attribute_filters, kText,
     "Cannot create an array for session attribute filter definitions - out of APR configuration "
     "pool"},
    {&modvlaa_config::compiled_session_attribute_filters, kCompiled,
     "Cannot create an array for compiled session attribute filters - out of APR configuration "
     "pool"},
    {&modvlaa_config::vhost_filters, kText,
     "Cannot create an array for the virtual host name filters - out of APR configuration pool"},
    {&modvlaa_config::compiled_vhost_filters, kCompiled,
     "Cannot create an array for the compiled virtual host name filters - out of APR configuration "
     "pool"},
};

// Before a record exists there is no verbosity to consult: straight to the host.
void report_pool_exhausted(server_rec *server, const char *message) {
    ap_log_error("mod_vl.cpp", __LINE__, APLOG_MODULE_INDEX, APLOG_CRIT | APLOG_NOERRNO, 0, server,
                 "%s", message);
}

bool make_arrays(modvlaa_config *config, apr_pool_t *pool, server_rec *server) {
    for (const ArrayRow &row : kArrays) {
        apr_array_header_t *array = apr_array_make(pool, kInitialArrayCapacity, row.element_size);
        if (array == nullptr) {
            report_pool_exhausted(server, row.failure);
            return false;
        }
        config->*row.field = array;
    }
    return true;
}

void set_defaults(modvlaa_config *config, server_rec *server) {
    config->use_cookie = 1;
    config->token_lifetime = -1;
    config->cookie_path = DEFAULT_COOKIE_PATH;
    config->cookie_path_len = static_cast<int32_t>(strlen(DEFAULT_COOKIE_PATH));
    // Page scripts never read the token, a cross-site request carries it
    // only on a top-level navigation, and HTTPS never lets it out in clear.
    config->cookie_is_secure = kVlaaCookieSecureAuto;
    config->cookie_is_httponly = 1;
    config->cookie_same_site = kVlaaSameSiteLax;
    config->application_port = -1;
    config->expose_session_attributes_to_env_variables = 1;
    config->expose_session_attributes_to_http_headers = 1;
    config->enable_user_browser_cache_control = 1;
    config->cipher_suite_id = 2;
    config->authn_prefix = DEFAULT_AUTHN_PREFIX;
    config->server = server;
}

// ---- Merge ------------------------------------------------------------------------

// A text setting: given when its bit is set or, without a bit, when it is
// set at all; a companion (its length, or what its value implies) travels
// with it.
struct TextSetting {
    const char *modvlaa_config::*field;
    int32_t modvlaa_config::*companion;
    uint32_t given;
};

const TextSetting kTextSettings[] = {
    {&modvlaa_config::configuration_file, nullptr, 0},
    {&modvlaa_config::authn_prefix, nullptr, kVlaaGivenAuthnPrefix},
    {&modvlaa_config::application_scheme, nullptr, 0},
    {&modvlaa_config::application_host, nullptr, 0},
    {&modvlaa_config::login_page_url, &modvlaa_config::login_page_url_has_target_resource, 0},
    {&modvlaa_config::login_page_url_place, nullptr, 0},
    {&modvlaa_config::error_page_url, nullptr, 0},
    {&modvlaa_config::base_url, &modvlaa_config::base_url_len, 0},
    {&modvlaa_config::slo_url, nullptr, 0},
    {&modvlaa_config::cookie_name, &modvlaa_config::cookie_name_len, 0},
    {&modvlaa_config::cookie_path, &modvlaa_config::cookie_path_len, kVlaaGivenCookiePath},
    {&modvlaa_config::cookie_domain, &modvlaa_config::cookie_domain_len, 0},
    {&modvlaa_config::urlsafe_cookie_name, &modvlaa_config::urlsafe_cookie_name_len, 0},
    {&modvlaa_config::velmora_agent_configuration_file, nullptr, 0},
    {&modvlaa_config::previous_agent_configuration_file, nullptr, 0},
    {&modvlaa_config::error_page_template_file, nullptr, 0},
    {&modvlaa_config::start_page_url_filter, nullptr, 0},
    {&modvlaa_config::start_page_template_file, nullptr, 0},
    {&modvlaa_config::cache_control_header_value, nullptr, 0},
};

struct NumberSetting {
    int32_t modvlaa_config::*field;
    uint32_t given;
};

const NumberSetting kNumberSettings[] = {
    {&modvlaa_config::send_attributes_once, kVlaaGivenSendAttributesOnce},
    {&modvlaa_config::verbose_level, kVlaaGivenVerboseLevel},
    {&modvlaa_config::zph_verbose_level, kVlaaGivenZphVerboseLevel},
    {&modvlaa_config::cookie_is_secure, kVlaaGivenCookieIsSecure},
    {&modvlaa_config::cookie_is_httponly, kVlaaGivenCookieIsHttpOnly},
    {&modvlaa_config::cookie_same_site, kVlaaGivenCookieSameSite},
    {&modvlaa_config::session_refresh_interval, kVlaaGivenSessionRefreshInterval},
    {&modvlaa_config::token_cache_entries, kVlaaGivenTokenCacheEntries},
    {&modvlaa_config::application_port, kVlaaGivenApplicationPort},
    {&modvlaa_config::expose_session_attributes_to_env_variables, kVlaaGivenExposeToEnv},
    {&modvlaa_config::expose_session_attributes_to_http_headers, kVlaaGivenExposeToHeaders},
    {&modvlaa_config::enable_user_browser_cache_control, kVlaaGivenCacheControl},
    {&modvlaa_config::allow_unprotected_tokens, kVlaaGivenAllowUnprotectedTokens},
};

// A list the virtual host fills replaces the main server's.
apr_array_header_t *modvlaa_config::*const kListSettings[] = {
    &modvlaa_config::session_attribute_filters,
    &modvlaa_config::logout_urls,
    &modvlaa_config::uri_filters,
    &modvlaa_config::vhost_filters,
};

// Filled at post-configuration, separately for each record.
apr_array_header_t *modvlaa_config::*const kCompiledLists[] = {
    &modvlaa_config::compiled_session_attribute_filters,
    &modvlaa_config::compiled_logout_urls,
    &modvlaa_config::compiled_uri_filters,
    &modvlaa_config::compiled_vhost_filters,
};

void take_given_settings(modvlaa_config *merged, const modvlaa_config *add) {
    for (const TextSetting &row : kTextSettings) {
        const bool given =
            row.given != 0 ? (add->given_settings & row.given) != 0 : add->*row.field != nullptr;
        if (!given) continue;
        merged->*row.field = add->*row.field;
        if (row.companion != nullptr) merged->*row.companion = add->*row.companion;
    }
    for (const NumberSetting &row : kNumberSettings) {
        if ((add->given_settings & row.given) != 0) merged->*row.field = add->*row.field;
    }
    for (apr_array_header_t *modvlaa_config::*list : kListSettings) {
        if (add->*list != nullptr && (add->*list)->nelts > 0) merged->*list = add->*list;
    }
    // The previous file is the one before this host's own file: the main
    // server's old key would let a user of its realm into this one.
    if (add->velmora_agent_configuration_file != nullptr) {
        merged->previous_agent_configuration_file = add->previous_agent_configuration_file;
    }
}

}  // namespace

extern "C" void *merge_modvlaa_config(apr_pool_t *pool, void *base, void *add) noexcept {
    auto *main_record = static_cast<modvlaa_config *>(base);
    auto *own = static_cast<modvlaa_config *>(add);
    // Sharing the main record keeps a plain virtual host exactly as protected.
    if (own == nullptr || !own->has_directives) return main_record;
    if (main_record == nullptr) return own;
    auto *merged = static_cast<modvlaa_config *>(apr_palloc(pool, sizeof(modvlaa_config)));
    if (merged == nullptr) {
        report_pool_exhausted(own->server,
                              "Cannot merge the per-server configuration structure - out of APR "
                              "configuration pool");
        return own;
    }
    // Every field is plain data; what post-configuration prepares is made
    // again for this record.
    *merged = *main_record;
    take_given_settings(merged, own);
    for (apr_array_header_t *modvlaa_config::*list : kCompiledLists) merged->*list = own->*list;
    merged->given_settings = own->given_settings;
    merged->error_count = own->error_count;
    merged->first_refused_directive = own->first_refused_directive;
    merged->server = own->server;
    merged->virtual_host_directives = own;
    return merged;
}

extern "C" void *create_modvlaa_config(apr_pool_t *pool, server_rec *server) noexcept {
    auto *config = static_cast<modvlaa_config *>(apr_pcalloc(pool, sizeof(modvlaa_config)));
    if (config == nullptr) {
        report_pool_exhausted(
            server,
            "Cannot create per-server configuration structure - out of APR configuration pool");
        return nullptr;
    }
    if (!make_arrays(config, pool, server)) return nullptr;
    set_defaults(config, server);
    return config;
}

extern "C" void *create_modvlaa_dir_config(apr_pool_t *pool, char *) noexcept {
    auto *dir = static_cast<ModvlaaDirConfig *>(apr_palloc(pool, sizeof(ModvlaaDirConfig)));
    dir->unauthenticated_action = kVlaaActionUnset;
    return dir;
}

extern "C" void *merge_modvlaa_dir_config(apr_pool_t *pool, void *base, void *add) noexcept {
    const auto *outer = static_cast<const ModvlaaDirConfig *>(base);
    const auto *inner = static_cast<const ModvlaaDirConfig *>(add);
    auto *merged = static_cast<ModvlaaDirConfig *>(apr_palloc(pool, sizeof(ModvlaaDirConfig)));
    merged->unauthenticated_action = inner->unauthenticated_action != kVlaaActionUnset
                                         ? inner->unauthenticated_action
                                         : outer->unauthenticated_action;
    return merged;
}
