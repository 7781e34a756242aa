// exposure.cpp - session exposure into the request, the fixups hook that
// removes client-sent look-alikes of the exposed headers, and the table
// callbacks that do the removal.
#include "exposure.h"

#include <apr_strings.h>

#include <cstring>

#include "exposure_text.h"
#include "request_common.h"
#include "session_state.h"

namespace {

constexpr char kHttpPrefix[] = "HTTP_";

// Where the exposed entries of one request go.
struct exposure_targets {
    apr_table_t *environment;      // null when variables are not exposed
    apr_table_t *headers;          // null when headers are not exposed
    apr_table_t *session_headers;  // null unless the start page wants them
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
struct exposed_value {
    const char *text;
    size_t length;
    int next;  // index of the name's next value, -1 after its last
};

struct exposed_name {
    const char *name;
    int first, last, count;  // indexes into the values
    size_t length;           // of the values, without separators
};

struct exposed_entries {
    apr_array_header_t *names;   // exposed_name, in the order names first came
    apr_array_header_t *values;  // exposed_value, in payload order
};

exposed_name *name_entry(exposed_entries &entries, const char *name) {
    auto *names = reinterpret_cast<exposed_name *>(entries.names->elts);
    for (int i = 0; i < entries.names->nelts; ++i) {
        // Exposed names are upper-cased: equal as table keys exactly when equal.
        if (std::strcmp(names[i].name, name) == 0) return &names[i];
    }
    auto *added = static_cast<exposed_name *>(apr_array_push(entries.names));
    *added = exposed_name{name, -1, -1, 0, 0};
    return added;
}

void collect_value(exposed_entries &entries, const char *name, const char *value) {
    exposed_name *entry = name_entry(entries, name);
    const int index = entries.values->nelts;
    const size_t length = std::strlen(value);
    *static_cast<exposed_value *>(apr_array_push(entries.values)) =
        exposed_value{value, length, -1};
    auto *values = reinterpret_cast<exposed_value *>(entries.values->elts);
    if (entry->last >= 0) values[entry->last].next = index;
    if (entry->first < 0) entry->first = index;
    entry->last = index;
    ++entry->count;
    entry->length += length;
}

// "a, b, c", as apr_table_mergen() joins them.
const char *joined_values(apr_pool_t *pool, const exposed_entries &entries,
                          const exposed_name &name) {
    const auto *values = reinterpret_cast<const exposed_value *>(entries.values->elts);
    if (name.count == 1) return values[name.first].text;
    char *joined = static_cast<char *>(
        apr_palloc(pool, name.length + 2 * static_cast<size_t>(name.count - 1) + 1));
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

// One merge per name, in the order the names first came: the tables end as
// a merge per value would leave them.
void merge_entries(apr_pool_t *pool, exposure_targets *targets, const exposed_entries &entries) {
    const auto *names = reinterpret_cast<const exposed_name *>(entries.names->elts);
    for (int i = 0; i < entries.names->nelts; ++i) {
        const exposed_name &name = names[i];
        const char *value = joined_values(pool, entries, name);
        if (targets->environment != nullptr) {
            apr_table_mergen(targets->environment, name.name, value);
            targets->variables_added += name.count;
        }
        if (targets->headers != nullptr) {
            apr_table_mergen(targets->headers, name.name, value);
            if (targets->session_headers != nullptr)
                apr_table_mergen(targets->session_headers, name.name, value);
            targets->headers_added += name.count;
        }
    }
}

// A name or value with a control byte, or a key that is not a header
// token, is left out whole. The warning names
// the attribute (the host escapes control bytes in its log) and never the
// value: that is the sender's text.
bool is_safe_to_expose(const modvlaa_config *config, const payload_attribute_line &line,
                       const char *name, const char *value) {
    const char *unsafe = has_control_byte(name)    ? "name holds a control character"
                         : has_control_byte(value) ? "value holds a control character"
                         : !is_header_token(line.key, line.key_length)
                             ? "name holds a character that a header name cannot hold"
                             : nullptr;
    if (unsafe == nullptr) return true;
    warning(config, "Cannot expose the session attribute \"%.*s\" - its %s",
            static_cast<int>(line.key_length), line.key, unsafe);
    return false;
}

// 0 when the line was exposed or passed over, -1 when the pool gave out.
int expose_line(request_rec *r, const modvlaa_config *config, const payload_attribute_line &line,
                exposed_entries &entries) {
    if (!line.has_equals || !is_attribute_key(line.key, line.key_length)) return 0;
    if (!key_passes_filters(config, line.key, line.key_length)) return 0;
    if (is_update_flag_key(line.key, line.key_length)) return 0;
    char *name = build_exposed_name(r->pool, config->authn_prefix, line.key, line.key_length);
    char *value =
        name != nullptr ? decode_exposed_value(r->pool, line.value, line.value_length) : nullptr;
    if (value == nullptr) {
        error(config, "Cannot expose session information - out of APR request pool");
        return -1;
    }
    if (!is_safe_to_expose(config, line, name, value)) return 0;
    collect_value(entries, name, value);
    return 0;
}

}  // namespace

int expose_sessioninfo(request_rec *r, const modvlaa_config *config, const char *payload,
                       apr_table_t *session_headers) noexcept {
    if (!config->expose_session_attributes_to_env_variables &&
        !config->expose_session_attributes_to_http_headers) {
        return 0;
    }
    if (payload == nullptr) return -1;
    if (*payload == '\0') return 0;
    log_exposure_start(config);

    exposure_targets targets{};
    if (config->expose_session_attributes_to_env_variables) targets.environment = r->subprocess_env;
    if (config->expose_session_attributes_to_http_headers) {
        targets.headers = r->headers_in;
        targets.session_headers = session_headers;
    }
    exposed_entries entries{apr_array_make(r->pool, 16, sizeof(exposed_name)),
                            apr_array_make(r->pool, 32, sizeof(exposed_value))};
    for (const char *line = payload; line != nullptr;) {
        payload_attribute_line parts;
        line = split_payload_line(line, &parts);
        if (expose_line(r, config, parts, entries) != 0) return -1;
    }
    merge_entries(r->pool, &targets, entries);
    if (targets.variables_added > 0) {
        inform_data(config, " Total environment variables added: %i", targets.variables_added);
    }
    if (targets.headers_added > 0) {
        inform_data(config, " Total request HTTP headers added: %i", targets.headers_added);
    }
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
    if (apr_table_get(r->notes, VLAA_FLAG_DISABLE_MODULE_HANDLERS) != nullptr) {
        inform(config, "Omitting the Apache Agent's headers fixup handler...");
        return DECLINED;
    }
    if (r->method == nullptr) {
        error(config, "Cannot cleanup headers - the request method is null");
        return HTTP_METHOD_NOT_ALLOWED;
    }
    if (is_tls_handshake_on_plain_port(r)) {
        warning(config,
                "Cannot cleanup headers - the remote side is looking for SSL on a non-SSL enabled "
                "port");
        return HTTP_METHOD_NOT_ALLOWED;
    }
    if (config == nullptr) return DECLINED;
    // Fixups run once the authorization phase has let the request through;
    // a later refusal is the application's, not the Require rules'.
    session_state *own = request_session_state(r);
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
