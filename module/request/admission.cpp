// admission.cpp - the post-read-request decision for disabled virtual hosts,
// the insertion of the replay filter into url-encoded POST requests, the
// filter that hands a body read ahead by token discovery back to the next
// reader, and the request-pool clean-up of that saved body.
#include "admission.h"

#include <apr_strings.h>
#include <http_protocol.h>
#include <strings.h>

#include <cstring>

#include "../agent.h"
#include "request_common.h"

// Set when the frame registers the input filter; read by the insert-filter
// hook. Defined in the core so the request pieces link without the frame.
ap_filter_rec_t *mod_vlaa_input_filter_handle = nullptr;

namespace {

constexpr apr_status_t kInternalError = HTTP_INTERNAL_SERVER_ERROR;

struct ModeName {
    ap_input_mode_t mode;
    const char *name;
};

constexpr ModeName kModeNames[] = {
    {AP_MODE_READBYTES, "READBYTES"},   {AP_MODE_GETLINE, "GETLINE"},
    {AP_MODE_EATCRLF, "EATCRLF"},       {AP_MODE_SPECULATIVE, "SPECULATIVE"},
    {AP_MODE_EXHAUSTIVE, "EXHAUSTIVE"}, {AP_MODE_INIT, "INIT"},
};

// ---- post-read-request steps -------------------------------------------------

void remove_agent_input_filter(request_rec *r, const modvlaa_config *config) {
    inform_prio(
        config,
        "Searching the Apache Agent's input filter in the chain of request input filters...");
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
    return is_in_name_list(host->names, r->hostname);
}

// Steps that apply to a virtual host once the filters are known to exist.
void check_virtual_host(request_rec *r, const modvlaa_config *config) {
    if (config == nullptr || array_is_empty(config->vhost_filters)) {
        inform(config,
               "The Apache Agent is enabled for the requested virtual host - the virtual host name "
               "filters are not configured");
        return;
    }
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
        inform(config, "Virtual host \"%s\" does not match the Agent disabling filters",
               r->hostname);
    } else {
        inform(config, "Virtual host \"%s\" does not match the Agent disabling filter",
               r->hostname);
    }
    inform(config, "The Apache Agent handlers will participate in handling the request");
}

// ---- input filter steps -------------------------------------------------------

const char *next_filter_name(const ap_filter_t *f) {
    if (f->next == nullptr || f->next->frec == nullptr || f->next->frec->name == nullptr) {
        return "";
    }
    return f->next->frec->name;
}

bool brigade_has_eos(apr_bucket_brigade *bb) {
    for (apr_bucket *e = APR_BRIGADE_FIRST(bb); e != APR_BRIGADE_SENTINEL(bb);
         e = APR_BUCKET_NEXT(e)) {
        if (APR_BUCKET_IS_EOS(e)) {
            return true;
        }
    }
    return false;
}

bool brigade_holds_only_metadata(apr_bucket_brigade *bb) {
    for (apr_bucket *e = APR_BRIGADE_FIRST(bb); e != APR_BRIGADE_SENTINEL(bb);
         e = APR_BUCKET_NEXT(e)) {
        if (!APR_BUCKET_IS_METADATA(e)) {
            return false;
        }
    }
    return true;
}

// Moves the first `readbytes` bytes of the saved body (with an end-of-stream
// bucket that directly follows them) to the front of the caller's brigade.
// A reader that flattens only what it asked for (ap_get_client_block, for
// one) would otherwise drop the excess; what is left stays saved.
void hand_over_saved_data(apr_bucket_brigade *saved, apr_bucket_brigade *bb, apr_off_t readbytes) {
    apr_bucket *split = APR_BRIGADE_SENTINEL(saved);
    if (readbytes > 0) {
        const apr_status_t rv = apr_brigade_partition(saved, readbytes, &split);
        if (rv != APR_SUCCESS && rv != APR_INCOMPLETE) {
            split = APR_BRIGADE_SENTINEL(saved);
        }
    }
    apr_bucket_brigade *rest = nullptr;
    if (split != APR_BRIGADE_SENTINEL(saved)) {
        rest = apr_brigade_split_ex(saved, split, nullptr);
        if (rest != nullptr && brigade_holds_only_metadata(rest)) {
            APR_BRIGADE_CONCAT(saved, rest);
        }
    }
    APR_BRIGADE_PREPEND(bb, saved);
    if (rest != nullptr && !APR_BRIGADE_EMPTY(rest)) {
        APR_BRIGADE_CONCAT(saved, rest);
    }
}

void log_resultant_brigade(const modvlaa_config *config, apr_bucket_brigade *bb) {
    inform(config, " The contents of resultant brigade:");
    for (apr_bucket *e = APR_BRIGADE_FIRST(bb); e != APR_BRIGADE_SENTINEL(bb);
         e = APR_BUCKET_NEXT(e)) {
        modvlaa_log_bucket(config, e, "  ");
        if (APR_BUCKET_IS_EOS(e)) {
            break;
        }
    }
}

apr_status_t replay_saved_body(ap_filter_t *f, apr_bucket_brigade *bb, apr_read_type_e block,
                               apr_off_t readbytes, const modvlaa_config *config) {
    auto *saved = reinterpret_cast<apr_bucket_brigade *>(
        const_cast<char *>(apr_table_get(f->r->notes, REQUEST_BODY_BRIGADE_NAME)));
    if (saved == nullptr) {
        inform(config,
               " The request data has not been read yet - retrieving the filled out bucket brigade "
               "with the request data from the next filter \"%s\" on the filter stack...",
               next_filter_name(f));
        return ap_get_brigade(f->next, bb, AP_MODE_READBYTES, block, readbytes);
    }
    if (APR_BRIGADE_EMPTY(saved)) {
        inform(
            config,
            " The already read and saved request data is empty - retrieving the filled out bucket "
            "brigade with the request data from the next filter \"%s\" on the filter stack...",
            next_filter_name(f));
        return ap_get_brigade(f->next, bb, AP_MODE_READBYTES, block, readbytes);
    }
    if (brigade_has_eos(saved)) {
        inform(config,
               "The request data has been already read completely and saved (the saved brigade is "
               "terminated with the EOS bucket)");
    } else {
        inform(config,
               "The request data has been already read partially and saved (the saved brigade is "
               "not terminated with the EOS bucket)");
    }
    inform(config, " Prepending the saved bucket brigade onto the brigade, provided by caller...");
    hand_over_saved_data(saved, bb, readbytes);
    log_resultant_brigade(config, bb);
    if (APR_BRIGADE_EMPTY(saved)) {
        inform_prio(config,
                    "Removing the current input filter, since the data has been passed either to "
                    "the other module or to the request finalizer...");
        ap_remove_input_filter(f);
    }
    inform_prio(config,
                "Returning APR_SUCCESS to the higher filter to identify that the brigade has been "
                "successfully filled out...");
    return APR_SUCCESS;
}

// Names of the input-filter read modes and blocking modes as shown in the log.
const char *read_mode_name(ap_input_mode_t mode) {
    for (const auto &row : kModeNames) {
        if (row.mode == mode) {
            return row.name;
        }
    }
    return "UNKNOWN";
}

const char *block_mode_name(apr_read_type_e block) {
    return block == APR_BLOCK_READ ? "blocking" : "non-blocking";
}

}  // namespace

void modvlaa_log_bucket(const modvlaa_config *config, const apr_bucket *bucket,
                        const char *indent) noexcept {
    const long length = static_cast<long>(bucket->length);
    if (APR_BUCKET_IS_EOS(bucket)) {
        inform(config, "%sBucket length: %li (EOS)", indent, length);
        return;
    }
    const char *kind = bucket->type->is_metadata ? "metadata" : "data";
    if (bucket->type->name != nullptr) {
        inform(config, "%sBucket length: %li (%s, type=\"%s\")", indent, length, kind,
               bucket->type->name);
    } else {
        inform(config, "%sBucket length: %li (%s)", indent, length, kind);
    }
}

extern "C" {

int modvlaa_post_read_handler(request_rec *r) noexcept {
    if (r == nullptr || r->server == nullptr) {
        return DECLINED;
    }
    const modvlaa_config *config = modvlaa_server_config(r->server);
    inform_prio(config, "A new request from %s",
                r->useragent_ip != nullptr ? r->useragent_ip : "an unknown address");
    if (r->main != nullptr) {
        inform(config, "Declining the post-read handling from a sub-request...");
        return DECLINED;
    }
    if (r->prev != nullptr) {
        inform(config, "Declining the post-read handling from an internal redirect...");
        return DECLINED;
    }
    inform_prio(config, "Checking whether the Apache Agent is enabled for the requested host...");
    if (!r->server->is_virtual) {
        inform(config, "The requested host is not virtual - the Apache Agent is enabled for it");
        return DECLINED;
    }
    inform(config, "The requested host is virtual");
    check_virtual_host(r, config);
    return DECLINED;
}

void mod_vlaa_insert_filter(request_rec *r) noexcept {
    if (r == nullptr || r->method_number != M_POST) {
        return;
    }
    const modvlaa_config *config =
        r->server != nullptr ? modvlaa_server_config(r->server) : nullptr;
    if (!has_form_content_type(r)) {
        inform(config,
               "The content-type of posted message does not indicate a login data - shall not "
               "examine the request body for session token");
        return;
    }
    inform(config, "The content-type of posted message indicates a login data");
    inform_prio(config,
                "Inserting the input filter to read the request data, posted by the client...");
    if (mod_vlaa_input_filter_handle != nullptr) {
        ap_add_input_filter_handle(mod_vlaa_input_filter_handle, nullptr, r, r->connection);
    }
}

apr_status_t mod_vlaa_input_filter(ap_filter_t *f, apr_bucket_brigade *bb, ap_input_mode_t mode,
                                   apr_read_type_e block, apr_off_t readbytes) noexcept {
    if (f == nullptr || f->c == nullptr || f->c->base_server == nullptr) {
        return kInternalError;
    }
    const modvlaa_config *config = modvlaa_server_config(f->c->base_server);
    if (config == nullptr) {
        return kInternalError;
    }
    if (f->r == nullptr) {
        error(config, "Cannot execute the input filter - parameter 'r' is null");
        return kInternalError;
    }
    if (mode != AP_MODE_READBYTES) {
        inform_prio(config, "Input filter has been called in the mode %s (%s) - ignoring...",
                    read_mode_name(mode), block_mode_name(block));
        return ap_get_brigade(f->next, bb, mode, block, readbytes);
    }
    inform_prio(
        config,
        "Input filter has been called in the mode %s (%s) with input buffer of %li bytes size",
        "READBYTES", block_mode_name(block), static_cast<long>(readbytes));
    return replay_saved_body(f, bb, block, readbytes, config);
}

apr_status_t modvlaa_cleanup_brigade_with_posted_data(void *request) noexcept {
    auto *r = static_cast<request_rec *>(request);
    if (r == nullptr) {
        return kInternalError;
    }
    const modvlaa_config *config =
        r->server != nullptr ? modvlaa_server_config(r->server) : nullptr;
    auto *saved = reinterpret_cast<apr_bucket_brigade *>(
        const_cast<char *>(apr_table_get(r->notes, REQUEST_BODY_BRIGADE_NAME)));
    if (saved == nullptr) {
        return APR_SUCCESS;
    }
    // The note goes first, so a second run finds nothing to destroy.
    inform(config, "Removing the address of saved bucket brigade from request notes...");
    apr_table_unset(r->notes, REQUEST_BODY_BRIGADE_NAME);
    inform(config, "Destroying the saved bucket brigade with data, posted by the client...");
    const apr_status_t rv = apr_brigade_destroy(saved);
    if (rv != APR_SUCCESS) {
        char reason[128];
        warning(config, "Cannot destroy the bucket brigade - %s",
                apr_strerror(rv, reason, sizeof reason));
        return rv;
    }
    return APR_SUCCESS;
}

}  // extern "C"
