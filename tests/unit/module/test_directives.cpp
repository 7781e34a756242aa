// SPDX-License-Identifier: Apache-2.0
// The per-server record's defaults, the log functions' gating and
// formatting, the directive table and the value rules of the directives.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace {

class DirectiveTest : public ModuleFixture {};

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
    EXPECT_EQ(c.application_port, -1);
    EXPECT_EQ(c.expose_session_attributes_to_env_variables, 1);
    EXPECT_EQ(c.expose_session_attributes_to_http_headers, 1);
    EXPECT_EQ(c.enable_user_browser_cache_control, 1);
    EXPECT_EQ(c.use_cookie, 1);
    // The session cookie: HttpOnly, SameSite=Lax, secure over HTTPS.
    EXPECT_EQ(c.cookie_is_secure, VLAA_COOKIE_SECURE_AUTO);
    EXPECT_EQ(c.cookie_is_httponly, 1);
    EXPECT_EQ(c.cookie_same_site, VLAA_SAME_SITE_LAX);
    EXPECT_EQ(c.server, &server_);
    EXPECT_EQ(c.error_count + c.send_attributes_once + c.verbose_level + c.zph_verbose_level +
                  c.token_notbefore_tolerance + c.obfuscate_password + c.cookie_name_len +
                  c.cookie_domain_len + c.urlsafe_cookie_name_len + c.base_url_len +
                  c.login_page_url_has_target_resource,
              0);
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
    for (const char *s : strings) EXPECT_EQ(s, nullptr);
    const struct {
        apr_array_header_t *array;
        std::size_t element_size;
    } arrays[] = {{c.session_attribute_filters, sizeof(const char *)},
                  {c.logout_urls, sizeof(const char *)},
                  {c.uri_filters, sizeof(const char *)},
                  {c.vhost_filters, sizeof(const char *)},
                  {c.compiled_session_attribute_filters, sizeof(compiled_pattern)},
                  {c.compiled_logout_urls, sizeof(compiled_pattern)},
                  {c.compiled_uri_filters, sizeof(compiled_pattern)},
                  {c.compiled_vhost_filters, sizeof(compiled_pattern)}};
    for (const auto &row : arrays) {
        ASSERT_NE(row.array, nullptr);
        EXPECT_EQ(row.array->nelts, 0);
        EXPECT_EQ(row.array->elt_size, static_cast<int>(row.element_size));
        EXPECT_EQ(row.array->nalloc, 128);
    }
    EXPECT_EQ(c.compiled_start_page_url_filter, nullptr);
    EXPECT_EQ(c.zph_api_instance, nullptr);
}

// ---- log functions -------------------------------------------------------------------

using LogFunction = void (*)(const modvlaa_config *, const char *, ...);

struct LogRow {
    const char *name;
    LogFunction function;
    int threshold;
    int level;
};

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
        for (int verbosity = 0; verbosity <= 5; ++verbosity) {
            logsink::clear();
            config_->verbose_level = verbosity;
            row.function(config_, "message %d", 7);
            bool written = verbosity >= row.threshold;
            EXPECT_EQ(logsink::has("message 7", row.level), written)
                << row.name << " at " << verbosity;
            EXPECT_EQ(logsink::lines().size(), written ? 1u : 0u)
                << row.name << " at " << verbosity;
        }
    }
}

TEST_F(DirectiveTest, LogFunctionsCutLongTextAndKeepPercentSigns) {
    std::string long_text(5000, 'x');
    error(config_, "%s", long_text.c_str());
    error(config_, "%s", "https://idp/login?TargetResource=http%3A%2F%2Fapp%2F%25s");
    error(config_, "%s", "");
    error(nullptr, "%s", "dropped");
    auto lines = logsink::lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string(4095, 'x'));
    EXPECT_EQ(lines[1].text, "https://idp/login?TargetResource=http%3A%2F%2Fapp%2F%25s");
}

// ---- table -------------------------------------------------------------------------------

TEST_F(DirectiveTest, TableHoldsTheOneArgumentServerDirectivesInOrder) {
    const char *const names[] = {
        DIRECTIVE_CONFIGURATION_FILE,
        DIRECTIVE_FILTER,
        DIRECTIVE_CANCEL_URL,
        DIRECTIVE_SEND_ATTRIBUTES_ONCE,
        DIRECTIVE_VERBOSE_LEVEL,
        DIRECTIVE_AUTHN_PREFIX,
        DIRECTIVE_COOKIE_NAME,
        DIRECTIVE_COOKIE_PATH,
        DIRECTIVE_COOKIE_DOMAIN,
        DIRECTIVE_COOKIE_IS_SECURE,
        DIRECTIVE_ZPH_VERBOSE_LEVEL,
        DIRECTIVE_APPLICATION_SCHEME,
        DIRECTIVE_APPLICATION_HOST,
        DIRECTIVE_APPLICATION_PORT,
        DIRECTIVE_BASE_URL,
        DIRECTIVE_SLO_URL,
        DIRECTIVE_LOGIN_PAGE_URL,
        DIRECTIVE_ERROR_PAGE_URL,
        DIRECTIVE_AGENT_CONFIGURATION_FILE,
        DIRECTIVE_SESSION_ATTR_FILTER,
        DIRECTIVE_EXPOSE_TO_ENV,
        DIRECTIVE_EXPOSE_TO_HEADERS,
        DIRECTIVE_ERROR_PAGE_TEMPLATE_FILE,
        DIRECTIVE_START_PAGE_TEMPLATE_FILE,
        DIRECTIVE_START_PAGE_URL,
        DIRECTIVE_DISABLE_AGENT_FOR_VHOST,
        DIRECTIVE_ENABLE_CACHE_CONTROL,
        DIRECTIVE_CACHE_CONTROL_HEADER_VALUE,
        DIRECTIVE_SESSION_REFRESH_INTERVAL,
        DIRECTIVE_PREVIOUS_AGENT_CONFIGURATION_FILE,
        DIRECTIVE_COOKIE_IS_HTTPONLY,
        DIRECTIVE_COOKIE_SAME_SITE,
        DIRECTIVE_ALLOW_UNPROTECTED_TOKENS,
        DIRECTIVE_TOKEN_CACHE_ENTRIES,
        DIRECTIVE_UNAUTHENTICATED_ACTION,
    };
    int rows = 0;
    for (const command_rec *row = modvlaa_cmds; row->name != nullptr; ++row, ++rows) {
        ASSERT_LT(rows, VLAA_DIRECTIVE_COUNT);
        EXPECT_STREQ(row->name, names[rows]);
        EXPECT_EQ(row->args_how, TAKE1) << row->name;
        // Only the action is for per-directory scopes (and .htaccess) too.
        const bool per_directory = std::strcmp(row->name, DIRECTIVE_UNAUTHENTICATED_ACTION) == 0;
        EXPECT_EQ(row->req_override,
                  per_directory ? RSRC_CONF | ACCESS_CONF | OR_AUTHCFG : RSRC_CONF)
            << row->name;
        EXPECT_EQ(row->cmd_data, nullptr) << row->name;
        ASSERT_NE(row->errmsg, nullptr) << row->name;
        EXPECT_EQ(std::strncmp(row->errmsg, row->name, std::strlen(row->name)), 0) << row->errmsg;
    }
    EXPECT_EQ(rows, VLAA_DIRECTIVE_COUNT);
    EXPECT_STREQ(find_modvlaa_directive(DIRECTIVE_VERBOSE_LEVEL)->errmsg,
                 "VelmoraVerboseLevel -- verbose level for logging, 0-5.");
    EXPECT_STREQ(
        find_modvlaa_directive(DIRECTIVE_COOKIE_IS_SECURE)->errmsg,
        "VelmoraCookieIsSecure - enables or disables the \"secure\" attribute of the cookie.");
    EXPECT_EQ(find_modvlaa_directive("velmoracookiepath"), nullptr);
    EXPECT_EQ(find_modvlaa_directive("VelmoraCookiePath=/app"), nullptr);
}

// ---- numbers -------------------------------------------------------------------------------

TEST_F(DirectiveTest, VerboseLevelIsClampedAndNeverRejected) {
    const struct {
        const char *value;
        int stored;
    } cases[] = {{"9", 5},          {"-3", 0},  {"word", 0}, {"0x3", 3},
                 {"  4 levels", 4}, {"010", 5}, {"2", 2}};
    for (const auto &c : cases) {
        config_->verbose_level = 1;
        directive(DIRECTIVE_VERBOSE_LEVEL, c.value);
        EXPECT_EQ(config_->verbose_level, c.stored) << c.value;
    }
    EXPECT_EQ(config_->error_count, 0);
}

TEST_F(DirectiveTest, LibraryVerboseLevelRejectsWordsAndKeepsTheLevel) {
    directive(DIRECTIVE_ZPH_VERBOSE_LEVEL, "0x3");
    EXPECT_EQ(config_->zph_verbose_level, 3);
    directive(DIRECTIVE_ZPH_VERBOSE_LEVEL, "loud");
    EXPECT_EQ(config_->zph_verbose_level, 3);
    EXPECT_EQ(config_->error_count, 1);
    EXPECT_TRUE(
        logsink::has("Cannot parse the Velmora Apache Agent Zephyl library verbose level - "
                     "refused VelmoraZephylLibVerboseLevel \"loud\"",
                     APLOG_ERR));
    directive(DIRECTIVE_ZPH_VERBOSE_LEVEL, "12");
    EXPECT_EQ(config_->zph_verbose_level, 5);
}

TEST_F(DirectiveTest, ApplicationPortMustLieInRange) {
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
        config_->application_port = -1;
        config_->error_count = 0;
        logsink::clear();
        directive(DIRECTIVE_APPLICATION_PORT, c.value);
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
        int32_t modvlaa_config::*field;
    } rows[] = {
        {DIRECTIVE_SEND_ATTRIBUTES_ONCE, &modvlaa_config::send_attributes_once},
        {DIRECTIVE_COOKIE_IS_HTTPONLY, &modvlaa_config::cookie_is_httponly},
        {DIRECTIVE_ALLOW_UNPROTECTED_TOKENS, &modvlaa_config::allow_unprotected_tokens},
        {DIRECTIVE_EXPOSE_TO_ENV, &modvlaa_config::expose_session_attributes_to_env_variables},
        {DIRECTIVE_EXPOSE_TO_HEADERS, &modvlaa_config::expose_session_attributes_to_http_headers},
        {DIRECTIVE_ENABLE_CACHE_CONTROL, &modvlaa_config::enable_user_browser_cache_control},
    };
    for (const auto &row : rows) {
        config_->error_count = 0;
        directive(row.name, "YES");
        EXPECT_EQ(config_->*row.field, 1) << row.name;
        directive(row.name, "No");
        EXPECT_EQ(config_->*row.field, 0) << row.name;
        directive(row.name, "true");
        EXPECT_EQ(config_->*row.field, 0) << row.name;
        EXPECT_EQ(config_->error_count, 1) << row.name;
        EXPECT_TRUE(logsink::has(std::string(row.name) + ": should be either yes or no - refused " +
                                     row.name + " \"true\"",
                                 APLOG_ERR))
            << row.name;
    }
}

TEST_F(DirectiveTest, WordDirectivesIgnoreCaseAndNameTheirWords) {
    const struct {
        const char *name;
        const char *value;
        int32_t modvlaa_config::*field;
        int32_t stored;  // -1: refused, the field unchanged
        const char *rejection;
    } rows[] = {
        {DIRECTIVE_COOKIE_IS_SECURE, "YES", &modvlaa_config::cookie_is_secure,
         VLAA_COOKIE_SECURE_YES, nullptr},
        {DIRECTIVE_COOKIE_IS_SECURE, "no", &modvlaa_config::cookie_is_secure, VLAA_COOKIE_SECURE_NO,
         nullptr},
        {DIRECTIVE_COOKIE_IS_SECURE, "Auto", &modvlaa_config::cookie_is_secure,
         VLAA_COOKIE_SECURE_AUTO, nullptr},
        {DIRECTIVE_COOKIE_IS_SECURE, "true", &modvlaa_config::cookie_is_secure, -1,
         "VelmoraCookieIsSecure: should be yes, no or auto - refused VelmoraCookieIsSecure "
         "\"true\""},
        {DIRECTIVE_COOKIE_SAME_SITE, "strict", &modvlaa_config::cookie_same_site,
         VLAA_SAME_SITE_STRICT, nullptr},
        {DIRECTIVE_COOKIE_SAME_SITE, "OFF", &modvlaa_config::cookie_same_site, VLAA_SAME_SITE_OFF,
         nullptr},
        {DIRECTIVE_COOKIE_SAME_SITE, "Loose", &modvlaa_config::cookie_same_site, -1,
         "VelmoraCookieSameSite: should be Strict, Lax, None or off - refused "
         "VelmoraCookieSameSite \"Loose\""},
    };
    for (const auto &row : rows) {
        config_->error_count = 0;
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
    const struct {
        const char *name;
        const char *first;
        const char *second;
        const char *modvlaa_config::*field;
        const char *refusal;
    } rows[] = {
        {DIRECTIVE_COOKIE_NAME, "SESS", "OTHER", &modvlaa_config::cookie_name,
         "Cannot register multiple Velmora cookie names - cookie name should be always single - "
         "refused VelmoraCookieName \"OTHER\""},
        {DIRECTIVE_COOKIE_DOMAIN, ".example.com", ".other.com", &modvlaa_config::cookie_domain,
         "Cannot register multiple Velmora cookie domains - cookie domain should be always single "
         "- "
         "refused VelmoraCookieDomain \".other.com\""},
        {DIRECTIVE_CACHE_CONTROL_HEADER_VALUE, "no-store", "private",
         &modvlaa_config::cache_control_header_value,
         "VelmoraCacheControlHeaderValue: should be defined only once - refused "
         "VelmoraCacheControlHeaderValue \"private\""},
    };
    for (const auto &row : rows) {
        directive(row.name, row.first);
        directive(row.name, row.second);
        EXPECT_STREQ(config_->*row.field, row.first) << row.name;
        EXPECT_TRUE(logsink::has(row.refusal, APLOG_ERR)) << row.name;
    }
    EXPECT_STREQ(config_->urlsafe_cookie_name, "SESS");
    EXPECT_EQ(config_->cookie_name_len, 4);
    EXPECT_EQ(config_->urlsafe_cookie_name_len, 4);
    EXPECT_EQ(config_->cookie_domain_len, 12);
    EXPECT_EQ(config_->error_count, 3);
}

TEST_F(DirectiveTest, StartPageFilterIgnoresAnEmptyFirstValueOnly) {
    directive(DIRECTIVE_START_PAGE_URL, "");
    EXPECT_EQ(config_->start_page_url_filter, nullptr);
    EXPECT_EQ(config_->error_count, 0);
    directive(DIRECTIVE_START_PAGE_URL, "^/vl-start");
    directive(DIRECTIVE_START_PAGE_URL, "");
    EXPECT_STREQ(config_->start_page_url_filter, "^/vl-start");
    EXPECT_EQ(config_->error_count, 1);
    EXPECT_TRUE(logsink::has(
        "Cannot register multiple start page URL filters - a single entry is allowed - refused "
        "VelmoraStartPageURL \"\"",
        APLOG_ERR));
}

TEST_F(DirectiveTest, LastValueWinsForPlainStrings) {
    directive(DIRECTIVE_COOKIE_PATH, "/a");
    directive(DIRECTIVE_COOKIE_PATH, "/app");
    EXPECT_STREQ(config_->cookie_path, "/app");
    EXPECT_EQ(config_->cookie_path_len, 4);
    directive(DIRECTIVE_BASE_URL, "https://app/");
    EXPECT_EQ(config_->base_url_len, 12);
    directive(DIRECTIVE_AUTHN_PREFIX, "");
    EXPECT_STREQ(config_->authn_prefix, "");
    EXPECT_EQ(config_->error_count, 0);
}

TEST_F(DirectiveTest, LoginPageUrlFlagsTargetResourceOnlyAsItsOwnParameter) {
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
        config_->login_page_url_has_target_resource = 0;
        directive(DIRECTIVE_LOGIN_PAGE_URL, c.url);
        EXPECT_STREQ(config_->login_page_url, c.url);
        EXPECT_EQ(config_->login_page_url_has_target_resource, c.flag) << c.url;
    }
    // A later URL without the parameter leaves the flag raised.
    directive(DIRECTIVE_LOGIN_PAGE_URL, "https://idp/login?TargetResource=");
    directive(DIRECTIVE_LOGIN_PAGE_URL, "https://idp/login");
    EXPECT_EQ(config_->login_page_url_has_target_resource, 1);
}

// ---- lists
// ----------------------------------------------------------------------------------------

TEST_F(DirectiveTest, PatternListsAppendInOrder) {
    directive(DIRECTIVE_FILTER, "^/app");
    directive(DIRECTIVE_FILTER, "^/secure");
    directive(DIRECTIVE_FILTER, "");
    EXPECT_EQ(patterns(config_->uri_filters), (std::vector<std::string>{"^/app", "^/secure"}));
    EXPECT_TRUE(logsink::has(
        "Cannot register the URI filter - definition is empty - refused VelmoraFilter \"\"",
        APLOG_ERR));

    directive(DIRECTIVE_CANCEL_URL, "/logout");
    directive(DIRECTIVE_CANCEL_URL, "");
    EXPECT_EQ(patterns(config_->logout_urls), (std::vector<std::string>{"/logout"}));
    EXPECT_TRUE(logsink::has(
        "Cannot register the logout URL - definition is empty - refused VelmoraCancelURL \"\"",
        APLOG_ERR));

    directive(DIRECTIVE_SESSION_ATTR_FILTER, "mail");
    directive(DIRECTIVE_SESSION_ATTR_FILTER, "");
    EXPECT_EQ(patterns(config_->session_attribute_filters), (std::vector<std::string>{"mail"}));
    EXPECT_EQ(config_->error_count, 2);
}

TEST_F(DirectiveTest, VirtualHostListIsSplitAtCommasAndTrimmed) {
    directive(DIRECTIVE_DISABLE_AGENT_FOR_VHOST, " \talpha \r, \v\f ,beta\n");
    directive(DIRECTIVE_DISABLE_AGENT_FOR_VHOST, "");
    directive(DIRECTIVE_DISABLE_AGENT_FOR_VHOST, ",,gamma,");
    EXPECT_EQ(patterns(config_->vhost_filters),
              (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(config_->error_count, 0);
}

// ---- paths and echoes
// -------------------------------------------------------------------------------

TEST_F(DirectiveTest, PathsResolveAgainstTheServerRoot) {
    config_->verbose_level = 5;
    directive(DIRECTIVE_AGENT_CONFIGURATION_FILE, "conf/agent.properties");
    EXPECT_EQ(std::string(config_->velmora_agent_configuration_file),
              dir_ + "/conf/agent.properties");
    EXPECT_TRUE(logsink::has("Velmora Agent configuration file: " + dir_ + "/conf/agent.properties",
                             APLOG_NOTICE));
    directive(DIRECTIVE_ERROR_PAGE_TEMPLATE_FILE, "/etc/vl/error.html");
    EXPECT_STREQ(config_->error_page_template_file, "/etc/vl/error.html");
    directive(DIRECTIVE_START_PAGE_TEMPLATE_FILE, "");
    EXPECT_EQ(config_->start_page_template_file, nullptr);
    directive(DIRECTIVE_AGENT_CONFIGURATION_FILE, "");
    EXPECT_EQ(std::string(config_->velmora_agent_configuration_file), dir_ + "/");
    EXPECT_EQ(config_->error_count, 0);
}

TEST_F(DirectiveTest, UnresolvablePathKeepsTheRawValueAndCounts) {
    config_->verbose_level = 5;
    hoststubs::set_server_root(nullptr);
    directive(DIRECTIVE_START_PAGE_TEMPLATE_FILE, "start.html");
    EXPECT_STREQ(config_->start_page_template_file, "start.html");
    EXPECT_EQ(config_->error_count, 1);
    EXPECT_TRUE(logsink::has(
        "Cannot get absolute path by \"start.html\", relative to the ServerRoot definition - "
        "refused VelmoraStartPageTemplateFile \"start.html\"",
        APLOG_ERR));
    EXPECT_FALSE(logsink::contains("Velmora start page template file"));
}

TEST_F(DirectiveTest, EveryDirectiveEchoesItsValue) {
    write_file("vl.conf", "# nothing but a comment\n");
    const std::string resolved = dir_ + "/vl.conf";
    const std::string file_echo =
        "Velmora Apache Agent configuration file: vl.conf ==> " + resolved;
    const struct {
        const char *name;
        const char *value;
        std::string echo;
    } rows[] = {
        {DIRECTIVE_CONFIGURATION_FILE, "vl.conf", file_echo},
        {DIRECTIVE_CONFIGURATION_FILE, resolved.c_str(),
         "Velmora Apache Agent configuration file: " + resolved},
        {DIRECTIVE_FILTER, "^/app", "Velmora Apache Agent URI filter: ^/app"},
        {DIRECTIVE_CANCEL_URL, "^/bye", "Velmora Apache Agent session logout URL: ^/bye"},
        {DIRECTIVE_SEND_ATTRIBUTES_ONCE, "Yes",
         "Velmora Apache Agent sending attributes once: Yes"},
        {DIRECTIVE_VERBOSE_LEVEL, "9", "Velmora Apache Agent verbose level: 5"},
        {DIRECTIVE_AUTHN_PREFIX, "X_",
         "Velmora Apache Agent prefix for the server environment "
         "variables: X_"},
        {DIRECTIVE_COOKIE_NAME, "SESS", "Velmora Apache Agent cookie name: SESS"},
        {DIRECTIVE_COOKIE_PATH, "/app", "Velmora Apache Agent cookie path: /app"},
        {DIRECTIVE_COOKIE_DOMAIN, ".ex.test", "Velmora Apache Agent cookie domain: .ex.test"},
        {DIRECTIVE_COOKIE_IS_SECURE, "no", "Velmora Apache Agent cookie is \"secure\": no"},
        {DIRECTIVE_ZPH_VERBOSE_LEVEL, "7", "Velmora Apache Agent Zephyl library verbose level: 5"},
        {DIRECTIVE_APPLICATION_SCHEME, "https", "Velmora application scheme: https"},
        {DIRECTIVE_APPLICATION_HOST, "app.test", "Velmora application host: app.test"},
        {DIRECTIVE_APPLICATION_PORT, "0x20FB", "Velmora application port: 8443"},
        {DIRECTIVE_BASE_URL, "https://app/", "Velmora base URL: https://app/"},
        {DIRECTIVE_SLO_URL, "https://idp/slo", "Velmora SLO URL: https://idp/slo"},
        {DIRECTIVE_LOGIN_PAGE_URL, "https://idp/login",
         "Velmora login page URL: https://idp/login"},
        {DIRECTIVE_ERROR_PAGE_URL, "https://idp/err", "Velmora error page URL: https://idp/err"},
        {DIRECTIVE_AGENT_CONFIGURATION_FILE, "/etc/vl/agent.properties",
         "Velmora Agent configuration file: /etc/vl/agent.properties"},
        {DIRECTIVE_SESSION_ATTR_FILTER, "^mail$",
         "Velmora Apache Agent filter mode enabled for session attribute: ^mail$"},
        {DIRECTIVE_EXPOSE_TO_ENV, "NO",
         "Velmora Apache Agent expose session attributes into environment variables: NO"},
        {DIRECTIVE_EXPOSE_TO_HEADERS, "no",
         "Velmora Apache Agent expose session attributes into HTTP headers: no"},
        {DIRECTIVE_ERROR_PAGE_TEMPLATE_FILE, "/etc/vl/error.html",
         "Velmora error page template file: /etc/vl/error.html"},
        {DIRECTIVE_START_PAGE_TEMPLATE_FILE, "start.html",
         "Velmora start page template file: " + dir_ + "/start.html"},
        {DIRECTIVE_START_PAGE_URL, "^/vl-start",
         "Velmora Apache Agent start page URL filter: ^/vl-start"},
        {DIRECTIVE_DISABLE_AGENT_FOR_VHOST, "static, assets",
         "Velmora Apache Agent virtual host name filter: assets"},
        {DIRECTIVE_COOKIE_IS_HTTPONLY, "yes", "Velmora Apache Agent cookie is \"HttpOnly\": yes"},
        {DIRECTIVE_COOKIE_SAME_SITE, "lax", "Velmora Apache Agent cookie \"SameSite\": lax"},
        {DIRECTIVE_ENABLE_CACHE_CONTROL, "yes",
         "Velmora Apache Agent enable user browser cache control: yes"},
        {DIRECTIVE_CACHE_CONTROL_HEADER_VALUE, "no-store",
         "Velmora Apache Agent 'Cache-Control' header value: no-store"},
        {DIRECTIVE_SESSION_REFRESH_INTERVAL, "0x3c",
         "Velmora Apache Agent session refresh interval: 60 sec"},
        {DIRECTIVE_PREVIOUS_AGENT_CONFIGURATION_FILE, "/etc/vl/old.properties",
         "Velmora previous Agent configuration file: /etc/vl/old.properties"},
        {DIRECTIVE_ALLOW_UNPROTECTED_TOKENS, "no",
         "Velmora Apache Agent allows unprotected tokens (cipher suite 0): no"},
        {DIRECTIVE_TOKEN_CACHE_ENTRIES, "1024", "Velmora Apache Agent token cache: 1024 entries"},
        {DIRECTIVE_UNAUTHENTICATED_ACTION, "auto",
         "Velmora Apache Agent action without a session: auto"},
    };
    std::set<std::string> covered;
    for (const auto &row : rows) {
        config_->verbose_level = 5;
        logsink::clear();
        directive(row.name, row.value);
        EXPECT_TRUE(logsink::has(row.echo, APLOG_NOTICE)) << row.echo;
        covered.insert(row.name);
    }
    EXPECT_EQ(covered.size(), static_cast<size_t>(VLAA_DIRECTIVE_COUNT));
    EXPECT_EQ(config_->error_count, 0);
}

TEST_F(DirectiveTest, EchoesAppearOnlyAtTheHighestVerbosity) {
    directive(DIRECTIVE_COOKIE_PATH, "/quiet");
    directive(DIRECTIVE_VERBOSE_LEVEL, "5");
    directive(DIRECTIVE_COOKIE_PATH, "/loud");
    directive(DIRECTIVE_COOKIE_IS_SECURE, "maybe");
    EXPECT_FALSE(logsink::contains("/quiet"));
    EXPECT_TRUE(logsink::has("Velmora Apache Agent verbose level: 5", APLOG_NOTICE));
    EXPECT_TRUE(logsink::has("Velmora Apache Agent cookie path: /loud", APLOG_NOTICE));
    EXPECT_TRUE(logsink::has("Velmora Apache Agent cookie is \"secure\": maybe", APLOG_NOTICE));
}

// Whether the host's configuration tree names one of the agent's directives.

// A node of the host's tree; siblings and children are linked by the test.
ap_directive_t node(const char *name) {
    ap_directive_t directive{};
    directive.directive = name;
    return directive;
}

TEST(ConfiguredTest, FindsAgentDirectivesAtAnyDepthInAnyCase) {
    EXPECT_FALSE(names_agent_directive(nullptr));

    ap_directive_t listen = node("Listen");
    ap_directive_t host = node("<VirtualHost");
    ap_directive_t name = node("ServerName");
    ap_directive_t agent = node("velmoraCOOKIEname");
    listen.next = &host;
    host.first_child = &name;
    EXPECT_FALSE(names_agent_directive(&listen));

    name.next = &agent;  // inside the virtual host
    EXPECT_TRUE(names_agent_directive(&listen));

    ap_directive_t lookalike = node("VelmoraCookieNames");
    name.next = &lookalike;
    EXPECT_FALSE(names_agent_directive(&listen));

    ap_directive_t unnamed = node(nullptr);
    lookalike.next = &unnamed;
    unnamed.next = &agent;
    EXPECT_TRUE(names_agent_directive(&listen));
}

}  // namespace

// The action is kept per scope: each value in any letter case, the inner
// scope winning over the outer one when it sets one.
TEST_F(DirectiveTest, UnauthenticatedActionPerScope) {
    cmd_.cmd = find_modvlaa_directive(DIRECTIVE_UNAUTHENTICATED_ACTION);
    ASSERT_NE(cmd_.cmd, nullptr);
    const struct {
        const char *value;
        int32_t stored;
    } values[] = {{"redirect", VLAA_ACTION_REDIRECT},
                  {"AUTO", VLAA_ACTION_AUTO},
                  {"401", VLAA_ACTION_401},
                  {"403", VLAA_ACTION_403},
                  {"Pass", VLAA_ACTION_PASS}};
    for (const auto &v : values) {
        auto *scope = static_cast<modvlaa_dir_config *>(create_modvlaa_dir_config(pool_, nullptr));
        EXPECT_EQ(scope->unauthenticated_action, VLAA_ACTION_UNSET);
        EXPECT_EQ(set_modvlaa_unauthenticated_action(&cmd_, scope, v.value), nullptr) << v.value;
        EXPECT_EQ(scope->unauthenticated_action, v.stored) << v.value;
    }
    auto *scope = static_cast<modvlaa_dir_config *>(create_modvlaa_dir_config(pool_, nullptr));
    EXPECT_STREQ(set_modvlaa_unauthenticated_action(&cmd_, scope, "410"),
                 "VelmoraUnauthenticatedAction: should be redirect, auto, 401, 403 or pass, not "
                 "\"410\"");
    EXPECT_EQ(scope->unauthenticated_action, VLAA_ACTION_UNSET);
    EXPECT_EQ(config_->error_count, 0);  // the host reports it, with the file and the line

    auto *outer = static_cast<modvlaa_dir_config *>(create_modvlaa_dir_config(pool_, nullptr));
    auto *inner = static_cast<modvlaa_dir_config *>(create_modvlaa_dir_config(pool_, nullptr));
    outer->unauthenticated_action = VLAA_ACTION_401;
    auto merged = [&] {
        return static_cast<modvlaa_dir_config *>(merge_modvlaa_dir_config(pool_, outer, inner))
            ->unauthenticated_action;
    };
    EXPECT_EQ(merged(), VLAA_ACTION_401);
    inner->unauthenticated_action = VLAA_ACTION_PASS;
    EXPECT_EQ(merged(), VLAA_ACTION_PASS);
}
