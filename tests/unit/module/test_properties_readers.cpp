// SPDX-License-Identifier: Apache-2.0
// The agent properties file is read twice, by the library (password, cipher
// suite, obfuscation flag) and by the module (cookie and token settings),
// each with its own reader of the same line syntax. The same lines and
// files go through both; they must agree on what a line is skipped as, and
// on key and value, except where a row names the difference.
#include <sys/stat.h>

#include <string>

#include "agent_properties.h"
#include "internal.h"
#include "module_fixture.h"

namespace {

// What a reader makes of one line: skipped (blank, comment, no key),
// refused (no assignment: the reading stops), or an assignment.
struct Reading {
    const char *kind;  // "skipped", "refused" or "assignment"
    std::string key;
    std::string value;
};

bool operator==(const Reading &a, const Reading &b) {
    return std::string(a.kind) == b.kind && a.key == b.key && a.value == b.value;
}

std::ostream &operator<<(std::ostream &out, const Reading &r) {
    return out << r.kind << " [" << r.key << "] [" << r.value << "]";
}

// The library sees the line with its LF and works by length; a key it
// does not know (an empty one too) is passed over, and a handler gets the
// value as a C string.
Reading library_reading(const std::string &line) {
    std::string buffer = line + "\n";
    PropertiesAssignment a{};
    switch (parse_properties_line(&buffer[0], buffer.size(), a)) {
        case PropertiesLine::kIgnored:
            return {"skipped", "", ""};
        case PropertiesLine::kNoAssignment:
            return {"refused", "", ""};
        case PropertiesLine::kAssignment:
            break;
    }
    if (a.key_length == 0) return {"skipped", "", ""};
    return {"assignment", std::string(a.key, a.key_length),
            std::string(a.value, a.value_length).c_str()};
}

// The module sees the line cut at its LF, as a C string.
Reading module_reading(const std::string &line) {
    std::string buffer = line;
    char *key = nullptr;
    char *value = nullptr;
    switch (split_property_line(&buffer[0], &key, &value)) {
        case PropertyLine::kSkip:
        case PropertyLine::kNoKey:
            return {"skipped", "", ""};
        case PropertyLine::kNoAssignment:
            return {"refused", "", ""};
        case PropertyLine::kAssignment:
            break;
    }
    return {"assignment", key, value};
}

TEST(PropertiesReaders, AgreeOnEveryLine) {
    const struct {
        std::string line;
        Reading both;
    } rows[] = {
        {"", {"skipped", "", ""}},
        {" \t\r\v\f", {"skipped", "", ""}},
        {"# token-name=x", {"skipped", "", ""}},
        {"  #password=x", {"skipped", "", ""}},
        {"=value", {"skipped", "", ""}},
        {"   = value", {"skipped", "", ""}},
        {"password", {"refused", "", ""}},
        {"two words = x", {"refused", "", ""}},
        {"cipher-suite # = 3", {"refused", "", ""}},
        {"cipher-suite=3", {"assignment", "cipher-suite", "3"}},
        {"cipher-suite = 3 # AES", {"assignment", "cipher-suite", "3"}},
        {"\tcipher-suite\t=\t3\r", {"assignment", "cipher-suite", "3"}},
        {"password=", {"assignment", "password", ""}},
        {"password=c2Vj=cmV0", {"assignment", "password", "c2Vj=cmV0"}},
        {"cookie-domain = a b \"c\" ", {"assignment", "cookie-domain", "a b \"c\""}},
        {"Cipher-Suite=3", {"assignment", "Cipher-Suite", "3"}},
        {"token-name=SESS#x=y", {"assignment", "token-name", "SESS"}},
        {"obfuscate-password =\ttrue\f", {"assignment", "obfuscate-password", "true"}},
        {std::string("cipher-suite=3\0junk", 19), {"assignment", "cipher-suite", "3"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(library_reading(row.line), row.both);
        EXPECT_EQ(module_reading(row.line), row.both);
    }
}

// The differences the two readers are known to have, one row each.
TEST(PropertiesReaders, DifferOnlyWhereDocumented) {
    const struct {
        const char *difference;
        std::string line;
        Reading library;
        Reading module;
    } rows[] = {
        // The library reads the line by its length, so a NUL byte stays in
        // the key and the key is one it does not know; the module's line
        // ends at the NUL, before the '='.
        {"NUL byte before the '='",
         std::string("cipher-suite\0=3", 15),
         {"assignment", std::string("cipher-suite\0", 13), "3"},
         {"refused", "", ""}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.difference);
        EXPECT_EQ(library_reading(row.line), row.library);
        EXPECT_EQ(module_reading(row.line), row.module);
    }
}

class PropertiesFiles : public ModuleFixture {
  protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        handle_ = zephyl_create_instance();
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override {
        set_zephyl_verbose_level(0);
        zephyl_release_instance(handle_);
        ModuleFixture::TearDown();
    }
    int library_reads(const std::string &path) {
        return set_velmoraagent_configuration_file(handle_, path.c_str());
    }
    int module_reads(const std::string &path) {
        config_->velmora_agent_configuration_file = pool_copy(path.c_str());
        return read_velmoraagent_properties_file(config_, pool_, temp_pool_);
    }
    int library_suite() {
        int suite = -1;
        get_zephyl_cipher_suite(handle_, &suite);
        return suite;
    }
    zephyl_instance *handle_ = nullptr;
};

TEST_F(PropertiesFiles, BothReadTheSharedKeysAlike) {
    const std::string path = write_file("agent.properties",
                                        "# issued by the identity server\r\n"
                                        "password = c2VjcmV0 # base64\r\n"
                                        "=orphan\r\n"
                                        "  cipher-suite\t= 3\r\n"
                                        "token-name=SESS\r\n"
                                        "obfuscate-password=false");
    EXPECT_EQ(library_reads(path), 0);
    EXPECT_EQ(module_reads(path), 0);
    EXPECT_EQ(library_suite(), 3);
    EXPECT_EQ(config_->cipher_suite_id, 3);
    EXPECT_EQ(handle_->obfuscate_password, 0);
    EXPECT_EQ(config_->obfuscate_password, 0);
}

TEST_F(PropertiesFiles, BothStopAtALineWithoutAssignment) {
    const std::string path =
        write_file("agent.properties", "password=c2VjcmV0\ncipher-suite\ncipher-suite=3\n");
    EXPECT_EQ(library_reads(path), -1);
    EXPECT_EQ(module_reads(path), -1);
    EXPECT_EQ(library_suite(), 1);  // the instance's default: the later line is not read
    EXPECT_EQ(config_->cipher_suite_id, 2);
}

// Documented difference: a NUL byte before a '=' makes the library pass the
// line over as an unknown key, while the module stops at it.
TEST_F(PropertiesFiles, NulByteBeforeTheAssignment) {
    const std::string path =
        write_file("agent.properties", std::string("password=c2VjcmV0\ncipher-suite\0=3\n", 34));
    EXPECT_EQ(library_reads(path), 0);
    EXPECT_EQ(library_suite(), 1);
    EXPECT_EQ(module_reads(path), -1);
    EXPECT_TRUE(logsink::has(
        "Cannot parse definition of Velmora Agent's configuration file - assignment is absent "
        "(line 2 of " +
        path + ")"));
}

// Documented difference: a file that yields fewer bytes than its size (a
// file that shrinks while it is read; a sysfs file) is parsed as far as it
// was read by the library, with a warning, and refused by the module.
TEST_F(PropertiesFiles, ShortRead) {
    const char *path = "/sys/class/net/lo/uevent";  // key=value lines, size 4096
    struct stat info {};
    if (stat(path, &info) != 0 || info.st_size != 4096) GTEST_SKIP() << "no sysfs file";
    set_zephyl_verbose_level(1);         // the library's warnings
    EXPECT_EQ(library_reads(path), -1);  // read on to its end: no password in it
    EXPECT_TRUE(logsink::contains(std::string("Velmora Agent's configuration file \"") + path +
                                  "\" has been read partially"));
    EXPECT_TRUE(logsink::has("Configuration file is not valid - password is not defined"));
    EXPECT_EQ(module_reads(path), -1);
    EXPECT_TRUE(logsink::contains("the file has been read partially"));
}

}  // namespace
