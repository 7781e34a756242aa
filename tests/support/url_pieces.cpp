// SPDX-License-Identifier: Apache-2.0
// url_pieces.cpp - copying forms of the agent's URL pieces for the tests and
// the fuzz targets.
#include "url_pieces.h"

#include <apr_strings.h>

#include "request/urls.h"

char *remove_token_parameter(apr_pool_t *pool, const char *url, const char *name,
                             int *removed) noexcept {
    if (removed != nullptr) {
        *removed = 0;
    }
    if (pool == nullptr || url == nullptr) {
        return nullptr;
    }
    char *copy = apr_pstrdup(pool, url);
    const int count = remove_token_parameter_in_place(copy, name);
    if (removed != nullptr) {
        *removed = count;
    }
    return copy;
}

char *escape_target_resource(apr_pool_t *pool, const char *text) noexcept {
    // An empty login URL leaves "?TargetResource=" before the escaped text.
    char *url = append_target_resource(pool, "", text);
    return url != nullptr ? url + sizeof("?" QUERYPARAM_TARGET_RESOURCE_WITH_EQ) - 1 : nullptr;
}
