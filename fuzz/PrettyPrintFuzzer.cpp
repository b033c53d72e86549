// The display form of any JSON text. Text that is not JSON prints as nothing; JSON prints as
// JSON again, and printing that print changes nothing.
#include "FuzzSupport.h"
#include "JsonDTO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzz::utf8(data, size);
    const QString printed = TJsonDTO::PrettyPrintJSON(text);
    if (printed.isEmpty())
        return 0;
    fuzz::expectEqual("printing the printed JSON changes nothing", printed, TJsonDTO::PrettyPrintJSON(printed));
    return 0;
}
