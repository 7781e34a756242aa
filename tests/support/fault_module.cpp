// SPDX-License-Identifier: Apache-2.0
// fault_module.cpp - a test module of the sanitizer build that reads one byte
// past a heap block when asked (SetHandler vl-fault), so a test can show that
// a sanitizer report inside a server fails the test that started it.
// clang-format off
// httpd.h comes first: the other host headers build on its types.
#include <httpd.h>
// clang-format on
#include <http_config.h>
#include <http_protocol.h>

#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) module AP_MODULE_DECLARE_DATA vl_fault_module;

namespace {

int overread(request_rec *r) noexcept {
    if (r->handler == nullptr || std::strcmp(r->handler, "vl-fault") != 0) return DECLINED;
    const size_t size = 8 + std::strlen(r->uri) % 2;  // not a constant the compiler can judge
    char *block = static_cast<char *>(std::malloc(size));
    std::memset(block, 'x', size);
    const char past = block[size];  // the fault the sanitizer must report
    std::free(block);
    ap_set_content_type(r, "text/plain");
    ap_rprintf(r, "%d\n", past);
    return OK;
}

void register_hooks(apr_pool_t *) noexcept {
    ap_hook_handler(overread, nullptr, nullptr, APR_HOOK_MIDDLE);
}

}  // namespace

module AP_MODULE_DECLARE_DATA vl_fault_module = {
    STANDARD20_MODULE_STUFF, nullptr, nullptr, nullptr, nullptr, nullptr, register_hooks,
    AP_MODULE_FLAG_NONE,
};
