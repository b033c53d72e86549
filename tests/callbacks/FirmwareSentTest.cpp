// The server tells its owner who has received the firmware in full, and only then.
#include "VlFaceDriverHttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QFile>
#include <QTemporaryDir>

#include <mutex>
#include <optional>
#include <vector>

namespace {

struct SentCase {
    const char* name;
    qint64 fileSize;  // -1: Fw names no file
    const char* method;
    bool clientStopsEarly;             // the downloader hangs up after the first piece
    std::optional<qint64> reported;    // bytes reported, or no report at all
};
void PrintTo(const SentCase& c, std::ostream* os) { *os << c.name; }

class FirmwareSentTest : public ::testing::TestWithParam<SentCase> {};

TEST_P(FirmwareSentTest, ReportsOnlyCompleteDownloads)
{
    const SentCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    if (c.fileSize >= 0) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(c.fileSize));
    }

    std::mutex mutex;
    std::vector<std::pair<QString, qint64>> reports;
    {
        TVlFaceDriverHttpServer::Options o;
        o.address = QStringLiteral("127.0.0.1");
        o.port = 0;
        TVlFaceDriverHttpServer server(o);
        ASSERT_TRUE(server.IsListening());
        server.SetFw(path);
        server.SetOnFirmwareSent([&](const QString& ip, qint64 bytes) {
            std::lock_guard lock(mutex);
            reports.emplace_back(ip, bytes);
        });

        httplib::Client client("127.0.0.1", server.Port());
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        if (std::string(c.method) == "HEAD") {
            ASSERT_TRUE(client.Head("/GetFw/fw.bin"));
        } else {
            qint64 received = 0;
            const auto res = client.Get("/GetFw/fw.bin", [&](const char*, size_t len) {
                received += qint64(len);
                return !c.clientStopsEarly;
            });
            if (!c.clientStopsEarly) {
                ASSERT_TRUE(res);
                EXPECT_EQ(received, std::max<qint64>(c.fileSize, 0));
            } else {
                EXPECT_LT(received, c.fileSize);
            }
        }
    }  // the server waits for its running requests, reports included

    if (c.reported) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(reports[0].second, *c.reported);
    } else {
        EXPECT_TRUE(reports.empty()) << reports[0].second;
    }
}

// The cut-off file is larger than the loopback socket buffers, so the server cannot have
// handed all of it to the kernel before the downloader hangs up.
INSTANTIATE_TEST_SUITE_P(
    Downloads, FirmwareSentTest,
    ::testing::Values(SentCase{"WholeFile", 300000, "GET", false, 300000},
                      SentCase{"EmptyFile", 0, "GET", false, 0},
                      SentCase{"HeadIsNoDownload", 300000, "HEAD", false, std::nullopt},
                      SentCase{"MissingFile", -1, "GET", false, std::nullopt},
                      SentCase{"CutOff", 64 * 1024 * 1024, "GET", true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
