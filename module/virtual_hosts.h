/* SPDX-License-Identifier: Apache-2.0 */
// virtual_hosts.h - the start-up check of the virtual hosts' own records.
#ifndef VLAA_VIRTUAL_HOSTS_H
#define VLAA_VIRTUAL_HOSTS_H

#include "agent.h"

// Protected-URI filters and logout URLs are the main server's (a virtual
// host inherits them): a virtual host section with either of its own is
// logged through the main server's record (config), counted in that
// record's error_count, and the number of such hosts is returned. s is the
// main server; pool is for the messages.
int check_virtual_host_records(modvlaa_config *config, const server_rec *s,
                               apr_pool_t *pool) noexcept;

#endif  // VLAA_VIRTUAL_HOSTS_H
