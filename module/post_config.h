/* SPDX-License-Identifier: Apache-2.0 */
// post_config.h - turning the main server's record into a ready one after
// the host has read its configuration.
#ifndef VLAA_POST_CONFIG_H
#define VLAA_POST_CONFIG_H

#include "agent.h"

// Process-pool user data that marks the first post-configuration call.
#define MOD_VLAA_INIT_KEY "modvlaa_initialization_flag"

extern "C" {
// The post-configuration hook: the second call prepares the agent, and a
// refused configuration ends the process.
int modvlaa_post_config(apr_pool_t *pconf, apr_pool_t *plog, apr_pool_t *ptemp,
                        server_rec *s) noexcept;
// `apache2 -t`: the same checks as start-up.
void modvlaa_test_config(apr_pool_t *pconf, server_rec *s) noexcept;
}

#endif  // VLAA_POST_CONFIG_H
