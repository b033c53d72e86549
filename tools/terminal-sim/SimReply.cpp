#include "SimReply.h"

#include "ErrorCatalogue.h"

namespace vlsim {

std::string dumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json parseJsonText(const QString& text) { return Json::parse(std8(text), nullptr, false); }

std::string envelope(const Reply& reply)
{
    // Written member by member so that a number's text can be given exactly.
    std::string out = "{\"code\":" + dumpJson(Json(std8(reply.code)));
    if (reply.rawData)
        out += ",\"data\":" + *reply.rawData;
    else if (reply.data)
        out += ",\"data\":" + dumpJson(*reply.data);
    out += ",\"msg\":" + dumpJson(Json(std8(reply.msg.value_or(errorText(reply.code)))));
    out += ",\"result\":1,\"success\":";
    out += reply.success ? "true}" : "false}";
    return out;
}

}  // namespace vlsim
