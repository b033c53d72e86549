// A call that gets no usable exchange says what the installer should check: nobody listening,
// a port that does not speak TLS, a server that keeps silent.
#include "AcsSim.h"
#include "TestSupport.h"
#include "WNetworkService.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace serverlink;

namespace {

// A peer for one row; it lives as long as the row's call.
struct Peer {
    std::shared_ptr<void> keep;
    QString address;
};

struct TransportCase {
    const char* name;
    std::function<Peer()> start;
    const char* failure;  // the text after "ENDPOINT: "
    friend void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }
};

class SoapTransportTest : public ::testing::TestWithParam<TransportCase> {};

TEST_P(SoapTransportTest, FailureNamesWhatWentWrong)
{
    const TransportCase& c = GetParam();
    const Peer peer = c.start();
    WNetworkService s(peer.address, QStringLiteral("admin"), QStringLiteral("admin"));
    s.setTimeouts(1000, 800);
    try {
        s.GetAllNets();
        ADD_FAILURE() << "the call succeeded";
    } catch (const ESoapError& e) {
        EXPECT_EQ(e.text(), s.endpoint() + QStringLiteral(": ") + QString::fromUtf8(c.failure));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SoapTransportTest,
    ::testing::Values(
        TransportCase{"NobodyListens",
                      [] { return Peer{nullptr, QStringLiteral("127.0.0.1:%1").arg(unusedPort())}; },
                      "connection refused or host not found"},
        TransportCase{"PlainHttpPort",
                      [] {
                          auto server = std::make_shared<CaptureServer>();
                          return Peer{server, server->hostPort()};
                      },
                      "not TLS: the TLS handshake failed"},
        TransportCase{"SilentServer",
                      [] {
                          auto sim = std::make_shared<AcsSim>(AcsSim::Options{});
                          EXPECT_TRUE(sim->start());
                          sim->setHang(true);
                          return Peer{sim, sim->hostPort()};
                      },
                      "no answer within 0.8 s"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
