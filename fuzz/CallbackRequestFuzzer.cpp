// The callback server's protocol on any request as the connection hands it over (the socket
// side belongs to libmicrohttpd). Input: method, target and Content-Type on the first three
// lines, the body after them. Every request is answered; an event, when there is one, runs.
#include "FuzzSupport.h"
#include "VlFaceDriverHttpServer.h"

#include <string>

namespace {

// Not listening (the address is not one): the protocol needs no socket.
TVlFaceDriverHttpServer& server()
{
    static QStringList lastData, lastLines;
    static TVlFaceDriverHttpServer s([] {
        TVlFaceDriverHttpServer::Options o;
        o.address = QStringLiteral("none");
        o.port = 0;
        o.eventThreads = 1;
        o.onCallBack = [](TFdCallBackType, const QString&, const QStringList& data, const QStringList& lines) {
            lastData = data;
            lastLines = lines;
        };
        return o;
    }());
    return s;
}

std::string takeLine(std::string& rest)
{
    const size_t nl = rest.find('\n');
    std::string line = rest.substr(0, nl);
    rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string rest(reinterpret_cast<const char*>(data), size);
    HardenedHttpServer::Request req;
    req.method = takeLine(rest);
    req.target = takeLine(rest);
    req.peerIp = "127.0.0.1";
    req.headers.emplace_back("Content-Type", takeLine(rest));
    req.body = rest;

    HardenedHttpServer::Response res;
    server().Answer(req, res);
    if (res.status != 200 && res.status != 500)
        fuzz::broken("every callback request is answered 200 (500: no firmware to serve)", QStringLiteral("200"),
                     QString::number(res.status));
    if (res.afterAnswer)
        res.afterAnswer(true);
    return 0;
}
