#pragma once

#include <QDateTime>
#include <QString>

// The local date and time in the workstation's short-date and long-time formats, one blank
// between them, as state cells and log lines carry it.
QString dateTimeText(const QDateTime& local);
QString currentDateTimeText();

// The time alone in the workstation's long-time format, without a zone name (the clock).
QString longTimeText(const QTime& time);
