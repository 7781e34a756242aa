// SPDX-License-Identifier: Apache-2.0
// The library's log functions (log.cpp): verbosity thresholds, the host's
// levels, the text handed over and the data lines that give lengths only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal.h"
#include "log_sink.h"

namespace {

using logsink::kErr;
using logsink::kInfo;
using logsink::kWarning;

TEST(LogFunctions, ThresholdsAndHostLevels) {
    const struct {
        void (*log)(const char *, ...);
        int threshold;
        int level;
    } functions[] = {
        {error, 0, kErr},   {warning, 1, kWarning},       {inform_prio, 2, kInfo},
        {inform, 3, kInfo}, {inform_data_text, 4, kInfo},
    };
    for (int verbosity = 0; verbosity <= 5; ++verbosity) {
        verbose_level = verbosity;
        for (const auto &f : functions) {
            SCOPED_TRACE(std::to_string(verbosity) + "/" + std::to_string(f.threshold));
            logsink::clear();
            f.log("value %d\n", 42);
            auto lines = logsink::lines();
            if (verbosity >= f.threshold) {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0].text, "value 42");
                EXPECT_EQ(lines[0].level, f.level);
            } else {
                EXPECT_TRUE(lines.empty());
            }
        }
    }
    verbose_level = 0;
    logsink::clear();
}

TEST(LogFunctions, TextIsCutStrippedAndNeverAFormat) {
    logsink::clear();
    std::string longer(5000, 'x');
    error("%s", longer.c_str());
    error("\n\n\r\n");
    error("%s", "");
    error("%s", "100%s done\r\n\n");
    auto lines = logsink::lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string(4095, 'x'));
    EXPECT_EQ(lines[1].text, "100%s done");
    logsink::clear();
}

// Token parts are named by their length, a token text by its length and a
// fingerprint: nothing from which the bytes could be rebuilt.
TEST(LogFunctions, DataDumpsGiveLengthsNotBytes) {
    verbose_level = 4;
    logsink::clear();
    inform_data_size("MAC digest:", 20);
    const std::string token = "WlBIAQ" + std::string(100, 'x');
    inform_data_token("Token:", token.c_str(), token.size());
    auto lines = logsink::lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "MAC digest: 20 bytes");
    // printf %s "$token" | sha256sum | cut -c1-8
    EXPECT_EQ(lines[1].text, "Token: 106 characters, fingerprint ae691af9");
    EXPECT_EQ(lines[1].level, kInfo);

    // Below data level nothing is written.
    verbose_level = 3;
    logsink::clear();
    inform_data_size("IV:", 16);
    inform_data_token("Token:", token.c_str(), token.size());
    EXPECT_TRUE(logsink::lines().empty());
    verbose_level = 0;
}

// What a host's log function received.
struct SinkCall {
    int level;
    std::string file;
    int line;
    std::string text;
    void *servrec;
};
std::vector<SinkCall> sink_calls;

void recording_sink(int level, const char *file, int line, const char *text, void *servrec) {
    sink_calls.push_back({level, file, line, text, servrec});
}

// A host's function takes every line in place of httpd's log call; null
// gives the default back, which finds the host's ap_log_error_ (here the
// recording one of log_sink.cpp).
TEST(LogFunctions, HostLogFunctionTakesTheLinesUntilReset) {
    int server = 0;
    void *kept_servrec = caller_servrec;
    caller_servrec = &server;
    verbose_level = 1;
    logsink::clear();
    sink_calls.clear();
    zephyl_set_log_function(recording_sink);
    error("broken %d\n", 1);
    warning("%s", "odd");
    inform_prio("%s", "not at this verbosity");
    zephyl_set_log_function(nullptr);
    error("%s", "back to the host");
    caller_servrec = kept_servrec;
    verbose_level = 0;

    ASSERT_EQ(sink_calls.size(), 2u);
    EXPECT_EQ(sink_calls[0].level, kErr);
    EXPECT_EQ(sink_calls[0].text, "broken 1");
    EXPECT_EQ(sink_calls[0].file, "zephyl");
    EXPECT_GT(sink_calls[0].line, 0);
    EXPECT_EQ(sink_calls[0].servrec, &server);
    EXPECT_EQ(sink_calls[1].level, kWarning);
    EXPECT_EQ(sink_calls[1].text, "odd");
    auto lines = logsink::lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "back to the host");
    logsink::clear();
}

}  // namespace
