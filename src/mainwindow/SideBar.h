#pragma once

#include <QList>
#include <QScrollArea>
#include <QWidget>

#include <QAbstractButton>

class QVBoxLayout;

// The header of a group: its caption in bold, wrapped onto a second line where the side bar
// is too narrow for it, with an arrow that shows whether the group is open.
class TGroupHeader : public QAbstractButton {
    Q_OBJECT
public:
    explicit TGroupHeader(const QString& caption, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect(int width) const;
};

// One collapsible group of the side bar: a header button that opens and closes it, and the
// group's controls below. Groups open and close independently.
class TCollapsibleGroup : public QWidget {
    Q_OBJECT
public:
    TCollapsibleGroup(const QString& caption, QWidget* content, QWidget* parent = nullptr);

    QString caption() const { return m_caption; }
    bool isOpen() const;
    void setOpen(bool open);
    QWidget* content() const { return m_content; }
    TGroupHeader* header() const { return m_header; }

signals:
    // The user or the program opened the group.
    void opened();

private:
    QString m_caption;
    TGroupHeader* m_header;
    QWidget* m_content;
};

// The side bar: the groups top to bottom in a scrolling column. A group can be hidden as a
// whole; the side bar's context menu lists every group so that hidden ones can be shown.
class TSideBar : public QScrollArea {
    Q_OBJECT
public:
    explicit TSideBar(QWidget* parent = nullptr);

    TCollapsibleGroup* addGroup(const QString& caption, QWidget* content, bool open, bool visible = true);
    const QList<TCollapsibleGroup*>& groups() const { return m_groups; }
    TCollapsibleGroup* group(const QString& caption) const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWidget* m_column;
    QVBoxLayout* m_layout;
    QList<TCollapsibleGroup*> m_groups;
};
