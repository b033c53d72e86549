// How the terminal client reads an answer: the first two bytes give the HTTP status, the rest
// is the body. Refused bodies raise the records' error (the exchange then counts as failed);
// anything else escaping, or a crash, is a fault. An accepted answer's data is JSON text.
#include "FuzzSupport.h"
#include "JsonDTO.h"
#include "VlFaceDriver.h"

namespace {

class AnswerReader : public TVlFaceDriver {
public:
    AnswerReader() : TVlFaceDriver(1000) { SetDrviverIp(QStringLiteral("127.0.0.1")); }
    using TVlFaceDriver::TakeAnswer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static AnswerReader reader;
    static QString log;
    reader.SetOnLog([](TFdObj, const QString& line) { log = line; });
    reader.SetLastErrCode(QString());
    const int status = 100 + (data[0] << 8 | data[1]) % 500;
    const QString body = fuzz::utf8(data + 2, size - 2);
    QString answerData;
    try {
        if (reader.TakeAnswer(status, body, answerData) && !answerData.isEmpty()) {
            // The data goes on to the records' reader and the display: it must be JSON.
            if (TJsonDTO::PrettyPrintJSON(answerData).isEmpty())
                fuzz::broken("an accepted answer's data is JSON", body, answerData);
        }
    } catch (const EConvertError&) {
    }
    return 0;
}
