/* SPDX-License-Identifier: Apache-2.0 */
// session_info.h - `SetHandler vl-session-info`: the caller's session as
// JSON for a page's script (user, filtered attributes, the seconds left to
// the inactivity limit and to renew-until, the login URL), read without
// refreshing it, so that polling it does not keep an idle session alive.
#ifndef VLAA_REQUEST_SESSION_INFO_H
#define VLAA_REQUEST_SESSION_INFO_H

#include <httpd.h>

#define VLAA_SESSION_INFO_HANDLER "vl-session-info"

extern "C" int modvlaa_session_info_handler(request_rec *r) noexcept;

#endif  // VLAA_REQUEST_SESSION_INFO_H
