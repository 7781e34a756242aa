/* SPDX-License-Identifier: Apache-2.0 */
// url_pieces.h - copying forms of the agent's URL pieces that only the tests
// and the fuzz targets use, built on the module's own functions.
#ifndef VL_TEST_URL_PIECES_H
#define VL_TEST_URL_PIECES_H

#include <apr_pools.h>

// Copy of `url` with every `name`=... parameter removed, wherever the name
// stands (also inside a longer name or in the path).  `removed` (may be null)
// receives the number of parameters taken out.  Null when the pool is exhausted.
char *remove_token_parameter(apr_pool_t *pool, const char *url, const char *name,
                             int *removed) noexcept;
// The TargetResource value for `text`, as append_target_resource() writes it:
// letters, digits and "*-.@_" stay; every other byte becomes %XX (upper case).
char *escape_target_resource(apr_pool_t *pool, const char *text) noexcept;

#endif  // VL_TEST_URL_PIECES_H
