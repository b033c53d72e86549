/*
 * Implements the transfer caps: size texts for messages, a check of a file before it is sent, a
 * collector that gathers an answer body in blocks up to its cap, and a byte counter that watches
 * an answer's status line and headers and then everything after them. CappedBody is given expect
 * once per answer, then append for each chunk, and take hands over the body. After a refusal,
 * CappedBody holds no blocks and its append keeps failing, and every later count of WireCount
 * fails.
 */
#include "TransferLimits.h"

#include <QFileInfo>

#include <algorithm>

namespace transferlimits {

QString sizeText(qint64 bytes)
{
    // The largest whole unit wins: 67108864 gives "64 MB", 65536 gives "64 KB" and 1500 gives
    // "1500 bytes".
    if (bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
    if (bytes % 1024 == 0)
        return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString uploadFileProblem(const QString& path)
{
    const QFileInfo info(path);
    // Existence is checked first, so a missing path is not reported as "not a regular file", and
    // the size is read only for a regular file.
    if (!info.exists())
        return QStringLiteral("no such file: %1").arg(path);
    if (!info.isFile())
        return QStringLiteral("not a regular file: %1").arg(path);
    if (info.size() > maxUploadFileBytes)
        return QStringLiteral("file too large: %1 (%2 bytes; at most %3)")
            .arg(path)
            .arg(info.size())
            .arg(sizeText(maxUploadFileBytes));
    return {};
}

}  // namespace transferlimits

bool CappedBody::expect(qint64 announced)
{
    // An announced length over the cap fails before any body byte arrives; -1 (no length) always
    // passes.
    if (announced > m_cap) {
        refuse();
        return false;
    }
    // The announced length is a promise, not a fact: it is reserved only within the cap.
    if (announced > 0 && m_blocks.empty()) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(qsizetype(announced));
    }
    return true;
}

bool CappedBody::append(const char* data, size_t size)
{
    if (m_exceeded)
        return false;
    // The chunk is compared with the room left, so m_size plus size is never computed past the
    // cap: with a 64 MB cap and 63.5 MB held, a 1 MB chunk is refused.
    if (qint64(size) > m_cap - m_size) {
        refuse();
        return false;
    }
    m_size += qint64(size);
    while (size > 0) {
        // A block reserved by expect is filled to its capacity before a new 1 MB block starts.
        if (m_blocks.empty() || m_blocks.back().size() >= m_blocks.back().capacity()) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(kBlockBytes);
        }
        QByteArray& block = m_blocks.back();
        const size_t room = std::min(size, size_t(block.capacity() - block.size()));
        block.append(data, qsizetype(room));
        data += room;
        size -= room;
    }
    return true;
}

QByteArray CappedBody::take()
{
    QByteArray whole;
    // A single block is moved out without a copy; several are joined into one buffer of m_size
    // bytes, each freed once it is copied.
    if (m_blocks.size() == 1) {
        whole = std::move(m_blocks.front());
    } else if (!m_blocks.empty()) {
        whole.reserve(qsizetype(m_size));
        for (QByteArray& block : m_blocks) {
            whole.append(block);
            block = QByteArray();
        }
    }
    m_blocks.clear();
    m_size = 0;
    return whole;
}

void CappedBody::refuse()
{
    m_exceeded = true;
    // Assigning an empty vector also releases the vector's own storage.
    m_blocks = {};
    m_size = 0;
}

bool WireCount::count(const char* data, size_t size)
{
    if (m_refused != Refusal::None)
        return false;
    size_t i = 0;
    // This loop advances only while the headers last; at the blank line it stops, and i marks
    // where the rest of this chunk begins.
    for (; m_inHeaders && i < size; ++i) {
        ++m_headerBytes;
        if (data[i] == '\n') {
            ++m_headerLines;
            m_inHeaders = m_lineLength > 0;  // an empty line ends the headers
            m_lineLength = 0;
        } else if (data[i] != '\r') {
            ++m_lineLength;
        }
        // Checked after every byte, so the refusal comes at the first byte over a limit; the
        // status line counts as one of the lines.
        if (m_headerBytes > transferlimits::maxHeaderBytes || m_headerLines > transferlimits::maxHeaderLines) {
            m_refused = Refusal::Headers;
            return false;
        }
    }
    // kMaxAfterHeaders is 64 MB plus an eighth, 72 MB, which leaves room for chunk framing.
    m_afterHeaders += qint64(size - i);
    if (m_afterHeaders > kMaxAfterHeaders) {
        m_refused = Refusal::Body;
        return false;
    }
    return true;
}

QString WireCount::refusalText() const
{
    using namespace transferlimits;
    switch (m_refused) {
    case Refusal::None: break;
    case Refusal::Headers:
        return QStringLiteral("answer headers over %1 or %2 lines refused").arg(sizeText(maxHeaderBytes)).arg(maxHeaderLines);
    case Refusal::Body: return QStringLiteral("answer over %1 refused").arg(sizeText(maxAnswerBytes));
    }
    return {};
}
