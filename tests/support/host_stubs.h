/* SPDX-License-Identifier: Apache-2.0 */
// The few httpd host functions that the module's pure pieces call, stubbed
// for the unit tests (real APR is linked). The host log is recorded: use
// the logsink API of log_sink.h to read it.
#ifndef VL_TEST_HOST_STUBS_H
#define VL_TEST_HOST_STUBS_H

namespace hoststubs {

// Root that ap_server_root_relative resolves against; null makes every
// resolution fail, as the host's does for a path it cannot merge.
void set_server_root(const char *root);

}  // namespace hoststubs

#endif
