// The callback and firmware server against nginx serving the same answers on loopback.
//   serve FILE              runs TVlFaceDriverHttpServer on 127.0.0.1 with Fw = FILE; prints the
//                           port, serves until stdin closes, then prints its resident memory
//                           when idle and at its peak (kB) and the number of events raised.
//   port                    prints a free loopback port (for nginx).
//   heartbeat PORT SLOW N   opens SLOW connections (half silent, half trickling a request a
//                           byte at a time), then sends N heartbeats one after the other;
//                           prints the median and the longest answer time (ms), the slow
//                           connections still open, and the heartbeats left unanswered.
//   fetch PORT N            N simultaneous firmware downloads; prints the bytes received, the
//                           seconds taken and the downloads that failed.
//   heads PORT N MB         N clients each send a header line of MB megabytes at once;
//                           prints the bytes the server took before it refused them.
#include "VlFaceDriverHttpServer.h"

#include <httplib.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

int connectLoopback(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

bool sendAll(int s, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(s, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// True when an answer starting with "HTTP/1.1 200" arrived before the peer closed.
bool readAnswer(int s, int timeoutMs)
{
    std::string got;
    char buf[4096];
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{s, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            return false;
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got.rfind("HTTP/1.1 200", 0) == 0;
}

bool stillOpen(int s)
{
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return true;
    char c;
    return ::recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

const std::string kEvent = R"({"deviceKey":"84E0F420C5A1","personId":"1042","time":1700000000000,"type":"face_0","score":91.5})";

std::string callbackRequest(const char* path, const std::string& body)
{
    return std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

int serve(const char* file)
{
    std::atomic<long> events{0};
    TVlFaceDriverHttpServer::Options o;
    o.address = QStringLiteral("127.0.0.1");
    o.port = 0;
    TVlFaceDriverHttpServer server(o, [](TFdObj, const QString& m) { std::cerr << m.toStdString() << '\n'; });
    server.SetFw(QString::fromLocal8Bit(file));
    server.SetOnCallBack([&](TFdCallBackType, const QString&, const QStringList&, const QStringList&) { ++events; });
    if (!server.IsListening())
        return 1;
    const long idle = statusKb("VmRSS:");
    std::cout << server.Port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    std::cout << "idle_rss_kb " << idle << "\npeak_rss_kb " << statusKb("VmHWM:") << "\nevents " << events << std::endl;
    return 0;
}

int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 1;
    std::cout << ntohs(a.sin_port) << std::endl;
    ::close(s);
    return 0;
}

int heartbeats(int port, int slowCount, int rounds)
{
    const std::string request = callbackRequest("/EventCallBack", kEvent);
    std::vector<int> silent, trickling;
    for (int i = 0; i < slowCount; ++i) {
        const int s = connectLoopback(port);
        if (s < 0) {
            std::cerr << "could not open slow connection " << i << '\n';
            return 1;
        }
        (i % 2 ? trickling : silent).push_back(s);
    }
    // One byte every 100 ms on each trickling connection, never the whole request.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (size_t pos = 0; !stop && pos + 1 < request.size(); ++pos) {
            for (int s : trickling)
                ::send(s, &request[pos], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them accepted and read from

    std::vector<double> ms;
    int unanswered = 0;
    const std::string beat = callbackRequest("/DeviceHeartBeat", R"({"deviceKey":"84E0F420C5A1"})");
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        const int s = connectLoopback(port);
        const bool ok = s >= 0 && sendAll(s, beat) && readAnswer(s, 10000);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!ok)
            ++unanswered;
        if (s >= 0)
            ::close(s);
    }
    int open = 0;
    for (int s : silent)
        open += stillOpen(s);
    for (int s : trickling)
        open += stillOpen(s);
    stop = true;
    trickle.join();
    for (int s : silent)
        ::close(s);
    for (int s : trickling)
        ::close(s);
    std::sort(ms.begin(), ms.end());
    std::cout << ms[ms.size() / 2] << ' ' << ms.back() << ' ' << open << ' ' << unanswered << std::endl;
    return unanswered ? 1 : 0;
}

int fetch(int port, int n)
{
    std::atomic<long long> bytes{0};
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < n; ++i) {
        clients.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", port);
            c.set_connection_timeout(5);
            c.set_read_timeout(30);
            long long got = 0;
            auto res = c.Get(("/GetFw/fw" + std::to_string(i) + ".bin").c_str(), [&](const char*, size_t len) {
                got += qint64(len);
                return true;
            });
            if (!res || res->status != 200)
                ++failures;
            bytes += got;
        });
    }
    for (auto& t : clients)
        t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << bytes << ' ' << secs << ' ' << failures << std::endl;
    return failures ? 1 : 0;
}

int heads(int port, int n, long long megabytes)
{
    std::atomic<long long> taken{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < n; ++i) {
        clients.emplace_back([&] {
            const int s = connectLoopback(port);
            if (s < 0)
                return;
            const std::string chunk(1024 * 1024, 'a');
            long long sent = 0;
            if (sendAll(s, "GET /DeviceHeartBeat HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: "))
                for (long long m = 0; m < megabytes && sendAll(s, chunk); ++m)
                    sent += qint64(chunk.size());
            taken += sent;
            ::close(s);
        });
    }
    for (auto& t : clients)
        t.join();
    std::cout << taken << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc > 2)
        return serve(argv[2]);
    if (mode == "port")
        return freePort();
    if (mode == "heartbeat" && argc > 4)
        return heartbeats(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "fetch" && argc > 3)
        return fetch(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == "heads" && argc > 4)
        return heads(std::atoi(argv[2]), std::atoi(argv[3]), std::atoll(argv[4]));
    std::cerr << "usage: vlface-bench-server-vs-nginx serve FILE | port | heartbeat PORT SLOW N | fetch PORT N"
                 " | heads PORT N MB\n";
    return 2;
}
