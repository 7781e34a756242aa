// SPDX-License-Identifier: Apache-2.0
// Verification of the whole record at start-up: the tallies, the values it
// fills in or clears, the login page URL check, the library version check
// behind password obfuscation and the URL-safe cookie name.
#include <cstring>
#include <string>

#include "module_fixture.h"
#include "verify.h"

namespace {

// Each test using this fixture starts from a record that verifies with 0, changes some settings,
// calls the check and compares its result, the log and the record. The call also rewrites the
// record: it fills in missing property fields, turns empty values into null and trims the base
// URL. Those changes carry over to a later call in the same test, so a loop has to reset what an
// earlier round left behind.
class VerifyTest : public ModuleFixture {
  protected:
    // A configuration that passes every check.
    void SetUp() override {
        ModuleFixture::SetUp();
        directive(kDirectiveFilter, "^/app");
        directive(kDirectiveCookieName, "SESS");
        directive(kDirectiveLoginPageUrl, "https://idp.example.com/login?TargetResource=");
        directive(kDirectiveAgentConfigurationFile, "/etc/vl/agent.properties");
        // Set by hand, since the lifetime has to be positive: 0 and -1 are both refused further
        // down.
        config_->token_lifetime = 3600;
        logsink::clear();
    }

    // Returns the number of failures, 0 when the record is good. Shortcomings that are only warned
    // about do not add to it.
    int verify() { return verify_and_refine_configuration_parameters(config_); }
};

TEST_F(VerifyTest, GoodConfigurationPassesAndFillsThePropertyFields) {
    config_->verbose_level = 2;
    EXPECT_EQ(verify(), 0);
    EXPECT_TRUE(logsink::has("The Velmora Agent's configuration parameters are valid", APLOG_INFO));
    // The test gives none of these three fields itself. The name is taken from the cookie name
    // directive, the path comes out as "/" and the domain stays null because no cookie domain is
    // configured.
    EXPECT_STREQ(config_->velmora_cookie_name, "SESS");
    EXPECT_STREQ(config_->velmora_cookie_path, "/");
    EXPECT_EQ(config_->velmora_cookie_domain, nullptr);
    EXPECT_TRUE(logsink::has("Total URI filters configured: 1", APLOG_INFO));
    EXPECT_TRUE(logsink::has("The virtual host name filters are not configured", APLOG_INFO));
    // A warning only: the result above is 0 although logout URLs and session attribute filters are
    // both missing.
    EXPECT_TRUE(logsink::has("Session logout URLs are not configured", APLOG_WARNING));
    EXPECT_TRUE(
        logsink::has("The session attribute filters are not configured - no session "
                     "attributes will be passed to the application",
                     APLOG_WARNING));
    // A null record gives -1, which cannot be mistaken for a count of failures.
    EXPECT_EQ(verify_and_refine_configuration_parameters(nullptr), -1);
}

TEST_F(VerifyTest, NoUriFilterFailsOnItsOwn) {
    config_->verbose_level = 2;
    // Empties the array in place, which takes back the filter that SetUp added while the array
    // itself stays usable.
    config_->uri_filters->nelts = 0;
    EXPECT_EQ(verify(), 1);
    EXPECT_TRUE(
        logsink::has("URI filters are not configured - no resources to protect?", APLOG_ERR));
    // That line speaks of the agent settings only.
    EXPECT_TRUE(logsink::has("The Velmora Agent's configuration parameters are valid", APLOG_INFO));
}

TEST_F(VerifyTest, AuthTypeScopesProtectWithoutUriFilters) {
    config_->verbose_level = 2;
    config_->uri_filters->nelts = 0;
    // Sets the count directly, as if two scopes had been configured. Any such scope means there is
    // something to protect, so the missing filters are reported as information and not as a
    // failure.
    config_->auth_type_scopes = 2;
    EXPECT_EQ(verify(), 0);
    EXPECT_TRUE(logsink::has("Total AuthType Velmora scopes configured: 2", APLOG_INFO));
    EXPECT_TRUE(logsink::has(
        "URI filters are not configured - AuthType Velmora protects the resources", APLOG_INFO));
    EXPECT_FALSE(
        logsink::has("URI filters are not configured - no resources to protect?", APLOG_ERR));
}

TEST_F(VerifyTest, AgentPropertiesMustMatchTheDirectivesExactly) {
    const struct {
        // A pointer to member, so that one loop can set and read back a different field of the
        // record in each case.
        const char *modvlaa_config::*property;
        const char *value;
        int use_cookie;
        int result;
        const char *message;
    } cases[] = {
        {&modvlaa_config::velmora_cookie_name, "SESS", 1, 0, nullptr},
        {&modvlaa_config::velmora_cookie_name, "sess", 1, 1,
         "Token name \"sess\", defined in the Velmora Agent's configuration file, does not "
         "match the previously defined cookie name \"SESS\""},
        {&modvlaa_config::velmora_cookie_path, "/", 1, 0, nullptr},
        {&modvlaa_config::velmora_cookie_path, "/app", 1, 1,
         "Cookie path \"/app\", defined in the Velmora Agent's configuration file, does not "
         "match the previously defined cookie path \"/\""},
        {&modvlaa_config::velmora_cookie_domain, ".other.com", 1, 1,
         "Cookie domain \".other.com\", defined in the Velmora Agent's configuration file, "
         "does not match the previously defined cookie domain \".example.com\""},
        // Without the cookie the domains never meet the browser.
        {&modvlaa_config::velmora_cookie_domain, ".other.com", 0, 0, nullptr},
    };
    // Gives the domain cases something to differ from; ".other.com" then fails while the cookie is
    // in use and passes with use_cookie at 0.
    config_->cookie_domain = ".example.com";
    for (const auto &c : cases) {
        logsink::clear();
        // All three are reset because the previous round set one and verify() filled in others. If
        // "sess" stayed from the second case, the third would return 1 instead of the 0 it
        // expects.
        config_->velmora_cookie_name = nullptr;
        config_->velmora_cookie_path = nullptr;
        config_->velmora_cookie_domain = nullptr;
        config_->*c.property = c.value;
        config_->use_cookie = c.use_cookie;
        EXPECT_EQ(verify(), c.result) << c.value;
        // A value that came from the properties is kept even when it does not match; only missing
        // ones are filled in.
        EXPECT_STREQ(config_->*c.property, c.value);
        if (c.message != nullptr) {
            EXPECT_TRUE(logsink::has(c.message, APLOG_ERR)) << c.message;
        }
    }
}

TEST_F(VerifyTest, CookieNameMustBeGivenAndNotEmpty) {
    // With no cookie name there is also nothing to fill the agent's name from, so a single missing
    // directive is counted on both sides.
    config_->cookie_name = nullptr;
    EXPECT_EQ(verify(), 2);  // and the agent tally: no token name either
    EXPECT_TRUE(logsink::has("Velmora cookie name is not specified", APLOG_ERR));
    EXPECT_TRUE(logsink::has("Velmora Agent cookie name is not specified", APLOG_ERR));
    config_->cookie_name = "";
    // Giving the agent its own name satisfies that side, which leaves the empty cookie name as the
    // one failure. The difference between "SESS" and the empty name adds nothing to the result.
    config_->velmora_cookie_name = "SESS";
    EXPECT_EQ(verify(), 1);
    EXPECT_TRUE(logsink::has("Velmora cookie name is empty", APLOG_ERR));
}

TEST_F(VerifyTest, EmptyOptionalValuesBecomeNull) {
    config_->verbose_level = 2;
    config_->cookie_domain = "";
    config_->error_page_url = "";
    config_->slo_url = "";
    // The text here is two quote characters, not an empty string; it is treated as empty all the
    // same and becomes null.
    config_->authn_prefix = "\"\"";
    EXPECT_EQ(verify(), 0);
    EXPECT_EQ(config_->cookie_domain, nullptr);
    EXPECT_EQ(config_->error_page_url, nullptr);
    EXPECT_EQ(config_->slo_url, nullptr);
    // Null matters beyond this check: token validation requires the attribute list when the prefix
    // is null.
    EXPECT_EQ(config_->authn_prefix, nullptr);
    EXPECT_TRUE(logsink::contains("session data prefix is configured empty"));
    EXPECT_TRUE(logsink::has(
        "Velmora SLO URL is not specified - sessions will be cancelled internally", APLOG_NOTICE));
}

// The prefix only counts when session data goes into variables or headers. With both switched off,
// the empty string is left as it was instead of becoming null.
TEST_F(VerifyTest, PrefixStaysWhenNothingIsExposed) {
    config_->authn_prefix = "";
    config_->expose_session_attributes_to_env_variables = 0;
    config_->expose_session_attributes_to_http_headers = 0;
    config_->verbose_level = 1;
    EXPECT_EQ(verify(), 0);
    EXPECT_STREQ(config_->authn_prefix, "");
    EXPECT_TRUE(
        logsink::has("Exposing of session information is disabled, both into environment variables "
                     "and HTTP headers",
                     APLOG_WARNING));
}

TEST_F(VerifyTest, BaseUrlLosesEveryFinalSlash) {
    config_->verbose_level = 2;
    directive(kDirectiveBaseUrl, "https://app.example.com///");
    EXPECT_EQ(verify(), 0);
    EXPECT_STREQ(config_->base_url, "https://app.example.com");
    EXPECT_EQ(config_->base_url_len, 23);
    // The comparison adds 1 for each matching line, so three slashes must leave three lines: the
    // trimming goes one character at a time.
    int trims = 0;
    for (const auto &line : logsink::lines())
        trims += line.text == "Trimming the terminal forward slash in Velmora base URL";
    EXPECT_EQ(trims, 3);

    logsink::clear();
    // The only character is a final slash, so nothing remains after trimming. The result is a null
    // pointer with length 0, not an empty string, and the URL is then reported as not specified.
    directive(kDirectiveBaseUrl, "/");
    EXPECT_EQ(verify(), 0);
    EXPECT_EQ(config_->base_url, nullptr);
    EXPECT_EQ(config_->base_url_len, 0);
    EXPECT_TRUE(
        logsink::has("Velmora base URL is not specified - the request's optional query parameter "
                     "\"resume\" will be ignored",
                     APLOG_WARNING));
}

TEST_F(VerifyTest, ApplicationOverridesAreChecked) {
    // Null and -1 stand for an override that is not given and add no failure. The scheme is
    // compared with its case, so "HTTP" is refused. Ports 0 and 65536 lie just outside the range 1
    // to 65535. The last row fails in scheme, host and port and returns 3, so these failures are
    // counted one by one, unlike those of the agent settings.
    const struct {
        const char *scheme;
        const char *host;
        int port;
        int result;
        const char *message;
    } cases[] = {
        {"https", "app", 443, 0, nullptr},
        {"HTTP", nullptr, -1, 1,
         "Velmora application scheme should be either \"http\" or \"https\", not \"HTTP\""},
        {"", nullptr, -1, 1, "Velmora application scheme is empty"},
        {nullptr, "", -1, 1, "Velmora application host is empty"},
        {nullptr, nullptr, 0, 1, "Velmora application port 0 is not valid"},
        {nullptr, nullptr, 65536, 1, "Velmora application port 65536 is not valid"},
        {"ftp", "", 70000, 3, nullptr},
    };
    for (const auto &c : cases) {
        logsink::clear();
        config_->application_scheme = c.scheme;
        config_->application_host = c.host;
        config_->application_port = c.port;
        EXPECT_EQ(verify(), c.result) << (c.scheme ? c.scheme : "-");
        if (c.message != nullptr) {
            EXPECT_TRUE(logsink::has(c.message, APLOG_ERR)) << c.message;
        }
    }
}

TEST_F(VerifyTest, AgentTallyCountsAsOne) {
    // Three agent settings are wrong at once. Each gets its own error line, but together they add
    // just 1 to the result.
    config_->velmora_agent_configuration_file = nullptr;
    config_->token_lifetime = 0;
    config_->cipher_suite_id = 9;
    EXPECT_EQ(verify(), 1);
    EXPECT_TRUE(logsink::has("Velmora Agent configuration file is not specified", APLOG_ERR));
    EXPECT_TRUE(logsink::has("Velmora Agent token lifetime is not specified", APLOG_ERR));
    EXPECT_TRUE(logsink::has("Velmora Agent cipher suite 9 is incorrect", APLOG_ERR));
    // The file and the suite are given again, so the negative lifetime is what has to account for
    // the 1 below.
    config_->velmora_agent_configuration_file = "/etc/vl/agent.properties";
    config_->cipher_suite_id = 2;
    config_->token_lifetime = -1;
    EXPECT_EQ(verify(), 1);
}

TEST_F(VerifyTest, InformationalVerbosityWarnsAboutAQuietHostLog) {
    config_->verbose_level = 2;
    // The host drops informational lines at this level while the module's level 2 asks for them.
    // The notice about it is itself a warning, so it still gets through.
    server_.log.level = APLOG_WARNING;
    // The result is of no interest here, only the log.
    verify();
    const std::string message =
        "The Apache Agent's verbose level implies informational output, which cannot be logged "
        "with a current "
        "'LogLevel' in \"httpd.conf\"";
    EXPECT_TRUE(logsink::has(message, APLOG_WARNING));
    logsink::clear();
    server_.log.level = APLOG_INFO;
    verify();
    EXPECT_FALSE(logsink::has(message));
}

// Works on a zero-initialised record without the fixture, because the URL and its length are
// passed in directly and not read from the configuration.
TEST(LoginPageUrl, SyntaxCheck) {
    modvlaa_config config{};
    // The parts are checked from left to right and the first fault is reported. The scheme is
    // matched without regard to case; "httpx" begins like "http" and so fails only at the colon.
    // Double slashes are refused up to the query: "//app" after the question mark passes, "/a//b"
    // before it does not.
    const struct {
        const char *url;
        const char *message;  // null when the URL passes
    } cases[] = {
        {"https://idp.example.com/login", nullptr},
        {"HTTP://idp/login?TargetResource=", nullptr},
        {"hTTpS://idp", nullptr},
        {"https://idp/login?back=https://app//x", nullptr},
        {"ftp://idp/login", "HTTP address is not valid - the scheme is neither http, nor https"},
        {"htt", "HTTP address is not valid - the scheme is neither http, nor https"},
        {"http", "HTTP address is not valid - the scheme name is not followed by a colon"},
        {"httpx://idp", "HTTP address is not valid - the scheme name is not followed by a colon"},
        {"https:/idp/login",
         "HTTP address is not valid - the scheme name is not followed by a double slash"},
        {"https:/",
         "HTTP address is not valid - the scheme name is not followed by a double slash"},
        {"https://", "HTTP address is not valid - there are no authority/path/query parts"},
        {"https:///login",
         "HTTP address is not valid - the authority part should not start with '/'"},
        {"https:// idp",
         "HTTP address is not valid - the authority part should not start with ' '"},
        {"https://idp//login",
         "HTTP address is not valid - double slashes in the authority/path parts are forbidden"},
        {"https://idp/a//b?x=1",
         "HTTP address is not valid - double slashes in the authority/path parts are forbidden"},
    };
    for (const auto &c : cases) {
        logsink::clear();
        int result = check_login_page_url_syntax(&config, c.url, std::strlen(c.url));
        // Here 0 means accepted and -1 refused, not a count as from verify().
        EXPECT_EQ(result, c.message == nullptr ? 0 : -1) << c.url;
        if (c.message != nullptr) {
            EXPECT_TRUE(logsink::has(c.message, APLOG_ERR)) << c.url;
        }
    }
}

TEST_F(VerifyTest, BadLoginPageUrlFailsWithBothMessages) {
    // One bad URL gives two error lines, the exact fault and then the directive with its value,
    // yet counts once.
    config_->login_page_url = "https:/idp";
    EXPECT_EQ(verify(), 1);
    EXPECT_TRUE(logsink::has(
        "HTTP address is not valid - the scheme name is not followed by a double slash",
        APLOG_ERR));
    // With the value, and where its directive stands when the host said.
    EXPECT_TRUE(logsink::has(
        "Velmora Agent login page URL's syntax is not valid - VelmoraLoginPageURL \"https:/idp\"",
        APLOG_ERR));
    logsink::clear();
    // When the place is known it is appended in parentheses; while it was null, the message ended
    // after the value.
    config_->login_page_url_place = "line 7 of /etc/apache2/mods-enabled/vl.conf";
    EXPECT_EQ(verify(), 1);
    EXPECT_TRUE(
        logsink::has("Velmora Agent login page URL's syntax is not valid - "
                     "VelmoraLoginPageURL \"https:/idp\" (line 7 of "
                     "/etc/apache2/mods-enabled/vl.conf)",
                     APLOG_ERR));
    // An empty URL is reported as missing, not as a syntax fault.
    config_->login_page_url = "";
    EXPECT_EQ(verify(), 1);
    EXPECT_TRUE(logsink::has("Velmora Agent login page URL is not specified", APLOG_ERR));
}

// Version 1.3 is the least accepted, and the major number decides first: in 0.9.0 the minor 9 does
// not make up for the major 0, and 2.3.1 passes. All three numbers are needed, so "2.3" cannot be
// parsed. A null version is refused likewise and shown as an empty text.
TEST(ObfuscationVersion, NeedsLibraryOneThreeOrLater) {
    modvlaa_config config{};
    const struct {
        const char *version;
        int result;
        const char *message;
    } cases[] = {
        {"Zephyl/1.3.0", 0, nullptr},
        {"Zephyl/2.3.1", 0, nullptr},
        {"Zephyl/1.2.9", -1,
         "Velmora Agent password-obfuscation feature is turned on, while the feature is not "
         "supported by the "
         "available ZPH library \"Zephyl/1.2.9\""},
        {"Zephyl/0.9.0", -1, nullptr},
        {"Zephyl/2.3", -1, "Cannot parse the ZPH library version: \"Zephyl/2.3\""},
        {nullptr, -1, "Cannot parse the ZPH library version: \"\""},
    };
    for (const auto &c : cases) {
        logsink::clear();
        EXPECT_EQ(check_obfuscation_library_version(&config, c.version), c.result)
            << (c.version ? c.version : "null");
        if (c.message != nullptr) {
            EXPECT_TRUE(logsink::has(c.message, APLOG_ERR)) << c.message;
        }
    }
}

TEST_F(VerifyTest, ObfuscationPassesWithTheLinkedLibrary) {
    // This goes through the version of the library the test is linked with, so it passes only
    // where that is new enough.
    config_->obfuscate_password = 1;
    EXPECT_EQ(verify(), 0);
}

// Letters, digits and the signs * - . @ _ stay; other bytes become a percent sign and two
// upper-case hex digits, so a space is %20 and a plus sign is %2B. The encoding works byte by byte
// without looking at the character set: the pair C3 A9 gives %C3%A9, and the lone E9, which is not
// valid UTF-8, gives %E9.
TEST_F(VerifyTest, UrlSafeCookieName) {
    const struct {
        const char *name;
        const char *urlsafe;
    } cases[] = {
        {"SESS", "SESS"},       {"a*-.@_Z9", "a*-.@_Z9"},        {"sess id", "sess%20id"},
        {"a+b/c", "a%2Bb%2Fc"}, {"\xC3\xA9t\xE9", "%C3%A9t%E9"},
    };
    for (const auto &c : cases) {
        config_->cookie_name = c.name;
        // The length is stored next to the name and has to be changed with it.
        config_->cookie_name_len = static_cast<int32_t>(std::strlen(c.name));
        ASSERT_EQ(make_urlsafe_cookie_name(config_, pool_), 0);
        EXPECT_STREQ(config_->urlsafe_cookie_name, c.urlsafe) << c.name;
        EXPECT_EQ(config_->urlsafe_cookie_name_len, static_cast<int32_t>(std::strlen(c.urlsafe)));
    }
    config_->cookie_name = nullptr;
    config_->cookie_name_len = 0;
    // A missing name is no error. It also replaces the encoded name left by the last round of the
    // loop with null.
    EXPECT_EQ(make_urlsafe_cookie_name(config_, pool_), 0);
    EXPECT_EQ(config_->urlsafe_cookie_name, nullptr);
}

}  // namespace
