/*
 * Builds an address editor from four line edits separated by dot labels; each edit takes at most
 * three characters and has a 0–255 integer validator. Focus moves to the next field when a field
 * reaches three typed digits (the textEdited lambda) or when "." is pressed (eventFilter). text
 * and setText convert between the four fields and one dotted string.
 */
#include "IpEdit.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

TIpEdit::TIpEdit(const QString& accessibleName, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    setAccessibleName(accessibleName);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        auto* edit = new QLineEdit(this);
        edit->setMaxLength(3);
        // Each field is wide enough for four zeros plus 4 pixels, which leaves room around three
        // digits.
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 4);
        edit->setAlignment(Qt::AlignCenter);
        edit->setValidator(new QIntValidator(0, 255, edit));
        edit->setAccessibleName(accessibleName + QStringLiteral(", часть ") + QString::number(i + 1));
        // The filter lets the widget see key presses in each field before the field handles them.
        edit->installEventFilter(this);
        // Three digits complete a field: go on to the next, as address inputs do.
        connect(edit, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            // The fourth field has no next field, so three digits there keep the focus.
            if (text.size() == 3 && i < 3) {
                m_fields[i + 1]->setFocus();
                m_fields[i + 1]->selectAll();
            }
        });
        layout->addWidget(edit, 1);
        m_fields << edit;
    }
    // Focusing the whole widget puts the cursor in the first field.
    setFocusProxy(m_fields.first());
}

QString TIpEdit::text() const
{
    QStringList parts;
    for (const QLineEdit* f : m_fields)
        parts << QString::number(f->text().toInt());
    return parts.join(QLatin1Char('.'));
}

void TIpEdit::setText(const QString& address)
{
    // Missing parts leave their fields empty and parts beyond the fourth are ignored: "10.0.0"
    // fills 10, 0, 0 and an empty fourth field.
    const QStringList parts = address.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i)
        m_fields[i]->setText(i < parts.size() ? parts[i] : QString());
}

bool TIpEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int i = int(m_fields.indexOf(static_cast<QLineEdit*>(watched)));
        // In the fourth field a "." is not taken here and goes on to the edit itself.
        if (i >= 0 && i < 3 && key->text() == QLatin1String(".")) {
            m_fields[i + 1]->setFocus();
            m_fields[i + 1]->selectAll();
            // Returning true consumes the key, so the dot is never typed into the field.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
