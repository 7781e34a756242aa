/* SPDX-License-Identifier: Apache-2.0 */
// handler.h - the content handler of a URI filter's protected path.
#ifndef VLAA_REQUEST_HANDLER_H
#define VLAA_REQUEST_HANDLER_H

#include <httpd.h>

extern "C" int modvlaa_handler(request_rec *r) noexcept;

#endif  // VLAA_REQUEST_HANDLER_H
