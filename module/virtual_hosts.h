// virtual_hosts.h - the start-up check of the virtual hosts' own records.
#ifndef VLAA_VIRTUAL_HOSTS_H
#define VLAA_VIRTUAL_HOSTS_H

#include "mod_vl.h"

// A virtual host section with protected-URI filters or logout URLs of its
// own gets a record that is never verified nor compiled, so those patterns
// would silently protect nothing. Logs each such host through the main
// server's record (config), counts it in that record's error_count and
// returns how many there were. Any other record of a virtual host's own
// only gets a warning: the main server's filters do not reach its
// requests. s is the main server; pool is for the messages.
int check_virtual_host_records(modvlaa_config *config, const server_rec *s,
                               apr_pool_t *pool) noexcept;

#endif  // VLAA_VIRTUAL_HOSTS_H
