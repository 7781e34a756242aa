// admission.h - whether the agent takes part in a request, and the replay of
// a request body that token discovery has read ahead of the application.
#ifndef VLAA_REQUEST_ADMISSION_H
#define VLAA_REQUEST_ADMISSION_H

#include <apr_buckets.h>
#include <apr_errno.h>
#include <httpd.h>
#include <util_filter.h>

// Largest posted body (bytes still to be read) that is examined for a token.
#define VLAA_MAX_POSTED_TOKEN_BODY 65535L

// The input filter's handle, set when the frame registers it.
extern ap_filter_rec_t *mod_vlaa_input_filter_handle;

extern "C" {
// The post-read-request hook: the virtual-host decision.
int modvlaa_post_read_handler(request_rec *r) noexcept;
// The insert-filter hook: a posted form gets the input filter.
void mod_vlaa_insert_filter(request_rec *r) noexcept;
// Replays the posted body read ahead for a token.
apr_status_t mod_vlaa_input_filter(ap_filter_t *f, apr_bucket_brigade *bb, ap_input_mode_t mode,
                                   apr_read_type_e block, apr_off_t readbytes) noexcept;
// Request-pool clean-up, registered with the request as its data when a
// posted body is read: drops the note and destroys the saved brigade.
// Returns APR_SUCCESS, the failed destruction's status, or 500 without a request.
apr_status_t modvlaa_cleanup_brigade_with_posted_data(void *request) noexcept;
}

struct modvlaa_config;

// Logs "<indent>Bucket length: %li (...)" for one bucket, as the body reader
// and the replay filter describe what they hold.
void modvlaa_log_bucket(const modvlaa_config *config, const apr_bucket *bucket,
                        const char *indent) noexcept;

#endif  // VLAA_REQUEST_ADMISSION_H
