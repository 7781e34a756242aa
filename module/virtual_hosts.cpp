// SPDX-License-Identifier: Apache-2.0
// virtual_hosts.cpp - protected-URI filters and logout URLs belong to the
// main server: start-up refuses them in a virtual host section.
#include "virtual_hosts.h"

#include <apr_strings.h>

namespace {

int pattern_count(const apr_array_header_t *patterns) {
    return patterns != nullptr ? patterns->nelts : 0;
}

// Where the section stands, for the message: its name and, when the host
// recorded it, the file and line of its definition.
const char *describe_virtual_host(const server_rec *host, apr_pool_t *pool) {
    const char *name = host->server_hostname != nullptr ? host->server_hostname : "(unnamed)";
    if (host->defn_name == nullptr) return apr_psprintf(pool, "\"%s\"", name);
    return apr_psprintf(pool, "\"%s\" (%s:%u)", name, host->defn_name, host->defn_line_number);
}

}  // namespace

int check_virtual_host_records(modvlaa_config *config, const server_rec *s,
                               apr_pool_t *pool) noexcept {
    if (config == nullptr || s == nullptr) return 0;
    int refused = 0;
    for (const server_rec *host = s->next; host != nullptr; host = host->next) {
        const modvlaa_config *record = modvlaa_server_config(host);
        if (record == nullptr || record == config) continue;
        // A merged record holds the main server's lists; the section's own
        // directives filled the record it was merged from.
        const modvlaa_config *own =
            record->virtual_host_directives != nullptr ? record->virtual_host_directives : record;
        const int filters = pattern_count(own->uri_filters);
        const int logout_urls = pattern_count(own->logout_urls);
        if (filters == 0 && logout_urls == 0) continue;
        error(config,
              "Virtual host %s holds VelmoraFilter or VelmoraCancelURL definitions of its own "
              "(URI filters: %i, logout URLs: %i), which would not be enforced - the Apache "
              "Agent is configured in the main server only",
              describe_virtual_host(host, pool), filters, logout_urls);
        config->error_count += 1;
        ++refused;
    }
    return refused;
}
