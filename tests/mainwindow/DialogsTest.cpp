// The real message dialogs: English captions and buttons, and the 255-character edit line.

#include "Dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs `answer` on the modal dialog once it is shown, and tells what it saw.
void whenShown(std::function<void(QWidget* dialog)> answer)
{
    // The zero-delay timer runs the lambda only after control returns to the event loop, that is,
    // once the following blocking dialog call has entered its own modal loop. The lambda then
    // polls for up to 5000 ms until a modal widget is active.
    QTimer::singleShot(0, [answer] {
        QWidget* dialog = nullptr;
        (void)QTest::qWaitFor([&] { return (dialog = QApplication::activeModalWidget()) != nullptr; }, 5000);
        // ASSERT_NE returns from this lambda only, so when no dialog appears the test fails and
        // `answer` is not called.
        ASSERT_NE(dialog, nullptr);
        answer(dialog);
    });
}

// Collects the captions of the dialog's button box with the '&' mnemonic markers removed. It sorts
// them so the comparison does not depend on the platform's button order. The dialog must contain a
// QDialogButtonBox, because the result of findChild is used without a check.
QStringList buttonTexts(QWidget* dialog)
{
    QStringList texts;
    for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons())
        texts << b->text().remove(QLatin1Char('&'));
    texts.sort();
    return texts;
}

TEST(Dialogs, MessageBoxesHaveEnglishCaptionsAndButtons)
{
    QWidget parent;
    TQtDialogs dialogs(&parent);
    QString caption;
    QStringList buttons;
    // The answer must be armed before ErrorMessage is called, because that call blocks until the
    // dialog closes.
    whenShown([&](QWidget* d) {
        caption = d->windowTitle();
        buttons = buttonTexts(d);
        static_cast<QMessageBox*>(d)->accept();
    });
    dialogs.ErrorMessage(QStringLiteral("Не выбран ни один терминал"));
    EXPECT_EQ(caption, QStringLiteral("Error"));
    EXPECT_EQ(buttons, QStringList{QStringLiteral("OK")});

    whenShown([&](QWidget* d) {
        caption = d->windowTitle();
        buttons = buttonTexts(d);
        static_cast<QMessageBox*>(d)->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(dialogs.ConfirmMessage(QStringLiteral("Изменить?")));
    EXPECT_EQ(caption, QStringLiteral("Confirm"));
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("No"), QStringLiteral("Yes")}));

    // Clicking No must make ConfirmMessage return false. The previous block checked only the Yes
    // path.
    whenShown([](QWidget* d) { static_cast<QMessageBox*>(d)->button(QMessageBox::No)->click(); });
    EXPECT_FALSE(dialogs.ConfirmMessage(QStringLiteral("Изменить?")));
}

TEST(Dialogs, QueryTextTakesAtMost255CharactersAndCancelKeepsTheInitialText)
{
    QWidget parent;
    TQtDialogs dialogs(&parent);
    QString caption;
    QStringList buttons;
    whenShown([&](QWidget* d) {
        caption = d->windowTitle();
        buttons = buttonTexts(d);
        QLineEdit* edit = d->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, QString(300, QLatin1Char('7')));
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QString value;
    EXPECT_TRUE(dialogs.QueryText(QStringLiteral("Поиск по IP"), QStringLiteral("IP адрес"), QStringLiteral("10.0.0.150"), value));
    EXPECT_EQ(caption, QStringLiteral("Поиск по IP"));
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}));
    EXPECT_EQ(value, QString(255, QLatin1Char('7')));

    whenShown([](QWidget* d) {
        QTest::keyClicks(d->findChild<QLineEdit*>(), QStringLiteral("1.2.3.4"));
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    // Before this call `value` holds 255 '7's from the first query. Cancel must reset it to the
    // initial text rather than leave it alone.
    EXPECT_FALSE(dialogs.QueryText(QStringLiteral("Поиск по IP"), QStringLiteral("IP адрес"), QStringLiteral("10.0.0.150"), value));
    EXPECT_EQ(value, QStringLiteral("10.0.0.150"));
}

}  // namespace
