/*
 * Turns photo files into persons on a terminal. A file is checked and read through its native
 * path, run through PreparePhoto and encoded as base64 lines. Then a person with a random id is
 * created and the face is attached; if the face is refused, the person is deleted again.
 * TPhotoPipeline prepares upcoming files in background tasks while the current one is enrolled.
 * enrolOnTerminal enrols files in order on one client and collects failures, and enrolSummary
 * renders those failures as JSON or as text lines.
 */
#include "Enrolment.h"

#include "Base64Lines.h"
#include "ImgFunctionLib.h"
#include "PlainText.h"
#include "TransferLimits.h"
#include "VlFaceDriver.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <type_traits>

namespace fs = std::filesystem;

namespace {

const QString kIdTaken = QStringLiteral("LAN_EXP-3005");

QString cutAtLastDot(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts: "a.b.jpg" gives "a.b", and a name with no dot stays whole.
    return dot < 0 ? name : name.left(dot);
}

// The bytes as text: UTF-8 as it is, every byte that begins no valid sequence as \xNN, so
// that two names differing only there still read differently.
QString visibleBytes(const std::string& bytes)
{
    QString out;
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // Length from the lead byte under UTF-8 rules: below 0x80 one byte, 0xC2–0xDF two,
        // 0xE0–0xEF three, 0xF0–0xF4 four; 0x80–0xC1 and 0xF5 and above begin no valid sequence
        // and get 0.
        const size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
        // Clamped to the bytes left, so a sequence cut off at the end never reads past it and
        // fails the length check instead.
        const QByteArrayView sequence(bytes.data() + i, qsizetype(std::min(length, bytes.size() - i)));
        if (length > 0 && size_t(sequence.size()) == length && sequence.isValidUtf8()) {
            out += QString::fromUtf8(sequence);
            i += length;
        } else {
            // Only the lead byte is escaped and the scan moves on by one, so the bytes after it
            // get their own chance: the bytes 0x61 0xFF 0x62 give a\xffb.
            out += QStringLiteral("\\x%1").arg(uint(lead), 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    return out;
}

// A path as people read it. Windows names are UTF-16 already; elsewhere they are bytes.
QString shownPath(const fs::path& path)
{
    // Narrow paths are bytes and are made visible byte by byte; wide paths convert directly.
    if constexpr (std::is_same_v<fs::path::value_type, char>)
        return visibleBytes(path.string());
    else
        return QString::fromStdWString(path.wstring());
}

}  // namespace

QString personNameOf(const QString& path) { return cutAtLastDot(QFileInfo(path).fileName()); }

TPhotoFile photoFileFromNative(const std::string& name)
{
    TPhotoFile file;
    file.native = fs::path(name);
    file.shown = shownPath(file.native);
    return file;
}

TPhotoFile photoFileFromPath(const QString& path)
{
    TPhotoFile file;
    if constexpr (std::is_same_v<fs::path::value_type, char>)
        file.native = fs::path(QFile::encodeName(path).toStdString());
    else
        file.native = fs::path(path.toStdWString());
    file.shown = path;
    return file;
}

QString photoFileProblem(const TPhotoFile& file)
{
    std::error_code ec;
    // With the error-code overload, a missing file gives a status that fails exists instead of
    // throwing.
    const fs::file_status status = fs::status(file.native, ec);
    if (!fs::exists(status))
        return QStringLiteral("no such file: %1").arg(file.shown);
    if (!fs::is_regular_file(status))
        return QStringLiteral("not a regular file: %1").arg(file.shown);
    const std::uintmax_t size = fs::file_size(file.native, ec);
    if (!ec && size > std::uintmax_t(transferlimits::maxUploadFileBytes))
        return QStringLiteral("file too large: %1 (%2 bytes; at most %3)")
            .arg(file.shown)
            .arg(qulonglong(size))
            .arg(transferlimits::sizeText(transferlimits::maxUploadFileBytes));
    if (ec || !std::ifstream(file.native, std::ios::binary))
        return QStringLiteral("cannot read file: %1").arg(file.shown);
    // Empty text means the file looks usable; each problem names the shown path.
    return {};
}

namespace {
std::mutex idSourceMutex;
std::function<QString()> idSource;
}  // namespace

QString randomPersonId()
{
    {
        std::lock_guard lock(idSourceMutex);
        // The injected source is called under the lock, so it never runs on two threads at once.
        if (idSource)
            return idSource();
    }
    // Without an injected source, a number from Qt's global generator, written in decimal.
    return QString::number(QRandomGenerator::global()->bounded(16777215));
}

void setPersonIdSource(std::function<QString()> source)
{
    std::lock_guard lock(idSourceMutex);
    // Setting an empty function brings back the random ids.
    idSource = std::move(source);
}

TPreparedPhoto preparePhotoFile(const TPhotoFile& file)
{
    TPreparedPhoto photo;
    photo.path = file.shown;
    // The person's name comes from the native file name, made visible as in shownPath, minus its
    // last extension.
    photo.personName = cutAtLastDot(shownPath(file.native.filename()));
    std::error_code ec;
    if (!fs::is_regular_file(file.native, ec)) {
        photo.error = QStringLiteral("cannot read the file");
        return photo;
    }
    // Checked before reading: a file of gigabytes would otherwise be read whole.
    const std::uintmax_t size = fs::file_size(file.native, ec);
    if (!ec && size > std::uintmax_t(transferlimits::maxUploadFileBytes)) {
        photo.error = QStringLiteral("the file is larger than %1").arg(transferlimits::sizeText(transferlimits::maxUploadFileBytes));
        return photo;
    }
    std::ifstream in(file.native, std::ios::binary);
    if (ec || !in) {
        photo.error = QStringLiteral("cannot read the file");
        return photo;
    }
    // Sized from the size read earlier; gcount trims the array if the file has since shrunk, and a
    // file that has grown is read only up to the earlier size.
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    in.read(bytes.data(), std::streamsize(size));
    bytes.resize(qsizetype(in.gcount()));
    // An empty file, or one that yielded no bytes, has no picture to send.
    if (bytes.isEmpty()) {
        photo.error = QStringLiteral("the file is empty");
        return photo;
    }
    PreparePhoto(bytes);
    photo.base64 = base64Lines(bytes);
    return photo;
}

TPreparedPhoto preparePhotoFile(const QString& path) { return preparePhotoFile(photoFileFromPath(path)); }

// A negative lookahead counts as zero; there is one future slot per file, each empty until it is
// launched.
TPhotoPipeline::TPhotoPipeline(QList<TPhotoFile> files, int lookahead)
    : m_files(std::move(files)), m_lookahead(std::max(0, lookahead)), m_photos(size_t(m_files.size()))
{
}

namespace {
QList<TPhotoFile> photoFilesOf(const QStringList& paths)
{
    QList<TPhotoFile> files;
    for (const QString& path : paths)
        files << photoFileFromPath(path);
    return files;
}
}  // namespace

TPhotoPipeline::TPhotoPipeline(const QStringList& paths, int lookahead) : TPhotoPipeline(photoFilesOf(paths), lookahead) {}

TPhotoPipeline::~TPhotoPipeline()
{
    // Preparations still running end before the paths they read go away.
    for (auto& f : m_photos)
        if (f.valid())
            f.wait();
}

void TPhotoPipeline::launch(int index)
{
    // Out-of-range indexes and slots already launched or released are skipped, so each file is
    // prepared at most once.
    if (index < 0 || index >= size() || m_photos[size_t(index)].valid())
        return;
    m_photos[size_t(index)] =
        std::async(std::launch::async, [file = m_files[index]] { return preparePhotoFile(file); }).share();
}

TPreparedPhoto TPhotoPipeline::photo(int index)
{
    std::shared_future<TPreparedPhoto> f;
    {
        std::lock_guard lock(m_mutex);
        // Starts this file and the next lookahead ones: with lookahead 2, photo(3) launches 3, 4
        // and 5, skipping any that lie past the end.
        for (int i = index; i <= index + m_lookahead; ++i)
            launch(i);
        f = m_photos[size_t(index)];
    }
    // The wait happens after the lock is released, so other threads can call photo or release in
    // the meantime.
    return f.get();
}

void TPhotoPipeline::release(int index)
{
    std::lock_guard lock(m_mutex);
    if (index >= 0 && index < size() && m_photos[size_t(index)].valid()) {
        // Waits for the running task before its picture is dropped; the replacement is already
        // ready, so a later launch or photo for this index reads nothing again.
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
    // A preparation that failed left no base64, so the file counts as unread and carries that
    // preparation's error.
    if (photo.base64.isEmpty()) {
        r.unread = true;
        r.error = photo.error;
        return r;
    }
    d.SetLastPersonName(photo.personName);
    bool created = false;
    // At most kEnrolIdTries fresh ids; each try clears the last code so that the check below sees
    // only this call's code.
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
        // The face was refused: the new person is deleted so that no person without a face stays,
        // and the face's error code is restored because the deletion may set its own.
        if (!r.ok) {
            const QString code = d.LastErrCode();
            r.removed = d.PersonDelete(r.id);
            d.SetLastErrCode(code);
        }
    }
    if (!r.ok) {
        r.code = d.LastErrCode();
        // No code at all gives the plain text Failed; otherwise the client's text for that code.
        r.error = r.code.isEmpty() ? QStringLiteral("Failed") : d.GetErrStr(r.code);
    }
    return r;
}

namespace {

// Photo preparation is on for the enrolment only, whatever ends it.
class CheckPhotoOn {
public:
    // The earlier setting is read before checking is switched on, so the client gets back whatever
    // it had before.
    explicit CheckPhotoOn(TVlFaceDriver& driver) : m_driver(driver), m_was(driver.CheckPhoto()) { driver.SetCheckPhoto(true); }
    ~CheckPhotoOn() { m_driver.SetCheckPhoto(m_was); }
    CheckPhotoOn(const CheckPhotoOn&) = delete;
    CheckPhotoOn& operator=(const CheckPhotoOn&) = delete;

private:
    TVlFaceDriver& m_driver;
    bool m_was;
};

}  // namespace

TerminalOutcome enrolOnTerminal(TVlFaceDriver& d, const QList<TPhotoFile>& files, QList<TEnrolFailure>* failures)
{
    TerminalOutcome o;
    o.tried = int(files.size());
    QList<TEnrolFailure> failed;
    {
        const CheckPhotoOn checkPhoto(d);
        for (const TPhotoFile& file : files) {
            TEnrolFailure f;
            f.terminal = d.Address();
            f.file = file.shown;
            try {
                const TEnrolResult r = enrolPhoto(d, preparePhotoFile(file));
                if (r.ok) {
                    ++o.done;
                    continue;
                }
                f.code = r.code;
                f.text = r.error;
                f.removed = r.removed;
                // An id is reported as left behind only when the person was created and deleting
                // it failed.
                if (r.created && !r.removed)
                    f.leftId = r.id;
            } catch (const EConvertError& e) {
                f.text = e.text();
            }
            failed << f;
        }
    }
    o.ok = failed.isEmpty();
    if (o.ok) {
        // On full success the data is a small JSON text: 3 of 3 files gives
        // {"enrolled":3,"files":3}.
        o.code = d.LastErrCode();
        o.data = QStringLiteral("{\"enrolled\":%1,\"files\":%2}").arg(o.done).arg(o.tried);
        o.dataIsJson = true;
    } else {
        // The terminal's line names its last refusal (or, without one, the last file that
        // failed), even when files after it went through and left the client's code empty.
        auto last = std::find_if(failed.crbegin(), failed.crend(), [](const TEnrolFailure& f) { return !f.code.isEmpty(); });
        if (last == failed.crend())
            last = failed.crbegin();
        o.code = last->code;
        o.error = last->text.isEmpty() ? QStringLiteral("Failed") : last->text;
    }
    // Failures are appended, so one list can gather the runs of several terminals.
    if (failures)
        *failures << failed;
    return o;
}

TerminalOutcome enrolOnTerminal(TVlFaceDriver& d, const QStringList& paths) { return enrolOnTerminal(d, photoFilesOf(paths)); }

QString enrolSummary(int done, int tried, const QList<TEnrolFailure>& failures, bool json)
{
    if (json) {
        using Json = nlohmann::ordered_json;
        // ordered_json keeps keys in insertion order, so kind comes first.
        Json summary;
        summary["kind"] = "summary";
        summary["enrolled"] = done;
        summary["attempted"] = tried;
        summary["failed"] = Json::array();
        for (const TEnrolFailure& f : failures)
            summary["failed"].push_back(Json{{"terminal", f.terminal.toStdString()},
                                             {"file", f.file.toStdString()},
                                             {"code", f.code.toStdString()},
                                             {"text", f.text.toStdString()},
                                             {"removed", f.removed},
                                             {"leftPersonId", f.leftId.isEmpty() ? Json() : Json(f.leftId.toStdString())}});
        // Compact output; the replace handler puts a replacement character in place of invalid
        // UTF-8 instead of throwing.
        return QString::fromStdString(summary.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    QStringList lines;
    for (const TEnrolFailure& f : failures) {
        // The file name and the terminal's text are anybody's: each stays on its line.
        QString line = singleLine(f.terminal) + QStringLiteral(" failed ") + singleLine(f.file) + QStringLiteral(": ");
        if (!f.code.isEmpty())
            line += singleLine(f.code) + QLatin1Char(' ');
        line += singleLine(f.text);
        if (f.removed)
            line += QStringLiteral(" (the person created for it was deleted again)");
        else if (!f.leftId.isEmpty())
            line += QStringLiteral(" (the person created for it, id %1, could not be deleted)").arg(singleLine(f.leftId));
        lines << line;
    }
    // The count line comes last, after one line per failure, for example "enrolled: 2 of 5".
    lines << QStringLiteral("enrolled: %1 of %2").arg(done).arg(tried);
    return lines.join(QLatin1Char('\n'));
}
