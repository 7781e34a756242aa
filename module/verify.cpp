// SPDX-License-Identifier: Apache-2.0
// verify.cpp - the start-up check of the whole configuration record: the
// per-setting checks, reports and refinements, the tally of the agent
// properties, the login page URL syntax and the library version that
// password obfuscation needs; and the URL-safe form of the cookie name that
// the posted-form search uses.
#include "verify.h"

#include <apr_strings.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "directives.h"
#include "request/urls.h"
#include "text.h"

namespace {

// The start-up checks work on one shared configuration record:
// verify_and_refine_configuration_parameters calls the helpers in a fixed order and adds up their
// failures, so a failed check does not stop the later ones. Checks return counts, reports only
// log, and refinements write to the record, mostly turning empty optional values into null. The
// order matters, because the cookie name check may fill the agent property that the agent tally
// tests afterwards. The login URL and library version checks return 0 or -1 instead of a count.
// Encoding the cookie name is a separate entry point that relies on the name and its stored
// length.
bool is_empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// ---- first group: checks (1 when failed), reports and refinements -----------------

void check_host_log_level(const modvlaa_config *config) {
    // 2.4 logs per module: the level that filters these lines is the one
    // the host applies to this module.
    if (config->server == nullptr || config->verbose_level < 2) return;
    // Apache's level numbers rise with verbosity, so a number below APLOG_INFO means that the host
    // drops informational lines. This is a warning only and does not count as a failure.
    if (ap_get_server_module_loglevel(config->server, APLOG_MODULE_INDEX) >= APLOG_INFO) return;
    warning(config,
            "The Apache Agent's verbose level implies informational output, which cannot be "
            "logged with a current 'LogLevel' in \"httpd.conf\"");
}

// Reports how many patterns a list holds; false when it holds none.
bool report_pattern_count(const modvlaa_config *config, const apr_array_header_t *patterns,
                          const char *configured, ModvlaaLogFunction missing_log,
                          const char *missing) {
    int count = patterns != nullptr ? patterns->nelts : 0;
    if (count > 0) {
        inform_prio(config, configured, count);
        return true;
    }
    missing_log(config, "%s", missing);
    return false;
}

void report_vhost_filters(const modvlaa_config *config) {
    report_pattern_count(config, config->vhost_filters,
                         "Total virtual host name filters configured: %i", inform_prio,
                         "The virtual host name filters are not configured");
}

// The URI filters or `AuthType Velmora` scopes protect something; 1 when
// neither does.
int check_protection(const modvlaa_config *config) {
    const int scopes = config->auth_type_scopes;
    // Scopes alone are enough: 2 scopes and no filters return 0 here. With both present the code
    // goes on to report the filter count as well, and with neither the fall-through logs an error
    // and returns 1.
    if (scopes > 0) {
        inform_prio(config, "Total AuthType %s scopes configured: %i", VLAA_AUTH_TYPE, scopes);
        if (config->uri_filters == nullptr || config->uri_filters->nelts == 0) {
            inform_prio(config,
                        "URI filters are not configured - AuthType %s protects the resources",
                        VLAA_AUTH_TYPE);
            return 0;
        }
    }
    return report_pattern_count(config, config->uri_filters, "Total URI filters configured: %i",
                                error, "URI filters are not configured - no resources to protect?")
               ? 0
               : 1;
}

void report_logout_urls(const modvlaa_config *config) {
    report_pattern_count(config, config->logout_urls, "Total session logout URLs configured: %i",
                         warning, "Session logout URLs are not configured");
}

// True when some exposure is on.
bool report_exposure(const modvlaa_config *config) {
    bool env = config->expose_session_attributes_to_env_variables != 0;
    bool headers = config->expose_session_attributes_to_http_headers != 0;
    if (env && headers)
        inform_prio(config,
                    "Exposing of session information is enabled, both into environment variables "
                    "and HTTP headers");
    else if (env)
        inform_prio(config,
                    "Exposing of session information is enabled into environment variables");
    else if (headers)
        inform_prio(config, "Exposing of session information is enabled into HTTP headers");
    else
        startup_warning(config,
                        "Exposing of session information is disabled, both into environment "
                        "variables and HTTP headers");
    return env || headers;
}

void refine_prefix(modvlaa_config *config) {
    const char *prefix = config->authn_prefix;
    if (prefix == nullptr || (prefix[0] != '\0' && strcmp(prefix, "\"\"") != 0)) return;
    // A forged "groups: admins" header would then merge into the exposed value.
    startup_warning(
        config,
        "The session data prefix is configured empty - client-supplied session headers cannot be "
        "recognised and removed by prefix, so only the headers named by the session attribute "
        "\"%s\" "
        "(configured on the Velmora server) will be removed",
        SESSION_VL_ATTRIBUTE_LIST_FIELD);
    config->authn_prefix = nullptr;
}

void report_session_attribute_filters(const modvlaa_config *config) {
    report_pattern_count(config, config->session_attribute_filters,
                         "Total session attribute filters configured: %i", warning,
                         "The session attribute filters are not configured - no session "
                         "attributes will be passed to the application");
}

// An agent property the file left out takes the directive's value; one
// that differs fails when `enforced`. 1 when it failed.
int check_agent_property(modvlaa_config *config, const char *modvlaa_config::*property,
                         const char *directive_value, bool enforced, const char *mismatch) {
    // The pointer to member lets one function serve the cookie name, path and domain. An unset
    // property takes the directive's pointer, not a copy, so both fields then share one string and
    // the comparison below succeeds. `directive_value` must not be null, since strcmp reads it.
    if (config->*property == nullptr) config->*property = directive_value;
    // The comparison is case-sensitive. When the match is not enforced, a differing property keeps
    // its own value and nothing is logged.
    if (strcmp(config->*property, directive_value) == 0 || !enforced) return 0;
    // `mismatch` is a format string with two "%s": the agent's value comes first, the directive's
    // second.
    error(config, mismatch, config->*property, directive_value);
    return 1;
}

int check_cookie_name(modvlaa_config *config) {
    if (config->cookie_name == nullptr) {
        error(config, "Velmora cookie name is not specified");
        return 1;
    }
    if (config->cookie_name[0] == '\0') {
        error(config, "Velmora cookie name is empty");
        return 1;
    }
    // Besides comparing, this fills in velmora_cookie_name when the agent file left it out;
    // without that, check_agent_settings would later count the name as missing.
    return check_agent_property(config, &modvlaa_config::velmora_cookie_name, config->cookie_name,
                                true,
                                "Token name \"%s\", defined in the Velmora Agent's configuration "
                                "file, does not match the previously defined cookie name \"%s\"");
}

int check_cookie_path(modvlaa_config *config) {
    return check_agent_property(config, &modvlaa_config::velmora_cookie_path, config->cookie_path,
                                true,
                                "Cookie path \"%s\", defined in the Velmora Agent's configuration "
                                "file, does not match the previously defined cookie path \"%s\"");
}

int check_cookie_domain(modvlaa_config *config) {
    if (config->cookie_domain == nullptr) {
        inform_prio(config,
                    "The cookie domain is not configured, therefore it will not be exposed in the "
                    "Set-Cookie response headers. In a web-browser, this will cause the browser to "
                    "use the domain from the original request.");
        return 0;
    }
    if (config->cookie_domain[0] == '\0') {
        inform_prio(config,
                    "The cookie domain is configured empty, therefore it will not be exposed in "
                    "the Set-Cookie response headers. In a web-browser, this will cause the "
                    "browser to use the domain from the original request.");
        config->cookie_domain = nullptr;
        return 0;
    }
    // Without the cookie the domains never meet the browser.
    return check_agent_property(
        config, &modvlaa_config::velmora_cookie_domain, config->cookie_domain,
        config->use_cookie == 1,
        "Cookie domain \"%s\", defined in the Velmora Agent's configuration file, does not match "
        "the previously defined cookie domain \"%s\"");
}

// Browsers drop a SameSite=None cookie that is not secure.
int check_cookie_same_site(const modvlaa_config *config) {
    if (config->cookie_same_site != kVlaaSameSiteNone ||
        config->cookie_is_secure == kVlaaCookieSecureYes)
        return 0;
    error(config,
          "VelmoraCookieSameSite: \"None\" needs VelmoraCookieIsSecure yes - browsers drop a "
          "SameSite=None cookie that is not secure");
    return 1;
}

int check_application_scheme(const modvlaa_config *config) {
    const char *scheme = config->application_scheme;
    // The scheme is optional, so null passes, while a scheme that is set but empty fails.
    if (scheme == nullptr) return 0;
    if (scheme[0] == '\0') {
        error(config, "Velmora application scheme is empty");
        return 1;
    }
    // This match is case-sensitive, so "HTTPS" is refused here, although the login page URL
    // accepts its scheme in any case.
    if (strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0) return 0;
    error(config, "Velmora application scheme should be either \"http\" or \"https\", not \"%s\"",
          scheme);
    return 1;
}

int check_application_host(const modvlaa_config *config) {
    // Null passes because the host is optional; only a host set to an empty text fails.
    if (config->application_host == nullptr || config->application_host[0] != '\0') return 0;
    error(config, "Velmora application host is empty");
    return 1;
}

int check_application_port(const modvlaa_config *config) {
    int port = config->application_port;
    // Besides 1 to 65535 the value -1 is accepted; 0 and 65536 both fail.
    if (port == -1 || (port >= 1 && port <= 65535)) return 0;
    error(config, "Velmora application port %i is not valid", port);
    return 1;
}

int check_login_page_url(const modvlaa_config *config) {
    if (is_empty(config->login_page_url)) {
        error(config, "Velmora Agent login page URL is not specified");
        return 1;
    }
    if (check_login_page_url_syntax(config, config->login_page_url,
                                    strlen(config->login_page_url)) == 0)
        return 0;
    const char *place = config->login_page_url_place;
    error(config,
          "Velmora Agent login page URL's syntax is not valid - VelmoraLoginPageURL \"%s\"%s%s%s",
          config->login_page_url, place != nullptr ? " (" : "", place != nullptr ? place : "",
          place != nullptr ? ")" : "");
    return 1;
}

void refine_error_page_url(modvlaa_config *config) {
    if (!is_empty(config->error_page_url)) return;
    config->error_page_url = nullptr;
    inform_prio(config,
                "Velmora Agent error page URL is not specified - the run-time errors will be sent "
                "to the user "
                "browser directly");
}

// The record's own pool (its arrays were made from it) receives the cut copy.
apr_pool_t *record_pool(const modvlaa_config *config) {
    // The pool is borrowed from the URI filter list, so without that list the result is null and
    // the caller has to handle it.
    return config->uri_filters != nullptr ? config->uri_filters->pool : nullptr;
}

void refine_base_url(modvlaa_config *config) {
    int32_t length = config->base_url != nullptr ? config->base_url_len : 0;
    // Slashes are cut one at a time, with one log line each: "abc//" goes from length 5 to 3, and
    // "//" goes to 0 and is then handled as not specified.
    while (length > 0 && config->base_url[length - 1] == '/') {
        inform_prio(config, "Trimming the terminal forward slash in Velmora base URL");
        --length;
    }
    // A copy is made only when something was cut, and the configured string itself is not written
    // to. The stored length must change along with the pointer, as the two are used as a pair.
    if (config->base_url != nullptr && length < config->base_url_len) {
        apr_pool_t *pool = record_pool(config);
        config->base_url = pool != nullptr ? apr_pstrndup(pool, config->base_url, length) : nullptr;
        config->base_url_len = length;
    }
    // A URL that was null, empty or made of slashes alone ends up below with a null pointer and
    // length 0, so the two fields stay consistent.
    if (config->base_url != nullptr && config->base_url_len > 0) return;
    config->base_url = nullptr;
    config->base_url_len = 0;
    warning(config,
            "Velmora base URL is not specified - the request's optional query parameter \"%s\" "
            "will be ignored",
            QUERYPARAM_RESUME);
}

void refine_slo_url(modvlaa_config *config) {
    if (!is_empty(config->slo_url)) return;
    config->slo_url = nullptr;
    // A supported mode, not a fault: a notice.
    operator_notice(config,
                    "Velmora SLO URL is not specified - sessions will be cancelled internally");
}

// ---- second group: the agent tally --------------------------------------------------

int check_agent_settings(const modvlaa_config *config) {
    int failed = 0;
    if (is_empty(config->velmora_agent_configuration_file)) {
        error(config, "Velmora Agent configuration file is not specified");
        ++failed;
    }
    if (is_empty(config->velmora_cookie_name)) {
        error(config, "Velmora Agent cookie name is not specified");
        ++failed;
    }
    if (config->token_lifetime < 1) {
        error(config, "Velmora Agent token lifetime is not specified");
        ++failed;
    } else if (config->session_refresh_interval >= config->token_lifetime) {
        // The session would expire before its cookie is rewritten.
        error(config,
              "VelmoraSessionRefreshInterval %i sec is not shorter than the token lifetime of %i "
              "sec",
              config->session_refresh_interval, config->token_lifetime);
        ++failed;
    }
    if (is_valid_cipher_suite(config->cipher_suite_id) == 0) {
        error(config, "Velmora Agent cipher suite %i is incorrect", config->cipher_suite_id);
        ++failed;
    } else if (check_keyed_cipher_suite(config, config->cipher_suite_id,
                                        "the Velmora Agent configuration file",
                                        config->velmora_agent_configuration_file) != 0) {
        ++failed;
    }
    if (config->allow_unprotected_tokens == 1) {
        startup_warning(config,
                        "%s is on - a Velmora Agent configuration file of cipher suite 0 is "
                        "accepted, whose tokens carry no key and can be forged by any client: for "
                        "tests only",
                        kDirectiveAllowUnprotectedTokens);
    }
    if (config->obfuscate_password == 1 &&
        check_obfuscation_library_version(config, get_zephyl_library_version()) != 0)
        ++failed;
    return failed;
}

// ---- login page URL steps ------------------------------------------------------------

// Length of the scheme ("https" or "http", any case), or 0.
size_t scheme_length(const char *url, size_t length) {
    // "https" must be tried before "http", its own prefix: otherwise "https:" would give 4 and the
    // colon test would meet the "s". The length tests keep the comparison inside the text.
    if (length >= 5 && strncasecmp(url, "https", 5) == 0) return 5;
    if (length >= 4 && strncasecmp(url, "http", 4) == 0) return 4;
    return 0;
}

// Position of the first occurrence of the two characters at or after from, or length.
size_t find_pair(const char *url, size_t from, size_t length, char first, char second) {
    // The bound i + 1 < length keeps the second character inside the text. Returning length for
    // "not found" lets callers compare positions directly.
    for (size_t i = from; i + 1 < length; ++i)
        if (url[i] == first && url[i + 1] == second) return i;
    return length;
}

size_t find_char(const char *url, size_t from, size_t length, char c) {
    for (size_t i = from; i < length; ++i)
        if (url[i] == c) return i;
    return length;
}

// ---- URL-safe cookie name --------------------------------------------------------------

bool is_url_safe_text(const char *text) {
    for (; *text != '\0'; ++text)
        if (!stays_url_unescaped(static_cast<unsigned char>(*text))) return false;
    return true;
}

}  // namespace

int check_keyed_cipher_suite(const modvlaa_config *config, int suite, const char *file,
                             const char *path) {
    if (suite != ZEPHYL_SUITE_NULL || config->allow_unprotected_tokens == 1) return 0;
    error(config,
          "Velmora Agent cipher suite 0 is refused - its tokens carry no key, so any client could "
          "forge a session; set cipher-suite to 1, 2 or 3 in %s \"%s\" (%s yes allows suite 0 "
          "for tests only)",
          file, path != nullptr ? path : "", kDirectiveAllowUnprotectedTokens);
    return -1;
}

int check_login_page_url_syntax(const modvlaa_config *config, const char *url, size_t length) {
    size_t position = scheme_length(url, length);
    if (position == 0) {
        error(config, "HTTP address is not valid - the scheme is neither http, nor https");
        return -1;
    }
    if (position >= length || url[position] != ':') {
        error(config, "HTTP address is not valid - the scheme name is not followed by a colon");
        return -1;
    }
    ++position;
    if (position + 2 > length || url[position] != '/' || url[position + 1] != '/') {
        error(config,
              "HTTP address is not valid - the scheme name is not followed by a double slash");
        return -1;
    }
    position += 2;
    if (position >= length) {
        error(config, "HTTP address is not valid - there are no authority/path/query parts");
        return -1;
    }
    if (url[position] == '/' || is_white_space(url[position])) {
        error(config, "HTTP address is not valid - the authority part should not start with '%c'",
              url[position]);
        return -1;
    }
    // A "//" may only stand in the query, where URLs are carried as values.
    size_t query = find_char(url, position, length, '?');
    size_t double_slash = find_pair(url, position, length, '/', '/');
    if (double_slash < length && double_slash < query) {
        error(
            config,
            "HTTP address is not valid - double slashes in the authority/path parts are forbidden");
        return -1;
    }
    return 0;
}

int check_obfuscation_library_version(const modvlaa_config *config, const char *version) {
    if (version == nullptr) {
        error(config, "Cannot parse the ZPH library version: \"%s\"", "");
        return -1;
    }
    int major = 0, minor = 0, patch = 0;
    // NOLINTNEXTLINE(cert-err34-c): the library's own version text; a short match is refused
    if (sscanf(version, "Zephyl/%i.%i.%i", &major, &minor, &patch) < 3) {
        error(config, "Cannot parse the ZPH library version: \"%s\"", version);
        return -1;
    }
    // 1.2.9 is refused, while 1.3.0 and 2.0.0 pass. The patch number has to be present but plays
    // no part in the decision.
    if (major < 1 || (major == 1 && minor <= 2)) {
        error(config,
              "Velmora Agent password-obfuscation feature is turned on, while the feature is not "
              "supported by the "
              "available ZPH library \"%s\"",
              version);
        return -1;
    }
    return 0;
}

int verify_and_refine_configuration_parameters(modvlaa_config *config) {
    if (config == nullptr) return -1;
    check_host_log_level(config);
    report_vhost_filters(config);
    int general = check_protection(config);
    report_logout_urls(config);
    if (report_exposure(config)) refine_prefix(config);
    report_session_attribute_filters(config);
    // This must run before check_agent_settings, which reads the agent cookie name that may be
    // filled in here.
    general += check_cookie_name(config);
    general += check_cookie_path(config);
    general += check_cookie_domain(config);
    general += check_cookie_same_site(config);
    general += check_application_scheme(config);
    general += check_application_host(config);
    general += check_application_port(config);
    general += check_login_page_url(config);
    refine_error_page_url(config);
    refine_base_url(config);
    refine_slo_url(config);

    int agent = check_agent_settings(config);
    if (agent == 0) inform_prio(config, "The Velmora Agent's configuration parameters are valid");
    // The agent tally adds at most 1, however many of its settings failed: 2 general and 3 agent
    // failures return 3.
    return general + (agent > 0 ? 1 : 0);
}

int make_urlsafe_cookie_name(modvlaa_config *config, apr_pool_t *pool) {
    if (config == nullptr) return -1;
    if (config->cookie_name == nullptr || is_url_safe_text(config->cookie_name)) {
        inform_prio(config, "Cookie name is URL-safe");
        config->urlsafe_cookie_name = config->cookie_name;
        config->urlsafe_cookie_name_len = config->cookie_name_len;
        return 0;
    }
    inform_prio(config, "Cookie name is not URL-safe");
    inform_prio(config, " Producing cookie name in the URL safe format...");
    char *encoded = url_escape(pool, config->cookie_name);
    if (encoded == nullptr) {
        error(config, "Cannot encode %s into a URL safe format - out of APR pool", "cookie name");
        config->urlsafe_cookie_name = nullptr;
        return -1;
    }
    config->urlsafe_cookie_name = encoded;
    config->urlsafe_cookie_name_len = static_cast<int32_t>(strlen(encoded));
    return 0;
}
