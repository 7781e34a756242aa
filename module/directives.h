/* SPDX-License-Identifier: Apache-2.0 */
// directives.h - the module's directive names, their handlers, and the
// helpers the module configuration file shares with the directive table.
#ifndef VLAA_DIRECTIVES_H
#define VLAA_DIRECTIVES_H

#include "agent.h"

// ---- Directive names, in table order -------------------------------------------

inline constexpr char DIRECTIVE_CONFIGURATION_FILE[] = "VelmoraConfigurationFile";
inline constexpr char DIRECTIVE_FILTER[] = "VelmoraFilter";
inline constexpr char DIRECTIVE_CANCEL_URL[] = "VelmoraCancelURL";
inline constexpr char DIRECTIVE_SEND_ATTRIBUTES_ONCE[] = "VelmoraSendAttributesOnce";
inline constexpr char DIRECTIVE_VERBOSE_LEVEL[] = "VelmoraVerboseLevel";
inline constexpr char DIRECTIVE_AUTHN_PREFIX[] = "VelmoraAuthnPrefix";
inline constexpr char DIRECTIVE_COOKIE_NAME[] = "VelmoraCookieName";
inline constexpr char DIRECTIVE_COOKIE_PATH[] = "VelmoraCookiePath";
inline constexpr char DIRECTIVE_COOKIE_DOMAIN[] = "VelmoraCookieDomain";
inline constexpr char DIRECTIVE_COOKIE_IS_SECURE[] = "VelmoraCookieIsSecure";
inline constexpr char DIRECTIVE_ZPH_VERBOSE_LEVEL[] = "VelmoraZephylLibVerboseLevel";
inline constexpr char DIRECTIVE_APPLICATION_SCHEME[] = "VelmoraApplicationScheme";
inline constexpr char DIRECTIVE_APPLICATION_HOST[] = "VelmoraApplicationHost";
inline constexpr char DIRECTIVE_APPLICATION_PORT[] = "VelmoraApplicationPort";
inline constexpr char DIRECTIVE_BASE_URL[] = "VelmoraBaseURL";
inline constexpr char DIRECTIVE_SLO_URL[] = "VelmoraSLOURL";
inline constexpr char DIRECTIVE_LOGIN_PAGE_URL[] = "VelmoraLoginPageURL";
inline constexpr char DIRECTIVE_ERROR_PAGE_URL[] = "VelmoraErrorPageURL";
inline constexpr char DIRECTIVE_AGENT_CONFIGURATION_FILE[] = "VelmoraAgentConfigurationFile";
inline constexpr char DIRECTIVE_SESSION_ATTR_FILTER[] = "VelmoraSessionAttrFilter";
inline constexpr char DIRECTIVE_EXPOSE_TO_ENV[] =
    "VelmoraExposeSessionAttributesToEnvironmentVariables";
inline constexpr char DIRECTIVE_EXPOSE_TO_HEADERS[] = "VelmoraExposeSessionAttributesToHttpHeaders";
inline constexpr char DIRECTIVE_ERROR_PAGE_TEMPLATE_FILE[] = "VelmoraErrorPageTemplateFile";
inline constexpr char DIRECTIVE_START_PAGE_TEMPLATE_FILE[] = "VelmoraStartPageTemplateFile";
inline constexpr char DIRECTIVE_START_PAGE_URL[] = "VelmoraStartPageURL";
inline constexpr char DIRECTIVE_DISABLE_AGENT_FOR_VHOST[] = "VelmoraDisableAgentForVirtualHost";
inline constexpr char DIRECTIVE_ENABLE_CACHE_CONTROL[] = "VelmoraEnableUserBrowserCacheControl";
inline constexpr char DIRECTIVE_CACHE_CONTROL_HEADER_VALUE[] = "VelmoraCacheControlHeaderValue";
inline constexpr char DIRECTIVE_SESSION_REFRESH_INTERVAL[] = "VelmoraSessionRefreshInterval";
inline constexpr char DIRECTIVE_PREVIOUS_AGENT_CONFIGURATION_FILE[] =
    "VelmoraPreviousAgentConfigurationFile";
inline constexpr char DIRECTIVE_COOKIE_IS_HTTPONLY[] = "VelmoraCookieIsHttpOnly";
inline constexpr char DIRECTIVE_COOKIE_SAME_SITE[] = "VelmoraCookieSameSite";
inline constexpr char DIRECTIVE_ALLOW_UNPROTECTED_TOKENS[] = "VelmoraAllowUnprotectedTokens";
inline constexpr char DIRECTIVE_TOKEN_CACHE_ENTRIES[] = "VelmoraTokenCacheEntries";

inline constexpr char DIRECTIVE_UNAUTHENTICATED_ACTION[] = "VelmoraUnauthenticatedAction";

inline constexpr int VLAA_DIRECTIVE_COUNT = 35;

// The directive table of the module record.
extern const command_rec modvlaa_cmds[];

// ---- Handlers: (command parameters, per-directory config, value) ---------------
// Every handler returns null: a rejected value is logged and counted in
// error_count, and post-configuration refuses to start the server.

// The host's one-argument handler form.
#define VLAA_DIRECTIVE_HANDLER(name) \
    const char *name(cmd_parms *cmd, void *dir, const char *arg) noexcept

extern "C" {
VLAA_DIRECTIVE_HANDLER(set_modvlaa_configuration_file);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_uri_filter);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_logout_url);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_send_attributes_once);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_verbose_level);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_authn_prefix);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_cookie_name);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_cookie_path);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_cookie_domain);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_cookie_is_secure);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_zph_verbose_level);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_application_scheme);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_application_host);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_application_port);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_base_url);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_slo_url);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_login_page_url);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_error_page_url);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_velmora_agent_configuration_file);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_session_attribute_filter);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_expose_session_attributes_to_env_variables);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_expose_session_attributes_to_http_headers);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_error_page_template);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_start_page_template);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_start_page_url_filter);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_vhost_filter);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_enable_user_browser_cache_control);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_cache_control_header_value);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_session_refresh_interval);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_token_cache_entries);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_previous_agent_configuration_file);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_cookie_is_httponly);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_allow_unprotected_tokens);
VLAA_DIRECTIVE_HANDLER(set_modvlaa_cookie_same_site);
// Per directory as well: a refusal is returned to the host, which names the
// file and the line (an .htaccess file is read at request time).
VLAA_DIRECTIVE_HANDLER(set_modvlaa_unauthenticated_action);
}

// ---- Shared helpers ------------------------------------------------------------

// The row of modvlaa_cmds that the module configuration file may use for
// this key (exact name, one argument, with a handler), or null.
const command_rec *find_modvlaa_directive(const char *key);

// Resolves a directive's path value against the server root ('/' values
// stay unchanged). On failure logs, counts one error and returns null.
const char *resolve_directive_path(cmd_parms *cmd, modvlaa_config *config, const char *raw);

#endif  // VLAA_DIRECTIVES_H
