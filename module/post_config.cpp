// SPDX-License-Identifier: Apache-2.0
// post_config.cpp - the post-configuration hook: from the directives' values
// to a verified record with compiled patterns, one configured token library
// instance and the page templates, before any request is served.
#include "post_config.h"

#include <ap_mpm.h>
#include <apr_pools.h>
#include <apr_tables.h>
#include <http_config.h>
#include <http_core.h>
#include <http_log.h>
#include <strings.h>
#include <util_cfgtree.h>

#include <cstdlib>
#include <cstring>

#include "agent_properties.h"
#include "directives.h"
#include "page_templates.h"
#include "token_cache.h"
#include "verify.h"
#include "virtual_hosts.h"

namespace {

constexpr char kStartupFailureMessage[] =
    "The Apache Agent's configuration file is incorrectly configured. The Apache server failed "
    "to start.";
// Under `apache2 -t` nothing starts or stops: a server that runs goes on
// with the configuration it has.
constexpr char kConfigurationTestFailureMessage[] =
    "The Apache Agent's configuration file is incorrectly configured. The configuration is "
    "refused; a running Apache server is untouched and keeps its current configuration.";

bool testing_configuration() {
    const int mode = ap_state_query(AP_SQ_RUN_MODE);
    return mode == AP_SQ_RM_CONFIG_TEST || mode == AP_SQ_RM_CONFIG_DUMP;
}

// The server must not run with a configuration the agent refused; the host
// has no hook result that ends the process at once, so this exits.
[[noreturn]] void startup_failure(const modvlaa_config *config) {
    terminal_error(
        config, "%s",
        testing_configuration() ? kConfigurationTestFailureMessage : kStartupFailureMessage);
    std::exit(2);
}

// ---- First call ---------------------------------------------------------------

// True when this is the first call (the flag was stored now): the host
// calls the hook once more before it serves, so the work waits for that.
bool first_call(const modvlaa_config *config, server_rec *s) {
    apr_pool_t *process_pool = s->process->pool;
    void *flag = nullptr;
    if (apr_pool_userdata_get(&flag, MOD_VLAA_INIT_KEY, process_pool) != APR_SUCCESS ||
        flag != nullptr) {
        return false;
    }
    inform_prio(config, "First call of post-configuration routine - declining until the second");
    // The key is copied into the process pool: the module is unloaded and
    // loaded again with every configuration generation.
    if (apr_pool_userdata_set(reinterpret_cast<const void *>(1), MOD_VLAA_INIT_KEY,
                              apr_pool_cleanup_null, process_pool) != APR_SUCCESS) {
        error(config, "Cannot set the initialization flag");
        return false;
    }
    return true;
}

// ---- Processing model ---------------------------------------------------------

struct MpmDetail {
    int query;
    const char *format;
};

const MpmDetail kProcessDetails[] = {
    {AP_MPMQ_MIN_SPARE_DAEMONS, "  Minimum number of spare processes: %i"},
    {AP_MPMQ_MAX_SPARE_DAEMONS, "  Maximum number of spare processes: %i"},
    {AP_MPMQ_MAX_DAEMONS, "  Upper configurable limit of processes: %i"},
};

const MpmDetail kThreadDetails[] = {
    {AP_MPMQ_MIN_SPARE_THREADS, " Minimum number of spare threads: %i"},
    {AP_MPMQ_MAX_SPARE_THREADS, " Maximum number of spare threads: %i"},
    {AP_MPMQ_MAX_THREADS, " Upper configurable limit of threads per child process: %i"},
};

template <size_t N>
void report_mpm_aspect(const modvlaa_config *config, int question, const char *heading,
                       const MpmDetail (&details)[N]) {
    int answer = 0;
    if (ap_mpm_query(question, &answer) != APR_SUCCESS || answer == 0) {
        return;
    }
    inform_prio(config, heading, ap_show_mpm());
    for (const MpmDetail &detail : details) {
        int value = 0;
        if (ap_mpm_query(detail.query, &value) == APR_SUCCESS) {
            inform(config, detail.format, value);
        }
    }
}

// Report only: the agent keeps no per-process or per-thread state.
void report_processing_model(const modvlaa_config *config) {
    report_mpm_aspect(config, AP_MPMQ_IS_FORKED, "MPM is forked (%s mode)...", kProcessDetails);
    report_mpm_aspect(config, AP_MPMQ_IS_THREADED, "MPM is threaded (%s mode)...", kThreadDetails);
}

// ---- Pattern lists ------------------------------------------------------------

struct PatternList {
    apr_array_header_t *modvlaa_config::*patterns;
    apr_array_header_t *modvlaa_config::*compiled;
    const char *heading;
    const char *null_entry;
    const PatternRefusals *refusals;
    const char *push_failed;
    const char *total;
};

const PatternList kVhostNameFilters = {
    &modvlaa_config::vhost_filters,
    &modvlaa_config::compiled_vhost_filters,
    "Compiling the virtual host name filters...",
    "Array of the virtual host name filters has a NULL entry",
    &kVhostFilterRefusals,
    "Cannot register the compiled virtual host name filter - failed to push into the array",
    " Total virtual host name filters compiled: %i",
};

// Compiled after the host-name filters, in this order.
const PatternList kRequestPatternLists[] = {
    {
        &modvlaa_config::uri_filters,
        &modvlaa_config::compiled_uri_filters,
        "Compiling URI filters...",
        "Array of URI filters has a NULL entry",
        &kUriFilterRefusals,
        "Cannot register the compiled URI filter - failed to push into the array",
        " Total URI filters compiled: %i",
    },
    {
        &modvlaa_config::logout_urls,
        &modvlaa_config::compiled_logout_urls,
        "Compiling session logout URLs...",
        "Array of session logout URLs has a NULL entry",
        &kLogoutUrlRefusals,
        "Cannot register the compiled session logout URL - failed to push into the array",
        " Total session logout URLs compiled: %i",
    },
    {
        &modvlaa_config::session_attribute_filters,
        &modvlaa_config::compiled_session_attribute_filters,
        "Compiling session attribute filters...",
        "Array of session attribute filters has a NULL entry",
        &kSessionAttributeFilterRefusals,
        "Cannot register the compiled session attribute filter - failed to push into the array",
        " Total session attribute filters compiled: %i",
    },
};

// 0 when every pattern compiled (empty ones are left out), -1 otherwise.
int compile_pattern_list(modvlaa_config *config, apr_pool_t *pool, const PatternList &list) {
    const apr_array_header_t *patterns = config->*list.patterns;
    apr_array_header_t *compiled = config->*list.compiled;
    if (patterns == nullptr || patterns->nelts < 1) {
        return 0;
    }
    inform_prio(config, "%s", list.heading);
    int count = 0;
    const char *const *elements = reinterpret_cast<const char *const *>(patterns->elts);
    for (int i = 0; i < patterns->nelts; ++i) {
        const char *pattern = elements[i];
        if (pattern == nullptr) {
            error(config, "%s", list.null_entry);
            return -1;
        }
        if (*pattern == '\0') {
            continue;
        }
        const CompiledPattern expression = compile_pattern(pool, pattern);
        if (expression.regex == nullptr) {
            error(config, pattern_refusal_format(*list.refusals, pattern), pattern);
            return -1;
        }
        void *slot = compiled != nullptr ? apr_array_push(compiled) : nullptr;
        if (slot == nullptr) {
            error(config, "%s", list.push_failed);
            return -1;
        }
        *static_cast<CompiledPattern *>(slot) = expression;
        ++count;
    }
    inform(config, list.total, count);
    return 0;
}

void compile_request_patterns(modvlaa_config *config, apr_pool_t *pool) {
    for (const PatternList &list : kRequestPatternLists) {
        if (compile_pattern_list(config, pool, list) != 0) {
            startup_failure(config);
        }
    }
}

void compile_start_page_url_filter(modvlaa_config *config, apr_pool_t *pool) {
    const char *pattern = config->start_page_url_filter;
    if (pattern == nullptr || *pattern == '\0') {
        return;
    }
    inform_prio(config, "Compiling the start page URL filter...");
    config->compiled_start_page_url_filter = ap_pregcomp(pool, pattern, 0);
    if (config->compiled_start_page_url_filter == nullptr) {
        error(config, pattern_refusal_format(kStartPageUrlFilterRefusals, pattern), pattern);
        startup_failure(config);
    }
    inform(config, " Succeeded to compile the start page URL filter");
}

// ---- Token library ------------------------------------------------------------

// The library may outlive this module's code across a restart (a LoadFile
// line keeps it loaded); pconf's cleanups run before the module is unloaded
// and, this one registered before the instances', after they are released.
apr_status_t reset_library_log(void *) {
    zephyl_set_log_function(nullptr);
    return APR_SUCCESS;
}

void initialize_library(modvlaa_config *config, server_rec *s, apr_pool_t *pconf) {
    inform_prio(config, "Performing post-configuration initialization...");
    // Before the first library call, so every library line is the module's.
    zephyl_set_log_function(modvlaa_library_log);
    apr_pool_cleanup_register(pconf, nullptr, reset_library_log, apr_pool_cleanup_null);
    if (zephyl_initialize() != 0) {
        startup_failure(config);
    }
    zephyl_set_module_servrec(s);
    set_zephyl_verbose_level(config->zph_verbose_level);
    const char *library_version = get_zephyl_library_version();
    if (library_version != nullptr) {
        ap_add_version_component(pconf, library_version);
    }
}

void release_instance(modvlaa_config *config) {
    if (zephyl_release_instance(config->zph_api_instance) != 0) {
        error(config, "Cannot release a per module ZPH API instance");
        return;
    }
    config->zph_api_instance = nullptr;
}

void create_library_instance(modvlaa_config *config) {
    inform_prio(config, "Creating a per module ZPH API instance...");
    config->zph_api_instance = zephyl_create_instance();
    if (config->zph_api_instance == nullptr) {
        error(config, "cannot create a per module ZPH API instance...");
        startup_failure(config);
    }
}

void configure_library_instance(modvlaa_config *config) {
    inform_prio(config, "Configuring properties of a per module ZPH API instance...");
    const char *path = config->velmora_agent_configuration_file;
    if (path == nullptr) {
        return;
    }
    inform_prio(config,
                "Exposing the Velmora Agent configuration file for the ZPH API instance...");
    if (set_velmoraagent_configuration_file(config->zph_api_instance, path) != 0) {
        error(config, "Cannot set configuration file of Velmora Agent for the ZPH API instance...");
        release_instance(config);
        startup_failure(config);
    }
}

void release_previous_instance(modvlaa_config *config) {
    if (zephyl_release_instance(config->previous_zph_api_instance) != 0) {
        error(config,
              "Cannot release the ZPH API instance of the previous Velmora Agent "
              "configuration file");
        return;
    }
    config->previous_zph_api_instance = nullptr;
}

// Both instances go: the server does not start.
[[noreturn]] void previous_instance_failure(modvlaa_config *config) {
    if (config->previous_zph_api_instance != nullptr) release_previous_instance(config);
    release_instance(config);
    startup_failure(config);
}

void warn_on_previous_suite(const modvlaa_config *config) {
    int suite = config->cipher_suite_id;
    if (get_zephyl_cipher_suite(config->previous_zph_api_instance, &suite) == 0 &&
        suite != config->cipher_suite_id) {
        // Only the previous file's suite is tried under its key, and only
        // the current suite is accepted: nothing made under it opens.
        startup_warning(config,
                        "The previous Velmora Agent configuration file names cipher suite %i, the "
                        "current one %i - no token made under the previous file is accepted, of "
                        "either suite",
                        suite, config->cipher_suite_id);
    }
}

// During a key rollover a second instance opens the tokens made under the
// file that was in force before; tokens are only ever made by the current one.
void configure_previous_instance(modvlaa_config *config) {
    const char *path = config->previous_agent_configuration_file;
    if (path == nullptr) return;
    inform_prio(config,
                "Creating a ZPH API instance for the previous Velmora Agent configuration file "
                "\"%s\"...",
                path);
    config->previous_zph_api_instance = zephyl_create_instance();
    if (config->previous_zph_api_instance == nullptr) {
        error(config,
              "Cannot create a ZPH API instance for the previous Velmora Agent configuration file");
        previous_instance_failure(config);
    }
    if (set_velmoraagent_configuration_file(config->previous_zph_api_instance, path) != 0) {
        error(config,
              "Cannot set the previous configuration file of Velmora Agent (%s \"%s\") for its "
              "ZPH API instance",
              kDirectivePreviousAgentConfigurationFile, path);
        previous_instance_failure(config);
    }
    int suite = -1;
    if (get_zephyl_cipher_suite(config->previous_zph_api_instance, &suite) == 0 &&
        check_keyed_cipher_suite(config, suite, "the previous Velmora Agent configuration file",
                                 path) != 0) {
        previous_instance_failure(config);
    }
    if (config->velmora_agent_configuration_file != nullptr &&
        std::strcmp(path, config->velmora_agent_configuration_file) == 0) {
        warning(config, "%s names the current Velmora Agent configuration file \"%s\"",
                kDirectivePreviousAgentConfigurationFile, path);
    }
    warn_on_previous_suite(config);
}

// Configuration-pool clean-up: releases the main server's library instance.
// data is the main server record. Always APR_SUCCESS.
apr_status_t modvlaa_cleanup_zph_api_instance(void *data) noexcept {
    modvlaa_config *config = modvlaa_server_config(static_cast<server_rec *>(data));
    if (config == nullptr) return APR_SUCCESS;
    if (config->previous_zph_api_instance != nullptr) release_previous_instance(config);
    if (config->zph_api_instance == nullptr) return APR_SUCCESS;
    inform(config, "Releasing a per module ZPH API instance...");
    release_instance(config);
    return APR_SUCCESS;
}

// The instances live exactly as long as this configuration generation.
void register_instance_release(const modvlaa_config *config, server_rec *s, apr_pool_t *pconf) {
    inform_prio(config, "Succeeded to configure a per module ZPH API instance");
    apr_pool_cleanup_register(pconf, s, modvlaa_cleanup_zph_api_instance, apr_pool_cleanup_null);
}

// ---- AuthType scopes ------------------------------------------------------------

bool names_the_agent(const ap_directive_t *node, apr_pool_t *pool) {
    if (node->directive == nullptr || node->args == nullptr ||
        strcasecmp(node->directive, "AuthType") != 0) {
        return false;
    }
    const char *args = node->args;
    return strcasecmp(ap_getword_conf(pool, &args), VLAA_AUTH_TYPE) == 0;
}

// The AuthType lines (directive name without regard to case) whose value
// is VLAA_AUTH_TYPE (without regard to case, quotes removed) in the tree
// below `node` and its siblings, counted so that a configuration protecting
// only through them needs no URI filter. The host evaluates <IfModule>,
// <IfDefine> and Include while it reads the configuration, so the tree holds
// only what applies. .htaccess files are read at request time and are not
// counted.
int count_auth_type_scopes(const ap_directive_t *node, apr_pool_t *pool) {
    int count = 0;
    for (; node != nullptr; node = node->next) {
        if (names_the_agent(node, pool)) ++count;
        count += count_auth_type_scopes(node->first_child, pool);
    }
    return count;
}

// ---- Templates ----------------------------------------------------------------

void load_page_templates(modvlaa_config *config, apr_pool_t *pconf) {
    const struct {
        const char *file;
        int type;
    } kinds[] = {
        {config->error_page_template_file, kPageTemplateError},
        {config->start_page_template_file, kPageTemplateStart},
    };
    for (const auto &kind : kinds) {
        if (kind.file != nullptr && *kind.file != '\0' &&
            load_html_page_template(config, pconf, kind.type) != 0) {
            startup_failure(config);
        }
    }
}

// ---- The sequence -------------------------------------------------------------
// Start-up and the configuration test run the same steps in the same order,
// so `apache2 -t` refuses exactly what start-up would refuse.

void check_directive_errors(const modvlaa_config *config) {
    if (config->error_count > 0) {
        error(config, "Total errors during the server's init sequence: %i", config->error_count);
        // Values refused while the host read its configuration were logged
        // before the error log was open; this line says where to look.
        if (config->first_refused_directive != nullptr) {
            error(config,
                  "The first refused value is that of the httpd directive %s (the server's "
                  "standard error lists each refusal)",
                  config->first_refused_directive);
        }
        startup_failure(config);
    }
}

// Counted with the directives' errors, so a virtual host's filters stop
// the server at the first call already.
void check_directive_tally(modvlaa_config *config, server_rec *s, apr_pool_t *ptemp) {
    check_virtual_host_records(config, s, ptemp);
    check_directive_errors(config);
}

void verify_configuration(modvlaa_config *config, apr_pool_t *pconf, apr_pool_t *ptemp) {
    if (read_velmoraagent_properties_file(config, pconf, ptemp) != 0) {
        startup_failure(config);
    }
    inform_prio(config, "Ensuring whether configuration parameters are OK...");
    config->auth_type_scopes = count_auth_type_scopes(ap_conftree, ptemp);
    if (verify_and_refine_configuration_parameters(config) != 0) {
        startup_failure(config);
    }
    if (make_urlsafe_cookie_name(config, pconf) != 0) {
        startup_failure(config);
    }
}

// Compiles vhost_filters into compiled_vhost_filters. 0 on success (also with
// nothing to compile or a null record), -1 on failure (logged).
int compile_vhost_name_filters(modvlaa_config *config, apr_pool_t *pool) {
    if (config == nullptr) {
        return 0;
    }
    return compile_pattern_list(config, pool, kVhostNameFilters);
}

void compile_patterns(modvlaa_config *config, apr_pool_t *pconf) {
    if (compile_vhost_name_filters(config, pconf) != 0) {
        startup_failure(config);
    }
    compile_request_patterns(config, pconf);
    compile_start_page_url_filter(config, pconf);
}

void prepare_library(modvlaa_config *config, server_rec *s, apr_pool_t *pconf) {
    initialize_library(config, s, pconf);
    create_library_instance(config);
    configure_library_instance(config);
    configure_previous_instance(config);
    register_instance_release(config, s, pconf);
}

// ---- Virtual hosts ------------------------------------------------------------

bool same_text(const char *a, const char *b) {
    return a == b || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

// The library instances of a merged record: the main server's, unless the
// virtual host names an agent configuration file (current or previous) of
// its own.
void prepare_virtual_host_library(const modvlaa_config *main_config, modvlaa_config *config,
                                  server_rec *host, apr_pool_t *pconf) {
    if (same_text(config->velmora_agent_configuration_file,
                  main_config->velmora_agent_configuration_file) &&
        same_text(config->previous_agent_configuration_file,
                  main_config->previous_agent_configuration_file)) {
        config->zph_api_instance = main_config->zph_api_instance;
        config->previous_zph_api_instance = main_config->previous_zph_api_instance;
        return;
    }
    create_library_instance(config);
    configure_library_instance(config);
    configure_previous_instance(config);
    register_instance_release(config, host, pconf);
}

// A virtual host with directives of its own has a merged record that the
// same steps verify and prepare as the main server's; the rest share the
// main record itself.
void prepare_virtual_host_records(const modvlaa_config *main_config, server_rec *s,
                                  apr_pool_t *pconf, apr_pool_t *ptemp) {
    for (server_rec *host = s->next; host != nullptr; host = host->next) {
        modvlaa_config *config = modvlaa_server_config(host);
        if (config == nullptr || config == main_config ||
            config->virtual_host_directives == nullptr)
            continue;
        inform_prio(config, "Preparing the agent configuration of the virtual host \"%s\"...",
                    host->server_hostname != nullptr ? host->server_hostname : "(unnamed)");
        verify_configuration(config, pconf, ptemp);
        compile_patterns(config, pconf);
        prepare_virtual_host_library(main_config, config, host, pconf);
        load_page_templates(config, pconf);
    }
}

// Every record of this configuration gets its generation, so that no decode
// kept under another reading (other keys, say) is ever served; the process
// keeps as many entries as the largest VelmoraTokenCacheEntries asks.
void prepare_token_cache(modvlaa_config *config, server_rec *s) {
    const uint64_t generation = token_cache_next_generation();
    int entries = 0;
    for (server_rec *host = s; host != nullptr; host = host->next) {
        modvlaa_config *record = modvlaa_server_config(host);
        if (record == nullptr) continue;
        record->token_cache_generation = generation;
        if (record->token_cache_entries > entries) entries = record->token_cache_entries;
    }
    token_cache_configure(static_cast<size_t>(entries));
    if (entries > 0) {
        inform_prio(config, "Keeping the decoded payloads of up to %i session cookies per process",
                    entries);
    }
}

// Enabling the module before writing its configuration must not take the
// site down: without any of the agent's directives it protects nothing.
// One directive anywhere means the agent is meant to run, and then every
// check applies (fail closed).
// An `AuthType Velmora` scope asks for the agent as much as a directive does.
bool is_inert(const modvlaa_config *config, apr_pool_t *ptemp) {
    if (names_agent_directive(ap_conftree) || count_auth_type_scopes(ap_conftree, ptemp) > 0) {
        return false;
    }
    startup_notice(config,
                   "The Velmora Apache Agent is loaded but not configured - no Velmora directive "
                   "is defined, so it protects no resource");
    return true;
}

// Everything the agent needs before it serves: verification, patterns, the
// library instance and the templates. Any failure ends the process.
void prepare_agent(modvlaa_config *config, server_rec *s, apr_pool_t *pconf, apr_pool_t *ptemp) {
    ap_add_version_component(pconf, VLAA_MODULE_VERSION);
    report_processing_model(config);
    verify_configuration(config, pconf, ptemp);
    compile_patterns(config, pconf);
    prepare_library(config, s, pconf);
    load_page_templates(config, pconf);
    prepare_virtual_host_records(config, s, pconf, ptemp);
    prepare_token_cache(config, s);
    inform_prio(config, "Configuration has succeeded - running the VL module...");
}

// Without a record nothing can be logged through the module's functions.
modvlaa_config *main_server_config(server_rec *s) {
    modvlaa_config *config = modvlaa_server_config(s);
    if (config == nullptr) {
        ap_log_error(APLOG_MARK, APLOG_EMERG | APLOG_NOERRNO, 0, s, "%s", kStartupFailureMessage);
        std::exit(2);
    }
    return config;
}

}  // namespace

// ---- Interface --------------------------------------------------------------------

extern "C" int modvlaa_post_config(apr_pool_t *pconf, apr_pool_t *, apr_pool_t *ptemp,
                                   server_rec *s) noexcept {
    modvlaa_config *config = main_server_config(s);
    check_directive_tally(config, s, ptemp);
    if (first_call(config, s) || is_inert(config, ptemp)) {
        return OK;
    }
    inform_prio(config,
                "Second call of post-configuration routine - verifying parameters and "
                "initializing the data");
    prepare_agent(config, s, pconf, ptemp);
    return OK;
}

// `apache2 -t` (and so apache2ctl configtest, graceful and systemctl reload)
// ends here instead of in post-configuration. A refusal ends the process
// with status 2 before the host prints "Syntax OK", so a bad edit never
// reaches a running server.
extern "C" void modvlaa_test_config(apr_pool_t *pconf, server_rec *s) noexcept {
    modvlaa_config *config = main_server_config(s);
    apr_pool_t *ptemp = nullptr;
    if (apr_pool_create(&ptemp, pconf) != APR_SUCCESS) {
        startup_failure(config);
    }
    check_directive_tally(config, s, ptemp);
    if (!is_inert(config, ptemp)) {
        prepare_agent(config, s, pconf, ptemp);
    }
    apr_pool_destroy(ptemp);
}
