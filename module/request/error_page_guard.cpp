// error_page_guard.cpp - the guard against redirecting a request for the
// error page to the error page again.
#include "error_page_guard.h"

#include <cstring>

#include "request_urls.h"

namespace {

bool begins_with(const char *text, const char *prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool url_is_error_page(const modvlaa_config *config, request_rec *r, int mode) {
    // A URL that can't be built is not compared.
    return begins_with(build_request_url(config, r, mode, config->application_scheme,
                                         config->application_host, config->application_port),
                       config->error_page_url);
}

}  // namespace

bool request_is_for_error_page(const modvlaa_config *config, request_rec *r) noexcept {
    if (begins_with(r->uri, config->error_page_url)) {
        return true;
    }
    if (url_is_error_page(config, r, BASEURL_AS_RECEIVED)) {
        return true;
    }
    const bool substituted = config->application_scheme != nullptr ||
                             config->application_host != nullptr || config->application_port != -1;
    return substituted && url_is_error_page(config, r, BASEURL_WITH_SUBSTITUTIONS);
}
