/*
 * Builds the fixed-size "Конфигурация" dialog, prepares text for display in it and writes the
 * edited text to a file the user picks. setText turns CR LF into LF and drops one trailing line
 * break before the editor sees the text. configFileBytes reverses this on the way out, ending
 * every line with CR LF in the system code page. SaveClick asks TDialogs for a path, writes with
 * writeFileAtomically, and closes the dialog only when the write succeeded.
 */
#include "ConfigDialog.h"

#include "Dialogs.h"
#include "TableExport.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringEncoder>

namespace {
constexpr int kWidth = 642;
// The height minus kTextHeight leaves a 39-pixel strip below the editor for the button.
constexpr int kHeight = 455;
constexpr int kTextHeight = 416;
constexpr int kMargin = 8;
}  // namespace

TForm2::TForm2(TDialogs& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_dialogs(dialogs)
{
    setWindowTitle(QStringLiteral("Конфигурация"));
    setFixedSize(kWidth, kHeight);
    // Fixed places, as the dialog never changes size.
    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(0, 0, kWidth, kTextHeight);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setAccessibleName(QStringLiteral("Конфигурация"));
    save = new QPushButton(QStringLiteral("Сохранить"), this);
    save->setShortcut(QKeySequence::Save);
    save->setToolTip(QStringLiteral("Сохранить (") + QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)
                     + QLatin1Char(')'));
    // Without auto-default the button does not become the dialog's default button when it gets
    // focus.
    save->setAutoDefault(false);
    // The width is held between 100 and 200 pixels, and the height is at most 35 (455 - 416 - 4),
    // so the button fits the strip.
    const QSize button = save->sizeHint().expandedTo(QSize(100, 0)).boundedTo(QSize(200, kHeight - kTextHeight - 4));
    // The button sits right-aligned with an 8-pixel margin and is centred in the strip: y = 416 +
    // (39 - height) / 2.
    save->setGeometry(kWidth - kMargin - button.width(), kTextHeight + (kHeight - kTextHeight - button.height()) / 2,
                      button.width(), button.height());
    connect(save, &QPushButton::clicked, this, &TForm2::SaveClick);
}

void TForm2::setText(const QString& text)
{
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Only one trailing break goes, so "a\n\n" becomes "a\n" and keeps one empty last line.
    if (plain.endsWith(QLatin1Char('\n')))
        plain.chop(1);
    Memo1->setPlainText(plain);
}

QString TForm2::text() const { return Memo1->toPlainText(); }

QByteArray configFileBytes(const QString& text)
{
    // Empty text gives no bytes rather than a lone CR LF, so an empty editor saves an empty file.
    if (text.isEmpty())
        return {};
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // This final CR LF puts back the break that setText removed.
    lines += QLatin1String("\r\n");
    QStringEncoder encode(QStringConverter::System);
    return encode(lines);
}

void TForm2::SaveClick()
{
    const QString path = m_dialogs.SaveFile(QString());
    // A cancelled file dialog leaves the dialog open with the text unchanged.
    if (path.isEmpty())
        return;
    QString error;
    if (!writeFileAtomically(path, configFileBytes(text()), &error)) {
        m_dialogs.ErrorMessage(error);
        return;
    }
    accept();
}
