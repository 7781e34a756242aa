// SPDX-License-Identifier: Apache-2.0
// Whether the host's configuration tree names one of the agent's directives.
#include <gtest/gtest.h>

#include "configured.h"

namespace {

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
