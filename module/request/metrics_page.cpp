// SPDX-License-Identifier: Apache-2.0
// metrics_page.cpp - the figures as Prometheus reads them.
#include "metrics_page.h"

#include <apr_strings.h>
#include <apr_tables.h>
#include <http_protocol.h>

#include "answers.h"
#include "decision.h"
#include "metrics.h"

namespace {

constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// add() stores the pointer and copies nothing, so a piece must stay valid until
// metrics_exposition() joins them all. Strings from the same pool meet this.
struct TextBuilder {
    apr_pool_t *pool;
    apr_array_header_t *pieces;  // const char *
    void add(const char *piece) { APR_ARRAY_PUSH(pieces, const char *) = piece; }
};

// A label value with backslash, double quote and line feed escaped.
const char *label_value(apr_pool_t *pool, const char *value) {
    // An array of one-byte elements serves as a string buffer that grows by itself; 16 is only its
    // first capacity.
    apr_array_header_t *out = apr_array_make(pool, 16, 1);
    for (const char *c = value; *c != '\0'; ++c) {
        // The backslash goes in first and the character follows, so a"b becomes a\"b. A line feed
        // becomes a backslash and the letter n, since a raw one would end the sample line in the
        // middle of the label.
        if (*c == '\\' || *c == '"' || *c == '\n') APR_ARRAY_PUSH(out, char) = '\\';
        APR_ARRAY_PUSH(out, char) = *c == '\n' ? 'n' : *c;
    }
    // The terminator is pushed like any other element, because the result is printed with %s.
    APR_ARRAY_PUSH(out, char) = '\0';
    return out->elts;
}

// Must be called before the samples of its family are added, as the HELP and TYPE lines stand
// above them. The help text goes in unescaped, so it must hold no line feed.
void family(TextBuilder &text, const char *name, const char *type, const char *help) {
    text.add(apr_psprintf(text.pool, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type));
}

void add_decisions(TextBuilder &text, const MetricsSnapshot &figures) {
    family(text, "vl_decisions_total", "counter",
           "Requests the agent decided, by virtual host and decision.");
    for (int slot = 0; slot < figures.slot_count; ++slot) {
        const char *vhost = label_value(text.pool, figures.slot_labels[slot]);
        for (int d = 0; d < figures.decision_count; ++d) {
            // The counters lie in one flat array, one row of decision_count per slot. With 5
            // decisions, slot 2 and decision 3 are read from index 2 * 5 + 3 = 13.
            text.add(apr_psprintf(
                text.pool,
                "vl_decisions_total{vhost=\"%s\",decision=\"%s\"} %" APR_UINT64_T_FMT "\n", vhost,
                decision_name(static_cast<VlDecision>(d)),
                figures.decisions[slot * figures.decision_count + d]));
        }
    }
}

void add_tokens(TextBuilder &text, const MetricsSnapshot &figures) {
    family(text, "vl_token_failures_total", "counter", "Session tokens refused, by reason.");
    for (int i = 0; i < kTokenFailureCount; ++i) {
        text.add(apr_psprintf(
            text.pool, "vl_token_failures_total{reason=\"%s\"} %" APR_UINT64_T_FMT "\n",
            token_failure_name(static_cast<TokenFailure>(i)), figures.token_failures[i]));
    }
    family(text, "vl_previous_key_tokens_total", "counter",
           "Session tokens opened under the previous agent configuration file (key rollover).");
    text.add(apr_psprintf(text.pool, "vl_previous_key_tokens_total %" APR_UINT64_T_FMT "\n",
                          figures.previous_key_tokens));
}

void add_processing(TextBuilder &text, const MetricsSnapshot &figures) {
    family(text, "vl_processing_seconds", "histogram",
           "The agent's own processing time per protected request.");
    // The snapshot counts each range by itself, while the exposition format wants running totals.
    // Counts of 3, 2 and 1 go out as 3, 5 and 6.
    apr_uint64_t cumulative = 0;
    for (int i = 0; i < kProcessingBucketCount; ++i) {
        cumulative += figures.processing_buckets[i];
        text.add(apr_psprintf(text.pool,
                              "vl_processing_seconds_bucket{le=\"%s\"} %" APR_UINT64_T_FMT "\n",
                              processing_bucket_bound(i), cumulative));
    }
    // The array holds one element more than there are finite bounds, for the times above the last
    // bound. With it added, the total covers every bucket, so the +Inf bucket and the count print
    // the same number, as the format demands.
    cumulative += figures.processing_buckets[kProcessingBucketCount];
    text.add(apr_psprintf(text.pool,
                          "vl_processing_seconds_bucket{le=\"+Inf\"} %" APR_UINT64_T_FMT "\n"
                          "vl_processing_seconds_sum %.9f\n"
                          "vl_processing_seconds_count %" APR_UINT64_T_FMT "\n",
                          cumulative, static_cast<double>(figures.processing_nanoseconds) / 1e9,
                          cumulative));
}

void add_generation(TextBuilder &text, const MetricsSnapshot &figures) {
    family(text, "vl_generation_start_time_seconds", "gauge",
           "Start time of the server's configuration generation, in seconds since the epoch.");
    text.add(apr_psprintf(text.pool, "vl_generation_start_time_seconds %.3f\n",
                          figures.generation_start));
}

// The exposition text of the current figures, or null while there are none.
const char *metrics_exposition(apr_pool_t *pool) {
    MetricsSnapshot figures;
    if (!metrics_read(pool, &figures)) return nullptr;
    TextBuilder text{pool, apr_array_make(pool, 64, sizeof(const char *))};
    add_decisions(text, figures);
    add_tokens(text, figures);
    add_processing(text, figures);
    add_generation(text, figures);
    // The separator '\0' means that nothing is put between the pieces; each one already ends in
    // its own line feed.
    return apr_array_pstrcat(pool, text.pieces, '\0');
}

}  // namespace

extern "C" int modvlaa_metrics_post_config(apr_pool_t *pconf, apr_pool_t *, apr_pool_t *,
                                           server_rec *s) noexcept {
    // No result is checked here: start-up goes on without a block of figures, and the handler then
    // answers 503.
    metrics_start_generation(pconf, s, kDecisionCount);
    return OK;
}

extern "C" int modvlaa_metrics_handler(request_rec *r) noexcept {
    // This test comes before the one for the method, so that a request meant for another handler
    // is passed on and not refused here.
    if (!is_handler_for(r, VLAA_METRICS_HANDLER)) return DECLINED;
    const int status = accept_only_reading(r);
    if (status != OK) return status;
    const char *text = metrics_exposition(r->pool);
    // The server could not map the shared block at start-up.
    if (text == nullptr) return HTTP_SERVICE_UNAVAILABLE;
    return send_no_store_body(r, HTTP_OK, kContentType, text);
}
