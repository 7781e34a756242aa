// SPDX-License-Identifier: Apache-2.0
// auth_type_scopes.cpp - counting the scopes that say `AuthType Velmora`
// in the configuration tree the host has read.
#include "auth_type_scopes.h"

#include <httpd.h>
#include <strings.h>

namespace {

bool names_the_agent(const ap_directive_t *node, apr_pool_t *pool) {
    if (node->directive == nullptr || node->args == nullptr ||
        strcasecmp(node->directive, "AuthType") != 0) {
        return false;
    }
    const char *args = node->args;
    return strcasecmp(ap_getword_conf(pool, &args), VLAA_AUTH_TYPE) == 0;
}

}  // namespace

int count_auth_type_scopes(const ap_directive_t *node, apr_pool_t *pool) noexcept {
    int count = 0;
    for (; node != nullptr; node = node->next) {
        if (names_the_agent(node, pool)) ++count;
        count += count_auth_type_scopes(node->first_child, pool);
    }
    return count;
}
