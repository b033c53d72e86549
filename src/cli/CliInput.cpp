#include "CliInput.h"
#include "TransferLimits.h"
#include "VlFaceDriver.h"

#include <QFileInfo>

QString existingFile(const std::string& path)
{
    const QFileInfo info(q(path));
    if (!info.exists())
        throw CliInputError(QStringLiteral("no such file: %1").arg(q(path)));
    if (const QString problem = transferlimits::uploadFileProblem(q(path)); !problem.isEmpty())
        throw CliInputError(problem);
    if (!info.isReadable())
        throw CliInputError(QStringLiteral("cannot read file: %1").arg(q(path)));
    return info.filePath();
}

TerminalOutcome deviceInfoOutcome(TVlFaceDriver& driver, bool json)
{
    if (!json) {
        QString info;
        const bool ok = driver.GetDeviceInfo(info);
        return outcomeOf(driver, ok, info);
    }
    QString data;
    if (!driver.GetDeviceInfoAsJson(data))
        return outcomeOf(driver, false);
    // Read as the text form reads it, so that both forms show the same answer (an answer
    // the record cannot take fails the terminal in both).
    TAnsw_DeviceInfo info;
    info.SetAsJson(data);
    return outcomeOf(driver, true, info.AsJson(), true);
}
