// SPDX-License-Identifier: Apache-2.0
// posted_body.cpp - a posted form read ahead of the application for a
// session token, and given back to the next reader: the reading, the
// insert-filter hook, the replay filter and the request-pool clean-up of the
// saved body.
#include "posted_body.h"

#include <apr_strings.h>
#include <http_protocol.h>

#include <cstring>

// Set when the frame registers the input filter; read by the insert-filter
// hook. Defined in the core so the request pieces link without the frame.
ap_filter_rec_t *mod_vlaa_input_filter_handle = nullptr;

namespace {

constexpr apr_off_t kReadSize = 4000;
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

// Logs "<indent>Bucket length: %li (...)" for one bucket, as the reader and
// the replay filter describe what they hold.
void log_bucket(const modvlaa_config *config, const apr_bucket *bucket, const char *indent) {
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

// ---- reading ahead -----------------------------------------------------------------

struct BodyReading {
    request_rec *r;
    const modvlaa_config *config;
    const char *field;  // urlsafe_cookie_name
    std::size_t field_len;
    apr_off_t limit;
    apr_bucket_brigade *saved = nullptr;
    char *text = nullptr;  // NUL-terminated, null until the first data bucket
    std::size_t text_len = 0;
    std::size_t text_capacity = 0;
    bool name_to_examine = true;
    bool name_confirmed = false;
    bool eos = false;
    bool failed = false;
    bool stopped = false;       // the body does not begin with the field name
    bool too_long = false;      // more than the limit arrived (no length announced)
    apr_off_t length_seen = 0;  // bytes that had arrived when it was too long
    bool cleanup_registered = false;
};

// Bytes of body still to come.  The host fills r->remaining only for modules
// that call ap_setup_client_block(), so the announced length stands in.
apr_off_t bytes_remaining(const request_rec *r) {
    if (r->remaining > 0) {
        return r->remaining;
    }
    const char *length = apr_table_get(r->headers_in, "Content-Length");
    apr_off_t value = 0;
    if (length != nullptr && apr_strtoff(&value, length, nullptr, 10) == APR_SUCCESS && value > 0) {
        return value;
    }
    return 0;
}

bool collect_bytes(BodyReading &reading, const char *data, apr_size_t length) {
    if (reading.text == nullptr) {
        reading.text = apr_pstrmemdup(reading.r->pool, data, length);
        if (reading.text == nullptr) {
            error(reading.config,
                  "Cannot duplicate the request body's data, read from the bucket - out of APR "
                  "request pool");
            return false;
        }
        reading.text_len = length;
        reading.text_capacity = length + 1;
        return true;
    }
    if (reading.text_len + length + 1 > reading.text_capacity) {
        // Pool memory is not freed piece by piece: grow by doubling.
        std::size_t capacity = reading.text_capacity * 2;
        while (capacity < reading.text_len + length + 1) {
            capacity *= 2;
        }
        auto *grown = static_cast<char *>(apr_palloc(reading.r->pool, capacity));
        if (grown == nullptr) {
            error(reading.config,
                  "Cannot collect the data read from the bucket - out of APR request pool");
            return false;
        }
        std::memcpy(grown, reading.text, reading.text_len);
        reading.text = grown;
        reading.text_capacity = capacity;
    }
    std::memcpy(reading.text + reading.text_len, data, length);
    reading.text_len += length;
    reading.text[reading.text_len] = '\0';
    return true;
}

// What the body's first bytes say: "NAME=" confirms a posted token, any
// other start refutes it, and a start shorter than that (a client may send
// "VLSES" in one packet and the rest later) waits for the next read.
enum class FieldName { kUndecided, kConfirmed, kRefuted };

FieldName judge_field_name(const BodyReading &reading) {
    const std::size_t have = reading.text != nullptr ? reading.text_len : 0;
    if (have == 0) {
        return FieldName::kUndecided;
    }
    const std::size_t compared = have < reading.field_len ? have : reading.field_len;
    if (std::memcmp(reading.text, reading.field, compared) != 0) {
        return FieldName::kRefuted;
    }
    if (have <= reading.field_len) {
        return FieldName::kUndecided;
    }
    return reading.text[reading.field_len] == '=' ? FieldName::kConfirmed : FieldName::kRefuted;
}

void examine_field_name(BodyReading &reading) {
    if (!reading.name_to_examine) {
        return;
    }
    const FieldName judged = judge_field_name(reading);
    if (judged == FieldName::kUndecided) {
        return;
    }
    if (judged == FieldName::kRefuted) {
        inform_prio(reading.config,
                    "   Reading stopped - the request body does not contain a session token \"%s\"",
                    reading.config->cookie_name);
        reading.stopped = true;
        return;
    }
    inform_prio(reading.config,
                "   The request body contains a session token, identified by name \"%s\"",
                reading.config->cookie_name);
    reading.name_confirmed = true;
    reading.name_to_examine = false;
}

// One data bucket: its bytes join the collected text.  False ends the pass.
bool examine_data_bucket(BodyReading &reading, apr_bucket *e) {
    const char *data = nullptr;
    apr_size_t length = 0;
    apr_status_t rv = apr_bucket_read(e, &data, &length, APR_BLOCK_READ);
    if (rv != APR_SUCCESS) {
        char reason[128];
        error(reading.config, "Cannot read the request body's data from the bucket - %s",
              apr_strerror(rv, reason, sizeof reason));
        reading.failed = true;
        return false;
    }
    log_bucket(reading.config, e, "   ");
    // Transient buckets (mod_ssl's, for one) point into a buffer that the
    // next read overwrites; the saved copy must outlive it.
    apr_bucket_setaside(e, reading.r->pool);
    if (length > 0) {
        if (reading.text_len + length > static_cast<apr_size_t>(reading.limit)) {
            reading.too_long = true;
            reading.length_seen = static_cast<apr_off_t>(reading.text_len + length);
            return false;
        }
        if (!collect_bytes(reading, data, length)) {
            reading.failed = true;
            return false;
        }
    }
    examine_field_name(reading);
    return !reading.stopped;
}

void examine_pass(BodyReading &reading, apr_bucket_brigade *pass) {
    inform(reading.config, "  Iterating through the current bucket brigade...");
    for (apr_bucket *e = APR_BRIGADE_FIRST(pass); e != APR_BRIGADE_SENTINEL(pass);
         e = APR_BUCKET_NEXT(e)) {
        if (APR_BUCKET_IS_EOS(e)) {
            inform(reading.config, "   An EOS bucket (end of stream) has been found");
            reading.eos = true;
            return;
        }
        if (APR_BUCKET_IS_FLUSH(e)) {
            inform(reading.config, "   A FLUSH bucket has been found");
            continue;
        }
        if (!examine_data_bucket(reading, e)) {
            return;
        }
    }
}

// Request-pool clean-up, registered with the request as its data when a
// posted body is read: drops the note and destroys the saved brigade.
// Returns APR_SUCCESS, the failed destruction's status, or 500 without a request.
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

// One read from the input filter chain.  Each pass reads into a brigade of
// its own (the host's body filter counts the whole brigade it is handed) and
// every bucket it brought is kept, examined or not.  False ends the reading.
bool read_one_pass(BodyReading &reading, apr_bucket_brigade *pass) {
    inform(reading.config, " Retrieving the bucket brigade from the filter stack...");
    const apr_status_t rv = ap_get_brigade(reading.r->input_filters, pass, AP_MODE_READBYTES,
                                           APR_BLOCK_READ, kReadSize);
    if (rv != APR_SUCCESS) {
        char reason[128];
        error(reading.config,
              "Cannot read the request data, posted by the client - cannot get the current bucket "
              "brigade from the next filter on the filter stack - %s",
              apr_strerror(rv, reason, sizeof reason));
        APR_BRIGADE_CONCAT(reading.saved, pass);
        return false;
    }
    if (!reading.cleanup_registered) {
        apr_pool_cleanup_register(reading.r->pool, reading.r,
                                  modvlaa_cleanup_brigade_with_posted_data, apr_pool_cleanup_null);
        reading.cleanup_registered = true;
    }
    // A blocking read that brings nothing would otherwise be repeated forever.
    const bool brought_nothing = APR_BRIGADE_EMPTY(pass);
    examine_pass(reading, pass);
    APR_BRIGADE_CONCAT(reading.saved, pass);
    return !(brought_nothing || reading.eos || reading.failed || reading.stopped ||
             reading.too_long);
}

void finish_reading(BodyReading &reading) {
    if (!APR_BRIGADE_EMPTY(reading.saved)) {
        inform(reading.config,
               "Saving the bucket brigade with request data into the request notes table to enable "
               "passing the data to other modules via the input filter...");
        // The note's value is the brigade's address, read back by the replay filter.
        apr_table_setn(reading.r->notes, REQUEST_BODY_BRIGADE_NAME,
                       reinterpret_cast<const char *>(reading.saved));
        return;
    }
    inform(reading.config, "The bucket brigade is empty - destroying it...");
    const apr_status_t rv = apr_brigade_destroy(reading.saved);
    if (rv != APR_SUCCESS) {
        char reason[128];
        warning(reading.config, "Cannot destroy the bucket brigade - %s",
                apr_strerror(rv, reason, sizeof reason));
    }
    reading.saved = nullptr;
    if (reading.cleanup_registered) {
        apr_pool_cleanup_kill(reading.r->pool, reading.r, modvlaa_cleanup_brigade_with_posted_data);
    }
}

void read_body(BodyReading &reading) {
    inform_prio(reading.config, "Reading the request data, posted by the client...");
    inform(reading.config, "Creating a bucket brigade for reading the data...");
    apr_bucket_alloc_t *alloc =
        reading.r->connection != nullptr ? reading.r->connection->bucket_alloc : nullptr;
    reading.saved = alloc != nullptr ? apr_brigade_create(reading.r->pool, alloc) : nullptr;
    apr_bucket_brigade *pass =
        reading.saved != nullptr ? apr_brigade_create(reading.r->pool, alloc) : nullptr;
    if (reading.saved == nullptr || pass == nullptr) {
        error(reading.config,
              "Cannot read the request data, posted by the client - cannot create an empty bucket "
              "brigade");
        return;
    }
    while (read_one_pass(reading, pass)) {
    }
    apr_brigade_destroy(pass);
    finish_reading(reading);
}

// ---- the replay filter -------------------------------------------------------------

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
        log_bucket(config, e, "  ");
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

apr_off_t posted_body_remaining(const request_rec *r) noexcept { return bytes_remaining(r); }

PostedBody read_posted_body(request_rec *r, const modvlaa_config *config, const char *field,
                            std::size_t field_len, apr_off_t limit) noexcept {
    BodyReading reading{r, config, field, field_len, limit};
    read_body(reading);
    return PostedBody{reading.text,           reading.text_len, reading.field_len,
                      reading.name_confirmed, reading.too_long, reading.length_seen};
}

extern "C" {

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

}  // extern "C"
