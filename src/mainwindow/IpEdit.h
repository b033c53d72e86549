#pragma once

#include <QList>
#include <QWidget>

class QLineEdit;

// A dotted IPv4 address typed into four fields of up to three digits each.
class TIpEdit : public QWidget {
    Q_OBJECT
public:
    explicit TIpEdit(const QString& accessibleName, QWidget* parent = nullptr);

    // "a.b.c.d"; an empty field counts as 0.
    QString text() const;
    void setText(const QString& address);

    QLineEdit* field(int i) const { return m_fields.at(i); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QLineEdit*> m_fields;
};
