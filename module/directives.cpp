// SPDX-License-Identifier: Apache-2.0
// directives.cpp - the directive table and its handlers. A handler never
// fails the host's parse: it logs a rejected value, counts it in
// error_count and lets post-configuration stop the server once every
// problem has been reported.
#include "directives.h"

#include <apr_strings.h>
#include <http_config.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config_file.h"
#include "patterns.h"
#include "text.h"
#include "token_cache.h"

namespace {

// Every handler reaches its record here, so this marks the records that a
// directive filled (a virtual host's then gets a merged record of its own).
modvlaa_config *config_of(const cmd_parms *cmd) {
    // A null cmd and a missing record both come out as null, and callers that write to the record
    // test for it first. Calling this twice for one directive does no harm, since the flag is just
    // set to 1 again. Code that must not touch the flag takes the record from
    // modvlaa_server_config instead.
    modvlaa_config *config = cmd == nullptr ? nullptr : modvlaa_server_config(cmd->server);
    if (config != nullptr) config->has_directives = 1;
    return config;
}

// Sets a bit and clears none, so a value that was written can be told from an equal default: "no"
// stores 0 and still leaves its bit. Text settings without a bit, such as cookie_name, rely on a
// null pointer for "not given" instead.
void mark_given(modvlaa_config *config, uint32_t setting) { config->given_settings |= setting; }

// "line N of FILE" of the directive being read (in cmd's pool), or null
// when the host recorded no place.
const char *directive_place(const cmd_parms *cmd) {
    // The text lives in cmd->pool. set_modvlaa_login_page_url keeps it in the record, so that pool
    // has to last as long as the record; refusal_context needs it for one log line only.
    const ap_directive_t *where = cmd->directive;
    if (where == nullptr || where->filename == nullptr) return nullptr;
    return apr_psprintf(cmd->pool, "line %d of %s", where->line_num, where->filename);
}

// Where a refused value stands: the directive as the host matched it, the
// value as written and, when the host recorded it, the line and file.
// Directive values hold no secrets (the password lives in the properties
// file), so the value is shown as it is.
const char *refusal_context(const cmd_parms *cmd, const char *arg) {
    const char *name = cmd->cmd != nullptr ? cmd->cmd->name : "directive";
    const char *place = directive_place(cmd);
    if (place == nullptr) {
        return apr_psprintf(cmd->pool, "refused %s \"%s\"", name, arg);
    }
    return apr_psprintf(cmd->pool, "refused %s \"%s\" (%s)", name, arg, place);
}

// A refused value: the reason and its context in one line, counted in
// error_count so that start-up and the configuration test stop.
void refuse(const cmd_parms *cmd, modvlaa_config *config, const char *arg, const char *reason) {
    // The reason is passed as an argument and not as the format, because pattern_compiles builds
    // it from the configured pattern, where a '%' must not be read as a conversion. A reason with
    // conversions of its own has to be formatted before the call, as set_modvlaa_application_port
    // does.
    error(config, "%s - %s", reason, refusal_context(cmd, arg));
    // Logging and counting are separate steps. Code that calls error directly, such as set_count,
    // must make this call too, or its refusal would not be added to error_count.
    count_directive_error(cmd, config);
}

// The record keeps its lengths as int32_t, hence the narrowing; the terminating null is not
// counted.
int32_t text_length(const char *text) { return static_cast<int32_t>(strlen(text)); }

// A level outside the range is moved to the nearest end and not refused: -3 becomes 0 and 9
// becomes 5. Both verbose-level handlers go through here, which keeps them on the 0-5 that their
// help texts state.
int clamp_verbose_level(int level) {
    if (level < 0) return 0;
    if (level > 5) return 5;
    return level;
}

// ---- yes/no directives ------------------------------------------------------

struct YesNoDirective {
    // A pointer to member, so the row names a field without belonging to any record; set_yes_no
    // applies it to the record of the server being configured.
    int32_t modvlaa_config::*field;
    // Must be the bit of the same setting as field, because set_yes_no writes the two together.
    uint32_t given;
    // A format with one %s, filled with the value as written. The rejection below is plain text
    // that refuse prints unformatted, so a percent sign would have to be doubled here but not
    // there.
    const char *echo;
    const char *rejection;
};

// A further yes/no setting needs a row like this one with a field and a bit of its own, a one-line
// handler that passes the row to set_yes_no, and an entry in modvlaa_cmds.
const YesNoDirective kSendAttributesOnce = {
    &modvlaa_config::send_attributes_once, kVlaaGivenSendAttributesOnce,
    "Velmora Apache Agent sending attributes once: %s",
    "VelmoraSendAttributesOnce: should be either yes or no"};
const YesNoDirective kCookieIsHttpOnly = {&modvlaa_config::cookie_is_httponly,
                                          kVlaaGivenCookieIsHttpOnly,
                                          "Velmora Apache Agent cookie is \"HttpOnly\": %s",
                                          "VelmoraCookieIsHttpOnly: should be either yes or no"};
const YesNoDirective kAllowUnprotectedTokens = {
    &modvlaa_config::allow_unprotected_tokens, kVlaaGivenAllowUnprotectedTokens,
    "Velmora Apache Agent allows unprotected tokens (cipher suite 0): %s",
    "VelmoraAllowUnprotectedTokens: should be either yes or no"};
const YesNoDirective kExposeToEnv = {
    &modvlaa_config::expose_session_attributes_to_env_variables, kVlaaGivenExposeToEnv,
    "Velmora Apache Agent expose session attributes into environment variables: %s",
    "VelmoraExposeSessionAttributesToEnvironmentVariables: should be either yes or no"};
const YesNoDirective kExposeToHeaders = {
    &modvlaa_config::expose_session_attributes_to_http_headers, kVlaaGivenExposeToHeaders,
    "Velmora Apache Agent expose session attributes into HTTP headers: %s",
    "VelmoraExposeSessionAttributesToHttpHeaders: should be either yes or no"};
const YesNoDirective kEnableCacheControl = {
    &modvlaa_config::enable_user_browser_cache_control, kVlaaGivenCacheControl,
    "Velmora Apache Agent enable user browser cache control: %s",
    "VelmoraEnableUserBrowserCacheControl: should be either yes or no"};

// Accepts just the words yes and no, in any letter case, so "on", "true" and "1" are refused. A
// refused value leaves the field and its bit as they were, and of several accepted lines the last
// one counts.
const char *set_yes_no(const cmd_parms *cmd, const char *arg, const YesNoDirective &directive) {
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return nullptr;
    // Echoed before the test, so the log shows the value as written even when the refusal follows.
    notice(config, directive.echo, arg);
    if (strcasecmp(arg, "yes") == 0) {
        config->*directive.field = 1;
        mark_given(config, directive.given);
    } else if (strcasecmp(arg, "no") == 0) {
        config->*directive.field = 0;
        mark_given(config, directive.given);
    } else {
        // The refusal goes to the log and to error_count; the handler still returns null below, so
        // the host goes on parsing and later problems are found in the same run.
        refuse(cmd, config, arg, directive.rejection);
    }
    return nullptr;
}

// ---- words ------------------------------------------------------------------------

// A directive whose value is one of a few words, read in any letter case.
struct WordValue {
    // Compared as a whole word: "stric" or "Strict " would not match "Strict", but "STRICT" does.
    const char *name;
    int32_t value;
};

// Searches the rows in order and stops at the first match, writing the value and its bit together.
// Reaching the end of the loop means that no word matched, and the record then keeps what it had.
// Nothing is echoed here, so the handlers do that before they call.
bool set_word(const cmd_parms *cmd, const char *arg, const WordValue *rows, size_t count,
              int32_t modvlaa_config::*field, uint32_t given, const char *rejection) {
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return false;
    // The word tables have no closing row, unlike modvlaa_cmds, so the caller has to pass the
    // exact number of rows.
    for (size_t i = 0; i < count; ++i) {
        if (strcasecmp(arg, rows[i].name) == 0) {
            config->*field = rows[i].value;
            mark_given(config, given);
            return true;
        }
    }
    refuse(cmd, config, arg, rejection);
    return false;
}

// Three outcomes do not fit set_yes_no, which stores 0 or 1, so this setting goes through set_word
// although two of its words are yes and no.
const WordValue kCookieIsSecureValues[] = {
    {"yes", kVlaaCookieSecureYes},
    {"no", kVlaaCookieSecureNo},
    {"auto", kVlaaCookieSecureAuto},
};

// ---- SameSite -------------------------------------------------------------------

const WordValue kSameSiteValues[] = {
    {"Strict", kVlaaSameSiteStrict},
    {"Lax", kVlaaSameSiteLax},
    {"None", kVlaaSameSiteNone},
    {"off", kVlaaSameSiteOff},
};

// ---- VelmoraUnauthenticatedAction ----------------------------------------------

const WordValue kActionValues[] = {
    {"redirect", kVlaaActionRedirect}, {"auto", kVlaaActionAuto}, {"401", kVlaaAction401},
    {"403", kVlaaAction403},           {"pass", kVlaaActionPass},
};

// ---- plain values ---------------------------------------------------------------

// Stores the value as the host passed it (and its length, when the record
// keeps one) and echoes it.
const char *set_text(const cmd_parms *cmd, const char *arg, const char *modvlaa_config::*field,
                     const char *echo, int32_t modvlaa_config::*length = nullptr) {
    // No value is refused here: an empty string is stored like any other, and a later directive
    // replaces an earlier one. Handlers that need a single value, a valid pattern or a
    // given_settings bit see to that before they call.
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return nullptr;
    // Only the pointer is kept, so arg has to live as long as the record. An empty value becomes a
    // pointer to "", which is not null and therefore counts as present in is_repeated.
    config->*field = arg;
    // A field with a length member must be passed together with it; otherwise the length of an
    // earlier value would stay beside the new text.
    if (length != nullptr) config->*length = text_length(arg);
    notice(config, echo, arg);
    return nullptr;
}

// A single-value directive met again: counted, and the first value stays.
bool is_repeated(const cmd_parms *cmd, modvlaa_config *config, const char *arg,
                 const char *modvlaa_config::*field, const char *rejection) {
    // Null stands for "not given yet", so the test has to run before set_text stores the new
    // value, or the directive would find itself. The second value is refused even when it equals
    // the first. For cookie_name an empty first value also counts: "" followed by "sid" refuses
    // "sid".
    if (config->*field == nullptr) return false;
    refuse(cmd, config, arg, rejection);
    return true;
}

// ---- pattern lists ------------------------------------------------------------

bool push_pattern(apr_array_header_t *array, const char *pattern) {
    // A missing list is treated like a failed push, so the caller reports it with its usual
    // message and the null pointer is not used.
    if (array == nullptr) return false;
    // apr_array_push returns the address of the new element, which has to be filled before anyone
    // reads the list. The cast is right only for arrays created with elements of type const char
    // *. The text itself is not copied, so it must live as long as the list.
    auto **slot = static_cast<const char **>(apr_array_push(array));
    if (slot == nullptr) return false;
    *slot = pattern;
    return true;
}

void append_pattern(const cmd_parms *cmd, modvlaa_config *config, apr_array_header_t *array,
                    const char *pattern, const char *push_failure) {
    // Suits directives that carry one pattern, where nothing is left to do after a failure.
    // append_vhost_item calls push_pattern itself because it must tell its caller whether to go on
    // with the list.
    if (!push_pattern(array, pattern)) refuse(cmd, config, pattern, push_failure);
}

// A pattern that will not compile is refused where it stands, with the
// regex library's reason; post-configuration would know neither the file
// nor the line. True when it compiles.
bool pattern_compiles(const cmd_parms *cmd, modvlaa_config *config, const char *pattern,
                      const PatternRefusals &refusals) {
    // Uses httpd's current default flags, which RegexDefaultOptions can change, so the pattern is
    // tested with the options in force at this moment. A pattern that is fine under one set of
    // flags can fail under another.
    const char *fault = pattern_fault(cmd->pool, pattern, ap_regcomp_get_default_cflags());
    if (fault == nullptr) return true;
    // The format is chosen by the kind of list and by the pattern itself, then filled with the
    // pattern. The result is finished text, which refuse can print without formatting it again.
    const char *message =
        apr_psprintf(cmd->pool, pattern_refusal_format(refusals, pattern), pattern);
    // The library's reason is added only when takes_star_advice does not hold for the pattern;
    // otherwise the message stands without it. The closing nullptr ends the argument list of
    // apr_pstrcat and must stay last.
    if (!takes_star_advice(refusals, pattern))
        message = apr_pstrcat(cmd->pool, message, " - ", fault, nullptr);
    refuse(cmd, config, pattern, message);
    return false;
}

// A list directive that refuses an empty value.
struct PatternDirective {
    // Names the list inside the record; add_pattern looks it up in the record of the server at
    // hand, so one row serves any number of virtual hosts.
    apr_array_header_t *modvlaa_config::*patterns;
    const char *empty;
    // A format with one %s for the pattern, whereas empty and push_failure are plain reasons for
    // refuse.
    const char *echo;
    const char *push_failure;
    const PatternRefusals *refusals;
};

const PatternDirective kUriFilters = {
    &modvlaa_config::uri_filters, "Cannot register the URI filter - definition is empty",
    "Velmora Apache Agent URI filter: %s",
    "Cannot register the URI filter - failed to push filter into the array", &kUriFilterRefusals};
const PatternDirective kLogoutUrls = {
    &modvlaa_config::logout_urls, "Cannot register the logout URL - definition is empty",
    "Velmora Apache Agent session logout URL: %s",
    "Cannot register the session logout URL - failed to push filter into the array",
    &kLogoutUrlRefusals};

// Runs in a fixed order: empty test, echo, trial compile, append. Only a pattern that passed the
// compile reaches the list. Repeated directives add up in the order they are read, in contrast to
// set_text, where the last one replaces the others.
const char *add_pattern(const cmd_parms *cmd, const char *arg, const PatternDirective &directive) {
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return nullptr;
    // An empty regular expression is valid and matches any text, so it gets a test of its own and
    // is not left to the compile step.
    if (arg[0] == '\0') {
        refuse(cmd, config, arg, directive.empty);
        return nullptr;
    }
    notice(config, directive.echo, arg);
    if (!pattern_compiles(cmd, config, arg, *directive.refusals)) return nullptr;
    append_pattern(cmd, config, config->*directive.patterns, arg, directive.push_failure);
    return nullptr;
}

// Appends one trimmed, non-empty item of a host-name list; false when the
// append failed (the rest of the list is then dropped).
bool append_vhost_item(cmd_parms *cmd, modvlaa_config *config, const char *begin, const char *end) {
    // Moves begin and end inwards past the white space. Both still point into the directive's
    // value, which is not changed.
    trim_blanks(&begin, &end);
    // An item of nothing but blanks is skipped without an error and the list goes on: "a.example,
    // ,b.example" gives two patterns.
    if (begin == end) return true;
    // The item ends at a comma or a blank and not at a null character, so it needs a terminated
    // copy before it can be logged or compiled. The copy comes from cmd->pool, and the list keeps
    // a pointer to it.
    const char *pattern = apr_pstrndup(cmd->pool, begin, static_cast<apr_size_t>(end - begin));
    notice(config, "Velmora Apache Agent virtual host name filter: %s", pattern);
    // A bad pattern is refused and counted, yet the result is true: the items after it are still
    // examined, so one run reports each bad name in the list.
    if (!pattern_compiles(cmd, config, pattern, kVhostFilterRefusals)) return true;
    if (push_pattern(config->vhost_filters, pattern)) return true;
    refuse(cmd, config, pattern,
           "Cannot register a virtual host name filter - failed to push filter into the array");
    return false;
}

// ---- path values --------------------------------------------------------------

// A path value against the server root ('/' values stay unchanged). On
// failure logs, counts one error and returns null.
const char *resolve_directive_path(cmd_parms *cmd, modvlaa_config *config, const char *raw) {
    // Returns the very pointer it was given, which set_modvlaa_configuration_file relies on to see
    // that nothing was resolved.
    if (raw[0] == '/') return raw;
    // With a ServerRoot of /srv/web, "conf/agent.conf" becomes "/srv/web/conf/agent.conf",
    // allocated in cmd->pool. httpd returns null when it cannot build a path from the two.
    const char *resolved = ap_server_root_relative(cmd->pool, raw);
    if (resolved == nullptr) {
        refuse(cmd, config, raw,
               apr_psprintf(cmd->pool,
                            "Cannot get absolute path by \"%s\", relative to the ServerRoot "
                            "definition",
                            raw));
    }
    return resolved;
}

// A path directive stores the resolved path, or the raw value when it could
// not be resolved (the failure is already counted); the echo only follows
// a resolution.
void set_path(cmd_parms *cmd, const char *arg, const char *modvlaa_config::*field,
              const char *echo) {
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return;
    // By the time null comes back, the refusal has been logged and counted, so the branch below
    // must not count it again.
    const char *resolved = resolve_directive_path(cmd, config, arg);
    if (resolved == nullptr) {
        config->*field = arg;
        return;
    }
    config->*field = resolved;
    notice(config, echo, resolved);
}

// A cookie name is an HTTP token (RFC 6265, section 4.1.1): visible ASCII
// without separators, so it reads the same in a Cookie header and a query.
bool is_cookie_token(const char *name) {
    for (const char *p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // The first two tests drop control characters, the space, DEL and bytes outside ASCII;
        // strchr then drops the separators. "my id" fails at the space and "sid[1]" at the
        // bracket, while "sid_1" passes. An empty name has no character to object to and gets
        // true.
        if (c <= 0x20 || c >= 0x7f || strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
    }
    return true;
}

// "TargetResource=" counts only as a query parameter of its own.
bool has_target_resource_parameter(const char *url) {
    const char *found = strstr(url, "TargetResource=");
    // A match at the very start has no character before it, so found != url must come first to
    // keep found[-1] inside the string. "/login?TargetResource=" and "/login?a=1&TargetResource="
    // count, "/login?MyTargetResource=" does not.
    return found != nullptr && found != url && (found[-1] == '?' || found[-1] == '&');
}

// A number of seconds or entries from 0 to `most`; the refusal is formatted
// with the value and `most`, the echo with the number.
struct CountSetting {
    int32_t modvlaa_config::*field;
    uint32_t given;
    // Inclusive: the number `most` itself is still accepted.
    int most;
    // Receives the value as text and then `most` as an integer, in that order. A format may leave
    // out the second, because printf-style functions ignore surplus arguments; the refresh
    // interval's text does so.
    const char *refusal;
    const char *echo;
};

// Refuses text without digits, negative numbers and numbers above the limit, each with the same
// message. The field and its bit are written only after all three tests, so a refused line leaves
// an earlier value in force.
const char *set_count(cmd_parms *cmd, const char *arg, const CountSetting &setting) {
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return nullptr;
    int number = 0;
    // The order matters: number holds the parsed value only once read_integer has returned true.
    // Text after the digits is ignored, so "30s" is read as 30.
    if (!read_integer(arg, &number) || number < 0 || number > setting.most) {
        // Calls error directly because the refusal is a format that places the value and the limit
        // itself. refuse would print its conversions as they stand, so the count has to follow
        // separately.
        error(config, setting.refusal, arg, setting.most);
        count_directive_error(cmd, config);
        return nullptr;
    }
    config->*setting.field = number;
    mark_given(config, setting.given);
    notice(config, setting.echo, number);
    return nullptr;
}

// ---- the handlers ---------------------------------------------------------------
// The host calls them through the table below only.

const char *set_modvlaa_configuration_file(cmd_parms *cmd, void *dir, const char *arg) noexcept {
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return nullptr;
    // Stored before the path is resolved, so the record still names the file as written if the
    // next step fails and returns.
    config->configuration_file = arg;
    const char *path = resolve_directive_path(cmd, config, arg);
    if (path == nullptr) return nullptr;
    // Compares pointers, not text: resolve_directive_path hands back arg itself when the value was
    // already absolute. Only a path that was really resolved is shown with both forms.
    if (path == arg)
        notice(config, "Velmora Apache Agent configuration file: %s", arg);
    else
        notice(config, "Velmora Apache Agent configuration file: %s ==> %s", arg, path);
    config->configuration_file = path;
    // The file is applied within this call, so its lines take effect before the host's next
    // directive. A later directive then replaces a value from the file where the last one counts,
    // and is refused where only one is allowed. Passing modvlaa_cmds brings the file's lines back
    // to the handlers of this table.
    read_modvlaa_configuration_file(cmd, dir, config, path, modvlaa_cmds);
    return nullptr;
}

// May be given many times; each accepted pattern is added to uri_filters and none replaces
// another.
const char *set_modvlaa_uri_filter(cmd_parms *cmd, void *, const char *arg) noexcept {
    return add_pattern(cmd, arg, kUriFilters);
}

const char *set_modvlaa_logout_url(cmd_parms *cmd, void *, const char *arg) noexcept {
    return add_pattern(cmd, arg, kLogoutUrls);
}

const char *set_modvlaa_send_attributes_once(cmd_parms *cmd, void *, const char *arg) noexcept {
    return set_yes_no(cmd, arg, kSendAttributesOnce);
}

const char *set_modvlaa_verbose_level(cmd_parms *cmd, void *, const char *arg) noexcept {
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return nullptr;
    // A value that is not a number means the quietest level, never an error.
    int level = 0;
    // The failure branch sets 0 explicitly, so "debug" and "0" give the same level. Compare
    // set_modvlaa_zph_verbose_level, where such text is refused.
    if (!read_integer(arg, &level)) level = 0;
    // The clamped number is what is stored and then echoed, so a value of "9" appears in the log
    // as 5.
    config->verbose_level = clamp_verbose_level(level);
    mark_given(config, kVlaaGivenVerboseLevel);
    notice(config, "Velmora Apache Agent verbose level: %i", config->verbose_level);
    return nullptr;
}

const char *set_modvlaa_authn_prefix(cmd_parms *cmd, void *, const char *arg) noexcept {
    // set_text knows the field but not its bit, so the bit is set here first. set_text fetches the
    // record again and makes its own null test, which is why this one needs no early return.
    if (modvlaa_config *config = config_of(cmd)) mark_given(config, kVlaaGivenAuthnPrefix);
    return set_text(cmd, arg, &modvlaa_config::authn_prefix,
                    "Velmora Apache Agent prefix for the server environment variables: %s");
}

const char *set_modvlaa_cookie_name(cmd_parms *cmd, void *, const char *arg) noexcept {
    modvlaa_config *config = config_of(cmd);
    // The repeat test comes before the syntax test, so a second name is refused as a repeat
    // whatever it looks like.
    if (config == nullptr ||
        is_repeated(
            cmd, config, arg, &modvlaa_config::cookie_name,
            "Cannot register multiple Velmora cookie names - cookie name should be always single"))
        return nullptr;
    // An empty name is refused with its own message at start-up.
    if (arg[0] != '\0' && !is_cookie_token(arg)) {
        // The value stands in the middle of the sentence, so this is formatted here and not passed
        // to refuse. The percent sign among the permitted characters is doubled because the text
        // is a format.
        error(config,
              "VelmoraCookieName: \"%s\" is not a valid cookie name - use letters, digits and "
              "the characters !#$%%&'*+-.^_`|~ only",
              arg);
        // Returns before anything is stored: cookie_name stays null, and a later valid name is not
        // taken for a repeat. The counted error remains.
        count_directive_error(cmd, config);
        return nullptr;
    }
    // Post-configuration makes the URL-safe form; until then it is the name.
    config->urlsafe_cookie_name = arg;
    // The length has to change together with the text above, just as set_text sets cookie_name and
    // cookie_name_len as a pair.
    config->urlsafe_cookie_name_len = text_length(arg);
    return set_text(cmd, arg, &modvlaa_config::cookie_name, "Velmora Apache Agent cookie name: %s",
                    &modvlaa_config::cookie_name_len);
}

const char *set_modvlaa_cookie_path(cmd_parms *cmd, void *, const char *arg) noexcept {
    // Sets the bit that set_text does not know about. The directive may be repeated, and the last
    // path counts.
    if (modvlaa_config *config = config_of(cmd)) mark_given(config, kVlaaGivenCookiePath);
    return set_text(cmd, arg, &modvlaa_config::cookie_path, "Velmora Apache Agent cookie path: %s",
                    &modvlaa_config::cookie_path_len);
}

const char *set_modvlaa_cookie_domain(cmd_parms *cmd, void *, const char *arg) noexcept {
    modvlaa_config *config = config_of(cmd);
    // As with the cookie name, the first domain stays and a further one is refused. There is no
    // syntax test here, so an empty value is stored and also blocks a later one.
    if (config == nullptr || is_repeated(cmd, config, arg, &modvlaa_config::cookie_domain,
                                         "Cannot register multiple Velmora cookie domains - cookie "
                                         "domain should be always single"))
        return nullptr;
    return set_text(cmd, arg, &modvlaa_config::cookie_domain,
                    "Velmora Apache Agent cookie domain: %s", &modvlaa_config::cookie_domain_len);
}

const char *set_modvlaa_cookie_is_secure(cmd_parms *cmd, void *, const char *arg) noexcept {
    // set_word does not echo, so the value is logged here, before the test, and shows up even when
    // it is refused.
    notice(config_of(cmd), "Velmora Apache Agent cookie is \"secure\": %s", arg);
    set_word(cmd, arg, kCookieIsSecureValues,
             sizeof kCookieIsSecureValues / sizeof kCookieIsSecureValues[0],
             &modvlaa_config::cookie_is_secure, kVlaaGivenCookieIsSecure,
             "VelmoraCookieIsSecure: should be yes, no or auto");
    return nullptr;
}

const char *set_modvlaa_cookie_is_httponly(cmd_parms *cmd, void *, const char *arg) noexcept {
    return set_yes_no(cmd, arg, kCookieIsHttpOnly);
}

const char *set_modvlaa_allow_unprotected_tokens(cmd_parms *cmd, void *, const char *arg) noexcept {
    return set_yes_no(cmd, arg, kAllowUnprotectedTokens);
}

const char *set_modvlaa_cookie_same_site(cmd_parms *cmd, void *, const char *arg) noexcept {
    // Echoed as written, so "lax" appears in lower case here although the matching row is spelled
    // "Lax".
    notice(config_of(cmd), "Velmora Apache Agent cookie \"SameSite\": %s", arg);
    set_word(cmd, arg, kSameSiteValues, sizeof kSameSiteValues / sizeof kSameSiteValues[0],
             &modvlaa_config::cookie_same_site, kVlaaGivenCookieSameSite,
             "VelmoraCookieSameSite: should be Strict, Lax, None or off");
    return nullptr;
}

const char *set_modvlaa_zph_verbose_level(cmd_parms *cmd, void *, const char *arg) noexcept {
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return nullptr;
    int level = 0;
    // A value without digits is refused and the earlier level is kept. A number outside the range
    // is not an error; the clamp below adjusts it.
    if (!read_integer(arg, &level)) {
        refuse(cmd, config, arg,
               "Cannot parse the Velmora Apache Agent Zephyl library verbose level");
        return nullptr;
    }
    config->zph_verbose_level = clamp_verbose_level(level);
    mark_given(config, kVlaaGivenZphVerboseLevel);
    notice(config, "Velmora Apache Agent Zephyl library verbose level: %i",
           config->zph_verbose_level);
    return nullptr;
}

const char *set_modvlaa_application_scheme(cmd_parms *cmd, void *, const char *arg) noexcept {
    // Any text is accepted at this stage, and the last directive counts. The scheme has no length
    // member and no bit, so the pointer alone shows whether it was given.
    return set_text(cmd, arg, &modvlaa_config::application_scheme,
                    "Velmora application scheme: %s");
}

const char *set_modvlaa_application_host(cmd_parms *cmd, void *, const char *arg) noexcept {
    return set_text(cmd, arg, &modvlaa_config::application_host, "Velmora application host: %s");
}

const char *set_modvlaa_application_port(cmd_parms *cmd, void *, const char *arg) noexcept {
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return nullptr;
    int port = 0;
    // Only text without leading digits ends here. "8080/tcp" is read as 8080, because read_integer
    // ignores what follows the number.
    if (!read_integer(arg, &port)) {
        refuse(cmd, config, arg,
               apr_psprintf(cmd->pool,
                            "Cannot get the application HTTP port - failed to parse the value "
                            "\"%s\"",
                            arg));
        return nullptr;
    }
    // The parsed number is stored, marked and echoed before its range is tested, so for 70000 the
    // log has the echo first and the refusal after it.
    config->application_port = port;
    mark_given(config, kVlaaGivenApplicationPort);
    notice(config, "Velmora application port: %i", port);
    // Numbers too large for an int arrive here clamped: 99999999999 is tested as 2147483647 and
    // refused. The reason then shows the clamped number, while the context that refuse adds shows
    // the value as written.
    if (port < 1 || port > 65535) {
        refuse(cmd, config, arg,
               apr_psprintf(cmd->pool,
                            "Cannot get the application HTTP port - value %i is not valid", port));
    }
    return nullptr;
}

// base_url is stored together with its length, unlike the other URL settings below, which keep the
// text only.
const char *set_modvlaa_base_url(cmd_parms *cmd, void *, const char *arg) noexcept {
    return set_text(cmd, arg, &modvlaa_config::base_url, "Velmora base URL: %s",
                    &modvlaa_config::base_url_len);
}

const char *set_modvlaa_slo_url(cmd_parms *cmd, void *, const char *arg) noexcept {
    return set_text(cmd, arg, &modvlaa_config::slo_url, "Velmora SLO URL: %s");
}

const char *set_modvlaa_login_page_url(cmd_parms *cmd, void *, const char *arg) noexcept {
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return nullptr;
    // Only ever raised here: a later URL without the parameter keeps it.
    if (has_target_resource_parameter(arg)) config->login_page_url_has_target_resource = 1;
    // Its syntax is checked once the whole configuration is read.
    config->login_page_url_place = directive_place(cmd);
    // Stores the URL right after its place, so the two describe the same directive: a repeated one
    // replaces both.
    return set_text(cmd, arg, &modvlaa_config::login_page_url, "Velmora login page URL: %s");
}

const char *set_modvlaa_error_page_url(cmd_parms *cmd, void *, const char *arg) noexcept {
    return set_text(cmd, arg, &modvlaa_config::error_page_url, "Velmora error page URL: %s");
}

const char *set_modvlaa_velmora_agent_configuration_file(cmd_parms *cmd, void *,
                                                         const char *arg) noexcept {
    // A relative path is resolved against the ServerRoot while the configuration is read, and the
    // record gets the result. This handler does not open the file.
    set_path(cmd, arg, &modvlaa_config::velmora_agent_configuration_file,
             "Velmora Agent configuration file: %s");
    return nullptr;
}

const char *set_modvlaa_session_attribute_filter(cmd_parms *cmd, void *, const char *arg) noexcept {
    modvlaa_config *config = config_of(cmd);
    // An empty value is ignored without an error, whereas add_pattern refuses one; this handler
    // therefore does not use a PatternDirective row. config_of has already run, so even the empty
    // line marks the record as having directives.
    if (config == nullptr || arg[0] == '\0') return nullptr;
    notice(config, "Velmora Apache Agent filter mode enabled for session attribute: %s", arg);
    // Tested after the echo and before the append, so a pattern that fails is named in the log but
    // does not enter the list.
    if (!pattern_compiles(cmd, config, arg, kSessionAttributeFilterRefusals)) return nullptr;
    append_pattern(
        cmd, config, config->session_attribute_filters, arg,
        "Cannot register the session attribute filter - failed to push filter into the array");
    return nullptr;
}

const char *set_modvlaa_expose_session_attributes_to_env_variables(cmd_parms *cmd, void *,
                                                                   const char *arg) noexcept {
    return set_yes_no(cmd, arg, kExposeToEnv);
}

const char *set_modvlaa_expose_session_attributes_to_http_headers(cmd_parms *cmd, void *,
                                                                  const char *arg) noexcept {
    return set_yes_no(cmd, arg, kExposeToHeaders);
}

const char *set_modvlaa_error_page_template(cmd_parms *cmd, void *, const char *arg) noexcept {
    // Tested before config_of is reached, so an empty value changes nothing at all: no error, no
    // has_directives mark, and an earlier path stays in place.
    if (arg[0] == '\0') return nullptr;
    set_path(cmd, arg, &modvlaa_config::error_page_template_file,
             "Velmora error page template file: %s");
    return nullptr;
}

const char *set_modvlaa_start_page_template(cmd_parms *cmd, void *, const char *arg) noexcept {
    // The same rule as for the error page template: an empty value leaves the record untouched.
    if (arg[0] == '\0') return nullptr;
    set_path(cmd, arg, &modvlaa_config::start_page_template_file,
             "Velmora start page template file: %s");
    return nullptr;
}

const char *set_modvlaa_start_page_url_filter(cmd_parms *cmd, void *, const char *arg) noexcept {
    modvlaa_config *config = config_of(cmd);
    // The tests run from left to right and the first hit ends the directive. A repeat is counted
    // first, an empty value is then passed over silently, and only other text is compiled. An
    // empty or refused pattern is not stored, so a later line may still set the filter.
    if (config == nullptr ||
        is_repeated(
            cmd, config, arg, &modvlaa_config::start_page_url_filter,
            "Cannot register multiple start page URL filters - a single entry is allowed") ||
        arg[0] == '\0' || !pattern_compiles(cmd, config, arg, kStartPageUrlFilterRefusals))
        return nullptr;
    // The echo comes from set_text, so in contrast to the list directives only an accepted filter
    // is echoed.
    return set_text(cmd, arg, &modvlaa_config::start_page_url_filter,
                    "Velmora Apache Agent start page URL filter: %s");
}

const char *set_modvlaa_vhost_filter(cmd_parms *cmd, void *, const char *arg) noexcept {
    modvlaa_config *config = config_of(cmd);
    if (config == nullptr) return nullptr;
    const char *item = arg;
    // Walks the value from comma to comma. For "a.example, b.example," the items are "a.example"
    // and " b.example", the second trimmed later; item then stands at the terminating null and the
    // loop ends. A comma always separates, so a pattern cannot contain one: "a{1,2}" is split into
    // "a{1" and "2}".
    while (*item != '\0') {
        const char *comma = strchr(item, ',');
        // The last item has no comma after it and runs to the end of the text.
        const char *end = comma != nullptr ? comma : item + strlen(item);
        // False means that the pattern could not be stored. It has been counted already, and the
        // remaining items are dropped.
        if (!append_vhost_item(cmd, config, item, end)) break;
        // Has to come before the step below, which would otherwise compute an address from a null
        // pointer.
        if (comma == nullptr) break;
        item = comma + 1;
    }
    return nullptr;
}

const char *set_modvlaa_enable_user_browser_cache_control(cmd_parms *cmd, void *,
                                                          const char *arg) noexcept {
    return set_yes_no(cmd, arg, kEnableCacheControl);
}

const char *set_modvlaa_cache_control_header_value(cmd_parms *cmd, void *,
                                                   const char *arg) noexcept {
    modvlaa_config *config = config_of(cmd);
    // The first header value stays and a second is refused. An empty value is stored like any
    // other, so it too blocks a later one.
    if (config == nullptr ||
        is_repeated(cmd, config, arg, &modvlaa_config::cache_control_header_value,
                    "VelmoraCacheControlHeaderValue: should be defined only "
                    "once"))
        return nullptr;
    return set_text(cmd, arg, &modvlaa_config::cache_control_header_value,
                    "Velmora Apache Agent 'Cache-Control' header value: %s");
}

// Checked against the token lifetime at start-up, once the properties file
// has given it.
const char *set_modvlaa_session_refresh_interval(cmd_parms *cmd, void *, const char *arg) noexcept {
    // With INT_MAX as the limit the upper test cannot fail, so only negative numbers and text
    // without digits are refused. A larger number is clamped by read_integer and accepted as
    // 2147483647. The temporary setting lives until set_count returns.
    return set_count(
        cmd, arg,
        {&modvlaa_config::session_refresh_interval, kVlaaGivenSessionRefreshInterval, INT_MAX,
         "VelmoraSessionRefreshInterval: value \"%s\" is not a number of seconds (0 or more)",
         "Velmora Apache Agent session refresh interval: %i sec"});
}

// Each entry holds at most kTokenCacheMaxText + kTokenCacheMaxPayload bytes.
const char *set_modvlaa_token_cache_entries(cmd_parms *cmd, void *, const char *arg) noexcept {
    // 0 is accepted and marked as given, so a written 0 can be told from a directive that is
    // absent. This refusal does use the limit, which fills its %i.
    return set_count(
        cmd, arg,
        {&modvlaa_config::token_cache_entries, kVlaaGivenTokenCacheEntries, kTokenCacheMaxEntries,
         "VelmoraTokenCacheEntries: value \"%s\" is not a number of entries from 0 to %i",
         "Velmora Apache Agent token cache: %i entries"});
}

const char *set_modvlaa_previous_agent_configuration_file(cmd_parms *cmd, void *,
                                                          const char *arg) noexcept {
    // Stored apart from velmora_agent_configuration_file, so the two paths can be given in either
    // order. Neither is checked against the other here.
    set_path(cmd, arg, &modvlaa_config::previous_agent_configuration_file,
             "Velmora previous Agent configuration file: %s");
    return nullptr;
}

// ---- the table --------------------------------------------------------------------

// Outside C99 the host's command record holds an untyped function pointer;
// void (*)() is the one type that any function pointer converts through
// without a warning.
using AnyFunction = void (*)();
using Take1 = const char *(*)(cmd_parms *, void *, const char *);

// The cast removes the type check, so the Take1 parameter is the last place where the compiler
// verifies the signature. The rows must stay AP_INIT_TAKE1: that kind tells the host to call the
// pointer with exactly one text argument.
cmd_func as_command(Take1 handler) {
    return reinterpret_cast<cmd_func>(reinterpret_cast<AnyFunction>(handler));
}

}  // namespace

const char *set_modvlaa_unauthenticated_action(cmd_parms *cmd, void *dir,
                                               const char *arg) noexcept {
    // Read only: in an .htaccess file this runs in a request thread.
    notice(modvlaa_server_config(cmd->server), "Velmora Apache Agent action without a session: %s",
           arg);
    // dir is the record of the section or directory being configured, not of the server, so the
    // action can differ from one location to the next.
    auto *scope = static_cast<ModvlaaDirConfig *>(dir);
    for (const WordValue &row : kActionValues) {
        if (strcasecmp(arg, row.name) == 0) {
            // Without a directory record the word is still checked, but there is nowhere to store
            // it.
            if (scope != nullptr) scope->unauthenticated_action = row.value;
            return nullptr;
        }
    }
    // This handler returns its refusal and does not count it: error_count sits in the server
    // record, which must not change while requests run. httpd treats the returned text as a
    // configuration error, which stops start-up in the main configuration and fails the request in
    // an .htaccess file.
    return apr_psprintf(cmd->pool, "%s: should be redirect, auto, 401, 403 or pass, not \"%s\"",
                        kDirectiveUnauthenticatedAction, arg);
}

// RSRC_CONF admits these directives in the server configuration, outside directory sections and
// .htaccess files. VelmoraUnauthenticatedAction is written out in the table because it needs wider
// places. The nullptr is the row's extra data, which the handlers here do not use.
#define VLAA_DIRECTIVE(name, handler, help) \
    AP_INIT_TAKE1(name, as_command(handler), nullptr, RSRC_CONF, help)

// NOLINTNEXTLINE(cert-err58-cpp): httpd's AP_INIT macros; nothing here allocates or throws
const command_rec modvlaa_cmds[] = {
    VLAA_DIRECTIVE(kDirectiveConfigurationFile, set_modvlaa_configuration_file,
                   "VelmoraConfigurationFile -- path to this module's configuration file."),
    VLAA_DIRECTIVE(kDirectiveFilter, set_modvlaa_uri_filter,
                   "VelmoraFilter -- turn on filtering by the Velmora Apache Agent."),
    VLAA_DIRECTIVE(kDirectiveCancelUrl, set_modvlaa_logout_url,
                   "VelmoraCancelURL -- URL to invoke which will logout the Velmora session."),
    VLAA_DIRECTIVE(
        kDirectiveSendAttributesOnce, set_modvlaa_send_attributes_once,
        "VelmoraSendAttributesOnce -- flag dictates whether attributes should be exposed "
        "only for the first request, or for all."),
    VLAA_DIRECTIVE(kDirectiveVerboseLevel, set_modvlaa_verbose_level,
                   "VelmoraVerboseLevel -- verbose level for logging, 0-5."),
    VLAA_DIRECTIVE(kDirectiveAuthnPrefix, set_modvlaa_authn_prefix,
                   "VelmoraAuthnPrefix -- prefix to convey user attributes and session information "
                   "in the server environment variables"),
    VLAA_DIRECTIVE(kDirectiveCookieName, set_modvlaa_cookie_name,
                   "VelmoraCookieName - the Velmora session cookie name to use."),
    VLAA_DIRECTIVE(kDirectiveCookiePath, set_modvlaa_cookie_path,
                   "VelmoraCookiePath - the path of Velmora session cookies."),
    VLAA_DIRECTIVE(kDirectiveCookieDomain, set_modvlaa_cookie_domain,
                   "VelmoraCookieDomain - the domain of Velmora session cookies."),
    VLAA_DIRECTIVE(
        kDirectiveCookieIsSecure, set_modvlaa_cookie_is_secure,
        "VelmoraCookieIsSecure - enables or disables the \"secure\" attribute of the cookie."),
    VLAA_DIRECTIVE(
        kDirectiveZphVerboseLevel, set_modvlaa_zph_verbose_level,
        "VelmoraZephylLibVerboseLevel -- verbose level for the Zephyl library for logging, 0-5."),
    VLAA_DIRECTIVE(
        kDirectiveApplicationScheme, set_modvlaa_application_scheme,
        "VelmoraApplicationScheme -- the optional application HTTP scheme, for use when there "
        "is a reverse proxy in front of Apache server. During SP-Initiated SSO, this makes "
        "possible automatic redirection to the request URL with a substituted HTTP scheme "
        "(from http to https, or vice versa) after successful SSO."),
    VLAA_DIRECTIVE(
        kDirectiveApplicationHost, set_modvlaa_application_host,
        "VelmoraApplicationHost -- the optional application host name, for use when there is "
        "a reverse proxy in front of Apache server. During SP-Initiated SSO, this makes "
        "possible automatic redirection to the request URL with a substituted host name after "
        "successful SSO."),
    VLAA_DIRECTIVE(
        kDirectiveApplicationPort, set_modvlaa_application_port,
        "VelmoraApplicationPort -- the optional application HTTP port, for use when there is a "
        "reverse proxy in front of Apache server. During SP-Initiated SSO, this makes possible "
        "automatic redirection to the request URL with a substituted HTTP port after "
        "successful SSO. The port number should correspond to the http scheme, if scheme is "
        "specified."),
    VLAA_DIRECTIVE(
        kDirectiveBaseUrl, set_modvlaa_base_url,
        "VelmoraBaseURL -- the optional URL to redirect to, when the request URL matches the "
        "value of option VelmoraCancelURL, and the request URL has a \"resume\" query "
        "parameter."),
    VLAA_DIRECTIVE(
        kDirectiveSloUrl, set_modvlaa_slo_url,
        "VelmoraSLOURL -- the optional URL to redirect to, when the request URL matches the "
        "value of option VelmoraCancelURL, and the request URL has no \"resume\" query "
        "parameter."),
    VLAA_DIRECTIVE(
        kDirectiveLoginPageUrl, set_modvlaa_login_page_url,
        "VelmoraLoginPageURL -- the Velmora Login Page URL for redirections in case when "
        "Zephyl is not supplied in request or has expired."),
    VLAA_DIRECTIVE(
        kDirectiveErrorPageUrl, set_modvlaa_error_page_url,
        "VelmoraErrorPageURL -- the Velmora Error Page URL for redirections in case of Zephyl "
        "configuration errors: when the login page is not configured, etc."),
    VLAA_DIRECTIVE(
        kDirectiveAgentConfigurationFile, set_modvlaa_velmora_agent_configuration_file,
        "VelmoraAgentConfigurationFile -- path to the Velmora Agent configuration file."),
    VLAA_DIRECTIVE(
        kDirectiveSessionAttrFilter, set_modvlaa_session_attribute_filter,
        "VelmoraSessionAttrFilter -- turn on filtering of session attributes before passing "
        "to the target application"),
    VLAA_DIRECTIVE(
        kDirectiveExposeToEnv, set_modvlaa_expose_session_attributes_to_env_variables,
        "VelmoraExposeSessionAttributesToEnvironmentVariables - enables or disables setting "
        "session attributes to environment variables."),
    VLAA_DIRECTIVE(
        kDirectiveExposeToHeaders, set_modvlaa_expose_session_attributes_to_http_headers,
        "VelmoraExposeSessionAttributesToHttpHeaders - enables or disables setting session "
        "attributes to HTTP headers."),
    VLAA_DIRECTIVE(
        kDirectiveErrorPageTemplateFile, set_modvlaa_error_page_template,
        "VelmoraErrorPageTemplateFile -- the path to HTML file with an error page template for "
        "reporting the configuration and run-time errors directly to the user browser."),
    VLAA_DIRECTIVE(
        kDirectiveStartPageTemplateFile, set_modvlaa_start_page_template,
        "VelmoraStartPageTemplateFile -- the path to HTML file with a start page template for "
        "reporting to the administrator/user browser the HTTP headers and/or environment "
        "variables, exposed by the Apache Agent to the application."),
    VLAA_DIRECTIVE(
        kDirectiveStartPageUrl, set_modvlaa_start_page_url_filter,
        "VelmoraStartPageURL -- the filter pattern, with regular expressions allowed. When a "
        "URL matches a pattern, whether the resource is protected or not, the Apache Agent "
        "handles the request and writes a response containing a 'start page' header dump."),
    VLAA_DIRECTIVE(
        kDirectiveDisableAgentForVhost, set_modvlaa_vhost_filter,
        "VelmoraDisableAgentForVirtualHost -- the filter pattern, with regular expressions "
        "allowed. When a virtual host name matches a pattern, the Apache Agent is completely "
        "disabled for handling requests for the matched host."),
    VLAA_DIRECTIVE(
        kDirectiveEnableCacheControl, set_modvlaa_enable_user_browser_cache_control,
        "VelmoraEnableUserBrowserCacheControl -- enables or disables exposing of the outbound "
        "HTTP request header 'Cache-Control', which configures caching mechanisms for the "
        "session cookies on the side of the User Browser. Default value is 'yes'. It enforces "
        "exposing of the outbound HTTP header 'Cache-Control: no-cache=\"set-cookie\"'. In such "
        "case caching of session cookies in the user browser is disabled. Disabling of caching "
        "session cookies is generally recommended and it is mostly important for the session "
        "logout (SLO) events, for guaranteed cleanup of the previously valid session cookies, "
        "which become no more valid."),
    VLAA_DIRECTIVE(
        kDirectiveCacheControlHeaderValue, set_modvlaa_cache_control_header_value,
        "VelmoraCacheControlHeaderValue -- specifies an alternative value of the outbound HTTP "
        "header 'Cache-Control', exposed in place of the default value "
        "'no-cache=\"set-cookie\"'. For possible values see the header field definitions of "
        "HTTP/1.1 (RFC 2616, section 14.9)."),
    VLAA_DIRECTIVE(
        kDirectiveSessionRefreshInterval, set_modvlaa_session_refresh_interval,
        "VelmoraSessionRefreshInterval -- seconds after its last refresh during which a session "
        "cookie is not rewritten; 0 (the default) rewrites it on every request."),
    VLAA_DIRECTIVE(kDirectivePreviousAgentConfigurationFile,
                   set_modvlaa_previous_agent_configuration_file,
                   "VelmoraPreviousAgentConfigurationFile -- path to the Velmora Agent "
                   "configuration file in force before the current one: during a key rollover, "
                   "tokens made under it are still accepted and re-issued under the current one."),
    VLAA_DIRECTIVE(kDirectiveCookieIsHttpOnly, set_modvlaa_cookie_is_httponly,
                   "VelmoraCookieIsHttpOnly - enables or disables the \"HttpOnly\" attribute of "
                   "the cookie."),
    VLAA_DIRECTIVE(kDirectiveCookieSameSite, set_modvlaa_cookie_same_site,
                   "VelmoraCookieSameSite - the \"SameSite\" attribute of the cookie: Strict, Lax, "
                   "None or off."),
    VLAA_DIRECTIVE(kDirectiveAllowUnprotectedTokens, set_modvlaa_allow_unprotected_tokens,
                   "VelmoraAllowUnprotectedTokens -- for tests only: accepts an agent "
                   "configuration file of cipher suite 0, whose tokens carry no key and can be "
                   "forged by any client."),
    VLAA_DIRECTIVE(kDirectiveTokenCacheEntries, set_modvlaa_token_cache_entries,
                   "VelmoraTokenCacheEntries -- session cookies whose decoded payload each server "
                   "process keeps, so that a cookie seen a moment ago is not decrypted again; 0 "
                   "(the default) keeps none."),
    AP_INIT_TAKE1(kDirectiveUnauthenticatedAction, as_command(set_modvlaa_unauthenticated_action),
                  nullptr, RSRC_CONF | ACCESS_CONF | OR_AUTHCFG,
                  "VelmoraUnauthenticatedAction -- what a protected request without a usable "
                  "session gets: redirect (to the login page, the default), auto (401 for "
                  "scripts and API clients, redirect otherwise), 401, 403, or pass (on to the "
                  "application without a user)."),
    {nullptr, nullptr, nullptr, 0, RAW_ARGS, nullptr},
};

#undef VLAA_DIRECTIVE

// Binds the lookup to this table, so callers need not know it. The match is by exact name, unlike
// is_agent_directive below, which ignores letter case.
const command_rec *find_modvlaa_directive(const char *key) {
    return find_file_directive(modvlaa_cmds, key);
}

namespace {

bool is_agent_directive(const char *name) {
    // A node without a name cannot match, and strcasecmp must not be given a null pointer.
    if (name == nullptr) return false;
    // The row with a null name at the end of the table stops the loop, so new rows have to go
    // before it.
    for (const command_rec *row = modvlaa_cmds; row->name != nullptr; ++row) {
        if (strcasecmp(row->name, name) == 0) return true;
    }
    return false;
}

}  // namespace

// The table is the one list of names, so every directive counts, including
// ones added later.
bool names_agent_directive(const ap_directive_t *tree) noexcept {
    // The loop follows the directives on one level, and the recursion goes down into sections such
    // as a virtual host, so the call depth equals the nesting of the configuration. A null tree or
    // an empty section gives false, which also ends the recursion.
    for (const ap_directive_t *node = tree; node != nullptr; node = node->next) {
        // The directive's own name is tested before its children, and the first match ends the
        // whole search.
        if (is_agent_directive(node->directive) || names_agent_directive(node->first_child)) {
            return true;
        }
    }
    return false;
}
