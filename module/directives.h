/* SPDX-License-Identifier: Apache-2.0 */
// directives.h - the module's directive names, the directive table, the
// lookup of its rows that the module configuration file uses, and whether
// the host's configuration names any of them.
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

// ---- Handlers ------------------------------------------------------------------
// A server-wide handler returns null: a rejected value is logged and counted
// in error_count, and post-configuration refuses to start the server. They
// are local to directives.cpp: the table is the host's way in.
//
// VelmoraUnauthenticatedAction is per directory as well: its refusal is
// returned to the host, which names the file and the line (an .htaccess file
// is read at request time).
extern "C" const char *set_modvlaa_unauthenticated_action(cmd_parms *cmd, void *dir,
                                                          const char *arg) noexcept;

// The row of modvlaa_cmds that the module configuration file may use for
// this key (exact name, one argument, with a handler), or null.
const command_rec *find_modvlaa_directive(const char *key);

// Whether the configuration names the agent at all: true when the tree (the
// host's ap_conftree) holds one of the module's directives anywhere: main
// server, virtual hosts, nested sections. Names match without regard to
// case, as the host matches them. A loaded agent without any of its
// directives stays inert, so that enabling the module before writing its
// configuration leaves the server running.
bool names_agent_directive(const ap_directive_t *tree) noexcept;

#endif  // VLAA_DIRECTIVES_H
