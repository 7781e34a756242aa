/* SPDX-License-Identifier: Apache-2.0 */
// authorization.h - the authorization provider `Require vl-attribute`: a
// rule on the session's attributes, compiled when the configuration is
// read, and the answer to a request its Require rules refused.
#ifndef VLAA_REQUEST_AUTHORIZATION_H
#define VLAA_REQUEST_AUTHORIZATION_H

// clang-format off
// httpd.h comes first: the other host headers build on its types.
#include <httpd.h>
// clang-format on
#include <mod_auth.h>

// The provider's name in a Require line.
#define VLAA_ATTRIBUTE_PROVIDER_NAME "vl-attribute"

// The provider the hook registration hands to the host.
extern const authz_provider kVlAttributeProvider;

// The hooks that answer a refusal of the Require rules.
extern "C" {
void modvlaa_insert_error_filter(request_rec *r) noexcept;
int modvlaa_log_refusal(request_rec *r) noexcept;
}

#endif  // VLAA_REQUEST_AUTHORIZATION_H
