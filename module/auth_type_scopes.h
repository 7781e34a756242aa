/* SPDX-License-Identifier: Apache-2.0 */
// auth_type_scopes.h - the `AuthType Velmora` lines of the server's
// configuration, counted at start-up so that a configuration protecting
// only through them needs no URI filter.
#ifndef VLAA_AUTH_TYPE_SCOPES_H
#define VLAA_AUTH_TYPE_SCOPES_H

#include "agent.h"

// The AuthType lines (directive name without regard to case) whose value
// is VLAA_AUTH_TYPE (without regard to case, quotes removed) in the tree
// below `node` and its siblings. The host evaluates <IfModule>, <IfDefine>
// and Include while it reads the configuration, so the tree holds only what
// applies. .htaccess files are read at request time and are not counted.
int count_auth_type_scopes(const ap_directive_t *node, apr_pool_t *pool) noexcept;

#endif  // VLAA_AUTH_TYPE_SCOPES_H
