#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// What a peer may send us and what we read from a file for sending. A terminal's largest
// real answer (a page of records with photos) is a few megabytes, and a face photo or a
// logo a few hundred kilobytes; the caps leave a wide margin and still keep a faulty or
// hostile peer, or a wrong file, from making the program take gigabytes.
namespace transferlimits {

// The body of one answer of a terminal or of the access-control server.
inline constexpr qint64 maxAnswerBytes = 64LL * 1024 * 1024;
// Status line and headers of one answer, and how many header lines.
inline constexpr qint64 maxHeaderBytes = 64 * 1024;
inline constexpr int maxHeaderLines = 100;
// A file read whole to be sent: a photo, a logo, a screen picture, a record file.
inline constexpr qint64 maxUploadFileBytes = 64LL * 1024 * 1024;

// "64 MB" for the caps above, as failure texts name them.
QString sizeText(qint64 bytes);

// Why the file cannot be sent, or an empty text when it can: it must be a regular file
// (not a folder, a device or a pipe) no larger than maxUploadFileBytes. Checked before a
// single byte is read.
QString uploadFileProblem(const QString& path);

}  // namespace transferlimits

// The body of one answer, collected up to a cap. Once the cap is passed it drops what it
// holds and refuses the rest, so a refused answer keeps no memory.
class CappedBody {
public:
    explicit CappedBody(qint64 cap = transferlimits::maxAnswerBytes) : m_cap(cap) {}

    // The length the peer announces (-1: none) before the body comes; false when over the cap.
    bool expect(qint64 announced);
    // False once the body has grown past the cap.
    bool append(const char* data, size_t size);
    bool exceeded() const { return m_exceeded; }
    qint64 cap() const { return m_cap; }
    // The body in one piece; the collector is empty afterwards.
    QByteArray take();

private:
    void refuse();

    // Filled block by block: one growing buffer would be copied at each doubling and hold
    // up to twice the cap at once.
    static constexpr qsizetype kBlockBytes = 1024 * 1024;
    qint64 m_cap;
    qint64 m_size = 0;
    std::vector<QByteArray> m_blocks;
    bool m_exceeded = false;
};

// Counts the bytes of an answer as they come off the connection, before an HTTP library
// parses them: the status line and headers within maxHeaderBytes and maxHeaderLines,
// everything after them within the body cap plus room for chunk framing. The library
// would grow an endless header line, header list or chunk-size line without bound.
class WireCount {
public:
    enum class Refusal { None, Headers, Body };

    // False once the answer has gone over a cap; the read should then fail.
    bool count(const char* data, size_t size);
    Refusal refused() const { return m_refused; }
    // What a failure says about the refusal; empty when nothing was refused.
    QString refusalText() const;

private:
    static constexpr qint64 kMaxAfterHeaders = transferlimits::maxAnswerBytes + transferlimits::maxAnswerBytes / 8;
    Refusal m_refused = Refusal::None;
    bool m_inHeaders = true;
    qint64 m_headerBytes = 0;
    int m_headerLines = 0;
    qint64 m_lineLength = 0;
    qint64 m_afterHeaders = 0;
};
