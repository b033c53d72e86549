#include "Enrolment.h"

#include "Base64Lines.h"
#include "ImgFunctionLib.h"
#include "TransferLimits.h"
#include "VlFaceDriver.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace {
const QString kIdTaken = QStringLiteral("LAN_EXP-3005");
}

QString personNameOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

namespace {
std::mutex idSourceMutex;
std::function<QString()> idSource;
}  // namespace

QString randomPersonId()
{
    {
        std::lock_guard lock(idSourceMutex);
        if (idSource)
            return idSource();
    }
    return QString::number(QRandomGenerator::global()->bounded(16777215));
}

void setPersonIdSource(std::function<QString()> source)
{
    std::lock_guard lock(idSourceMutex);
    idSource = std::move(source);
}

TPreparedPhoto preparePhotoFile(const QString& path)
{
    TPreparedPhoto photo;
    photo.path = path;
    photo.personName = personNameOf(path);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        photo.error = QStringLiteral("cannot read the file");
        return photo;
    }
    // Checked before reading: a file of gigabytes would otherwise be read whole.
    if (QFileInfo(path).size() > transferlimits::maxUploadFileBytes) {
        photo.error = QStringLiteral("the file is larger than %1").arg(transferlimits::sizeText(transferlimits::maxUploadFileBytes));
        return photo;
    }
    QByteArray bytes = file.read(transferlimits::maxUploadFileBytes);
    if (bytes.isEmpty()) {
        photo.error = QStringLiteral("the file is empty");
        return photo;
    }
    PreparePhoto(bytes);
    photo.base64 = base64Lines(bytes);
    return photo;
}

TPhotoPipeline::TPhotoPipeline(QStringList paths, int lookahead)
    : m_paths(std::move(paths)), m_lookahead(std::max(0, lookahead)), m_photos(size_t(m_paths.size()))
{
}

TPhotoPipeline::~TPhotoPipeline()
{
    // Preparations still running end before the paths they read go away.
    for (auto& f : m_photos)
        if (f.valid())
            f.wait();
}

void TPhotoPipeline::launch(int index)
{
    if (index < 0 || index >= size() || m_photos[size_t(index)].valid())
        return;
    m_photos[size_t(index)] = std::async(std::launch::async, preparePhotoFile, m_paths[index]).share();
}

TPreparedPhoto TPhotoPipeline::photo(int index)
{
    std::shared_future<TPreparedPhoto> f;
    {
        std::lock_guard lock(m_mutex);
        for (int i = index; i <= index + m_lookahead; ++i)
            launch(i);
        f = m_photos[size_t(index)];
    }
    return f.get();
}

void TPhotoPipeline::release(int index)
{
    std::lock_guard lock(m_mutex);
    if (index >= 0 && index < size() && m_photos[size_t(index)].valid()) {
        m_photos[size_t(index)].wait();
        // An empty ready value keeps the slot marked as done without its picture.
        std::promise<TPreparedPhoto> done;
        done.set_value({});
        m_photos[size_t(index)] = done.get_future().share();
    }
}

TEnrolResult enrolPhoto(TVlFaceDriver& d, const TPreparedPhoto& photo)
{
    TEnrolResult r;
    if (photo.base64.isEmpty()) {
        r.error = photo.error;
        return r;
    }
    d.SetLastPersonName(photo.personName);
    bool created = false;
    for (int attempt = 0; attempt < kEnrolIdTries && !created; ++attempt) {
        TAnsw_Person person;
        person.SetName(photo.personName);
        person.SetId(randomPersonId());
        d.SetLastErrCode(QString());
        created = d.PersonCreate(person);
        r.id = person.Id();
        if (!created && d.LastErrCode() != kIdTaken)
            break;  // only a taken id is worth another draw
    }
    if (created) {
        r.created = true;
        r.ok = d.Face(r.id, photo.base64, true);
        if (!r.ok) {
            const QString code = d.LastErrCode();
            r.removed = d.PersonDelete(r.id);
            d.SetLastErrCode(code);
        }
    }
    if (!r.ok) {
        r.code = d.LastErrCode();
        r.error = r.code.isEmpty() ? QStringLiteral("Failed") : d.GetErrStr(r.code);
    }
    return r;
}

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
            try {
                const TEnrolResult r = enrolPhoto(d, preparePhotoFile(path));
                if (r.ok)
                    ++o.done;
                else if (r.code.isEmpty())
                    unreadable = r.error;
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
