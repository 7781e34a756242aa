/* SPDX-License-Identifier: Apache-2.0 */
// shared_cache.h - keeping httpd's cache away from protected requests.
#ifndef VLAA_REQUEST_SHARED_CACHE_H
#define VLAA_REQUEST_SHARED_CACHE_H

#include <httpd.h>

#include "../agent.h"

// Post-configuration: notes whether httpd's cache is loaded. OK.
extern "C" int modvlaa_shared_cache_post_config(apr_pool_t *pconf, apr_pool_t *plog,
                                                apr_pool_t *ptemp, server_rec *s) noexcept;

// The quick handler: a request that may be protected asks mod_cache for
// no stored answer.
extern "C" int modvlaa_quick_handler(request_rec *r, int lookup) noexcept;

#endif  // VLAA_REQUEST_SHARED_CACHE_H
