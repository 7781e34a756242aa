// SPDX-License-Identifier: Apache-2.0
// The per-server record's defaults, the log functions' gating and
// formatting, the directive table and the value rules of the directives.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace {

// Feeds directive values through the fixture's directive call, as the host would, and checks the
// field they set, the error count and the exact log text. The tests share no state with one
// another, but inside a test the record and the log sink persist, so loops reset the field, the
// count or the sink when a row must stand alone. The directive table is checked against a list of
// names, and the log functions against the verbosity from which they write. Two groups work
// without the directive call: the walk over the host's configuration tree, and the per-directory
// action, whose handler and merge function are called directly.
class DirectiveTest : public ModuleFixture {};

// Copies the entries into strings so that a whole list can be compared at once, order included. It
// fits only arrays whose elements are const char pointers, not the compiled ones, because
// APR_ARRAY_IDX casts without checking.
std::vector<std::string> patterns(const apr_array_header_t *array) {
    std::vector<std::string> out;
    for (int i = 0; i < array->nelts; ++i) out.emplace_back(APR_ARRAY_IDX(array, i, const char *));
    return out;
}

// ---- record ------------------------------------------------------------------------

TEST_F(DirectiveTest, NewRecordHoldsTheDefaults) {
    const modvlaa_config &c = *config_;
    EXPECT_STREQ(c.cookie_path, "/");
    EXPECT_EQ(c.cookie_path_len, 1);
    EXPECT_STREQ(c.authn_prefix, "VL_AUTH_");
    EXPECT_EQ(c.cipher_suite_id, 2);
    EXPECT_EQ(c.token_lifetime, -1);
    EXPECT_EQ(c.session_refresh_interval, 0);  // the cookie is rewritten on every request
    // The port test starts from the same -1 to show that an unparsable value leaves the field
    // alone.
    EXPECT_EQ(c.application_port, -1);
    EXPECT_EQ(c.expose_session_attributes_to_env_variables, 1);
    EXPECT_EQ(c.expose_session_attributes_to_http_headers, 1);
    EXPECT_EQ(c.enable_user_browser_cache_control, 1);
    EXPECT_EQ(c.use_cookie, 1);
    // The session cookie: HttpOnly, SameSite=Lax, secure over HTTPS.
    EXPECT_EQ(c.cookie_is_secure, kVlaaCookieSecureAuto);
    EXPECT_EQ(c.cookie_is_httponly, 1);
    EXPECT_EQ(c.cookie_same_site, kVlaaSameSiteLax);
    EXPECT_EQ(c.server, &server_);
    // The numeric fields that start at zero are added into one check; a new field with a zero
    // default belongs in this sum.
    EXPECT_EQ(c.error_count + c.send_attributes_once + c.verbose_level + c.zph_verbose_level +
                  c.token_notbefore_tolerance + c.obfuscate_password + c.cookie_name_len +
                  c.cookie_domain_len + c.urlsafe_cookie_name_len + c.base_url_len +
                  c.login_page_url_has_target_resource,
              0);
    // Unset strings are null, not empty. The cookie path and the environment prefix are missing
    // here because they start with a text of their own.
    const char *const strings[] = {c.configuration_file,
                                   c.application_scheme,
                                   c.application_host,
                                   c.login_page_url,
                                   c.error_page_url,
                                   c.base_url,
                                   c.slo_url,
                                   c.cookie_name,
                                   c.cookie_domain,
                                   c.urlsafe_cookie_name,
                                   c.velmora_agent_configuration_file,
                                   c.velmora_cookie_name,
                                   c.velmora_cookie_path,
                                   c.velmora_cookie_domain,
                                   c.error_page_template_file,
                                   c.error_page_template,
                                   c.start_page_url_filter,
                                   c.start_page_template_file,
                                   c.start_page_template,
                                   c.cache_control_header_value};
    // Compares the pointer, not the text, so an empty string as default would fail.
    for (const char *s : strings) EXPECT_EQ(s, nullptr);
    // An APR array knows only the byte size of its elements, and readers cast to the type they
    // expect. A wrong size would make each index after the first point to the wrong place.
    const struct {
        apr_array_header_t *array;
        std::size_t element_size;
    } arrays[] = {{c.session_attribute_filters, sizeof(const char *)},
                  {c.logout_urls, sizeof(const char *)},
                  {c.uri_filters, sizeof(const char *)},
                  {c.vhost_filters, sizeof(const char *)},
                  {c.compiled_session_attribute_filters, sizeof(CompiledPattern)},
                  {c.compiled_logout_urls, sizeof(CompiledPattern)},
                  {c.compiled_uri_filters, sizeof(CompiledPattern)},
                  {c.compiled_vhost_filters, sizeof(CompiledPattern)}};
    for (const auto &row : arrays) {
        ASSERT_NE(row.array, nullptr);
        EXPECT_EQ(row.array->nelts, 0);
        EXPECT_EQ(row.array->elt_size, static_cast<int>(row.element_size));
        // nalloc is the number of elements there is room for, while nelts is the number in use;
        // the arrays start with room for 128 and grow beyond that when pushed to.
        EXPECT_EQ(row.array->nalloc, 128);
    }
    EXPECT_EQ(c.compiled_start_page_url_filter, nullptr);
    EXPECT_EQ(c.zph_api_instance, nullptr);
}

// ---- log functions -------------------------------------------------------------------

using LogFunction = void (*)(const modvlaa_config *, const char *, ...);

// The threshold is the lowest verbose_level at which the function writes; the level is the Apache
// severity its line must carry.
struct LogRow {
    const char *name;
    LogFunction function;
    int threshold;
    int level;
};

// Threshold and severity are independent. notice needs verbosity 5 although APLOG_NOTICE ranks
// above APLOG_INFO, and startup_notice writes at the same severity from verbosity 0.
const LogRow kLogRows[] = {
    {"terminal_error", terminal_error, 0, APLOG_EMERG},
    {"error", error, 0, APLOG_ERR},
    {"warning", warning, 1, APLOG_WARNING},
    {"inform_prio", inform_prio, 2, APLOG_INFO},
    {"inform", inform, 3, APLOG_INFO},
    {"inform_data", inform_data, 4, APLOG_INFO},
    {"notice", notice, 5, APLOG_NOTICE},
    {"startup_notice", startup_notice, 0, APLOG_NOTICE},
};

TEST_F(DirectiveTest, EachLogFunctionWritesFromItsThresholdAtItsLevel) {
    for (const LogRow &row : kLogRows) {
        // Runs over the whole range that the verbose-level directive can store, 0 to 5.
        for (int verbosity = 0; verbosity <= 5; ++verbosity) {
            // The sink is emptied before each call, or the line count below would include earlier
            // rows.
            logsink::clear();
            config_->verbose_level = verbosity;
            row.function(config_, "message %d", 7);
            bool written = verbosity >= row.threshold;
            EXPECT_EQ(logsink::has("message 7", row.level), written)
                << row.name << " at " << verbosity;
            // Counting lines also catches a message written at the wrong severity, which the check
            // above would miss for a row that should stay silent.
            EXPECT_EQ(logsink::lines().size(), written ? 1u : 0u)
                << row.name << " at " << verbosity;
        }
    }
}

TEST_F(DirectiveTest, LogFunctionsCutLongTextAndKeepPercentSigns) {
    // Of the 5000 characters the first 4095 remain, with no mark at the cut and nothing carried
    // over to a second line.
    std::string long_text(5000, 'x');
    error(config_, "%s", long_text.c_str());
    // The text holds sequences such as "%3A" and "%25s". It must pass as an argument only; if the
    // finished text served as a format again, they would be read as conversions.
    error(config_, "%s", "https://idp/login?TargetResource=http%3A%2F%2Fapp%2F%25s");
    // An empty message and a null record both write nothing, so four calls leave two lines.
    error(config_, "%s", "");
    error(nullptr, "%s", "dropped");
    auto lines = logsink::lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string(4095, 'x'));
    EXPECT_EQ(lines[1].text, "https://idp/login?TargetResource=http%3A%2F%2Fapp%2F%25s");
}

// ---- table -------------------------------------------------------------------------------

TEST_F(DirectiveTest, TableHoldsTheOneArgumentServerDirectivesInOrder) {
    // The order matters, as the loop compares row by row. A new directive needs its name here at
    // the same position as in the table, and the count has to rise with it.
    const char *const names[] = {
        kDirectiveConfigurationFile,
        kDirectiveFilter,
        kDirectiveCancelUrl,
        kDirectiveSendAttributesOnce,
        kDirectiveVerboseLevel,
        kDirectiveAuthnPrefix,
        kDirectiveCookieName,
        kDirectiveCookiePath,
        kDirectiveCookieDomain,
        kDirectiveCookieIsSecure,
        kDirectiveZphVerboseLevel,
        kDirectiveApplicationScheme,
        kDirectiveApplicationHost,
        kDirectiveApplicationPort,
        kDirectiveBaseUrl,
        kDirectiveSloUrl,
        kDirectiveLoginPageUrl,
        kDirectiveErrorPageUrl,
        kDirectiveAgentConfigurationFile,
        kDirectiveSessionAttrFilter,
        kDirectiveExposeToEnv,
        kDirectiveExposeToHeaders,
        kDirectiveErrorPageTemplateFile,
        kDirectiveStartPageTemplateFile,
        kDirectiveStartPageUrl,
        kDirectiveDisableAgentForVhost,
        kDirectiveEnableCacheControl,
        kDirectiveCacheControlHeaderValue,
        kDirectiveSessionRefreshInterval,
        kDirectivePreviousAgentConfigurationFile,
        kDirectiveCookieIsHttpOnly,
        kDirectiveCookieSameSite,
        kDirectiveAllowUnprotectedTokens,
        kDirectiveTokenCacheEntries,
        kDirectiveUnauthenticatedAction,
    };
    int rows = 0;
    // The table has no stored length; a row with a null name ends it, as Apache expects of a
    // command table.
    for (const command_rec *row = modvlaa_cmds; row->name != nullptr; ++row, ++rows) {
        // Stops the test before an overlong table makes the next line index past the end of the
        // names.
        ASSERT_LT(rows, kVlaaDirectiveCount);
        EXPECT_STREQ(row->name, names[rows]);
        // TAKE1 makes the host insist on exactly one argument, so handlers receive a single
        // string.
        EXPECT_EQ(row->args_how, TAKE1) << row->name;
        // Only the action is for per-directory scopes (and .htaccess) too.
        const bool per_directory = std::strcmp(row->name, kDirectiveUnauthenticatedAction) == 0;
        // RSRC_CONF allows a directive in the server configuration outside directory sections,
        // ACCESS_CONF inside them, and OR_AUTHCFG in .htaccess files where AllowOverride grants
        // AuthConfig. The conditional binds more loosely than '|', so the three flags together
        // form one branch.
        EXPECT_EQ(row->req_override,
                  per_directory ? RSRC_CONF | ACCESS_CONF | OR_AUTHCFG : RSRC_CONF)
            << row->name;
        EXPECT_EQ(row->cmd_data, nullptr) << row->name;
        ASSERT_NE(row->errmsg, nullptr) << row->name;
        // The usage text has to begin with the directive's own name; only that prefix is compared.
        EXPECT_EQ(std::strncmp(row->errmsg, row->name, std::strlen(row->name)), 0) << row->errmsg;
    }
    // The loop guards against too many rows, this line against too few.
    EXPECT_EQ(rows, kVlaaDirectiveCount);
    EXPECT_STREQ(find_modvlaa_directive(kDirectiveVerboseLevel)->errmsg,
                 "VelmoraVerboseLevel -- verbose level for logging, 0-5.");
    EXPECT_STREQ(
        find_modvlaa_directive(kDirectiveCookieIsSecure)->errmsg,
        "VelmoraCookieIsSecure - enables or disables the \"secure\" attribute of the cookie.");
    // The lookup wants the exact name in the exact case. That is why the configuration file
    // reports such keys as unhandled, while the tree walk tested further down ignores case.
    EXPECT_EQ(find_modvlaa_directive("velmoracookiepath"), nullptr);
    EXPECT_EQ(find_modvlaa_directive("VelmoraCookiePath=/app"), nullptr);
}

// ---- numbers -------------------------------------------------------------------------------

TEST_F(DirectiveTest, VerboseLevelIsClampedAndNeverRejected) {
    // The base follows the prefix: "0x3" is 3, and "010" is octal 8, which is then clamped to 5.
    // Leading blanks and trailing text are passed over, so "  4 levels" gives 4, and a word
    // without digits counts as 0.
    const struct {
        const char *value;
        int stored;
    } cases[] = {{"9", 5},          {"-3", 0},  {"word", 0}, {"0x3", 3},
                 {"  4 levels", 4}, {"010", 5}, {"2", 2}};
    for (const auto &c : cases) {
        // None of the rows expects 1, so the field has to be written for a row to pass.
        config_->verbose_level = 1;
        directive(kDirectiveVerboseLevel, c.value);
        EXPECT_EQ(config_->verbose_level, c.stored) << c.value;
    }
    EXPECT_EQ(config_->error_count, 0);
}

TEST_F(DirectiveTest, LibraryVerboseLevelRejectsWordsAndKeepsTheLevel) {
    // Numbers are read and clamped as for the agent's own level, but here a word is an error that
    // leaves the 3 in place rather than turning into 0.
    directive(kDirectiveZphVerboseLevel, "0x3");
    EXPECT_EQ(config_->zph_verbose_level, 3);
    directive(kDirectiveZphVerboseLevel, "loud");
    EXPECT_EQ(config_->zph_verbose_level, 3);
    EXPECT_EQ(config_->error_count, 1);
    EXPECT_TRUE(
        logsink::has("Cannot parse the Velmora Apache Agent Zephyl library verbose level - "
                     "refused VelmoraZephylLibVerboseLevel \"loud\"",
                     APLOG_ERR));
    // Too large a number is clamped, not refused: 12 is stored as 5.
    directive(kDirectiveZphVerboseLevel, "12");
    EXPECT_EQ(config_->zph_verbose_level, 5);
}

TEST_F(DirectiveTest, ApplicationPortMustLieInRange) {
    // A number outside the range is stored and counted as an error as well: after "70000" the
    // field holds 70000. Only a value that does not parse leaves the field untouched, so
    // error_count, not the field, tells of a refusal. Trailing text does no harm: "8443abc" gives
    // 8443.
    const struct {
        const char *value;
        int stored;
        int errors;
        const char *message;
    } cases[] = {
        {"8443abc", 8443, 0, nullptr},
        {"0", 0, 1,
         "Cannot get the application HTTP port - value 0 is not valid - refused "
         "VelmoraApplicationPort \"0\""},
        {"70000", 70000, 1,
         "Cannot get the application HTTP port - value 70000 is not valid - refused "
         "VelmoraApplicationPort \"70000\""},
        {"https", -1, 1,
         "Cannot get the application HTTP port - failed to parse the value \"https\" - refused "
         "VelmoraApplicationPort \"https\""},
    };
    for (const auto &c : cases) {
        // Field, count and log are reset for each row, since a stored port or an old message would
        // otherwise decide the next one.
        config_->application_port = -1;
        config_->error_count = 0;
        logsink::clear();
        directive(kDirectiveApplicationPort, c.value);
        EXPECT_EQ(config_->application_port, c.stored) << c.value;
        EXPECT_EQ(config_->error_count, c.errors) << c.value;
        if (c.message != nullptr) {
            EXPECT_TRUE(logsink::has(c.message, APLOG_ERR)) << c.value;
        }
    }
}

// ---- yes/no -----------------------------------------------------------------------------------

TEST_F(DirectiveTest, YesNoDirectivesIgnoreCaseAndRejectOtherWords) {
    const struct {
        const char *name;
        // A pointer to member, so that one loop can check a different field of the record in each
        // row.
        int32_t modvlaa_config::*field;
    } rows[] = {
        {kDirectiveSendAttributesOnce, &modvlaa_config::send_attributes_once},
        {kDirectiveCookieIsHttpOnly, &modvlaa_config::cookie_is_httponly},
        {kDirectiveAllowUnprotectedTokens, &modvlaa_config::allow_unprotected_tokens},
        {kDirectiveExposeToEnv, &modvlaa_config::expose_session_attributes_to_env_variables},
        {kDirectiveExposeToHeaders, &modvlaa_config::expose_session_attributes_to_http_headers},
        {kDirectiveEnableCacheControl, &modvlaa_config::enable_user_browser_cache_control},
    };
    for (const auto &row : rows) {
        config_->error_count = 0;
        // The order of the three words matters. "YES" then "No" flips the field whatever its
        // default, and "true" comes last because a reading of it as yes would then show as a
        // change from 0 to 1.
        directive(row.name, "YES");
        EXPECT_EQ(config_->*row.field, 1) << row.name;
        directive(row.name, "No");
        EXPECT_EQ(config_->*row.field, 0) << row.name;
        directive(row.name, "true");
        EXPECT_EQ(config_->*row.field, 0) << row.name;
        EXPECT_EQ(config_->error_count, 1) << row.name;
        // The message names the directive twice: once as the handler's own prefix and once in the
        // part that quotes the refused line.
        EXPECT_TRUE(logsink::has(std::string(row.name) + ": should be either yes or no - refused " +
                                     row.name + " \"true\"",
                                 APLOG_ERR))
            << row.name;
    }
}

TEST_F(DirectiveTest, WordDirectivesIgnoreCaseAndNameTheirWords) {
    // Unlike the yes/no directives, these store one of several constants, so each row gives the
    // expected constant, or -1 where the word is to be refused.
    const struct {
        const char *name;
        const char *value;
        int32_t modvlaa_config::*field;
        int32_t stored;  // -1: refused, the field unchanged
        const char *rejection;
    } rows[] = {
        {kDirectiveCookieIsSecure, "YES", &modvlaa_config::cookie_is_secure, kVlaaCookieSecureYes,
         nullptr},
        {kDirectiveCookieIsSecure, "no", &modvlaa_config::cookie_is_secure, kVlaaCookieSecureNo,
         nullptr},
        {kDirectiveCookieIsSecure, "Auto", &modvlaa_config::cookie_is_secure, kVlaaCookieSecureAuto,
         nullptr},
        {kDirectiveCookieIsSecure, "true", &modvlaa_config::cookie_is_secure, -1,
         "VelmoraCookieIsSecure: should be yes, no or auto - refused VelmoraCookieIsSecure "
         "\"true\""},
        {kDirectiveCookieSameSite, "strict", &modvlaa_config::cookie_same_site, kVlaaSameSiteStrict,
         nullptr},
        {kDirectiveCookieSameSite, "OFF", &modvlaa_config::cookie_same_site, kVlaaSameSiteOff,
         nullptr},
        {kDirectiveCookieSameSite, "Loose", &modvlaa_config::cookie_same_site, -1,
         "VelmoraCookieSameSite: should be Strict, Lax, None or off - refused "
         "VelmoraCookieSameSite \"Loose\""},
    };
    for (const auto &row : rows) {
        config_->error_count = 0;
        // Starting from 99 makes both outcomes visible: an accepted word must replace it, a
        // refused one must leave it.
        config_->*row.field = 99;
        logsink::clear();
        directive(row.name, row.value);
        EXPECT_EQ(config_->*row.field, row.stored < 0 ? 99 : row.stored) << row.value;
        EXPECT_EQ(config_->error_count, row.stored < 0 ? 1 : 0) << row.value;
        if (row.rejection != nullptr) {
            EXPECT_TRUE(logsink::has(row.rejection, APLOG_ERR)) << row.value;
        }
    }
}

// ---- single values
// --------------------------------------------------------------------------------

TEST_F(DirectiveTest, SingleValueDirectivesKeepTheirFirstValue) {
    // The second value differs from the first and appears in the refusal text, which shows that it
    // is the later line that gets reported.
    const struct {
        const char *name;
        const char *first;
        const char *second;
        const char *modvlaa_config::*field;
        const char *refusal;
    } rows[] = {
        {kDirectiveCookieName, "SESS", "OTHER", &modvlaa_config::cookie_name,
         "Cannot register multiple Velmora cookie names - cookie name should be always single - "
         "refused VelmoraCookieName \"OTHER\""},
        {kDirectiveCookieDomain, ".example.com", ".other.com", &modvlaa_config::cookie_domain,
         "Cannot register multiple Velmora cookie domains - cookie domain should be always single "
         "- "
         "refused VelmoraCookieDomain \".other.com\""},
        {kDirectiveCacheControlHeaderValue, "no-store", "private",
         &modvlaa_config::cache_control_header_value,
         "VelmoraCacheControlHeaderValue: should be defined only once - refused "
         "VelmoraCacheControlHeaderValue \"private\""},
    };
    // The count is not reset between rows, so the three refusals add up to the 3 checked at the
    // end.
    for (const auto &row : rows) {
        directive(row.name, row.first);
        directive(row.name, row.second);
        EXPECT_STREQ(config_->*row.field, row.first) << row.name;
        EXPECT_TRUE(logsink::has(row.refusal, APLOG_ERR)) << row.name;
    }
    // The URL-safe form and both lengths are filled together with the name. "SESS" reads the same
    // in either form, hence 4 twice.
    EXPECT_STREQ(config_->urlsafe_cookie_name, "SESS");
    EXPECT_EQ(config_->cookie_name_len, 4);
    EXPECT_EQ(config_->urlsafe_cookie_name_len, 4);
    // The leading dot counts too: ".example.com" has 12 characters.
    EXPECT_EQ(config_->cookie_domain_len, 12);
    EXPECT_EQ(config_->error_count, 3);
}

TEST_F(DirectiveTest, StartPageFilterIgnoresAnEmptyFirstValueOnly) {
    // An empty value is a silent no-op as long as no filter is stored. Once there is one, even an
    // empty value is refused as a second entry, so the check for an existing filter must come
    // before the check for emptiness.
    directive(kDirectiveStartPageUrl, "");
    EXPECT_EQ(config_->start_page_url_filter, nullptr);
    EXPECT_EQ(config_->error_count, 0);
    directive(kDirectiveStartPageUrl, "^/vl-start");
    directive(kDirectiveStartPageUrl, "");
    EXPECT_STREQ(config_->start_page_url_filter, "^/vl-start");
    EXPECT_EQ(config_->error_count, 1);
    EXPECT_TRUE(logsink::has(
        "Cannot register multiple start page URL filters - a single entry is allowed - refused "
        "VelmoraStartPageURL \"\"",
        APLOG_ERR));
}

TEST_F(DirectiveTest, LastValueWinsForPlainStrings) {
    directive(kDirectiveCookiePath, "/a");
    directive(kDirectiveCookiePath, "/app");
    EXPECT_STREQ(config_->cookie_path, "/app");
    // The stored length has to follow the replacement: it would be 2 for "/a" and is 4 for "/app".
    EXPECT_EQ(config_->cookie_path_len, 4);
    directive(kDirectiveBaseUrl, "https://app/");
    EXPECT_EQ(config_->base_url_len, 12);
    // An empty prefix is a value like any other and replaces the default "VL_AUTH_"; it does not
    // bring the default back.
    directive(kDirectiveAuthnPrefix, "");
    EXPECT_STREQ(config_->authn_prefix, "");
    EXPECT_EQ(config_->error_count, 0);
}

TEST_F(DirectiveTest, LoginPageUrlFlagsTargetResourceOnlyAsItsOwnParameter) {
    // The name counts only directly after '?' or '&'. In "?myTargetResource=x" a letter comes
    // before it, in "/TargetResource=x" a slash, and at the start of the text nothing at all, so
    // these three leave the flag at 0.
    const struct {
        const char *url;
        int flag;
    } cases[] = {
        {"https://idp/login?TargetResource=", 1},
        {"https://idp/login?a=1&TargetResource=x", 1},
        {"https://idp/login?myTargetResource=x", 0},
        {"TargetResource=x", 0},
        {"https://idp/login", 0},
        {"https://idp/TargetResource=x", 0},
    };
    for (const auto &c : cases) {
        // Has to be cleared by hand, because the directive only raises the flag and does not lower
        // it.
        config_->login_page_url_has_target_resource = 0;
        directive(kDirectiveLoginPageUrl, c.url);
        EXPECT_STREQ(config_->login_page_url, c.url);
        EXPECT_EQ(config_->login_page_url_has_target_resource, c.flag) << c.url;
    }
    // A later URL without the parameter leaves the flag raised.
    directive(kDirectiveLoginPageUrl, "https://idp/login?TargetResource=");
    directive(kDirectiveLoginPageUrl, "https://idp/login");
    EXPECT_EQ(config_->login_page_url_has_target_resource, 1);
}

// ---- lists
// ----------------------------------------------------------------------------------------

TEST_F(DirectiveTest, PatternListsAppendInOrder) {
    directive(kDirectiveFilter, "^/app");
    directive(kDirectiveFilter, "^/secure");
    directive(kDirectiveFilter, "");
    // The extra parentheses keep the macro from taking the comma inside the braces as a separator
    // between its own arguments.
    EXPECT_EQ(patterns(config_->uri_filters), (std::vector<std::string>{"^/app", "^/secure"}));
    EXPECT_TRUE(logsink::has(
        "Cannot register the URI filter - definition is empty - refused VelmoraFilter \"\"",
        APLOG_ERR));

    directive(kDirectiveCancelUrl, "/logout");
    directive(kDirectiveCancelUrl, "");
    EXPECT_EQ(patterns(config_->logout_urls), (std::vector<std::string>{"/logout"}));
    EXPECT_TRUE(logsink::has(
        "Cannot register the logout URL - definition is empty - refused VelmoraCancelURL \"\"",
        APLOG_ERR));

    directive(kDirectiveSessionAttrFilter, "mail");
    // An empty attribute filter is dropped without a message, unlike an empty URI filter or logout
    // URL.
    directive(kDirectiveSessionAttrFilter, "");
    EXPECT_EQ(patterns(config_->session_attribute_filters), (std::vector<std::string>{"mail"}));
    // One error from the empty filter and one from the empty logout URL; the empty attribute
    // filter adds none.
    EXPECT_EQ(config_->error_count, 2);
}

TEST_F(DirectiveTest, VirtualHostListIsSplitAtCommasAndTrimmed) {
    // Trimming covers tab, carriage return, line feed, vertical tab and form feed as well as the
    // space. The middle piece consists of nothing else and vanishes instead of becoming an empty
    // name.
    directive(kDirectiveDisableAgentForVhost, " \talpha \r, \v\f ,beta\n");
    directive(kDirectiveDisableAgentForVhost, "");
    // Empty pieces at the start, in the middle and at the end are skipped, so only "gamma" is
    // added to the names already listed.
    directive(kDirectiveDisableAgentForVhost, ",,gamma,");
    EXPECT_EQ(patterns(config_->vhost_filters),
              (std::vector<std::string>{"alpha", "beta", "gamma"}));
    // Empty input is no error for this list, neither as a whole value nor as a piece between
    // commas.
    EXPECT_EQ(config_->error_count, 0);
}

// ---- paths and echoes
// -------------------------------------------------------------------------------

TEST_F(DirectiveTest, PathsResolveAgainstTheServerRoot) {
    // The echo checked below is a notice, which is written only from verbosity 5.
    config_->verbose_level = 5;
    directive(kDirectiveAgentConfigurationFile, "conf/agent.properties");
    EXPECT_EQ(std::string(config_->velmora_agent_configuration_file),
              dir_ + "/conf/agent.properties");
    EXPECT_TRUE(logsink::has("Velmora Agent configuration file: " + dir_ + "/conf/agent.properties",
                             APLOG_NOTICE));
    // An absolute path is kept as it stands; the server root applies to relative ones.
    directive(kDirectiveErrorPageTemplateFile, "/etc/vl/error.html");
    EXPECT_STREQ(config_->error_page_template_file, "/etc/vl/error.html");
    // An empty template path leaves the field null, so no template is set. The agent configuration
    // file below behaves differently: an empty value resolves to the server root itself and
    // replaces the earlier path.
    directive(kDirectiveStartPageTemplateFile, "");
    EXPECT_EQ(config_->start_page_template_file, nullptr);
    directive(kDirectiveAgentConfigurationFile, "");
    EXPECT_EQ(std::string(config_->velmora_agent_configuration_file), dir_ + "/");
    EXPECT_EQ(config_->error_count, 0);
}

TEST_F(DirectiveTest, UnresolvablePathKeepsTheRawValueAndCounts) {
    config_->verbose_level = 5;
    // Takes away the base for relative paths, so that resolving "start.html" fails.
    hoststubs::set_server_root(nullptr);
    directive(kDirectiveStartPageTemplateFile, "start.html");
    EXPECT_STREQ(config_->start_page_template_file, "start.html");
    EXPECT_EQ(config_->error_count, 1);
    EXPECT_TRUE(logsink::has(
        "Cannot get absolute path by \"start.html\", relative to the ServerRoot definition - "
        "refused VelmoraStartPageTemplateFile \"start.html\"",
        APLOG_ERR));
    // The verbosity would allow the echo, so its absence shows that a path that failed to resolve
    // is not announced as if it were in use.
    EXPECT_FALSE(logsink::contains("Velmora start page template file"));
}

TEST_F(DirectiveTest, EveryDirectiveEchoesItsValue) {
    // The first rows really read this file, so it must exist and must not be empty, which would
    // count as an error. A lone comment satisfies both and changes no setting.
    write_file("vl.conf", "# nothing but a comment\n");
    // A named variable, because a row of the table keeps the pointer from c_str() and the string
    // has to live as long as the loop.
    const std::string resolved = dir_ + "/vl.conf";
    const std::string file_echo =
        "Velmora Apache Agent configuration file: vl.conf ==> " + resolved;
    // Some echoes show the value as written, others the value as stored: "Yes" keeps its capital,
    // while "9" appears as 5, "0x20FB" as 8443 and "0x3c" as 60. A relative path appears resolved.
    // For the host list "static, assets" the row checks the echo of the last name.
    const struct {
        const char *name;
        const char *value;
        std::string echo;
    } rows[] = {
        {kDirectiveConfigurationFile, "vl.conf", file_echo},
        {kDirectiveConfigurationFile, resolved.c_str(),
         "Velmora Apache Agent configuration file: " + resolved},
        {kDirectiveFilter, "^/app", "Velmora Apache Agent URI filter: ^/app"},
        {kDirectiveCancelUrl, "^/bye", "Velmora Apache Agent session logout URL: ^/bye"},
        {kDirectiveSendAttributesOnce, "Yes", "Velmora Apache Agent sending attributes once: Yes"},
        {kDirectiveVerboseLevel, "9", "Velmora Apache Agent verbose level: 5"},
        {kDirectiveAuthnPrefix, "X_",
         "Velmora Apache Agent prefix for the server environment "
         "variables: X_"},
        {kDirectiveCookieName, "SESS", "Velmora Apache Agent cookie name: SESS"},
        {kDirectiveCookiePath, "/app", "Velmora Apache Agent cookie path: /app"},
        {kDirectiveCookieDomain, ".ex.test", "Velmora Apache Agent cookie domain: .ex.test"},
        {kDirectiveCookieIsSecure, "no", "Velmora Apache Agent cookie is \"secure\": no"},
        {kDirectiveZphVerboseLevel, "7", "Velmora Apache Agent Zephyl library verbose level: 5"},
        {kDirectiveApplicationScheme, "https", "Velmora application scheme: https"},
        {kDirectiveApplicationHost, "app.test", "Velmora application host: app.test"},
        {kDirectiveApplicationPort, "0x20FB", "Velmora application port: 8443"},
        {kDirectiveBaseUrl, "https://app/", "Velmora base URL: https://app/"},
        {kDirectiveSloUrl, "https://idp/slo", "Velmora SLO URL: https://idp/slo"},
        {kDirectiveLoginPageUrl, "https://idp/login", "Velmora login page URL: https://idp/login"},
        {kDirectiveErrorPageUrl, "https://idp/err", "Velmora error page URL: https://idp/err"},
        {kDirectiveAgentConfigurationFile, "/etc/vl/agent.properties",
         "Velmora Agent configuration file: /etc/vl/agent.properties"},
        {kDirectiveSessionAttrFilter, "^mail$",
         "Velmora Apache Agent filter mode enabled for session attribute: ^mail$"},
        {kDirectiveExposeToEnv, "NO",
         "Velmora Apache Agent expose session attributes into environment variables: NO"},
        {kDirectiveExposeToHeaders, "no",
         "Velmora Apache Agent expose session attributes into HTTP headers: no"},
        {kDirectiveErrorPageTemplateFile, "/etc/vl/error.html",
         "Velmora error page template file: /etc/vl/error.html"},
        {kDirectiveStartPageTemplateFile, "start.html",
         "Velmora start page template file: " + dir_ + "/start.html"},
        {kDirectiveStartPageUrl, "^/vl-start",
         "Velmora Apache Agent start page URL filter: ^/vl-start"},
        {kDirectiveDisableAgentForVhost, "static, assets",
         "Velmora Apache Agent virtual host name filter: assets"},
        {kDirectiveCookieIsHttpOnly, "yes", "Velmora Apache Agent cookie is \"HttpOnly\": yes"},
        {kDirectiveCookieSameSite, "lax", "Velmora Apache Agent cookie \"SameSite\": lax"},
        {kDirectiveEnableCacheControl, "yes",
         "Velmora Apache Agent enable user browser cache control: yes"},
        {kDirectiveCacheControlHeaderValue, "no-store",
         "Velmora Apache Agent 'Cache-Control' header value: no-store"},
        {kDirectiveSessionRefreshInterval, "0x3c",
         "Velmora Apache Agent session refresh interval: 60 sec"},
        {kDirectivePreviousAgentConfigurationFile, "/etc/vl/old.properties",
         "Velmora previous Agent configuration file: /etc/vl/old.properties"},
        {kDirectiveAllowUnprotectedTokens, "no",
         "Velmora Apache Agent allows unprotected tokens (cipher suite 0): no"},
        {kDirectiveTokenCacheEntries, "1024", "Velmora Apache Agent token cache: 1024 entries"},
        {kDirectiveUnauthenticatedAction, "auto",
         "Velmora Apache Agent action without a session: auto"},
    };
    // Collects names rather than counting rows, since the configuration-file directive has two
    // rows: one for a relative path, with an arrow to the result, and one for an absolute path.
    std::set<std::string> covered;
    for (const auto &row : rows) {
        // Set anew for each row because the verbose level is itself one of the directives run
        // here.
        config_->verbose_level = 5;
        logsink::clear();
        directive(row.name, row.value);
        EXPECT_TRUE(logsink::has(row.echo, APLOG_NOTICE)) << row.echo;
        covered.insert(row.name);
    }
    // Fails when a directive is added to the table without a row above that gives its echo.
    EXPECT_EQ(covered.size(), static_cast<size_t>(kVlaaDirectiveCount));
    // The count runs over the whole table, so the directives that accept a single value may have
    // only one row each.
    EXPECT_EQ(config_->error_count, 0);
}

TEST_F(DirectiveTest, EchoesAppearOnlyAtTheHighestVerbosity) {
    // The level is still the default 0 here, so the path is stored but not echoed.
    directive(kDirectiveCookiePath, "/quiet");
    directive(kDirectiveVerboseLevel, "5");
    directive(kDirectiveCookiePath, "/loud");
    directive(kDirectiveCookieIsSecure, "maybe");
    EXPECT_FALSE(logsink::contains("/quiet"));
    // The new level is stored before the echo is written, so the directive that raises the
    // verbosity to 5 already reports itself.
    EXPECT_TRUE(logsink::has("Velmora Apache Agent verbose level: 5", APLOG_NOTICE));
    EXPECT_TRUE(logsink::has("Velmora Apache Agent cookie path: /loud", APLOG_NOTICE));
    // The echo repeats the word as given, even though "maybe" is not among the accepted ones; it
    // is no sign that the value was taken.
    EXPECT_TRUE(logsink::has("Velmora Apache Agent cookie is \"secure\": maybe", APLOG_NOTICE));
}

// Whether the host's configuration tree names one of the agent's directives.

// A node of the host's tree; siblings and children are linked by the test.
ap_directive_t node(const char *name) {
    // Value initialisation sets the links to null, so a fresh node has no sibling and no child
    // until the test adds them.
    ap_directive_t directive{};
    // Keeps the pointer only; the literals passed in live for the whole program.
    directive.directive = name;
    return directive;
}

TEST(ConfiguredTest, FindsAgentDirectivesAtAnyDepthInAnyCase) {
    // A null tree is a valid input and simply names nothing.
    EXPECT_FALSE(names_agent_directive(nullptr));

    ap_directive_t listen = node("Listen");
    ap_directive_t host = node("<VirtualHost");
    ap_directive_t name = node("ServerName");
    ap_directive_t agent = node("velmoraCOOKIEname");
    // Siblings hang on next and nested lines on first_child. The tree is now Listen, then the
    // virtual host, with ServerName inside it.
    listen.next = &host;
    host.first_child = &name;
    EXPECT_FALSE(names_agent_directive(&listen));

    name.next = &agent;  // inside the virtual host
    // The directive is a sibling of a child, so it is found only if the walk goes down and then
    // along. Its odd capitals show that letter case is ignored here.
    EXPECT_TRUE(names_agent_directive(&listen));

    ap_directive_t lookalike = node("VelmoraCookieNames");
    // Relinking takes the real directive out of the tree. What is left differs from a directive
    // only by a final "s", so the whole name has to be compared, not a prefix.
    name.next = &lookalike;
    EXPECT_FALSE(names_agent_directive(&listen));

    // A node may carry no name. It must be passed over without being compared, and the walk must
    // go on to the sibling after it.
    ap_directive_t unnamed = node(nullptr);
    lookalike.next = &unnamed;
    unnamed.next = &agent;
    EXPECT_TRUE(names_agent_directive(&listen));
}

}  // namespace

// The action is kept per scope: each value in any letter case, the inner
// scope winning over the outer one when it sets one.
TEST_F(DirectiveTest, UnauthenticatedActionPerScope) {
    // The handler is called directly below, without the fixture's directive call, so the command
    // it runs for has to be set here.
    cmd_.cmd = find_modvlaa_directive(kDirectiveUnauthenticatedAction);
    ASSERT_NE(cmd_.cmd, nullptr);
    const struct {
        const char *value;
        int32_t stored;
    } values[] = {{"redirect", kVlaaActionRedirect},
                  {"AUTO", kVlaaActionAuto},
                  {"401", kVlaaAction401},
                  {"403", kVlaaAction403},
                  {"Pass", kVlaaActionPass}};
    for (const auto &v : values) {
        // A new scope for each value, so that the unset state is seen first and the stored action
        // can only come from this call. The pool owns the memory, so nothing is freed here.
        auto *scope = static_cast<ModvlaaDirConfig *>(create_modvlaa_dir_config(pool_, nullptr));
        EXPECT_EQ(scope->unauthenticated_action, kVlaaActionUnset);
        // By Apache's convention a handler returns null on success and the error text otherwise.
        EXPECT_EQ(set_modvlaa_unauthenticated_action(&cmd_, scope, v.value), nullptr) << v.value;
        EXPECT_EQ(scope->unauthenticated_action, v.stored) << v.value;
    }
    auto *scope = static_cast<ModvlaaDirConfig *>(create_modvlaa_dir_config(pool_, nullptr));
    // The refusal is returned as text and not logged or counted. When the line comes from the
    // module's own file there is no host to report it, and the reader does the counting.
    EXPECT_STREQ(set_modvlaa_unauthenticated_action(&cmd_, scope, "410"),
                 "VelmoraUnauthenticatedAction: should be redirect, auto, 401, 403 or pass, not "
                 "\"410\"");
    EXPECT_EQ(scope->unauthenticated_action, kVlaaActionUnset);
    EXPECT_EQ(config_->error_count, 0);  // the host reports it, with the file and the line

    auto *outer = static_cast<ModvlaaDirConfig *>(create_modvlaa_dir_config(pool_, nullptr));
    auto *inner = static_cast<ModvlaaDirConfig *>(create_modvlaa_dir_config(pool_, nullptr));
    outer->unauthenticated_action = kVlaaAction401;
    // Merges again on each call and captures by reference, so the second call sees the change made
    // to inner in between.
    auto merged = [&] {
        return static_cast<ModvlaaDirConfig *>(merge_modvlaa_dir_config(pool_, outer, inner))
            ->unauthenticated_action;
    };
    // The inner scope is still unset and takes over the outer action.
    EXPECT_EQ(merged(), kVlaaAction401);
    inner->unauthenticated_action = kVlaaActionPass;
    EXPECT_EQ(merged(), kVlaaActionPass);
}
