/* SPDX-License-Identifier: Apache-2.0 */
// admission.h - whether the agent takes part in a request: the virtual-host
// decision after the request is read, and the refusal of a request the
// agent cannot handle at all.
#ifndef VLAA_REQUEST_ADMISSION_H
#define VLAA_REQUEST_ADMISSION_H

#include <apr_tables.h>
#include <httpd.h>

#include "../agent.h"

// The post-read-request hook: the virtual-host decision.
extern "C" int modvlaa_post_read_handler(request_rec *r) noexcept;

// The post-read hook found the agent disabled for the request's virtual host.
inline bool agent_disabled_for(const request_rec *r) noexcept {
    return apr_table_get(r->notes, VLAA_FLAG_DISABLE_MODULE_HANDLERS) != nullptr;
}

// 405 for a request without a method or with a TLS handshake sent to a
// plain port, logged as "Cannot <action> - ..."; VLAA_GO_ON otherwise. The
// fixups and the protected path both refuse such a request.
int refuse_unusable_method(const request_rec *r, const modvlaa_config *config,
                           const char *action) noexcept;

#endif  // VLAA_REQUEST_ADMISSION_H
