#include "CliInput.h"
#include "TransferLimits.h"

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
