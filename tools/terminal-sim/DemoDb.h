#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <utility>

// A stand-in for the access-control database, as an SQLite file with the tables and columns
// the photo-uniqueness analysis reads: Employee (_id, LastName, FirstName, SecondName,
// IsRemoved) and EmployeePhoto (_id, Photo, EmployeeID, PhotoNumber).
class DemoDbWriter {
public:
    DemoDbWriter();
    ~DemoDbWriter();
    DemoDbWriter(const DemoDbWriter&) = delete;
    DemoDbWriter& operator=(const DemoDbWriter&) = delete;

    // Creates (or replaces) the file with empty tables; false and *error on failure.
    bool create(const QString& file, QString* error = nullptr);
    bool addEmployee(const QString& id, const QString& lastName, const QString& firstName,
                     const QString& secondName, bool removed = false);
    bool addPhoto(const QString& employeeId, int photoNumber, const QByteArray& photo);
    bool begin();
    bool commit();
    void close();
    QString lastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A synthetic portrait as JPEG bytes: a pattern of grey blocks drawn from `seed`, so that two
// seeds give pictures a terminal finds unlike. `noise` > 0 returns the same picture slightly
// disturbed (grain and a brightness shift drawn from `noise`): a near-duplicate.
QByteArray demoPhoto(quint32 seed, quint32 noise = 0);

// What writeDemoDb planted.
struct DemoDbInfo {
    int activeEmployees = 0;
    int removedEmployees = 0;
    int withoutPhoto = 0;                         // active employees without a photo number 1
    QList<std::pair<int, int>> nearDuplicates;    // indexes into names (original, copy)
    QList<QString> names;                         // "LastName FirstName SecondName" of each active employee
};

// Writes a demo database of `employees` active employees with photo number 1 (a few with only
// a photo number 2), some of them near-duplicates of others, plus a few removed employees whose
// photos copy active ones (and so must never be reported).
bool writeDemoDb(const QString& file, int employees, QString* error = nullptr, DemoDbInfo* info = nullptr);

// The simulator's --make-demo-db: writes the file and prints what it planted; the exit code.
int makeDemoDbCommand(const QString& file, int employees);

// The simulator's --make-sample-photos: three portraits for trying the photo commands, two of
// them alike (anna.jpg, anna-2.jpg) and one not (boris.jpg); the exit code.
int makeSamplePhotosCommand(const QString& folder);
