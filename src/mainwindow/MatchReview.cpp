/*
 * A dialog that steps through the analysis matches and shows both employees' photos side by side.
 * load() reads the current match through m_at, fills the score, title and captions at once, then
 * reads the two photos off the user-interface thread through m_calls. showPhotos() takes the
 * result back on the dialog's thread and drops it if a newer load() has started since. step(), the
 * buttons and the arrow, page, Home and End keys only move m_index within [0, m_count()).
 * TPhotoView draws either an image or a note, never both.
 */
#include "MatchReview.h"

#include "DbConnection.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

// --- photo view ---

TPhotoView::TPhotoView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(200, 250);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The view never takes keyboard focus, so clicking a photo leaves focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

QSize TPhotoView::sizeHint() const { return {360, 450}; }

void TPhotoView::setImage(const QImage& image)
{
    // Clearing the note keeps image and note exclusive; paintEvent() draws the note only when the
    // image is null.
    m_image = image;
    m_note.clear();
    setAccessibleDescription(QString());
    update();
}

void TPhotoView::setNote(const QString& note)
{
    // Setting an empty image sends paintEvent() to the text branch.
    m_image = QImage();
    m_note = note;
    setAccessibleDescription(note);
    update();
}

void TPhotoView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    if (m_image.isNull()) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, m_note);
        return;
    }
    // As large as fits, never enlarged past twice the photo's own size.
    QSize size = m_image.size().scaled(this->size(), Qt::KeepAspectRatio);
    if (size.width() > 2 * m_image.width())
        size = m_image.size() * 2;
    // Centred in the view: for a 360x450 view and a 200x250 image, the top-left corner is (80,
    // 100).
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_image);
}

// --- review ---

struct TMatchReview::Photos {
    // Copied from m_request when the read starts, so showPhotos() can tell a late answer from the
    // current one.
    int request = 0;
    QImage first;
    QImage second;
    QString firstNote;
    QString secondNote;
};

namespace {

// The photo, or the reason there is none in `note`.
QImage readPhoto(TVlConnection& connection, const QString& employeeId, int photoNumber, QString& note)
{
    // An empty result gives the "no photo" note with its number; bytes that do not decode leave a
    // null image with the other note. Callers test isNull(), not the note.
    const QByteArray bytes = employeePhoto(connection, employeeId, photoNumber);
    if (bytes.isEmpty()) {
        note = QStringLiteral("Нет фото № %1").arg(photoNumber);
        return {};
    }
    QImage image = QImage::fromData(bytes);
    if (image.isNull())
        note = QStringLiteral("Фото не читается");
    return image;
}

}  // namespace

// Nothing is loaded here; showMatch() must be called first. m_count is asked again on every step,
// so a list that changes size is followed.
TMatchReview::TMatchReview(MatchCount count, MatchAt at, QWidget* parent)
    : QDialog(parent), m_count(std::move(count)), m_at(std::move(at))
{
    setWindowTitle(QStringLiteral("Сходство фотографий"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);

    scoreLabel = new QLabel(this);
    scoreLabel->setAlignment(Qt::AlignCenter);
    QFont bold = scoreLabel->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    scoreLabel->setFont(bold);

    auto* pair = new QGridLayout;
    firstPhoto = new TPhotoView(this);
    secondPhoto = new TPhotoView(this);
    firstCaption = new QLabel(this);
    secondCaption = new QLabel(this);
    for (QLabel* caption : {firstCaption, secondCaption}) {
        caption->setAlignment(Qt::AlignCenter);
        caption->setWordWrap(true);
        caption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    pair->addWidget(firstPhoto, 0, 0);
    pair->addWidget(secondPhoto, 0, 1);
    pair->addWidget(firstCaption, 1, 0);
    pair->addWidget(secondCaption, 1, 1);

    previous = new QPushButton(QStringLiteral("← Предыдущее"), this);
    next = new QPushButton(QStringLiteral("Следующее →"), this);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    previous->setToolTip(QStringLiteral("Предыдущее сходство (←, Page Up)"));
    next->setToolTip(QStringLiteral("Следующее сходство (→, Page Down)"));
    // With autoDefault off, no button becomes the dialog's default, so Enter does not step or
    // close through it.
    previous->setAutoDefault(false);
    next->setAutoDefault(false);
    close->setAutoDefault(false);
    connect(previous, &QPushButton::clicked, this, [this] { step(-1); });
    connect(next, &QPushButton::clicked, this, [this] { step(1); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(previous);
    buttons->addWidget(next);
    buttons->addStretch();
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scoreLabel);
    layout->addLayout(pair, 1);
    layout->addLayout(buttons);
    resize(760, 600);
}

TMatchReview::~TMatchReview() = default;

void TMatchReview::showMatch(std::shared_ptr<TVlConnectionPool> pool, int index)
{
    m_pool = std::move(pool);
    m_index = index;
    load();
}

void TMatchReview::step(int by)
{
    // Example: at index 0, step(-1) gives -1 and returns without reloading; the same happens past
    // the last match.
    const int n = m_count();
    const int to = m_index + by;
    if (to < 0 || to >= n)
        return;
    m_index = to;
    load();
}

void TMatchReview::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        step(-1);
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        step(1);
        return;
    case Qt::Key_Home:
        // step(-m_index) lands on 0. End's step lands on n-1, and with no matches it gives -1,
        // which step() ignores.
        step(-m_index);
        return;
    case Qt::Key_End:
        step(m_count() - 1 - m_index);
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TMatchReview::load()
{
    const int n = m_count();
    // The buttons are updated even when the index is out of range and nothing else changes.
    previous->setEnabled(m_index > 0);
    next->setEnabled(m_index + 1 < n);
    if (m_index < 0 || m_index >= n)
        return;
    const TMatch match = m_at(m_index);
    const QString score = QStringLiteral("Сходство %1 (%2 из %3)").arg(match.score).arg(m_index + 1).arg(n);
    scoreLabel->setText(score);
    setWindowTitle(QStringLiteral("%1 — %2").arg(match.firstName, match.secondName));
    firstCaption->setText(match.firstName);
    secondCaption->setText(match.secondName);
    firstPhoto->setAccessibleName(QStringLiteral("Фото: ") + match.firstName);
    secondPhoto->setAccessibleName(QStringLiteral("Фото: ") + match.secondName);
    firstPhoto->setNote(QStringLiteral("Загрузка…"));
    secondPhoto->setNote(QStringLiteral("Загрузка…"));
    // Stays false until showPhotos() accepts the answer for this request.
    m_loaded = false;
    emit matchShown(m_index);

    // The worker gets copies of the pool pointer and the match, so it reads no member of the
    // dialog.
    const int request = ++m_request;
    m_calls.run(
        this,
        [pool = m_pool, match, request] {
            Photos photos;
            photos.request = request;
            // Without a pool, both sides get the same note and no connection is tried.
            if (!pool) {
                photos.firstNote = photos.secondNote = QStringLiteral("База недоступна");
                return photos;
            }
            try {
                // A single connection serves both reads.
                std::unique_ptr<TVlConnection> connection = pool->acquire();
                photos.first = readPhoto(*connection, match.firstId, match.photoNumber, photos.firstNote);
                photos.second = readPhoto(*connection, match.secondId, match.photoNumber, photos.secondNote);
            } catch (const std::exception& e) {
                // An image read before the exception is kept; showPhotos() shows it, because it
                // checks the image before the note.
                photos.firstNote = photos.secondNote = QString::fromUtf8(e.what());
            }
            return photos;
        },
        [this](Photos photos) { showPhotos(photos); });
}

void TMatchReview::showPhotos(const Photos& photos)
{
    if (photos.request != m_request)
        return;  // the user has moved on
    if (photos.first.isNull())
        firstPhoto->setNote(photos.firstNote);
    else
        firstPhoto->setImage(photos.first);
    if (photos.second.isNull())
        secondPhoto->setNote(photos.secondNote);
    else
        secondPhoto->setImage(photos.second);
    // Set only for the newest request, so loaded() refers to the match shown.
    m_loaded = true;
    emit photosShown(m_index);
}
