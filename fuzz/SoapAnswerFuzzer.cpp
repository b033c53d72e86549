// The access-control server's answers, as they come off the connection, through the readers
// of the three operations (the first byte picks one). A fault or an unreadable answer is
// ESoapError; anything else escaping, or a crash, is a fault.
#include "FuzzSupport.h"
#include "WNetworkService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray answer = fuzz::bytes(data + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case 0: serverlink::decodeGetAllNets(answer); break;
        case 1: serverlink::decodeGetNetServers(answer); break;
        default: serverlink::decodeGetServerDriversFullInfo(answer); break;
        }
    } catch (const serverlink::ESoapError&) {
    }
    return 0;
}
