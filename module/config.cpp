// config.cpp - the per-server configuration record and its defaults.
#include <cstring>

#include "mod_vl.h"

// Set when the frame registers the input filter; read by the insert-filter
// hook. Defined in the core so the request pieces link without the frame.
ap_filter_rec_t *mod_vlaa_input_filter_handle = nullptr;

namespace {

constexpr int kInitialArrayCapacity = 128;

// The record's eight arrays, made in this order; each row names the
// message written when the pool cannot provide it.
struct ArrayRow {
    apr_array_header_t *modvlaa_config::*field;
    const char *failure;
};

const ArrayRow kArrays[] = {
    {&modvlaa_config::uri_filters,
     "Cannot create an array for the URI filters - out of APR configuration pool"},
    {&modvlaa_config::compiled_uri_filters,
     "Cannot create an array for the compiled URI filters - out of APR configuration pool"},
    {&modvlaa_config::logout_urls,
     "Cannot create an array for the session logout URLs - out of APR configuration pool"},
    {&modvlaa_config::compiled_logout_urls,
     "Cannot create an array for the compiled session logout URLs - out of memory"},
    {&modvlaa_config::session_attribute_filters,
     "Cannot create an array for session attribute filter definitions - out of APR configuration "
     "pool"},
    {&modvlaa_config::compiled_session_attribute_filters,
     "Cannot create an array for compiled session attribute filters - out of APR configuration "
     "pool"},
    {&modvlaa_config::vhost_filters,
     "Cannot create an array for the virtual host name filters - out of APR configuration pool"},
    {&modvlaa_config::compiled_vhost_filters,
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
        apr_array_header_t *array = apr_array_make(pool, kInitialArrayCapacity, sizeof(void *));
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
    config->application_port = -1;
    config->expose_session_attributes_to_env_variables = 1;
    config->expose_session_attributes_to_http_headers = 1;
    config->enable_user_browser_cache_control = 1;
    config->cipher_suite_id = 2;
    config->authn_prefix = DEFAULT_AUTHN_PREFIX;
    config->server = server;
}

}  // namespace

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
