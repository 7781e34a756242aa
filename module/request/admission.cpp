// SPDX-License-Identifier: Apache-2.0
// admission.cpp - the post-read-request decision for disabled virtual hosts.
#include "admission.h"

#include <apr_strings.h>
#include <http_protocol.h>
#include <strings.h>

#include <cstring>

#include "../agent.h"
#include "pattern_lists.h"
#include "request_text.h"

namespace {

// ---- post-read-request steps -------------------------------------------------

void remove_agent_input_filter(request_rec *r, const modvlaa_config *config) {
    inform_prio(
        config,
        "Searching the Apache Agent's input filter in the chain of request input filters...");
    // The loop returns right after the removal, so the chain is never followed past an entry that
    // has just been taken out, and at most one instance of the filter goes.
    for (ap_filter_t *f = r->input_filters; f != nullptr; f = f->next) {
        if (f->frec != nullptr && f->frec->name != nullptr &&
            std::strcmp(f->frec->name, VLAA_MODULE_INPUT_FILTER_NAME) == 0) {
            inform_prio(
                config,
                " Removing the Apache Agent's input filter as unnecessary for this request...");
            ap_remove_input_filter(f);
            return;
        }
    }
    inform(config,
           " There is no Apache Agent's input filter in the chain of request input filters");
}

// Needs a non-null r->hostname, which check_virtual_host has established before the call. The note
// set at the end is what agent_disabled_for looks up in the later phases of the same request.
void disable_agent_for_request(request_rec *r, const modvlaa_config *config) {
    inform_prio(config, "The Apache Agent is disabled for the virtual host \"%s\"", r->hostname);
    remove_agent_input_filter(r, config);
    inform(config,
           "Setting a flag indicating that all other Apache Agent's handlers should be disabled "
           "for this request...");
    // Only the note's presence matters; the static text needs no copy.
    apr_table_setn(r->notes, VLAA_FLAG_DISABLE_MODULE_HANDLERS, "yes");
}

bool is_in_name_list(const apr_array_header_t *names, const char *host) {
    if (names == nullptr) return false;
    const char *const *entries = reinterpret_cast<const char *const *>(names->elts);
    for (int i = 0; i < names->nelts; ++i) {
        if (entries[i] != nullptr && strcasecmp(host, entries[i]) == 0) return true;
    }
    return false;
}

// The client chooses the Host header: a name that no virtual host claims
// falls to the default host, and any name a wildcard ServerAlias covers
// reaches its host, so only a name that the serving host lists literally
// (ServerName or a ServerAlias without wildcards) may switch the agent off.
bool is_name_of_serving_host(const request_rec *r) {
    const server_rec *host = r->server;
    if (host->server_hostname != nullptr && strcasecmp(r->hostname, host->server_hostname) == 0) {
        return true;
    }
    // httpd keeps aliases with wildcards in a separate list, wild_names, so a name that only such
    // an alias covers is not found here.
    return is_in_name_list(host->names, r->hostname);
}

// Steps that apply to a virtual host once the filters are known to exist.
void check_virtual_host(request_rec *r, const modvlaa_config *config) {
    // Without filters no host can be switched off. This test also covers a null config, so the
    // code below may dereference it.
    if (config == nullptr || array_is_empty(config->vhost_filters)) {
        inform(config,
               "The Apache Agent is enabled for the requested virtual host - the virtual host name "
               "filters are not configured");
        return;
    }
    // The pattern match, strlen and the name comparison below all need a host name; a request that
    // carries none keeps the agent enabled.
    if (r->hostname == nullptr) {
        inform(config,
               "Cannot check whether the Apache Agent is enabled for the requested virtual host - "
               "hostname is NULL");
        return;
    }
    if (array_is_empty(config->compiled_vhost_filters)) {
        inform(config,
               "The Apache Agent is enabled for the requested virtual host - the array of virtual "
               "host name filters is empty");
        return;
    }
    if (matches_any_pattern(config, config->compiled_vhost_filters, r->hostname,
                            std::strlen(r->hostname),
                            "Array of compiled virtual host name filters has a NULL entry")) {
        if (is_name_of_serving_host(r)) {
            disable_agent_for_request(r, config);
            return;
        }
        inform(config,
               "Host name \"%s\" matches the Agent disabling filters but is not a name that the "
               "virtual host serving the request lists literally - the Apache Agent stays enabled",
               r->hostname);
    } else if (config->vhost_filters->nelts > 1) {
        // The filter count only selects plural or singular wording; the outcome is the same in
        // both branches.
        inform(config, "Virtual host \"%s\" does not match the Agent disabling filters",
               r->hostname);
    } else {
        inform(config, "Virtual host \"%s\" does not match the Agent disabling filter",
               r->hostname);
    }
    inform(config, "The Apache Agent handlers will participate in handling the request");
}

}  // namespace

extern "C" {

// Each path returns DECLINED, so the other modules' post-read hooks still run. The decision
// travels in the request's notes and in the removed input filter, not in the return value.
int modvlaa_post_read_handler(request_rec *r) noexcept {
    if (r == nullptr || r->server == nullptr) {
        return DECLINED;
    }
    const modvlaa_config *config = modvlaa_server_config(r->server);
    inform_prio(config, "A new request from %s",
                r->useragent_ip != nullptr ? r->useragent_ip : "an unknown address");
    // A sub-request has r->main set and an internal redirect has r->prev set; for either, this
    // hook leaves the notes and filters as they are.
    if (r->main != nullptr) {
        inform(config, "Declining the post-read handling from a sub-request...");
        return DECLINED;
    }
    if (r->prev != nullptr) {
        inform(config, "Declining the post-read handling from an internal redirect...");
        return DECLINED;
    }
    inform_prio(config, "Checking whether the Apache Agent is enabled for the requested host...");
    // The filters are consulted for virtual hosts only, so a request served by the main server
    // keeps the agent whatever its host name.
    if (!r->server->is_virtual) {
        inform(config, "The requested host is not virtual - the Apache Agent is enabled for it");
        return DECLINED;
    }
    inform(config, "The requested host is virtual");
    check_virtual_host(r, config);
    return DECLINED;
}

}  // extern "C"

int refuse_unusable_method(const request_rec *r, const modvlaa_config *config,
                           const char *action) noexcept {
    // The null test comes first, so the handshake check only sees a request with a method. Either
    // refusal logs the caller's action text, so the line shows which step stopped.
    if (r->method == nullptr) {
        error(config, "Cannot %s - the request method is null", action);
        return HTTP_METHOD_NOT_ALLOWED;
    }
    if (is_tls_handshake_on_plain_port(r)) {
        warning(config, "Cannot %s - the remote side is looking for SSL on a non-SSL enabled port",
                action);
        return HTTP_METHOD_NOT_ALLOWED;
    }
    return VLAA_GO_ON;
}
