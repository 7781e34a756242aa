/* SPDX-License-Identifier: Apache-2.0 */
// agent.h - the ground every part of the module stands on: the module
// record's name, the per-server configuration record and its accessor, the
// log functions and the shared constants. The hooks are declared by the
// files that hold them; mod_vl.cpp registers them.
#ifndef VLAA_AGENT_H
#define VLAA_AGENT_H

// clang-format off
// httpd.h comes first: the other host headers build on its types.
#include <httpd.h>
// clang-format on
#include <ap_regex.h>
#include <apr_tables.h>
#include <http_config.h>
#include <http_log.h>
#include <util_filter.h>

#include "patterns.h"
#include "vl_version.h"
#include "zephyl.h"

// The host finds the module record by this exported name (the build hides
// every other symbol).
extern "C" __attribute__((visibility("default"))) module AP_MODULE_DECLARE_DATA vl_module;

// Every logging source file includes this header, so 2.4's per-module log
// levels apply to the module's messages.
APLOG_USE_MODULE(vl);

// ---- Constants ---------------------------------------------------------------

#define VLAA_MODULE_VERSION "mod_vl/" VL_VERSION
#define VLAA_MODULE_INPUT_FILTER_NAME "mod_vl_input_filter"
#define VLAA_FLAG_DISABLE_MODULE_HANDLERS "VLAA_FLAG_DISABLE_MODULE_HANDLERS"
#define REQUEST_BODY_BRIGADE_NAME "request-body-brigade"
#define DEFAULT_AUTHN_PREFIX "VL_AUTH_"
#define DEFAULT_COOKIE_PATH "/"

// Session fields of the token payload.
#define SESSION_SUBJECT_FIELD "subject"
#define SESSION_VL_ATTRIBUTE_LIST_FIELD "vl_attribute_list"
#define SESSION_EXPIRATION_FIELD "renew-until"
#define SESSION_INACTIVITY_LIMIT_FIELD "not-on-or-after"
#define SESSION_CREATION_FIELD "not-before"
#define SESSION_AUTHNCONTEXT_FIELD "authnContext"
#define VLAA_ZPH_UPDATE_FLAG "is.subsequent.request"

// The `AuthType` value that makes a scope the agent's (compared without
// regard to case, as the host compares it) and the value the agent sets as
// the request's authentication type (AUTH_TYPE of a CGI).
#define VLAA_AUTH_TYPE "Velmora"

#define QUERYPARAM_RESUME "resume"
#define TITLE_DEFAULT_ERROR "Error."
#define TITLE_RUNTIME_ERROR "Runtime error."
#define TITLE_CONFIGURATION_ERROR "Configuration error."

// What a step of request processing returns when it has not answered the
// request: the path goes on with its next step (the host's OK).
#define VLAA_GO_ON OK
#define TITLE_ACCESS_DENIED "Access denied."

// Where find_token_in_request() found the token.
enum {
    TOKEN_LOCATION_NONE = -1,
    TOKEN_LOCATION_COOKIE = 0,
    TOKEN_LOCATION_QUERY = 1,
    TOKEN_LOCATION_FORM = 2,
};

// ---- Per-server configuration record ----------------------------------------

// The settings with a default that a directive gave a value in this record
// (bits of given_settings). A virtual host's record takes every other
// setting from the main server; other fields count as given when set.
enum : uint32_t {
    kVlaaGivenSendAttributesOnce = 1u << 0,
    kVlaaGivenVerboseLevel = 1u << 1,
    kVlaaGivenZphVerboseLevel = 1u << 2,
    kVlaaGivenCookieIsSecure = 1u << 3,
    kVlaaGivenApplicationPort = 1u << 4,
    kVlaaGivenExposeToEnv = 1u << 5,
    kVlaaGivenExposeToHeaders = 1u << 6,
    kVlaaGivenCacheControl = 1u << 7,
    kVlaaGivenAuthnPrefix = 1u << 8,
    kVlaaGivenCookiePath = 1u << 9,
    kVlaaGivenCookieIsHttpOnly = 1u << 10,
    kVlaaGivenCookieSameSite = 1u << 11,
    kVlaaGivenSessionRefreshInterval = 1u << 12,
    kVlaaGivenAllowUnprotectedTokens = 1u << 13,
    kVlaaGivenTokenCacheEntries = 1u << 24,
};

// The secure attribute of the session cookie (cookie_is_secure): auto
// follows the scheme the browser uses.
enum : int32_t {
    kVlaaCookieSecureNo = 0,
    kVlaaCookieSecureYes = 1,
    kVlaaCookieSecureAuto = 2,
};

// The SameSite attribute of the session cookie (cookie_same_site).
enum : int32_t {
    kVlaaSameSiteOff = 0,
    kVlaaSameSiteStrict = 1,
    kVlaaSameSiteLax = 2,
    kVlaaSameSiteNone = 3,
};

// Grouped by where a value comes from. Unset fields are zero (the record is
// allocated cleared); defaults are set in create_modvlaa_config.
struct modvlaa_config {
    // ---- httpd directives (or lines of VelmoraConfigurationFile) -----------------
    const char *configuration_file;   // VelmoraConfigurationFile, as resolved
    apr_array_header_t *uri_filters;  // VelmoraFilter (const char *)
    apr_array_header_t *logout_urls;  // VelmoraCancelURL (const char *)
    int32_t send_attributes_once;     // VelmoraSendAttributesOnce
    int32_t verbose_level;            // VelmoraVerboseLevel, 0-5
    int32_t zph_verbose_level;        // VelmoraZephylLibVerboseLevel, 0-5
    const char *authn_prefix;         // VelmoraAuthnPrefix; default VL_AUTH_
    // VelmoraCookieName: the session cookie as the agent sends it; must equal
    // the properties' token-name (velmora_cookie_name).
    const char *cookie_name;
    const char *cookie_path;         // VelmoraCookiePath; default "/"
    const char *cookie_domain;       // VelmoraCookieDomain; an empty value counts as unset
    int32_t cookie_is_secure;        // VelmoraCookieIsSecure: kVlaaCookieSecure*; default auto
    int32_t cookie_is_httponly;      // VelmoraCookieIsHttpOnly; default yes
    int32_t cookie_same_site;        // VelmoraCookieSameSite: kVlaaSameSite*; default Lax
    const char *application_scheme;  // VelmoraApplicationScheme
    const char *application_host;    // VelmoraApplicationHost
    int32_t application_port;        // VelmoraApplicationPort; -1: unset
    const char *base_url;            // VelmoraBaseURL (trimmed at start-up)
    const char *slo_url;             // VelmoraSLOURL
    const char *login_page_url;      // VelmoraLoginPageURL
    const char *error_page_url;      // VelmoraErrorPageURL
    const char *velmora_agent_configuration_file;  // VelmoraAgentConfigurationFile
    // VelmoraPreviousAgentConfigurationFile: the key rollover; null: none.
    const char *previous_agent_configuration_file;
    apr_array_header_t *session_attribute_filters;  // VelmoraSessionAttrFilter (const char *)
    // VelmoraExposeSessionAttributesToEnvironmentVariables and
    // VelmoraExposeSessionAttributesToHttpHeaders.
    int32_t expose_session_attributes_to_env_variables;
    int32_t expose_session_attributes_to_http_headers;
    const char *error_page_template_file;       // VelmoraErrorPageTemplateFile
    const char *start_page_template_file;       // VelmoraStartPageTemplateFile
    const char *start_page_url_filter;          // VelmoraStartPageURL
    apr_array_header_t *vhost_filters;          // VelmoraDisableAgentForVirtualHost (const char *)
    int32_t enable_user_browser_cache_control;  // VelmoraEnableUserBrowserCacheControl
    const char *cache_control_header_value;     // VelmoraCacheControlHeaderValue
    // VelmoraSessionRefreshInterval: seconds a cookie token goes unrewritten
    // after its last refresh; 0 rewrites it on every request.
    int32_t session_refresh_interval;
    // VelmoraAllowUnprotectedTokens: suite 0 (no key) is accepted, for tests.
    int32_t allow_unprotected_tokens;
    // VelmoraTokenCacheEntries: cookie texts whose decoded payload the process
    // keeps; 0 (the default) keeps none.
    int32_t token_cache_entries;

    // ---- Kept beside a directive's value by its handler --------------------------
    int32_t cookie_name_len;    // of cookie_name
    int32_t cookie_path_len;    // of cookie_path
    int32_t cookie_domain_len;  // of cookie_domain
    int32_t base_url_len;       // of base_url
    // The login page URL carries the target-resource parameter already.
    int32_t login_page_url_has_target_resource;
    const char *login_page_url_place;  // "line N of FILE" of its directive; null: unknown

    // ---- The agent properties file (VelmoraAgentConfigurationFile) ---------------
    const char *velmora_cookie_name;    // token-name
    const char *velmora_cookie_path;    // cookie-path
    const char *velmora_cookie_domain;  // cookie-domain
    int32_t token_lifetime;             // token-lifetime, seconds; -1: unset
    int32_t cipher_suite_id;            // cipher-suite; default 2
    int32_t use_cookie;                 // use-cookie; default 1
    int32_t token_notbefore_tolerance;  // token-notbefore-tolerance, seconds
    int32_t obfuscate_password;         // obfuscate-password

    // ---- Derived at start-up -----------------------------------------------------
    // cookie_name escaped for a query string or a form (the name until then).
    const char *urlsafe_cookie_name;
    int32_t urlsafe_cookie_name_len;
    int32_t auth_type_scopes;         // AuthType Velmora lines in the server's configuration
    const char *error_page_template;  // the loaded error page template
    const char *start_page_template;  // the loaded start page template
    apr_array_header_t *compiled_session_attribute_filters;  // CompiledPattern
    apr_array_header_t *compiled_logout_urls;                // CompiledPattern
    apr_array_header_t *compiled_uri_filters;                // CompiledPattern
    apr_array_header_t *compiled_vhost_filters;              // CompiledPattern
    ap_regex_t *compiled_start_page_url_filter;
    zephyl_instance *zph_api_instance;  // the library instance of the properties file
    // Opens the tokens made under previous_agent_configuration_file; never encodes.
    zephyl_instance *previous_zph_api_instance;
    // The configuration generation the cached decodes of this record belong to.
    uint64_t token_cache_generation;

    // ---- Bookkeeping of the directives and the merge -----------------------------
    server_rec *server;                   // the server whose record this is
    int32_t error_count;                  // refused values; start-up stops when above 0
    const char *first_refused_directive;  // where the first refused value stands; null: none
    uint32_t given_settings;              // kVlaaGiven* bits
    int32_t has_directives;               // one of the module's directives filled this record
    // In a virtual host's merged record: the record its own directives filled.
    const modvlaa_config *virtual_host_directives;
};

// ---- Per-directory configuration record -------------------------------------

// VelmoraUnauthenticatedAction: what a protected request without a usable
// session gets.
enum : int32_t {
    kVlaaActionUnset = -1,  // inherited; redirect when no scope sets it
    kVlaaActionRedirect = 0,
    kVlaaActionAuto = 1,  // 401 for scripts and API clients, redirect for page loads
    kVlaaAction401 = 2,
    kVlaaAction403 = 3,
    kVlaaActionPass = 4,  // optional sign-in: on to the application without a user
};

// Made for the server configuration and for every <Location>, <Directory>,
// <Files> and .htaccess, merged as the host merges scopes.
struct ModvlaaDirConfig {
    int32_t unauthenticated_action;  // VelmoraUnauthenticatedAction; kVlaaAction*
};

// The record of a server (the main server's for a virtual host without one).
inline modvlaa_config *modvlaa_server_config(const server_rec *s) {
    return static_cast<modvlaa_config *>(ap_get_module_config(s->module_config, &vl_module));
}

// ---- Log functions (gated by verbose_level; null record drops the message) ----

// The shape every log function shares, for tables that name one.
using ModvlaaLogFunction = void (*)(const modvlaa_config *, const char *, ...);

void terminal_error(const modvlaa_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void error(const modvlaa_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void warning(const modvlaa_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// A notice an operator acts on (a redirect to login, a sign-in, a logout),
// written from the same verbosity as the warnings.
void operator_notice(const modvlaa_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void inform_prio(const modvlaa_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void inform(const modvlaa_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void inform_data(const modvlaa_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void notice(const modvlaa_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// At every verbosity, at the host's notice level (which the host writes
// whatever LogLevel says): for the rare line an operator must always see.
void startup_notice(const modvlaa_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// At every verbosity, at the host's warning level: a start-up warning about
// the sessions' security, which the administrator must see.
void startup_warning(const modvlaa_config *config, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The token library's log function (zephyl_set_log_function): its lines go
// to the host's log under this module, so they read [vl:...] and
// "LogLevel vl:..." governs them; the library's own verbosity gates them first.
extern "C" void modvlaa_library_log(int level, const char *file, int line, const char *text,
                                    void *servrec) noexcept;

#endif  // VLAA_AGENT_H
