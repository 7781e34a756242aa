/* SPDX-License-Identifier: Apache-2.0 */
// token_blanking.h - no token value in what the access log writes.
#ifndef VLAA_REQUEST_TOKEN_BLANKING_H
#define VLAA_REQUEST_TOKEN_BLANKING_H

#include <httpd.h>

// Before the access log: a request the agent decided on keeps no token value
// in its request line, unparsed URI and query string.
extern "C" int modvlaa_blank_handed_over_token(request_rec *r) noexcept;

#endif  // VLAA_REQUEST_TOKEN_BLANKING_H
