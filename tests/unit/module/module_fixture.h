/* SPDX-License-Identifier: Apache-2.0 */
// A configuration record as the host would make it for the main server,
// with real APR pools, command parameters for the directive handlers and
// scratch files that go away with the test.
#ifndef VL_TEST_MODULE_FIXTURE_H
#define VL_TEST_MODULE_FIXTURE_H

#include <apr_general.h>
#include <apr_pools.h>
#include <apr_strings.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent.h"
#include "config.h"
#include "config_file.h"
#include "directives.h"
#include "host_stubs.h"
#include "log_sink.h"

class ModuleFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { apr_initialize(); }
    static void TearDownTestSuite() { apr_terminate(); }

    void SetUp() override {
        ASSERT_EQ(apr_pool_create(&pool_, nullptr), APR_SUCCESS);
        ASSERT_EQ(apr_pool_create(&temp_pool_, nullptr), APR_SUCCESS);
        char dir[] = "/tmp/vl-module-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        hoststubs::set_server_root(dir_.c_str());
        server_ = {};
        server_.log.level = APLOG_WARNING;
        server_.module_config = reinterpret_cast<ap_conf_vector_t *>(module_configs_);
        config_ = static_cast<modvlaa_config *>(create_modvlaa_config(pool_, &server_));
        ASSERT_NE(config_, nullptr);
        module_configs_[0] = config_;
        cmd_ = {};
        cmd_.pool = pool_;
        cmd_.temp_pool = temp_pool_;
        cmd_.server = &server_;
        logsink::clear();
    }

    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        apr_pool_destroy(temp_pool_);
        apr_pool_destroy(pool_);
    }

    // Runs a directive as the host would: the value lives in the pool.
    void directive(const char *name, const char *value) {
        const command_rec *row = find_modvlaa_directive(name);
        ASSERT_NE(row, nullptr) << name;
        cmd_.cmd = row;  // the host names the directive it runs
        call_modvlaa_directive(row, &cmd_, nullptr, apr_pstrdup(pool_, value));
    }

    // Writes a scratch file below the test's own directory; returns its path.
    std::string write_file(const std::string &name, const std::string &content) {
        std::string path = dir_ + "/" + name;
        FILE *file = fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file == nullptr) return path;
        fwrite(content.data(), 1, content.size(), file);
        fclose(file);
        return path;
    }

    const char *pool_copy(const char *text) { return apr_pstrdup(pool_, text); }

    apr_pool_t *pool_ = nullptr;
    apr_pool_t *temp_pool_ = nullptr;
    std::string dir_;
    server_rec server_{};
    void *module_configs_[1] = {nullptr};
    cmd_parms cmd_{};
    modvlaa_config *config_ = nullptr;
};

#endif
