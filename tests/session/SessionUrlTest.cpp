// NSM_URL: only a server on this machine's loopback address is taken.
#include "app/session/SessionUrl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

// Each row is a URL, whether ParseSessionUrl takes it and, if so, the port it must give. A refused
// URL must also leave a reason in `why`.
TEST(SessionUrl, TakesALoopbackServerAndRefusesEverythingElse) {
    struct Row {
        const char* url;
        bool taken;
        unsigned port;
    };
    const Row rows[] = {
        {"osc.udp://127.0.0.1:12345/", true, 12345},
        {"osc.udp://127.0.0.1:1", true, 1},
        {"osc.udp://localhost:65535/", true, 65535},
        {"osc.udp://127.0.0.1:0/", false, 0},
        {"osc.udp://127.0.0.1:65536/", false, 0},
        {"osc.udp://127.0.0.1:12a/", false, 0},
        {"osc.udp://127.0.0.1:/", false, 0},
        {"osc.udp://127.0.0.1/", false, 0},
        {"osc.udp://:123/", false, 0},
        {"osc.udp://127.0.0.1:123/x", false, 0},
        {"osc.tcp://127.0.0.1:123/", false, 0},
        {"127.0.0.1:123", false, 0},
        {"osc.udp://192.0.2.1:123/", false, 0},
        {"osc.udp://0.0.0.0:123/", false, 0},
        {"", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        std::string why;
        const auto a = ParseSessionUrl(r.url, why);
        EXPECT_EQ(a.has_value(), r.taken) << why;
        if (!a) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(ntohs(a->sin_port), r.port);
        EXPECT_EQ(ntohl(a->sin_addr.s_addr) >> 24, 127u);
    }
}

}  // namespace
