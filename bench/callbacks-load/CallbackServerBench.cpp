// A callback server on 127.0.0.1 for load tests: "server" runs TVlFaceDriverHttpServer with
// an event procedure that counts, "baseline" a bare library server answering the same bytes.
// Prints the port, serves until stdin closes, then prints the number of events.
#include "VlFaceDriverHttpServer.h"

#include <httplib.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "server";
    std::atomic<long> events{0};
    const std::string ack = R"({"result":1,"success":true})";

    if (mode == "baseline") {
        httplib::Server bare;
        bare.set_keep_alive_max_count(1);
        bare.Post("/EventCallBack", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(ack, "application/json");
            ++events;
        });
        const int port = bare.bind_to_any_port("127.0.0.1");
        std::thread t([&] { bare.listen_after_bind(); });
        std::cout << port << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        bare.stop();
        t.join();
    } else {
        TVlFaceDriverHttpServer::Options o;
        o.address = QStringLiteral("127.0.0.1");
        o.port = 0;
        TVlFaceDriverHttpServer server(o, [](TFdObj, const QString& m) { std::cerr << m.toStdString() << '\n'; });
        server.SetOnCallBack([&](TFdCallBackType, const QString&, const QStringList&, const QStringList&) { ++events; });
        if (!server.IsListening())
            return 1;
        std::cout << server.Port() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    }
    std::cout << "events " << events << std::endl;
    return 0;
}
