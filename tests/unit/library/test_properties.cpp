// SPDX-License-Identifier: Apache-2.0
// The agent properties file: syntax, the three library properties, file
// errors and the de-obfuscation of the password after the whole file.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal.h"
#include "log_sink.h"
#include "zephyl.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSecretB64[] = "c2VjcmV0";  // "secret"
#define VL_ASSIGNMENT_ABSENT \
    "Cannot parse definition of Velmora Agent's configuration file - assignment is absent"
constexpr char kNoPassword[] = "Configuration file is not valid - password is not defined";

// Gives each test its own temporary directory and a fresh instance, with logging raised to level 3
// so that info lines can be checked as well as errors. Tests write a file into dir_, hand its path
// to the library and then look at the return value, the instance fields and the captured log.
class PropertiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must be a writable array, because mkdtemp() replaces the X characters in place with the
        // name it chose.
        char pattern[] = "/tmp/vl-properties-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        handle_ = zephyl_create_instance();
        ASSERT_NE(handle_, nullptr);
        set_zephyl_verbose_level(3);
        // Cleared last, so that lines logged while the instance was created do not count towards a
        // test's expectations.
        logsink::clear();
    }
    void TearDown() override {
        // The level is not tied to an instance, so it would otherwise stay raised for the tests
        // that follow.
        set_zephyl_verbose_level(0);
        zephyl_release_instance(handle_);
        std::error_code ignored;
        // Full owner rights are restored first because remove_all() has to list the directory and
        // unlink its entries. The error_code overloads keep a failed cleanup from throwing out of
        // TearDown.
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }

    // Creates or overwrites the file and returns its full path. The temporary stream is destroyed
    // at the end of its statement, so the content is flushed and closed before the library opens
    // the file. A name such as "sub/entry" needs its directory to exist already.
    std::string write(const std::string &name, const std::string &content) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string password() const {
        if (handle_->password == nullptr) return "<none>";
        return std::string(reinterpret_cast<const char *>(handle_->password),
                           static_cast<size_t>(handle_->password_length));
    }

    int suite() {
        // Starts at -1, which no test expects, so a getter that leaves the value alone shows up as
        // a mismatch.
        int value = -1;
        get_zephyl_cipher_suite(handle_, &value);
        return value;
    }

    std::string dir_;
    zephyl_instance *handle_ = nullptr;
};

// ---- Syntax and properties ------------------------------------------------------

struct FileCase {
    const char *name;
    const char *content;
    int status;
    // Suite held by the instance after the call. Rows where no cipher-suite line takes effect
    // expect 1, the value of a new instance.
    int suite;
    const char *password;  // expected stored bytes, "<none>" when unset
    const char *message;   // a line that must be logged, or null
};

TEST_F(PropertiesTest, LinesAreReadByTheFileSyntax) {
    const FileCase cases[] = {
        {"blanks around equals", "password = c2VjcmV0 \n", 0, 1, "secret", nullptr},
        {"tabs", "\tpassword\t=\tc2VjcmV0\t\n", 0, 1, "secret", nullptr},
        {"crlf", "password=c2VjcmV0\r\ncipher-suite=3\r\n", 0, 3, "secret", nullptr},
        {"comment after value", "password=c2VjcmV0\ncipher-suite=2   # AES-128\n", 0, 2, "secret",
         nullptr},
        {"hash ends the value", "password=c2VjcmV0#trailing\n", 0, 1, "secret", nullptr},
        {"no final line feed", "cipher-suite=2\npassword=c2VjcmV0", 0, 2, "secret", nullptr},
        {"comments and blank lines", "# c\n\n   \n  # password=x\npassword=c2VjcmV0\n", 0, 1,
         "secret", nullptr},
        {"unknown keys", "token-name=x\ncookie-path=/\nuse-cookie=true\npassword=c2VjcmV0\n", 0, 1,
         "secret", nullptr},
        {"empty key", "=foo\npassword=c2VjcmV0\n", 0, 1, "secret", nullptr},
        {"every occurrence applied",
         "cipher-suite=2\ncipher-suite=3.7\npassword=c2VjcmV0\npassword=b3RoZXI=\n", 0, 3, "other",
         nullptr},
        {"quotes are ordinary", "cipher-suite='2'\npassword=c2VjcmV0\n", 0, 0, "secret", nullptr},
        {"flag false", "obfuscate-password=FALSE\npassword=c2VjcmV0\n", 0, 1, "secret", nullptr},
        {"two words before equals", "password=c2VjcmV0\nmy key = 1\ncipher-suite=3\n", -1, 1,
         "secret", VL_ASSIGNMENT_ABSENT " (line 2 of {path})"},
        {"key alone", "password\n", -1, 1, "<none>", VL_ASSIGNMENT_ABSENT " (line 1 of {path})"},
        {"key before comment", "cipher-suite # = 2\npassword=c2VjcmV0\n", -1, 1, "<none>",
         VL_ASSIGNMENT_ABSENT " (line 1 of {path})"},
        {"empty cipher suite", "cipher-suite=\npassword=c2VjcmV0\n", -1, 1, "secret",
         "Cannot set cipher suite for the ZPH API instance - suite ID string is empty (line 1 of "
         "{path})"},
        {"cipher suite out of range", "# suites\ncipher-suite=7\npassword=c2VjcmV0\n", -1, 1,
         "secret",
         "Cannot set cipher suite for the ZPH API instance - suite 7 is not valid (line 2 of "
         "{path})"},
        {"key case counts", "Password=c2VjcmV0\n", -1, 1, "<none>", kNoPassword},
        {"only comments", "# nothing\n\n#\n", -1, 1, "<none>", kNoPassword},
        {"bad base64 only", "password=***\n", -1, 1, "<none>",
         "The password of Velmora Agent's configuration file is not Base64: Cannot base64 decode "
         "- source buffer is not multiple of 4 (line 1 of {path})"},
        {"bad base64 after good", "password=c2VjcmV0\npassword=!!\n", -1, 1, "secret",
         "Succeeded to parse the Velmora Agent's configuration file"},
        {"bad flag", "obfuscate-password=maybe\npassword=c2VjcmV0\n", -1, 1, "secret",
         "Cannot set flag, which dictates for the ZPH API instance, whether to enable or disable "
         "3DES-decryption of password - value \"maybe\" does not match \"false\" or \"true\" "
         "(line 1 of {path})"},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        zephyl_release_instance(handle_);
        handle_ = zephyl_create_instance();
        logsink::clear();
        std::string path = write("agent.properties", c.content);
        EXPECT_EQ(set_velmoraagent_configuration_file(handle_, path.c_str()), c.status);
        EXPECT_EQ(suite(), c.suite);
        EXPECT_EQ(password(), c.password);
        if (c.message != nullptr) {
            std::string message = c.message;
            size_t at = message.find("{path}");
            if (at != std::string::npos) message.replace(at, 6, path);
            EXPECT_TRUE(logsink::has(message)) << message;
        }
        if (c.status == 0) {
            EXPECT_TRUE(logsink::has("Succeeded to parse the Velmora Agent's configuration file",
                                     logsink::kInfo));
        }
    }
}

// A password that is not Base64 is one line that says so, and where: not
// the decoder's and the obfuscation's lines, nor "password is not defined".
TEST_F(PropertiesTest, PasswordThatIsNotBase64IsOneLine) {
    std::string path = write("agent.properties", "cipher-suite=2\npassword=not base64!\n");
    EXPECT_EQ(set_velmoraagent_configuration_file(handle_, path.c_str()), -1);
    std::vector<std::string> errors;
    for (const logsink::Line &line : logsink::lines())
        if (line.level == logsink::kErr) errors.push_back(line.text);
    EXPECT_EQ(errors, std::vector<std::string>{
                          "The password of Velmora Agent's configuration file is not Base64: "
                          "Cannot base64 decode - source buffer is not multiple of 4 (line 2 of " +
                          path + ")"});
}

// Follows a valid two-property file through the log: the path being parsed, one line for each
// property handed to its handler, and no error lines.
TEST_F(PropertiesTest, SuccessLogsEachStep) {
    std::string path = write("agent.properties", "password=c2VjcmV0\ncipher-suite=2\n");
    ASSERT_EQ(set_velmoraagent_configuration_file(handle_, path.c_str()), 0);
    EXPECT_TRUE(logsink::has("Parsing Velmora Agent's configuration file: \"" + path + "\""));
    EXPECT_TRUE(logsink::has(
        "Calling a function for processing value of a configuration file property \"password\""));
    EXPECT_TRUE(
        logsink::has("Calling a function for processing value of a configuration file "
                     "property \"cipher-suite\""));
    EXPECT_EQ(logsink::count(logsink::kErr), 0);
}

TEST_F(PropertiesTest, EveryBadLineIsReportedInOneRun) {
    std::string path =
        write("agent.properties", "cipher-suite=9\nobfuscate-password=\npassword=c2VjcmV0\n");
    EXPECT_EQ(set_velmoraagent_configuration_file(handle_, path.c_str()), -1);
    EXPECT_TRUE(
        logsink::has("Cannot set cipher suite for the ZPH API instance - suite 9 is not "
                     "valid (line 1 of " +
                     path + ")"));
    EXPECT_TRUE(
        logsink::has("Cannot set flag, which dictates for the ZPH API instance, whether "
                     "to enable or disable 3DES-decryption of password - string is "
                     "empty (line 2 of " +
                     path + ")"));
    EXPECT_EQ(password(), "secret");
}

// The requirement for a password applies to the instance after parsing and not to the file. A file
// without one is accepted here because the setter has already stored "secret".
TEST_F(PropertiesTest, AnEarlierPasswordCountsWhenTheFileHasNone) {
    ASSERT_EQ(set_zephyl_password(handle_, kSecretB64), 0);
    std::string path = write("agent.properties", "# no password here\ncipher-suite=2\n");
    EXPECT_EQ(set_velmoraagent_configuration_file(handle_, path.c_str()), 0);
    EXPECT_EQ(password(), "secret");
    EXPECT_EQ(suite(), 2);
}

// Derivation would refuse it on every token; the file is refused instead.
TEST_F(PropertiesTest, PasswordWhoseFirstByteIsZeroIsRefused) {
    std::string path = write("agent.properties", "password=AHNlY3JldA==\n");  // "\0secret"
    EXPECT_EQ(set_velmoraagent_configuration_file(handle_, path.c_str()), -1);
    EXPECT_TRUE(logsink::has(
        "Configuration file is not valid - password begins with a zero byte, from which no key "
        "can be derived (line 1 of " +
            path + ")",
        logsink::kErr));
    EXPECT_FALSE(logsink::has("Succeeded to parse the Velmora Agent's configuration file"));
}

// ---- File errors ----------------------------------------------------------------------

TEST_F(PropertiesTest, HandleAndPathAreChecked) {
    EXPECT_EQ(set_velmoraagent_configuration_file(nullptr, "/x"), -1);
    EXPECT_TRUE(logsink::has(
        "Cannot parse Velmora Agent's configuration file - ZPH instance handle is null"));

    // A zeroed structure at a real address passes the null check and has to be caught by the
    // validity check instead.
    zephyl_instance forged;
    memset(&forged, 0, sizeof forged);
    logsink::clear();
    EXPECT_EQ(set_velmoraagent_configuration_file(&forged, "/x"), -1);
    std::vector<logsink::Line> lines = logsink::lines();
    // A fatal assertion, since the next lines index both entries. The exact count also shows that
    // nothing was logged about "/x": the handle is rejected before the path is used.
    ASSERT_EQ(lines.size(), 2u);
    // The general handle check logs first, then the configuration function adds its own line, so
    // one bad handle gives two lines in this order.
    EXPECT_EQ(lines[0].text, "The handle of ZPH API instance is not valid");
    EXPECT_EQ(lines[1].text,
              "Cannot parse Velmora Agent's configuration file - ZPH instance handle is not valid");

    EXPECT_EQ(set_velmoraagent_configuration_file(handle_, nullptr), -1);
    EXPECT_TRUE(logsink::has("Cannot parse Velmora Agent's configuration file - path is NULL"));
    EXPECT_EQ(set_velmoraagent_configuration_file(handle_, ""), -1);
    EXPECT_TRUE(logsink::has("Cannot parse Velmora Agent's configuration file - path is empty"));
}

// Provokes different stat() errors and checks that each is logged with its own wording along with
// the path.
TEST_F(PropertiesTest, StatusFailuresNameTheCause) {
    // A regular file. Appending "/below" to its path uses it as a directory, which makes stat()
    // fail with ENOTDIR.
    std::string file = write("plain", "password=c2VjcmV0\n");
    struct {
        std::string path;
        const char *text;
    } cases[] = {
        {dir_ + "/missing", "a component of the path does not exist, or the path is empty"},
        {file + "/below", "a component of the path is not a directory"},
        {dir_ + "/" + std::string(300, 'a'), "file name too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Dropped for each case so that a message from the previous path cannot satisfy the check.
        logsink::clear();
        EXPECT_EQ(set_velmoraagent_configuration_file(handle_, c.path.c_str()), -1);
        EXPECT_TRUE(logsink::has("Cannot get statistics on Velmora Agent's configuration file \"" +
                                     c.path + "\" - " + c.text,
                                 logsink::kErr));
    }
    std::string loop = dir_ + "/loop";
    // The link's target is its own path, so resolving it never ends and stat() gives up with
    // ELOOP.
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    EXPECT_EQ(set_velmoraagent_configuration_file(handle_, loop.c_str()), -1);
    EXPECT_TRUE(logsink::contains("too many symbolic links encountered while traversing the path"));
}

TEST_F(PropertiesTest, EmptyFileAndUnreadableFile) {
    std::string empty = write("empty", "");
    EXPECT_EQ(set_velmoraagent_configuration_file(handle_, empty.c_str()), -1);
    EXPECT_TRUE(logsink::has("Cannot parse Velmora Agent's configuration file \"" + empty +
                             "\" - it is empty"));

    // A directory has a size but no bytes to read.
    std::string sub = dir_ + "/sub";
    ASSERT_TRUE(fs::create_directory(sub));
    // Some file systems report size 0 for a directory without entries, so one entry is added to
    // make a nonzero size likelier.
    write("sub/entry", "x");
    struct stat status;
    ASSERT_EQ(stat(sub.c_str(), &status), 0);
    // With size 0 the directory would take the empty-file branch tested above, so the read failure
    // is checked only where the size is positive.
    if (status.st_size > 0) {
        logsink::clear();
        // Here stat() succeeds and the size check passes, so the failure comes from the read
        // itself, which the system refuses for a directory.
        EXPECT_EQ(set_velmoraagent_configuration_file(handle_, sub.c_str()), -1);
        EXPECT_TRUE(logsink::has(
            "Cannot read the contents of Velmora Agent's configuration file \"" + sub + "\""));
    }
}

// Permission checks do not apply to root: the call runs in a child that has
// given up its privileges.
void drop_privileges() {
    // For root, setuid() changes the real, effective and saved ids, so the process cannot go back.
    // Exit code 3 makes the death test fail if the switch is refused, instead of letting the check
    // run as root.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
}

TEST_F(PropertiesTest, PermissionFailures) {
    // mkdtemp() creates the directory with access for its owner only. Without search permission
    // for others, a child under another user id would fail at stat() for "closed" and never reach
    // the open error.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    std::string closed = write("closed", "password=c2VjcmV0\n");
    // stat() needs no rights on the file itself, only on the directories leading to it. With mode
    // 0 it therefore succeeds and the failure moves on to the open.
    fs::permissions(closed, fs::perms::none);
    ASSERT_TRUE(fs::create_directory(dir_ + "/private"));
    fs::permissions(dir_ + "/private", fs::perms::owner_all);
    std::string hidden = write("private/agent.properties", "password=c2VjcmV0\n");
    zephyl_instance *handle = handle_;

    // The child has its own copy of the captured log, which the parent cannot see. The result
    // therefore travels as the exit code: 0 when return value and message match, 1 when they do
    // not. The parent keeps its privileges for the cleanup.
    EXPECT_EXIT(
        {
            drop_privileges();
            logsink::clear();
            bool ok =
                set_velmoraagent_configuration_file(handle, closed.c_str()) == -1 &&
                logsink::has("Cannot open Velmora Agent's configuration file \"" + closed + "\"");
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            drop_privileges();
            logsink::clear();
            bool ok = set_velmoraagent_configuration_file(handle, hidden.c_str()) == -1 &&
                      logsink::has(
                          "Cannot get statistics on Velmora Agent's configuration file "
                          "\"" +
                          hidden + "\" - permission denied");
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- Obfuscated password ----------------------------------------------------------------

class ObfuscatedPropertiesTest : public PropertiesTest {
  protected:
    void SetUp() override {
        PropertiesTest::SetUp();
        // deployment is a global, so it is copied before the test key and IV overwrite it, and
        // TearDown puts it back for later tests.
        saved_ = deployment;
        // Gives 0x10, 0x17 and so on up to 0xB1 without wrapping. The three 8-byte DES keys
        // differ, so mixing them up would change the result.
        for (int i = 0; i < 24; ++i)
            deployment.obfuscation_key[i] = static_cast<unsigned char>(0x10 + 7 * i);
        for (int i = 0; i < 8; ++i)
            deployment.obfuscation_iv[i] = static_cast<unsigned char>(0xA0 + i);
        deployment.have_obfuscation = true;
    }
    void TearDown() override {
        deployment = saved_;
        PropertiesTest::TearDown();
    }

    // Base64 of the Triple-DES-CBC ciphertext (PKCS#5 padded) of plain.
    std::string obfuscate(const std::string &plain) {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        // Padding adds 1 to 8 bytes, so 16 spare bytes are enough. For example, 21 bytes of text
        // become 24 of ciphertext, and 8 become 16.
        std::vector<unsigned char> out(plain.size() + 16);
        int n = 0;
        int tail = 0;
        // Uses the key and IV that SetUp placed in deployment, the same settings the library has
        // for decrypting.
        EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, deployment.obfuscation_key,
                           deployment.obfuscation_iv);
        EVP_EncryptUpdate(ctx, out.data(), &n,
                          reinterpret_cast<const unsigned char *>(plain.data()),
                          static_cast<int>(plain.size()));
        // Writes the padded last block behind the n bytes already produced. For 21 bytes of text n
        // is 16 and tail is 8, and their sum is the length to encode.
        EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
        EVP_CIPHER_CTX_free(ctx);
        char *text = nullptr;
        base64_encode(out.data(), n + tail, &text, nullptr);
        // Copied before the release, since the encoder allocates the text and the caller has to
        // free it.
        std::string b64 = text;
        zephyl_free(text);
        return b64;
    }

    // The kept key of the suite equals a fresh derivation from plain.
    void expect_keys_from(const std::string &plain) {
        for (int s = 1; s <= 3; ++s) {
            SCOPED_TRACE(s);
            unsigned char *key = nullptr;
            int length = 0;
            // Takes salt and iteration count from the instance itself, so a difference can only
            // come from the password or the suite. A failure here leaves this helper only; the
            // calling test goes on.
            ASSERT_EQ(generate_password_based_key(
                          reinterpret_cast<const unsigned char *>(plain.data()),
                          static_cast<int>(plain.size()), s, handle_->salt, handle_->salt_length,
                          handle_->iterations, &key, &length),
                      0);
            // Both arrays are indexed directly by suite number, 1 to 3.
            EXPECT_EQ(handle_->derived_ok[s], 1);
            EXPECT_EQ(memcmp(handle_->derived_key[s], key, static_cast<size_t>(length)), 0);
            zephyl_free(key);
        }
    }

    // The key derivations logged after the line with this text: the kept
    // keys of the three password suites are made once per new password.
    static int derivations_after(const std::string &text) {
        // Stays -1 when the line is never found, which tells a missing line from one followed by
        // no derivations.
        int count = -1;
        // The count restarts at each matching line, so the result covers what follows its last
        // occurrence.
        for (const logsink::Line &line : logsink::lines()) {
            if (line.text == text)
                count = 0;
            else if (count >= 0 && line.text == "Allocating buffer for a password based key...")
                ++count;
        }
        return count;
    }

    DeploymentSettings saved_;
};

// The flag comes before the password and another property follows it. The stored password must be
// the plain text and the kept keys must match it, not the ciphertext that was stored first.
TEST_F(ObfuscatedPropertiesTest, PasswordIsDecryptedAfterTheWholeFile) {
    const std::string plain = "correct horse battery";
    std::string path =
        write("agent.properties",
              "obfuscate-password=TRUE\npassword=" + obfuscate(plain) + "\ncipher-suite=2\n");
    ASSERT_EQ(set_velmoraagent_configuration_file(handle_, path.c_str()), 0);
    EXPECT_EQ(password(), plain);
    EXPECT_EQ(handle_->obfuscate_password, 1);
    EXPECT_TRUE(logsink::has("Succeeded to decrypt the password"));
    // Derivations made earlier for the ciphertext are left out of the count. The three that follow
    // belong to suites 1 to 3 with the decrypted password.
    EXPECT_EQ(derivations_after("Succeeded to decrypt the password"), 3);
    expect_keys_from(plain);
}

// The flag is acted on only once the file has been read, so the final "false" cancels the "true"
// above the password.
TEST_F(ObfuscatedPropertiesTest, LastFlagDecides) {
    std::string cipher = obfuscate("pw");
    std::string path = write("agent.properties", "obfuscate-password=true\npassword=" + cipher +
                                                     "\nobfuscate-password=false\n");
    ASSERT_EQ(set_velmoraagent_configuration_file(handle_, path.c_str()), 0);
    // Two characters are padded to one 8-byte block, so a length of 8 and not 2 shows that nothing
    // was decrypted.
    EXPECT_EQ(password().size(), 8u);  // still the ciphertext
    EXPECT_FALSE(logsink::contains("Decrypting the password"));
}

// The file holds nothing but the flag. Decryption works on whatever password the instance has at
// the end, here the ciphertext given to the setter beforehand.
TEST_F(ObfuscatedPropertiesTest, EarlierPasswordIsDecryptedWhenTheFileSetsTheFlag) {
    ASSERT_EQ(set_zephyl_password(handle_, obfuscate("earlier").c_str()), 0);
    std::string path = write("agent.properties", "obfuscate-password=True\n");
    ASSERT_EQ(set_velmoraagent_configuration_file(handle_, path.c_str()), 0);
    EXPECT_EQ(password(), "earlier");
    expect_keys_from("earlier");
}

TEST_F(ObfuscatedPropertiesTest, FailedDecryptionGivesNoSuccessLine) {
    // "secret" is 6 bytes: not whole DES blocks.
    std::string path = write("agent.properties",
                             "obfuscate-password=true\npassword=" + std::string(kSecretB64) + "\n");
    EXPECT_EQ(set_velmoraagent_configuration_file(handle_, path.c_str()), -1);
    EXPECT_TRUE(
        logsink::has("Cannot decrypt the password - the encrypted password's size is not "
                     "a multiple of DES block size"));
    // Unlike a bad property value, which can still end with the success line, a failed decryption
    // suppresses it.
    EXPECT_FALSE(logsink::contains("Succeeded to parse the Velmora Agent's configuration file"));
    // The keys are derived after the error as well, so a failed decryption does not skip that
    // step.
    EXPECT_EQ(derivations_after("Cannot decrypt the password - the encrypted password's size is "
                                "not a multiple of DES block size"),
              3);
}

}  // namespace
