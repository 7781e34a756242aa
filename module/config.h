/* SPDX-License-Identifier: Apache-2.0 */
// config.h - the per-server record's creation and its merge for a virtual
// host, the per-directory record's creation and merge: the module record's
// four config hooks.
#ifndef VLAA_CONFIG_H
#define VLAA_CONFIG_H

#include "agent.h"

extern "C" {
void *create_modvlaa_config(apr_pool_t *pool, server_rec *server) noexcept;
// A virtual host's record: what its directives gave, the rest from the main
// server's record (base); the main record itself when it gave nothing.
void *merge_modvlaa_config(apr_pool_t *pool, void *base, void *add) noexcept;
void *create_modvlaa_dir_config(apr_pool_t *pool, char *directory) noexcept;
// The inner scope's setting wins; an unset one takes the outer scope's.
void *merge_modvlaa_dir_config(apr_pool_t *pool, void *base, void *add) noexcept;
}

#endif  // VLAA_CONFIG_H
