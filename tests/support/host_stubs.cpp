// SPDX-License-Identifier: Apache-2.0
// Stand-ins for the httpd functions that the module core calls outside a
// running server. The host log itself is the recording sink of log_sink.cpp,
// which the library's and the module's log lines both reach.
#include "host_stubs.h"

// clang-format off
// httpd.h comes first: the other host headers build on its types.
#include <httpd.h>
// clang-format on
#include <apr_file_info.h>
#include <apr_strings.h>
#include <http_config.h>

#include <string>

namespace {

std::string server_root = "/srv/vl-test-root";
bool server_root_set = true;

}  // namespace

extern "C" char *ap_server_root_relative(apr_pool_t *pool, const char *name) {
    if (!server_root_set) return nullptr;
    char *merged = nullptr;
    if (apr_filepath_merge(&merged, server_root.c_str(), name, APR_FILEPATH_TRUENAME, pool) !=
        APR_SUCCESS)
        return nullptr;
    return merged;
}

// httpd's default regex flags, as a host without RegexDefaultOptions has them.
extern "C" int ap_regcomp_get_default_cflags(void) { return AP_REG_DEFAULT; }

namespace hoststubs {

void set_server_root(const char *root) {
    server_root_set = root != nullptr;
    if (root != nullptr) server_root = root;
}

}  // namespace hoststubs
