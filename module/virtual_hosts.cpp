// virtual_hosts.cpp - start-up verifies and prepares only the main server's
// record, and request time reads a virtual host's own record where it has
// one. Patterns that would only ever stand in such a record are refused.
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
        const modvlaa_config *own = modvlaa_server_config(host);
        if (own == nullptr || own == config) continue;
        const int filters = pattern_count(own->uri_filters);
        const int logout_urls = pattern_count(own->logout_urls);
        if (filters == 0 && logout_urls == 0) {
            // Accepted, but the main server's protection does not reach it.
            warning(config,
                    "Virtual host %s has an agent configuration record of its own - the main "
                    "server's VelmoraFilter and VelmoraCancelURL definitions do not apply to its "
                    "requests",
                    describe_virtual_host(host, pool));
            continue;
        }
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
