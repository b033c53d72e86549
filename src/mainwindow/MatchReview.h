#pragma once

#include "OffUiThread.h"

#include <QDialog>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class TVlConnectionPool;

// One match of the analysis as the review shows it.
struct TMatch {
    QString firstName;   // "Фамилия Имя Отчество" of each employee
    QString secondName;
    QString firstId;
    QString secondId;
    int photoNumber = 1;
    int score = 0;
};

// A photo scaled to fit, or a line of text where there is none.
class TPhotoView : public QWidget {
    Q_OBJECT
public:
    explicit TPhotoView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    void setNote(const QString& note);  // clears the image
    const QImage& image() const { return m_image; }
    QString note() const { return m_note; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QString m_note;
};

// Both employees' compared photos side by side, with their names and the score; the previous
// and next match are a key away. Photos are read from the database off the user-interface
// thread, one pair at a time.
class TMatchReview : public QDialog {
    Q_OBJECT
public:
    using MatchAt = std::function<TMatch(int index)>;
    using MatchCount = std::function<int()>;

    TMatchReview(MatchCount count, MatchAt at, QWidget* parent = nullptr);
    ~TMatchReview() override;

    // Shows match `index`, read from `pool`.
    void showMatch(std::shared_ptr<TVlConnectionPool> pool, int index);
    int index() const { return m_index; }
    // Both photos of the match shown have been read (or found missing).
    bool loaded() const { return m_loaded; }

    TPhotoView* firstPhoto = nullptr;
    TPhotoView* secondPhoto = nullptr;
    QLabel* firstCaption = nullptr;
    QLabel* secondCaption = nullptr;
    QLabel* scoreLabel = nullptr;
    QPushButton* previous = nullptr;
    QPushButton* next = nullptr;

signals:
    // Match `index` is shown; its photos follow.
    void matchShown(int index);
    // The photos of the match shown are in place.
    void photosShown(int index);

public slots:
    void step(int by);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Photos;
    void load();
    void showPhotos(const Photos& photos);

    MatchCount m_count;
    MatchAt m_at;
    std::shared_ptr<TVlConnectionPool> m_pool;
    int m_index = -1;
    int m_request = 0;  // the newest read asked for; older ones arriving late are dropped
    bool m_loaded = false;
    TOffUiThread m_calls;  // last: waits for reads still going
};
