// SPDX-License-Identifier: Apache-2.0
// The module's reading of the agent properties file: its line syntax, the
// eight handlers, and the failures that stop start-up.
#include <sys/stat.h>

#include <string>

#include "agent_properties.h"
#include "module_fixture.h"

namespace {

// Runs the reader both ways it is used: the line splitter directly on writable strings, and the
// whole read through a scratch file whose path is put into the record. The read tests then compare
// the return value, the record's fields and the captured log lines. Lines are applied one after
// another, so what is stored at a failure depends on their order. A refused value adds to
// error_count and lets the reading go on, while a line without an assignment ends it, and
// file-level failures leave the count alone.
class AgentPropertiesTest : public ModuleFixture {
  protected:
    // A second call in the same test overwrites the same file and reassigns path_, so the record
    // gets a pool copy of the path instead of a pointer into the string.
    int read_properties(const std::string &content) {
        path_ = write_file("agent.properties", content);
        config_->velmora_agent_configuration_file = pool_copy(path_.c_str());
        return read_velmoraagent_properties_file(config_, pool_, temp_pool_);
    }

    // Kept after the read because the expected messages quote the full path of the file.
    std::string path_;
};

TEST(PropertyLineSyntax, SplitsKeyAndValue) {
    const struct {
        const char *line;
        PropertyLine kind;
        const char *key;
        const char *value;
    } cases[] = {
        {"", PropertyLine::kSkip, "", ""},
        {" \t\r", PropertyLine::kSkip, "", ""},
        {"  # token-name=x", PropertyLine::kSkip, "", ""},
        {"= value", PropertyLine::kNoKey, "", ""},
        {"   =", PropertyLine::kNoKey, "", ""},
        {"password", PropertyLine::kNoAssignment, "", ""},
        {"two words = x", PropertyLine::kNoAssignment, "", ""},
        {"token-name # = SESS", PropertyLine::kNoAssignment, "", ""},
        {"token-name = SESS # the cookie", PropertyLine::kAssignment, "token-name", "SESS"},
        {"  token-name\t=SESS\r", PropertyLine::kAssignment, "token-name", "SESS"},
        {"cookie-path=", PropertyLine::kAssignment, "cookie-path", ""},
        {"cookie-domain = a b \"c\" ", PropertyLine::kAssignment, "cookie-domain", "a b \"c\""},
        {"key=a=b", PropertyLine::kAssignment, "key", "a=b"},
    };
    for (const auto &c : cases) {
        // The splitter takes a writable buffer, so the literal is copied first. The copy stays in
        // scope until the checks are done, in case key and value point into it.
        std::string line = c.line;
        char *key = nullptr;
        char *value = nullptr;
        ASSERT_EQ(split_property_line(line.data(), &key, &value), c.kind) << c.line;
        // The empty strings in the other rows are only fillers; without an assignment there is no
        // key or value to compare.
        if (c.kind != PropertyLine::kAssignment) continue;
        EXPECT_STREQ(key, c.key) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }
}

TEST_F(AgentPropertiesTest, ReadsTheModuleKeysAndSkipsOthers) {
    // Information lines are written from verbosity 2 and warnings from 1, so at the default of 0
    // the messages expected below would be missing.
    config_->verbose_level = 2;
    int result = read_properties(
        "# issued by the identity server\n"
        "password=c2VjcmV0\n"
        "token-name = SESS # cookie\n"
        "cookie-path=/app\n"
        "cookie-domain=.example.com\n"
        "token-lifetime=0x1C20\n"
        "cipher-suite=1\n"
        "use-cookie=FALSE\n"
        "token-notbefore-tolerance=30\n"
        "obfuscate-password=True\n"
        "Token-Name=ignored\n"
        "= orphan\n"
        "token-lifetime=7200");
    EXPECT_EQ(result, 0);
    // Keys are case-sensitive: the later "Token-Name=ignored" does not replace this value. The "#
    // cookie" tail and the space before it are cut off.
    EXPECT_STREQ(config_->velmora_cookie_name, "SESS");
    EXPECT_STREQ(config_->velmora_cookie_path, "/app");
    EXPECT_STREQ(config_->velmora_cookie_domain, ".example.com");
    // Hexadecimal 0x1C20 is 4096 + 3072 + 32 = 7200, the number the last line gives in decimal.
    // That last line has no line feed.
    EXPECT_EQ(config_->token_lifetime, 7200);
    EXPECT_EQ(config_->cipher_suite_id, 1);
    EXPECT_EQ(config_->use_cookie, 0);
    EXPECT_EQ(config_->token_notbefore_tolerance, 30);
    EXPECT_EQ(config_->obfuscate_password, 1);
    // The orphan line, the unknown password key and the wrongly cased key are not errors, so the
    // result stays 0 as well.
    EXPECT_EQ(config_->error_count, 0);
    EXPECT_TRUE(logsink::has("Velmora cookie name: SESS", APLOG_INFO));
    EXPECT_TRUE(logsink::has("Velmora token lifetime: 7200 sec", APLOG_INFO));
    EXPECT_TRUE(logsink::has("Velmora feature \"use-cookie\": FALSE", APLOG_INFO));
    EXPECT_TRUE(logsink::has("Velmora password-obfuscation feature is turned on", APLOG_INFO));
    EXPECT_TRUE(
        logsink::has("Configuration file \"" + path_ + "\" has line without a key", APLOG_WARNING));
    EXPECT_FALSE(logsink::contains("c2VjcmV0"));
}

TEST_F(AgentPropertiesTest, RejectedValuesAreAllReportedThenFail) {
    int result = read_properties(
        "cipher-suite=7\n"
        "token-lifetime=-5\n"
        "use-cookie=yes\n"
        "obfuscate-password=maybe\n"
        "token-notbefore-tolerance=soon\n"
        "cipher-suite=strong\n"
        "token-name=SESS\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(config_->error_count, 6);
    // Each says where its line stands.
    auto at = [this](int line) { return " (line " + std::to_string(line) + " of " + path_ + ")"; };
    EXPECT_TRUE(logsink::has("Velmora cipher suite 7 is incorrect" + at(1), APLOG_ERR));
    EXPECT_TRUE(logsink::has("Velmora token lifetime is incorrect: -5 sec" + at(2), APLOG_ERR));
    EXPECT_TRUE(logsink::has(
        "Velmora feature \"use-cookie\": should be either true or false" + at(3), APLOG_ERR));
    EXPECT_TRUE(logsink::has(
        "Cannot get a true or false value of the Velmora password-obfuscation option - "
        "value \"maybe\" does not match" +
            at(4),
        APLOG_ERR));
    EXPECT_TRUE(logsink::has(
        "Cannot parse the Velmora Apache Agent notbefore tolerance period" + at(5), APLOG_ERR));
    EXPECT_TRUE(logsink::has("Cannot parse the Velmora cipher suite" + at(6), APLOG_ERR));
    EXPECT_EQ(config_->cipher_suite_id, 2);  // both rejections keep the default
    EXPECT_EQ(config_->token_lifetime, -5);  // a negative number stays stored
    EXPECT_STREQ(config_->velmora_cookie_name, "SESS");
}

TEST_F(AgentPropertiesTest, LineWithoutAssignmentStopsTheReading) {
    int result = read_properties("token-name=SESS\npassword\ncookie-path=/never\n");
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(logsink::has(
        "Cannot parse definition of Velmora Agent's configuration file - assignment is absent "
        "(line 2 of " +
            path_ + ")",
        APLOG_ERR));
    EXPECT_STREQ(config_->velmora_cookie_name, "SESS");
    EXPECT_EQ(config_->velmora_cookie_path, nullptr);
}

TEST_F(AgentPropertiesTest, FileLevelFailures) {
    config_->velmora_agent_configuration_file = nullptr;
    EXPECT_EQ(read_velmoraagent_properties_file(config_, pool_, temp_pool_), -1);
    EXPECT_TRUE(logsink::has(
        "Cannot parse Velmora Agent configuration file - path is not configured", APLOG_ERR));

    EXPECT_EQ(read_properties(""), -1);
    EXPECT_TRUE(logsink::has(
        "Cannot parse Velmora Agent configuration file \"" + path_ + "\" - file is empty",
        APLOG_ERR));

    std::string missing = dir_ + "/missing.properties";
    config_->velmora_agent_configuration_file = pool_copy(missing.c_str());
    EXPECT_EQ(read_velmoraagent_properties_file(config_, pool_, temp_pool_), -1);
    EXPECT_TRUE(logsink::contains("Cannot get statistics for Velmora Agent configuration file \"" +
                                  missing + "\" - "));

    // Root can open a file whatever its mode, so this case only works for other users. With mode 0
    // the file's statistics can still be read, so the failure comes from the open step.
    if (geteuid() != 0) {
        std::string locked = write_file("locked.properties", "token-name=SESS\n");
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        config_->velmora_agent_configuration_file = pool_copy(locked.c_str());
        EXPECT_EQ(read_velmoraagent_properties_file(config_, pool_, temp_pool_), -1);
        EXPECT_TRUE(logsink::contains("Cannot open the Velmora Agent configuration file \"" +
                                      locked + "\" - "));
    }
    // File problems are start-up failures of their own, not counted values.
    EXPECT_EQ(config_->error_count, 0);
}

TEST_F(AgentPropertiesTest, HandlersLeaveANullRecordAlone) {
    EXPECT_EQ(set_modvlaa_velmora_token_lifetime(nullptr, "5"), -1);
    // Zero is an accepted lifetime, whereas the -5 in the test above is reported as incorrect.
    EXPECT_EQ(set_modvlaa_velmora_token_lifetime(config_, "0"), 0);
    EXPECT_EQ(config_->token_lifetime, 0);
    EXPECT_EQ(set_modvlaa_velmora_cipher_suite_id(config_, "0"), 0);
    EXPECT_EQ(config_->cipher_suite_id, 0);
    EXPECT_EQ(set_modvlaa_velmora_obfuscate_password(config_, "FALSE"), 0);
    EXPECT_EQ(config_->obfuscate_password, 0);
    EXPECT_EQ(config_->error_count, 0);
}

}  // namespace
