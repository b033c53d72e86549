#include "Enrolment.h"

#include "VlFaceDriver.h"

#include <QFileInfo>
#include <QRandomGenerator>

QString personNameOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString randomPersonId() { return QString::number(QRandomGenerator::global()->bounded(16777215)); }

namespace {

// Photo preparation is on for the enrolment only, whatever ends it.
class CheckPhotoOn {
public:
    explicit CheckPhotoOn(TVlFaceDriver& driver) : m_driver(driver), m_was(driver.CheckPhoto()) { driver.SetCheckPhoto(true); }
    ~CheckPhotoOn() { m_driver.SetCheckPhoto(m_was); }
    CheckPhotoOn(const CheckPhotoOn&) = delete;
    CheckPhotoOn& operator=(const CheckPhotoOn&) = delete;

private:
    TVlFaceDriver& m_driver;
    bool m_was;
};

}  // namespace

TerminalOutcome enrolOnTerminal(TVlFaceDriver& d, const QStringList& paths)
{
    TerminalOutcome o;
    o.tried = int(paths.size());
    QString unreadable;
    {
        const CheckPhotoOn checkPhoto(d);
        for (const QString& path : paths) {
            TAnsw_Person person;
            person.SetName(personNameOf(path));
            person.SetId(randomPersonId());
            d.SetLastPersonName(person.Name());
            try {
                if (d.PersonCreate(person) && d.FaceFromFile(person.Id(), path, true))
                    ++o.done;
            } catch (const EConvertError& e) {
                unreadable = e.text();
            }
        }
    }
    o.ok = o.done == o.tried;
    o.code = d.LastErrCode();
    o.error = o.ok || o.code.isEmpty() ? QString() : d.GetErrStr(o.code);
    if (!o.ok && o.error.isEmpty() && o.code.isEmpty())
        o.error = unreadable.isEmpty() ? QStringLiteral("Failed") : unreadable;
    if (o.ok) {
        o.data = QStringLiteral("{\"enrolled\":%1,\"files\":%2}").arg(o.done).arg(o.tried);
        o.dataIsJson = true;
    }
    return o;
}
