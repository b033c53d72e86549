// Firmware downloads under load.
//   serve FILE     runs the server on 127.0.0.1 with Fw = FILE, prints the port, serves until
//                  stdin closes, then prints its peak resident memory (VmHWM, kB).
//   fetch PORT N   N simultaneous downloads; prints the bytes received and the seconds taken.
#include "VlFaceDriverHttpServer.h"

#include <httplib.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads VmHWM (peak resident memory) from the Linux /proc/self/status. A line "VmHWM:   12345 kB"
// yields 12345. Returns -1 when the file cannot be opened or has no such line.
long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // Without a FILE argument, "serve" falls through to the usage message with exit code 2.
    if (mode == "serve" && argc > 2) {
        TVlFaceDriverHttpServer::Options o;
        o.address = QStringLiteral("127.0.0.1");
        o.port = 0;
        TVlFaceDriverHttpServer server(o);
        server.SetFw(QString::fromLocal8Bit(argv[2]));
        if (!server.IsListening())
            return 1;
        std::cout << server.Port() << std::endl;
        // The idle figure goes to stderr, so stdout carries only the port and, at the end, the
        // peak line.
        std::cerr << "idle_rss_kb " << peakRssKb() << std::endl;
        std::string line;
        // Serves until stdin reaches end of file.
        while (std::getline(std::cin, line)) {
        }
        std::cout << "peak_rss_kb " << peakRssKb() << std::endl;
        return 0;
    }
    if (mode == "fetch" && argc > 3) {
        const int port = std::atoi(argv[2]);
        const int n = std::atoi(argv[3]);
        std::atomic<long long> bytes{0};
        std::atomic<int> failures{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> clients;
        for (int i = 0; i < n; ++i) {
            // Each thread has its own client and asks for a distinct path (fw0.bin, fw1.bin, ...).
            // Received bytes are counted through the content receiver, even for a download that
            // ends in failure.
            clients.emplace_back([&, i] {
                httplib::Client c("127.0.0.1", port);
                c.set_connection_timeout(5);
                c.set_read_timeout(30);
                long long got = 0;
                auto res = c.Get(("/GetFw/fw" + std::to_string(i) + ".bin").c_str(), [&](const char*, size_t len) {
                    got += len;
                    return true;
                });
                // A download fails when there is no response at all or the status is not 200.
                if (!res || res->status != 200)
                    ++failures;
                bytes += got;
            });
        }
        for (auto& t : clients)
            t.join();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // One line on stdout: total bytes, seconds, failures. The exit code is 1 when any download
        // failed.
        std::cout << bytes << ' ' << secs << ' ' << failures << std::endl;
        return failures ? 1 : 0;
    }
    std::cerr << "usage: vlface-bench-firmware serve FILE | fetch PORT N\n";
    return 2;
}
