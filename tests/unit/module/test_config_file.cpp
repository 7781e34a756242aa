// SPDX-License-Identifier: Apache-2.0
// The module configuration file: its line syntax, its effect at the point
// where it is named, its file-level failures and the guard against a file
// that names itself.
#include <sys/stat.h>

#include <string>

#include "config_file.h"
#include "module_fixture.h"

namespace {

// Writes small configuration files into the test's directory, names them through the
// configuration-file directive and checks what they leave in the record, in the captured log and
// in the error count. The read helper goes through the same directive call as a line of the host's
// own configuration, so path resolution, opening, line splitting and dispatch to the handlers are
// covered together. One record, one command structure and one log sink serve a whole test, so
// error counts and filter lists add up from read to read. The splitting of a single line is tested
// apart, without a fixture.
class ConfigFileTest : public ModuleFixture {
  protected:
    void read(const std::string &path) { directive(kDirectiveConfigurationFile, path.c_str()); }
};

struct LineCase {
    const char *line;
    bool has_key;
    const char *key;
    const char *value;
};

TEST(ConfigurationLine, SplitsKeyAndValue) {
    // Only blanks end the key, so "VelmoraCookiePath=/app" is one key with an empty value. A '#'
    // starts a comment even in the middle of a word: "^/a#b" yields "^/a". A pattern in the file
    // therefore cannot contain that character.
    const LineCase cases[] = {
        {"", false, "", ""},
        {"   \t ", false, "", ""},
        {"  # VelmoraCookiePath /x", false, "", ""},
        {"#", false, "", ""},
        {"VelmoraCookiePath /app # the application", true, "VelmoraCookiePath", "/app"},
        {"  VelmoraCookiePath\t  /app  \r", true, "VelmoraCookiePath", "/app"},
        {"VelmoraCookiePath", true, "VelmoraCookiePath", ""},
        {"VelmoraCookiePath   \r", true, "VelmoraCookiePath", ""},
        {"VelmoraCookiePath=/app", true, "VelmoraCookiePath=/app", ""},
        {"VelmoraFilter ^/a b=c \"q\" \\x", true, "VelmoraFilter", "^/a b=c \"q\" \\x"},
        {"VelmoraFilter ^/a#b", true, "VelmoraFilter", "^/a"},
        {"VelmoraFilter#^/a", true, "VelmoraFilter", ""},
    };
    for (const LineCase &c : cases) {
        // The splitter takes a mutable char pointer and a literal must not be written to, so it
        // gets a copy that also outlives the checks on key and value.
        std::string line = c.line;
        char *key = nullptr;
        char *value = nullptr;
        ASSERT_EQ(split_configuration_line(line.data(), &key, &value), c.has_key) << c.line;
        // For a blank or comment line only the return value counts; the empty strings in those
        // rows merely fill the table.
        if (!c.has_key) continue;
        EXPECT_STREQ(key, c.key) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }
}

TEST_F(ConfigFileTest, LinesTakeEffectAsDirectives) {
    std::string path = write_file("vl.conf",
                                  "# agent settings\r\n"
                                  "\r\n"
                                  "   # indented comment\r\n"
                                  "VelmoraCookiePath /app # where the application lives\r\n"
                                  "VelmoraFilter ^/app\r\n"
                                  "VelmoraCookiePath=/other\r\n"
                                  "velmoracookiename SESS\r\n"
                                  "VelmoraCookieName SESS\r\n"
                                  "VelmoraFilter\r\n"
                                  "VelmoraSLOURL https://idp/slo");
    read(path);
    EXPECT_STREQ(config_->cookie_path, "/app");
    // The length belongs to the cleaned value: trailing comment, blank and carriage return are
    // gone, leaving the four characters of "/app".
    EXPECT_EQ(config_->cookie_path_len, 4);
    EXPECT_STREQ(config_->cookie_name, "SESS");
    EXPECT_STREQ(config_->slo_url, "https://idp/slo");  // last line without a line feed
    ASSERT_EQ(config_->uri_filters->nelts, 1);
    EXPECT_STREQ(APR_ARRAY_IDX(config_->uri_filters, 0, const char *), "^/app");
    EXPECT_STREQ(config_->configuration_file, path.c_str());
    // Unknown keys are reported with their line number but not counted; the
    // empty VelmoraFilter value reaches its handler, which counts it.
    EXPECT_TRUE(logsink::has("Configuration option \"VelmoraCookiePath=...\" [line 6] is unhandled",
                             APLOG_ERR));
    EXPECT_TRUE(logsink::has("Configuration option \"velmoracookiename\" [line 7] is unhandled",
                             APLOG_ERR));
    // A refusal names the line of the file, not the directive that named the file.
    EXPECT_TRUE(
        logsink::has("Cannot register the URI filter - definition is empty - refused "
                     "VelmoraFilter \"\" (line 9 of " +
                         path + ")",
                     APLOG_ERR));
    EXPECT_EQ(config_->error_count, 1);
    // The handlers ran for other directives in between; the caller's command structure must come
    // back as it was, naming the outer directive.
    EXPECT_STREQ(cmd_.cmd->name, kDirectiveConfigurationFile);
    EXPECT_EQ(cmd_.directive, nullptr);
}

// The per-directory directive refuses through the host, which does not read
// the module's file: the reader counts the refusal itself.
TEST_F(ConfigFileTest, RefusalOfThePerDirectoryDirectiveIsCounted) {
    std::string path = write_file("vl.conf",
                                  "VelmoraUnauthenticatedAction auto\n"
                                  "VelmoraUnauthenticatedAction sometimes\n");
    read(path);
    EXPECT_TRUE(
        logsink::has("VelmoraUnauthenticatedAction: should be redirect, auto, 401, 403 or "
                     "pass, not \"sometimes\" - refused VelmoraUnauthenticatedAction "
                     "\"sometimes\" (line 2 of " +
                         path + ")",
                     APLOG_ERR));
    EXPECT_EQ(config_->error_count, 1);
}

TEST_F(ConfigFileTest, PropertiesFileNamedByMistakeKeepsItsValuesOutOfTheLog) {
    std::string path =
        write_file("agent.properties", "token-name=SESS\npassword = c2VjcmV0\npassword=c2VjcmV0\n");
    read(path);
    EXPECT_TRUE(
        logsink::has("Configuration option \"token-name=...\" [line 1] is unhandled", APLOG_ERR));
    EXPECT_TRUE(logsink::has("Configuration option \"password\" [line 2] is unhandled", APLOG_ERR));
    EXPECT_TRUE(
        logsink::has("Configuration option \"password=...\" [line 3] is unhandled", APLOG_ERR));
    // Searches the whole captured log, so a value that slipped into some other message would be
    // found too.
    EXPECT_FALSE(logsink::contains("c2VjcmV0"));
    EXPECT_FALSE(logsink::contains("SESS"));
    EXPECT_EQ(config_->error_count, 0);
}

TEST_F(ConfigFileTest, FileTakesEffectAtItsPlace) {
    std::string path =
        write_file("vl.conf", "VelmoraCookiePath /from-file\nVelmoraCookieName FILE\n");
    // The path takes the last value, whether from the file or around it: "/before", then
    // "/from-file", then "/after". The cookie name keeps its first value, so "LATER" is refused
    // and makes up the single error.
    directive(kDirectiveCookiePath, "/before");
    read(path);
    EXPECT_STREQ(config_->cookie_path, "/from-file");
    directive(kDirectiveCookiePath, "/after");
    directive(kDirectiveCookieName, "LATER");
    EXPECT_STREQ(config_->cookie_path, "/after");
    EXPECT_STREQ(config_->cookie_name, "FILE");
    EXPECT_EQ(config_->error_count, 1);
}

TEST_F(ConfigFileTest, RelativePathResolvesAgainstTheServerRoot) {
    write_file("vl.conf", "VelmoraVerboseLevel 5\n");
    read("vl.conf");
    EXPECT_EQ(std::string(config_->configuration_file), dir_ + "/vl.conf");
    EXPECT_EQ(config_->verbose_level, 5);
    // Notices need verbosity 5, and the file itself raises the level to 5. The closing notice thus
    // shows that a line is in force before the reading ends.
    EXPECT_TRUE(logsink::has("Closing configuration file...", APLOG_NOTICE));

    // Without a server root the relative name cannot be resolved: the raw text is stored and one
    // error counted.
    hoststubs::set_server_root(nullptr);
    read("vl.conf");
    EXPECT_STREQ(config_->configuration_file, "vl.conf");
    EXPECT_EQ(config_->error_count, 1);
    EXPECT_TRUE(logsink::has(
        "Cannot get absolute path by \"vl.conf\", relative to the ServerRoot definition - "
        "refused VelmoraConfigurationFile \"vl.conf\"",
        APLOG_ERR));
}

TEST_F(ConfigFileTest, FileLevelFailuresCountOneErrorEach) {
    std::string empty = write_file("empty.conf", "");
    read(empty);
    EXPECT_TRUE(logsink::has("Configuration file \"" + empty + "\" is empty", APLOG_EMERG));
    EXPECT_EQ(config_->error_count, 1);

    std::string missing = dir_ + "/missing.conf";
    read(missing);
    // Only the start of the message is compared, since what follows the dash is left open here.
    EXPECT_TRUE(
        logsink::contains("Cannot get statistics for configuration file \"" + missing + "\" - "));
    EXPECT_EQ(config_->error_count, 2);

    // Root can open a file whatever its mode bits say, so the unreadable case makes sense only for
    // other users.
    if (geteuid() != 0) {
        std::string locked = write_file("locked.conf", "VelmoraCookiePath /x\n");
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        read(locked);
        EXPECT_TRUE(
            logsink::contains("Cannot open configuration file \"" + locked + "\" for reading - "));
        EXPECT_EQ(config_->error_count, 3);
        // Nothing of the locked file was applied; this is still the default path.
        EXPECT_STREQ(config_->cookie_path, "/");
    }
}

TEST_F(ConfigFileTest, FileNamingItselfIsRefused) {
    std::string self = dir_ + "/self.conf";
    // The self-reference stands between two valid lines, to show that refusing it neither undoes
    // the first nor stops the third.
    write_file("self.conf", "VelmoraCookiePath /self\nVelmoraConfigurationFile " + self +
                                "\nVelmoraFilter ^/a\n");
    read(self);
    EXPECT_TRUE(logsink::has(
        "Configuration file \"" + self +
            "\" is already being read - a configuration file cannot name itself, directly "
            "or through other files",
        APLOG_EMERG));
    EXPECT_EQ(config_->error_count, 1);
    // The rest of the outer file is still applied.
    EXPECT_STREQ(config_->cookie_path, "/self");
    EXPECT_EQ(config_->uri_filters->nelts, 1);
}

TEST_F(ConfigFileTest, LoopThroughOtherFilesIsRefusedOnce) {
    std::string a = dir_ + "/a.conf";
    std::string b = dir_ + "/b.conf";
    write_file("a.conf", "VelmoraFilter ^/a\nVelmoraConfigurationFile b.conf\n");
    // The "/./" spells the path to a.conf differently, so the guard has to recognise the file
    // behind the spelling, not just an equal string.
    write_file("b.conf", "VelmoraFilter ^/b\nVelmoraConfigurationFile " + dir_ + "/./a.conf\n");
    read(a);
    EXPECT_EQ(config_->error_count, 1);
    EXPECT_TRUE(logsink::contains("is already being read"));
    EXPECT_EQ(config_->uri_filters->nelts, 2);
    // Once the reading is over the same file may be named again.
    read(b);
    // Starting from b.conf adds ^/b, then ^/a through a.conf, and then refuses b.conf: two more
    // filters and a second error.
    EXPECT_EQ(config_->uri_filters->nelts, 4);
    EXPECT_EQ(config_->error_count, 2);
}

TEST_F(ConfigFileTest, SameFileNamedTwiceInSequenceIsReadTwice) {
    std::string part = write_file("part.conf", "VelmoraFilter ^/p\n");
    write_file("main.conf",
               "VelmoraConfigurationFile part.conf\nVelmoraConfigurationFile part.conf\n");
    read("main.conf");
    EXPECT_EQ(config_->uri_filters->nelts, 2);
    EXPECT_EQ(config_->error_count, 0);
    // A nested directive overwrites the stored name, so the file named last remains here and not
    // main.conf. The guard concerns only files still being read, which is why the second part.conf
    // is accepted.
    EXPECT_STREQ(config_->configuration_file, part.c_str());
}

}  // namespace
