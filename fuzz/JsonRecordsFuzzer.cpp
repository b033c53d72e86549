// The records' JSON reader on any text: the first byte picks the record and the reading
// (lenient or strict), the rest is the JSON text. Whatever a record holds afterwards must
// survive its own writer: pure ASCII, readable strictly, and written the same again.
#include "Conf.h"
#include "FuzzSupport.h"
#include "VlFaceDriverApi.h"

#include <functional>
#include <memory>

namespace {

using Maker = std::function<std::unique_ptr<TJsonDTO>()>;

template <class T>
Maker maker()
{
    return [] { return std::make_unique<T>(); };
}

const Maker kRecords[] = {
    maker<TAnsw_root>(),         maker<TAnsw_DeviceInfo>(),   maker<TAnsw_Person>(),
    maker<TAnsw_DeviceConfig>(), maker<TAnsw_TempConfig>(),   maker<TAnsw_FindRecords>(),
    maker<TAnsw_FindPerson_>(),  maker<TConf>(),
};
constexpr size_t kRecordCount = sizeof kRecords / sizeof kRecords[0];

bool pureAscii(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() > 127)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const Maker& make = kRecords[data[0] % kRecordCount];
    const bool strict = data[0] & 0x80;
    const QString text = fuzz::utf8(data + 1, size - 1);

    std::unique_ptr<TJsonDTO> record = make();
    try {
        if (strict)
            record->ReadStrict(text);
        else
            record->SetAsJson(text);
    } catch (const EConvertError&) {
        // Refused input; what was read before the refusal stays and must still write well.
    }
    try {
        TJsonDTO::MemberJsonText(text, QStringLiteral("data"));
    } catch (const EConvertError&) {
    }

    const QString written = record->AsJson();
    if (!pureAscii(written))
        fuzz::broken("a record writes pure ASCII", QString(), written);
    std::unique_ptr<TJsonDTO> again = make();
    try {
        again->ReadStrict(written);
    } catch (const EConvertError& e) {
        fuzz::broken("a record reads what it wrote", written, QString::fromUtf8(e.what()));
    }
    fuzz::expectEqual("a record writes again what it read from its own text", written, again->AsJson());
    return 0;
}
