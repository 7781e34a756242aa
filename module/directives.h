/* SPDX-License-Identifier: Apache-2.0 */
// directives.h - the module's directive names, the directive table, the
// lookup of its rows that the module configuration file uses, and whether
// the host's configuration names any of them.
#ifndef VLAA_DIRECTIVES_H
#define VLAA_DIRECTIVES_H

#include "agent.h"

// ---- Directive names, in table order -------------------------------------------

inline constexpr char kDirectiveConfigurationFile[] = "VelmoraConfigurationFile";
inline constexpr char kDirectiveFilter[] = "VelmoraFilter";
inline constexpr char kDirectiveCancelUrl[] = "VelmoraCancelURL";
inline constexpr char kDirectiveSendAttributesOnce[] = "VelmoraSendAttributesOnce";
inline constexpr char kDirectiveVerboseLevel[] = "VelmoraVerboseLevel";
inline constexpr char kDirectiveAuthnPrefix[] = "VelmoraAuthnPrefix";
inline constexpr char kDirectiveCookieName[] = "VelmoraCookieName";
inline constexpr char kDirectiveCookiePath[] = "VelmoraCookiePath";
inline constexpr char kDirectiveCookieDomain[] = "VelmoraCookieDomain";
inline constexpr char kDirectiveCookieIsSecure[] = "VelmoraCookieIsSecure";
inline constexpr char kDirectiveZphVerboseLevel[] = "VelmoraZephylLibVerboseLevel";
inline constexpr char kDirectiveApplicationScheme[] = "VelmoraApplicationScheme";
inline constexpr char kDirectiveApplicationHost[] = "VelmoraApplicationHost";
inline constexpr char kDirectiveApplicationPort[] = "VelmoraApplicationPort";
inline constexpr char kDirectiveBaseUrl[] = "VelmoraBaseURL";
inline constexpr char kDirectiveSloUrl[] = "VelmoraSLOURL";
inline constexpr char kDirectiveLoginPageUrl[] = "VelmoraLoginPageURL";
inline constexpr char kDirectiveErrorPageUrl[] = "VelmoraErrorPageURL";
inline constexpr char kDirectiveAgentConfigurationFile[] = "VelmoraAgentConfigurationFile";
inline constexpr char kDirectiveSessionAttrFilter[] = "VelmoraSessionAttrFilter";
inline constexpr char kDirectiveExposeToEnv[] =
    "VelmoraExposeSessionAttributesToEnvironmentVariables";
inline constexpr char kDirectiveExposeToHeaders[] = "VelmoraExposeSessionAttributesToHttpHeaders";
inline constexpr char kDirectiveErrorPageTemplateFile[] = "VelmoraErrorPageTemplateFile";
inline constexpr char kDirectiveStartPageTemplateFile[] = "VelmoraStartPageTemplateFile";
inline constexpr char kDirectiveStartPageUrl[] = "VelmoraStartPageURL";
inline constexpr char kDirectiveDisableAgentForVhost[] = "VelmoraDisableAgentForVirtualHost";
inline constexpr char kDirectiveEnableCacheControl[] = "VelmoraEnableUserBrowserCacheControl";
inline constexpr char kDirectiveCacheControlHeaderValue[] = "VelmoraCacheControlHeaderValue";
inline constexpr char kDirectiveSessionRefreshInterval[] = "VelmoraSessionRefreshInterval";
inline constexpr char kDirectivePreviousAgentConfigurationFile[] =
    "VelmoraPreviousAgentConfigurationFile";
inline constexpr char kDirectiveCookieIsHttpOnly[] = "VelmoraCookieIsHttpOnly";
inline constexpr char kDirectiveCookieSameSite[] = "VelmoraCookieSameSite";
inline constexpr char kDirectiveAllowUnprotectedTokens[] = "VelmoraAllowUnprotectedTokens";
inline constexpr char kDirectiveTokenCacheEntries[] = "VelmoraTokenCacheEntries";

inline constexpr char kDirectiveUnauthenticatedAction[] = "VelmoraUnauthenticatedAction";

inline constexpr int kVlaaDirectiveCount = 35;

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
