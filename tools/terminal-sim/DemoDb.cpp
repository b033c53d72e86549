/*
 * Writes a synthetic employee database into an SQLite file and prints what it planted.
 * DemoDbWriter wraps one named Qt SQL connection: create() builds the schema, then
 * addEmployee/addPhoto insert rows, ideally between begin() and commit(), and close() drops the
 * connection. demoPhoto draws block-pattern JPEG portraits, where equal seeds give the same
 * picture and a nonzero noise gives a near copy. writeDemoDb chooses which employees share a
 * picture and records it in DemoDbInfo. The two command functions wrap this for the simulator's
 * command line.
 */
#include "DemoDb.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <iostream>

struct DemoDbWriter::Impl {
    QString connectionName;
    QString error;
    // Looks up the named connection without opening it; create() has already opened it.
    QSqlDatabase db() const { return QSqlDatabase::database(connectionName, false); }
    // Keeps the driver's error text so lastError() and writeDemoDb's fail() can report why an
    // insert failed.
    bool exec(QSqlQuery& q)
    {
        if (q.exec())
            return true;
        error = q.lastError().text();
        return false;
    }
};

DemoDbWriter::DemoDbWriter() : d(std::make_unique<Impl>())
{
    // The serial gives each writer its own connection name, so two writers never share or remove
    // each other's connection.
    static std::atomic<int> serial{0};
    d->connectionName = QStringLiteral("demo-db-writer-%1").arg(++serial);
}

DemoDbWriter::~DemoDbWriter() { close(); }

bool DemoDbWriter::create(const QString& file, QString* error)
{
    // Dropping any earlier connection and deleting the file makes create() replace the database
    // rather than add to it.
    close();
    QFile::remove(file);
    {
        // The block scope destroys the local database and query handles before a later close()
        // calls removeDatabase.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->connectionName);
        db.setDatabaseName(file);
        if (!db.open()) {
            d->error = db.lastError().text();
            if (error)
                *error = d->error;
            return false;
        }
        QSqlQuery q(db);
        for (const char* statement :
             {"create table Employee (_id text primary key, LastName text, FirstName text, SecondName text,"
              " IsRemoved integer not null default 0)",
              "create table EmployeePhoto (_id integer primary key autoincrement, Photo blob,"
              " EmployeeID text not null, PhotoNumber integer not null)",
              "create index EmployeePhotoByEmployee on EmployeePhoto (EmployeeID, PhotoNumber)"}) {
            // Stops at the first failing statement and leaves the connection registered; close()
            // removes it.
            if (!q.exec(QString::fromLatin1(statement))) {
                d->error = q.lastError().text();
                if (error)
                    *error = d->error;
                return false;
            }
        }
    }
    return true;
}

bool DemoDbWriter::addEmployee(const QString& id, const QString& lastName, const QString& firstName,
                               const QString& secondName, bool removed)
{
    QSqlQuery q(d->db());
    // Positional binds must follow the column order of this statement.
    q.prepare(QStringLiteral(
        "insert into Employee (_id, LastName, FirstName, SecondName, IsRemoved) values (?, ?, ?, ?, ?)"));
    q.addBindValue(id);
    q.addBindValue(lastName);
    q.addBindValue(firstName);
    q.addBindValue(secondName);
    q.addBindValue(removed ? 1 : 0);
    return d->exec(q);
}

bool DemoDbWriter::addPhoto(const QString& employeeId, int photoNumber, const QByteArray& photo)
{
    QSqlQuery q(d->db());
    // _id is left to SQLite's autoincrement; several rows may share one EmployeeID with different
    // PhotoNumber.
    q.prepare(QStringLiteral("insert into EmployeePhoto (Photo, EmployeeID, PhotoNumber) values (?, ?, ?)"));
    q.addBindValue(photo);
    q.addBindValue(employeeId);
    q.addBindValue(photoNumber);
    return d->exec(q);
}

bool DemoDbWriter::begin() { return d->db().transaction(); }
bool DemoDbWriter::commit() { return d->db().commit(); }

void DemoDbWriter::close()
{
    // Returns at once when no connection is registered, so calling close() twice, or before
    // create(), does nothing.
    if (!QSqlDatabase::contains(d->connectionName))
        return;
    d->db().close();
    QSqlDatabase::removeDatabase(d->connectionName);
}

QString DemoDbWriter::lastError() const { return d->error; }

QByteArray demoPhoto(quint32 seed, quint32 noise)
{
    // Blocks of independent grey levels: two different seeds differ by about a third of the
    // grey range on average, far from what a terminal takes for one face.
    constexpr int width = 120, height = 150, blocksX = 8, blocksY = 10;
    QRandomGenerator pattern(seed);
    // A 10-row by 8-column grid; the pixel-to-block mapping below makes each block 15 by 15
    // pixels, e.g. y = 149 gives row 149*10/150 = 9 and x = 119 gives column 7.
    int levels[blocksY][blocksX];
    for (auto& row : levels)
        for (int& level : row)
            level = int(pattern.bounded(256));
    QImage image(width, height, QImage::Format_Grayscale8);
    QRandomGenerator grain(noise);
    // One brightness shift in -4..4 for the whole image, drawn first from the noise generator, so
    // the same noise always gives the same disturbance.
    const int shift = noise ? int(grain.bounded(9)) - 4 : 0;
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            int v = levels[y * blocksY / height][x * blocksX / width];
            // Per-pixel grain in -6..6 on top of the shift, at most 10 levels off before clamping;
            // noise 0 leaves the seed's picture untouched.
            if (noise)
                v += shift + int(grain.bounded(13)) - 6;
            line[x] = uchar(std::clamp(v, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

namespace {

const char* const lastNames[] = {"Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Попов", "Соколов",
                                 "Лебедев", "Козлов", "Новиков", "Морозов", "Волков", "Соловьёв", "Васильев",
                                 "Зайцев", "Павлов", "Семёнов", "Голубев", "Виноградов", "Богданов"};
const char* const firstNames[] = {"Алексей", "Иван", "Сергей", "Дмитрий", "Андрей",
                                  "Михаил", "Николай", "Павел", "Олег", "Юрий", "Артём"};
const char* const middleNames[] = {"Алексеевич", "Иванович", "Сергеевич", "Дмитриевич",
                                   "Андреевич", "Петрович", "Олегович"};

QString employeeId(int index)
{
    // Stable identifiers shaped like the server's.
    return QUuid::createUuidV5(QUuid(), QString::number(index)).toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace

bool writeDemoDb(const QString& file, int employees, QString* error, DemoDbInfo* info)
{
    // A negative count is treated as zero, which writes empty tables.
    employees = std::max(employees, 0);
    DemoDbInfo planted;
    DemoDbWriter writer;
    if (!writer.create(file, error))
        return false;
    const auto fail = [&] {
        if (error)
            *error = writer.lastError();
        return false;
    };
    // Which employee's picture each one shows: its own, or a near copy of an earlier one's.
    QList<int> source(employees);
    for (int k = 0; k < employees; ++k)
        source[k] = k % 25 == 24 ? k - 12 : k;
    // With 2 to 24 employees no k reaches 24, so the last employee copies employee 0 to plant at
    // least one pair; e.g. 10 employees give source[9] = 0.
    if (employees >= 2 && employees < 25)
        source[employees - 1] = 0;

    writer.begin();
    for (int k = 0; k < employees; ++k) {
        const QString last = QString::fromUtf8(lastNames[k % std::size(lastNames)]);
        const QString first = QString::fromUtf8(firstNames[(k / 3) % std::size(firstNames)]);
        const QString middle = QString::fromUtf8(middleNames[(k / 7) % std::size(middleNames)]);
        const QString id = employeeId(k);
        // names is appended in index order, so the index pairs in nearDuplicates point straight
        // into it.
        planted.names.append(last + QLatin1Char(' ') + first + QLatin1Char(' ') + middle);
        if (!writer.addEmployee(id, last, first, middle))
            return fail();
        const bool copy = source[k] != k;
        if (copy)
            planted.nearDuplicates.append({source[k], k});
        // Every 40th has only a second photo: it counts but is never compared on photo 1.
        if (k % 40 == 20 && !copy) {
            ++planted.withoutPhoto;
        } else if (!writer.addPhoto(id, 1, demoPhoto(quint32(source[k] + 1), copy ? quint32(k + 7) : 0))) {
            return fail();
        }
        // Photo 2 seeds start at 100001, well above the photo-1 seeds used for any realistic
        // employee count.
        if (!writer.addPhoto(id, 2, demoPhoto(quint32(k + 100001))))
            return fail();
    }
    // Removed employees, each the double of an active one: never part of the analysis.
    for (int r = 0; r < employees / 30; ++r) {
        // The offset of a million keeps removed ids apart from active ones, since active indexes
        // start at 0.
        const QString id = employeeId(1000000 + r);
        if (!writer.addEmployee(id, QStringLiteral("Уволенный"), QString::number(r + 1), QString(), true)
            || !writer.addPhoto(id, 1, demoPhoto(quint32(r + 1), quint32(r + 5000))))
            return fail();
        ++planted.removedEmployees;
    }
    if (!writer.commit())
        return fail();
    writer.close();
    planted.activeEmployees = employees;
    if (info)
        *info = planted;
    return true;
}

int makeDemoDbCommand(const QString& file, int employees)
{
    // The SQL and picture plug-ins are found through the application object.
    static int argc = 1;
    static char name[] = "vlface-terminal-sim";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    // An application object made here is destroyed when the command returns; an existing one is
    // reused.
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    QString error;
    DemoDbInfo info;
    if (!writeDemoDb(file, employees, &error, &info)) {
        std::cerr << "vlface-terminal-sim: " << error.toStdString() << '\n';
        return 1;
    }
    std::cout << "demo database " << file.toStdString() << ": " << info.activeEmployees << " active employees ("
              << info.withoutPhoto << " without photo 1), " << info.removedEmployees << " removed, "
              << info.nearDuplicates.size() << " planted near-duplicates:\n";
    for (const auto& [original, copy] : info.nearDuplicates)
        std::cout << "  " << info.names[original].toStdString() << " ~ " << info.names[copy].toStdString() << '\n';
    return 0;
}

int makeSamplePhotosCommand(const QString& folder)
{
    QDir().mkpath(folder);
    // anna-2 uses anna's seed 3 with noise 11, so the two are near copies; boris uses seed 8 and
    // differs.
    const QList<std::pair<QString, QByteArray>> photos{{QStringLiteral("anna.jpg"), demoPhoto(3)},
                                                       {QStringLiteral("anna-2.jpg"), demoPhoto(3, 11)},
                                                       {QStringLiteral("boris.jpg"), demoPhoto(8)}};
    for (const auto& [name, bytes] : photos) {
        QFile file(QDir(folder).filePath(name));
        // A short write counts as a failure; the command stops at the first file it cannot write
        // and leaves earlier files in place.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::cerr << "vlface-terminal-sim: cannot write " << file.fileName().toStdString() << ": "
                      << file.errorString().toStdString() << '\n';
            return 1;
        }
        std::cout << file.fileName().toStdString() << '\n';
    }
    return 0;
}
