// SPDX-License-Identifier: Apache-2.0
// The module record that the module core's log calls and configuration
// lookups name, for programs that link the core without the frame (unit tests
// and fuzz targets). Index 0: a test's server record keeps the module's
// record in slot 0 of its configuration vector.

// clang-format off
// httpd.h comes first: the other host headers build on its types.
#include <httpd.h>
// clang-format on
#include <http_config.h>

extern "C" {
module vl_module = {
    MODULE_MAGIC_NUMBER_MAJOR,
    MODULE_MAGIC_NUMBER_MINOR,
    0,
    "mod_vl.cpp",
    nullptr,
    nullptr,
    MODULE_MAGIC_COOKIE,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    AP_MODULE_FLAG_NONE,
};
}
