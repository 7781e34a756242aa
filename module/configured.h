/* SPDX-License-Identifier: Apache-2.0 */
// configured.h - whether the configuration names the agent at all. A
// loaded agent without any of its directives stays inert, so that enabling
// the module before writing its configuration leaves the server running.
#ifndef VLAA_CONFIGURED_H
#define VLAA_CONFIGURED_H

#include "agent.h"

// True when the tree (the host's ap_conftree) holds one of the module's
// directives anywhere: main server, virtual hosts, nested sections. Names
// match without regard to case, as the host matches them.
bool names_agent_directive(const ap_directive_t *tree) noexcept;

#endif  // VLAA_CONFIGURED_H
