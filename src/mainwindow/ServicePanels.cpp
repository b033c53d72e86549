#include "ServicePanels.h"

#include "Platform.h"

using namespace panelparts;

namespace {

// Only listed entries can be chosen: the list is not editable.
QComboBox* addressList(QFormLayout* f)
{
    QComboBox* list = panelparts::list({}, -1);
    list->setEditable(false);
    addRow(f, QStringLiteral("Локальный\nадрес"), list);
    return list;
}

void fillAddresses(QComboBox* list)
{
    list->clear();
    list->addItems(platform::localIpAddresses());
    list->setCurrentIndex(list->count() > 0 ? 0 : -1);
}

}  // namespace

TExtraPanel::TExtraPanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    showAttendance = button(f, QStringLiteral("Отобразить кнопки УРВ"));
    hideAttendance = button(f, QStringLiteral("Скрыть кнопки УРВ"));
}

TAnalysisPanel::TAnalysisPanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    auto* label = new QLabel(QStringLiteral("Анализ фото в базе ВЛ на дублирование"));
    label->setWordWrap(true);
    addWide(f, label);
    run = button(f, QStringLiteral("Выполнить"));
    run->setAccessibleDescription(label->text());
}

TServicePanel::TServicePanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    screenImage = button(f, QStringLiteral("Сменить заставку"));
    logo = button(f, QStringLiteral("Сменить логотип"));
    localAddress = addressList(f);
    upgrade = button(f, QStringLiteral("Перепрошить"));
    findKey = button(f, QStringLiteral("Проверить ключ"));
    key = line(QString());
    key->setAccessibleName(QStringLiteral("Ключ"));
    addWide(f, key);
    deleteKey = button(f, QStringLiteral("Удалить ключ"));
}

void TServicePanel::refreshLocalAddresses() { fillAddresses(localAddress); }

TQrPanel::TQrPanel(QWidget* parent) : QWidget(parent)
{
    QFormLayout* f = form(this);
    localAddress = addressList(f);
    configure = button(f, QStringLiteral("Сконфигурировать"));
}

void TQrPanel::refreshLocalAddresses() { fillAddresses(localAddress); }

void TExtraPanel::attach(TPanelHost& host) { m_host = &host; }

void TAnalysisPanel::attach(TPanelHost& host) { m_host = &host; }

void TServicePanel::attach(TPanelHost& host) { m_host = &host; }

void TQrPanel::attach(TPanelHost& host) { m_host = &host; }
