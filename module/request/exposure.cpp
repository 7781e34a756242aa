// SPDX-License-Identifier: Apache-2.0
// exposure.cpp - session exposure into the request, the fixups hook that
// removes client-sent look-alikes of the exposed headers, and the table
// callbacks that do the removal.
#include "exposure.h"

#include <apr_cstr.h>
#include <apr_strings.h>

#include <cstring>

#include "../text.h"
#include "admission.h"
#include "exposure_text.h"
#include "pattern_lists.h"
#include "session_state.h"

namespace {

constexpr char kHttpPrefix[] = "HTTP_";

// Where the exposed entries of one request go.
struct ExposureTargets {
    apr_table_t *environment;      // null when variables are not exposed
    apr_table_t *headers;          // null when headers are not exposed
    apr_table_t *session_headers;  // null unless the start page wants them
    bool headers_cleaned;          // no incoming header bears the prefix
    bool environment_clear;        // no variable bears the prefix yet
    int variables_added;
    int headers_added;
};

void log_exposure_start(const modvlaa_config *config) {
    if (config->expose_session_attributes_to_env_variables &&
        config->expose_session_attributes_to_http_headers) {
        inform_prio(
            config,
            "Exposing session information into the environment variables and HTTP headers...");
    } else if (config->expose_session_attributes_to_env_variables) {
        inform_prio(config, "Exposing session information into the environment variables...");
    } else {
        inform_prio(config, "Exposing session information into the HTTP headers...");
    }
}

// The first compiled filter found anywhere in the key part decides; the key
// part is not NUL-terminated inside the payload, so it is matched by length.
bool key_passes_filters(const modvlaa_config *config, const char *key, size_t key_length) {
    return matches_any_pattern(config, config->compiled_session_attribute_filters, key, key_length,
                               "Array of compiled session attribute filters has a NULL entry");
}

// The values of one exposed name, joined once they are all known: merging
// them one by one copies the growing list again for every value.
struct ExposedValue {
    const char *text;
    size_t length;
    int next;  // index of the name's next value, -1 after its last
};

struct ExposedName {
    const char *key;  // the key part in the payload, as the name's identity
    size_t key_length;
    const char *name;        // null until the name is merged
    bool header_token;       // the key may make a header name (checked once per key)
    int first, last, count;  // indexes into the values
    size_t length;           // of the values, without separators
};

// One request's exposure: the payload's request-pool copy, whose values are
// decoded and terminated in place, and what goes into the tables.
struct ExposureRun {
    request_rec *r;
    const modvlaa_config *config;
    bool check_each;             // the payload holds a control byte somewhere
    bool has_escapes;            // the payload holds a backslash somewhere
    apr_array_header_t *names;   // ExposedName, in the order names first came
    apr_array_header_t *values;  // ExposedValue, in payload order
};

// Keys that differ only in letter case make one name, as they would as
// table keys. A multi-valued key mostly comes spelled alike on every line:
// the exact comparison first is the cheap one.
bool same_key(const ExposedName &entry, const char *key, size_t key_length) {
    return entry.key_length == key_length && (std::memcmp(entry.key, key, key_length) == 0 ||
                                              apr_cstr_casecmpn(entry.key, key, key_length) == 0);
}

ExposedName *name_entry(ExposureRun &run, const char *key, size_t key_length) {
    auto *names = reinterpret_cast<ExposedName *>(run.names->elts);
    // The last name first: the values of a multi-valued key mostly stand together.
    for (int i = run.names->nelts - 1; i >= 0; --i) {
        if (same_key(names[i], key, key_length)) return &names[i];
    }
    auto *added = static_cast<ExposedName *>(apr_array_push(run.names));
    *added =
        ExposedName{key, key_length, nullptr, is_header_token(key, key_length) != 0, -1, -1, 0, 0};
    return added;
}

void collect_value(ExposureRun &run, ExposedName *entry, const char *value, size_t length) {
    const int index = run.values->nelts;
    *static_cast<ExposedValue *>(apr_array_push(run.values)) = ExposedValue{value, length, -1};
    auto *values = reinterpret_cast<ExposedValue *>(run.values->elts);
    if (entry->last >= 0) values[entry->last].next = index;
    if (entry->first < 0) entry->first = index;
    entry->last = index;
    ++entry->count;
    entry->length += length;
}

// "a, b, c", as apr_table_mergen() joins them.
const char *joined_values(apr_pool_t *pool, const ExposureRun &run, const ExposedName &name) {
    const auto *values = reinterpret_cast<const ExposedValue *>(run.values->elts);
    if (name.count == 1) return values[name.first].text;
    char *joined = static_cast<char *>(
        apr_palloc(pool, name.length + 2 * static_cast<size_t>(name.count - 1) + 1));
    if (joined == nullptr) return nullptr;
    char *at = joined;
    for (int i = name.first; i >= 0; i = values[i].next) {
        if (at != joined) {
            *at++ = ',';
            *at++ = ' ';
        }
        std::memcpy(at, values[i].text, values[i].length);
        at += values[i].length;
    }
    *at = '\0';
    return joined;
}

// With a prefix, the incoming headers that could pass for an exposed one
// were removed before (the fixups hook, or the authentication phase before
// it exposes): a name made here is not there yet, and needs no merge.
// The environment holds what the configuration set (SetEnv and the like)
// before the agent: only a name it already has needs a merge.
bool has_prefixed_entry(const apr_table_t *table, const char *prefix) {
    const size_t length = std::strlen(prefix);
    const apr_array_header_t *entries = apr_table_elts(table);
    const auto *items = reinterpret_cast<const apr_table_entry_t *>(entries->elts);
    for (int i = 0; i < entries->nelts; ++i) {
        if (items[i].key != nullptr && strncasecmp(items[i].key, prefix, length) == 0) return true;
    }
    return false;
}

void add_variable(ExposureTargets *targets, const char *name, const char *value) {
    if (targets->environment_clear)
        apr_table_addn(targets->environment, name, value);
    else
        apr_table_mergen(targets->environment, name, value);
}

void add_header(ExposureTargets *targets, const char *name, const char *value) {
    if (targets->headers_cleaned)
        apr_table_addn(targets->headers, name, value);
    else
        apr_table_mergen(targets->headers, name, value);
}

// One merge per name and table, in the order the names first came: the
// tables end as a merge per value would leave them. -1 when the pool gave out.
int merge_entries(ExposureRun &run, ExposureTargets *targets) {
    apr_pool_t *pool = run.r->pool;
    auto *names = reinterpret_cast<ExposedName *>(run.names->elts);
    for (int i = 0; i < run.names->nelts; ++i) {
        ExposedName &name = names[i];
        if (name.count == 0) continue;  // every value was left out
        name.name = build_exposed_name(pool, run.config->authn_prefix, name.key, name.key_length);
        const char *value = name.name != nullptr ? joined_values(pool, run, name) : nullptr;
        if (value == nullptr) return -1;
        if (targets->environment != nullptr) {
            add_variable(targets, name.name, value);
            targets->variables_added += name.count;
        }
        if (targets->headers != nullptr) {
            add_header(targets, name.name, value);
            if (targets->session_headers != nullptr)
                apr_table_mergen(targets->session_headers, name.name, value);
            targets->headers_added += name.count;
        }
    }
    return 0;
}

// A name or value with a control byte, or a key that is not a header
// token, is left out whole. The warning names the attribute (the host
// escapes control bytes in its log) and never the value: that is the
// sender's text. Control bytes are looked for per line only when the
// payload holds one somewhere.
bool is_safe_to_expose(const ExposureRun &run, const PayloadAttributeLine &line,
                       const ExposedName &entry, const char *value, size_t value_length) {
    const char *unsafe = run.check_each && span_has_control_byte(line.key, line.key_length)
                             ? "name holds a control character"
                         : run.check_each && span_has_control_byte(value, value_length)
                             ? "value holds a control character"
                         : !entry.header_token
                             ? "name holds a character that a header name cannot hold"
                             : nullptr;
    if (unsafe == nullptr) return true;
    warning(run.config, "Cannot expose the session attribute \"%.*s\" - its %s",
            static_cast<int>(line.key_length), line.key, unsafe);
    return false;
}

// The value is decoded in the payload's copy, where the line ends are no
// longer needed: the lines were split before.
void expose_line(ExposureRun &run, const PayloadAttributeLine &line) {
    if (!is_exposed_attribute(run.config, line)) return;
    char *value = const_cast<char *>(line.value);
    const size_t length = decode_value_in_place(value, line.value_length, run.has_escapes);
    ExposedName *entry = name_entry(run, line.key, line.key_length);
    if (!is_safe_to_expose(run, line, *entry, value, length)) return;
    collect_value(run, entry, value, length);
}

// Each line of the copy that holds an '=', in order. A value is decoded in
// place up to its line's end at most, which was found before, so the walk
// goes on unharmed.
void expose_lines(ExposureRun &run, char *text, size_t length) {
    char *end = text + length;
    for (char *line = text; line < end;) {
        auto *feed = static_cast<char *>(std::memchr(line, '\n', end - line));
        char *line_end = feed != nullptr ? feed : end;
        const auto *equals = static_cast<const char *>(std::memchr(line, '=', line_end - line));
        if (equals != nullptr) {
            expose_line(run,
                        PayloadAttributeLine{line, static_cast<size_t>(equals - line), equals + 1,
                                             static_cast<size_t>(line_end - (equals + 1)), 1});
        }
        line = line_end + 1;
    }
}

void log_totals(const modvlaa_config *config, const ExposureTargets &targets) {
    if (targets.variables_added > 0) {
        inform_data(config, " Total environment variables added: %i", targets.variables_added);
    }
    if (targets.headers_added > 0) {
        inform_data(config, " Total request HTTP headers added: %i", targets.headers_added);
    }
}

}  // namespace

bool is_exposed_attribute(const modvlaa_config *config, const PayloadAttributeLine &line) noexcept {
    return line.has_equals && is_attribute_key(line.key, line.key_length) &&
           key_passes_filters(config, line.key, line.key_length) &&
           !is_update_flag_key(line.key, line.key_length);
}

int expose_sessioninfo(request_rec *r, const modvlaa_config *config, const char *payload,
                       apr_table_t *session_headers) noexcept {
    if (!config->expose_session_attributes_to_env_variables &&
        !config->expose_session_attributes_to_http_headers) {
        return 0;
    }
    if (payload == nullptr) return -1;
    if (*payload == '\0') return 0;
    log_exposure_start(config);

    ExposureTargets targets{};
    if (config->expose_session_attributes_to_env_variables) {
        targets.environment = r->subprocess_env;
        targets.environment_clear = is_set(config->authn_prefix) &&
                                    !has_prefixed_entry(r->subprocess_env, config->authn_prefix);
    }
    if (config->expose_session_attributes_to_http_headers) {
        targets.headers = r->headers_in;
        targets.session_headers = session_headers;
        targets.headers_cleaned = is_set(config->authn_prefix);
    }
    const size_t length = std::strlen(payload);
    char *text = apr_pstrmemdup(r->pool, payload, length);
    if (text == nullptr) {
        error(config, "Cannot expose session information - out of APR request pool");
        return -1;
    }
    ExposureRun run{r,
                    config,
                    payload_has_control_byte(text, length) != 0,
                    std::memchr(text, '\\', length) != nullptr,
                    apr_array_make(r->pool, 16, sizeof(ExposedName)),
                    apr_array_make(r->pool, 64, sizeof(ExposedValue))};
    expose_lines(run, text, length);
    if (merge_entries(run, &targets) != 0) {
        error(config, "Cannot expose session information - out of APR request pool");
        return -1;
    }
    log_totals(config, targets);
    return 0;
}

void remove_prefixed_headers(request_rec *r, const modvlaa_config *config) noexcept {
    const char *prefix = config->authn_prefix;
    if (prefix == nullptr) return;
    inform_prio(config, "Cleaning up headers with the prefix \"%s\"...", prefix);
    remove_headers_by_prefix(config, r->headers_in, prefix);
    if (std::strncmp(prefix, kHttpPrefix, sizeof kHttpPrefix - 1) == 0) {
        const char *rest = prefix + sizeof kHttpPrefix - 1;
        inform_prio(config, "Cleaning up headers with the prefix \"%s\"...", rest);
        remove_headers_by_prefix(config, r->headers_in, rest);
    }
}

extern "C" int modvlaa_headers_fixup(request_rec *r) noexcept {
    const modvlaa_config *config = modvlaa_server_config(r->server);
    if (agent_disabled_for(r)) {
        inform(config, "Omitting the Apache Agent's headers fixup handler...");
        return DECLINED;
    }
    const int status = refuse_unusable_method(r, config, "cleanup headers");
    if (status != VLAA_GO_ON) return status;
    if (config == nullptr) return DECLINED;
    // Fixups run once the authorization phase has let the request through;
    // a later refusal is the application's, not the Require rules'.
    SessionState *own = request_session_state(r);
    if (own != nullptr) own->authorized = 1;
    // The authentication phase cleaned the headers before it exposed the
    // session, and a request made from a checked one carries that
    // request's headers: what has the prefix now is the agent's own.
    if (own != nullptr || inherited_session_state(r) != nullptr) {
        inform(config, "The headers of the request have been cleaned up already");
        return DECLINED;
    }
    remove_prefixed_headers(r, config);
    return DECLINED;
}
