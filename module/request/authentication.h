/* SPDX-License-Identifier: Apache-2.0 */
// authentication.h - the agent in httpd's authentication phase: a scope
// that says `AuthType Velmora` needs a valid session, checked on the same
// path as a filtered URI, before any handler runs.
#ifndef VLAA_REQUEST_AUTHENTICATION_H
#define VLAA_REQUEST_AUTHENTICATION_H

#include <httpd.h>

extern "C" {
int modvlaa_check_authn(request_rec *r) noexcept;
int modvlaa_force_authn(request_rec *r) noexcept;
}

#endif  // VLAA_REQUEST_AUTHENTICATION_H
