/* SPDX-License-Identifier: Apache-2.0 */
// admission.h - whether the agent takes part in a request: the virtual-host
// decision after the request is read.
#ifndef VLAA_REQUEST_ADMISSION_H
#define VLAA_REQUEST_ADMISSION_H

#include <httpd.h>

// The post-read-request hook: the virtual-host decision.
extern "C" int modvlaa_post_read_handler(request_rec *r) noexcept;

#endif  // VLAA_REQUEST_ADMISSION_H
