#include "TempDialog.h"

#include "PanelParts.h"
#include "VlFaceDriver.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

using namespace panelparts;

// QString::number never follows a locale, so a workstation with a decimal comma sends "."
// as well.
QString temperatureText(double value) { return QString::number(value, 'g', 15); }

double shownValue(const QDoubleSpinBox* field)
{
    const double scale = std::pow(10.0, field->decimals());
    return std::round(field->value() * scale) / scale;
}

namespace {

constexpr int kFirstBlockHeight = 109;

QDoubleSpinBox* temperatureField(double value) { return decimalSpin(0.0, 100.0, 0.1, value, 1); }

// A map's column: its four fields, named for assistive technology with the map they belong to.
QGroupBox* mapBlock(const QString& title, QDoubleSpinBox* sourceMin, QDoubleSpinBox* sourceMax,
                    QDoubleSpinBox* targetMin, QDoubleSpinBox* targetMax)
{
    auto* box = new QGroupBox(title);
    QFormLayout* f = form(box);
    const std::pair<const char*, QDoubleSpinBox*> rows[] = {
        {"Мин. порог", sourceMin}, {"Макс. порог", sourceMax}, {"Целевое знач. мин.", targetMin}, {"Целевое знач. макс.", targetMax}};
    for (const auto& [label, field] : rows) {
        addRow(f, QString::fromUtf8(label), field);
        field->setAccessibleName(title + QStringLiteral(": ") + QString::fromUtf8(label));
    }
    return box;
}

}  // namespace

TForm4::TForm4(TVlFaceDriver& client, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_client(client)
{
    setWindowTitle(QStringLiteral("Расширенные настройки измерения температуры"));
    setModal(true);

    measureMin = temperatureField(25.0);
    measureMax = temperatureField(60.0);
    lowCompensation = new QCheckBox(QStringLiteral("Компенсация пониженной темп."));
    lowCompensation->setChecked(true);
    highCompensation = new QCheckBox(QStringLiteral("Компенсация повышенной темп."));
    highCompensation->setChecked(true);
    save = new QPushButton(QStringLiteral("Сохранить"));
    lowSourceMin = temperatureField(25.0);
    lowSourceMax = temperatureField(34.0);
    lowTargetMin = temperatureField(35.5);
    lowTargetMax = temperatureField(36.9);
    highSourceMin = temperatureField(39.0);
    highSourceMax = temperatureField(60.0);
    highTargetMin = temperatureField(36.8);
    highTargetMax = temperatureField(37.3);

    // The dialog opens on the first block alone; the maps lie below it and come into view as
    // the dialog is enlarged, so the content is placed by hand and clipped rather than laid
    // out into the window (a layout would squeeze it or forbid the small size).
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* first = new QWidget;
    first->setFixedHeight(kFirstBlockHeight);
    auto* grid = new QGridLayout(first);
    const std::pair<const char*, QDoubleSpinBox*> range[] = {{"Минимальное значение темп.", measureMin},
                                                             {"Максимальное значение темп.", measureMax}};
    for (int i = 0; i < 2; ++i) {
        auto* label = new QLabel(QString::fromUtf8(range[i].first));
        label->setBuddy(range[i].second);
        range[i].second->setAccessibleName(label->text());
        grid->addWidget(label, 0, 2 * i);
        grid->addWidget(range[i].second, 0, 2 * i + 1);
    }
    grid->addWidget(lowCompensation, 1, 0, 1, 2);
    grid->addWidget(highCompensation, 1, 2, 1, 2);
    grid->addWidget(save, 2, 3, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    column->addWidget(first);

    auto* maps = new QWidget;
    auto* mapRow = new QHBoxLayout(maps);
    mapRow->addWidget(mapBlock(QStringLiteral("Пониженная темп."), lowSourceMin, lowSourceMax, lowTargetMin, lowTargetMax));
    mapRow->addWidget(mapBlock(QStringLiteral("Повышенная темп."), highSourceMin, highSourceMax, highTargetMin, highTargetMax));
    column->addWidget(maps);
    column->addStretch(1);

    connect(save, &QPushButton::clicked, this, &TForm4::SaveClick);
    // Never smaller than the first block, whose width follows the workstation's font.
    setMinimumSize(first->minimumSizeHint().width(), kFirstBlockHeight);
    resize(557, kFirstBlockHeight);
    placeContent();
}

void TForm4::SaveClick()
{
    // Reset first: the record then holds the defaults for every field the dialog leaves alone,
    // the group's reaction fields included, until the group's next "Задать".
    m_client.TempConfigClear();
    TAnsw_TempConfig& t = m_client.TempConfig();
    const auto text = [](const QDoubleSpinBox* field) { return temperatureText(shownValue(field)); };
    t.SetTemperatureMeasureMin(text(measureMin));
    t.SetTemperatureMeasureMax(text(measureMax));
    if (lowCompensation->isChecked()) {
        t.SetTemperatureCompensation(1);
        t.SetLowTempMapSourceMin(text(lowSourceMin));
        t.SetLowTempMapSourceMax(text(lowSourceMax));
        t.SetLowTempMapTargetMin(text(lowTargetMin));
        t.SetLowTempMapTargetMax(text(lowTargetMax));
    } else {
        t.SetTemperatureCompensation(2);
    }
    if (highCompensation->isChecked()) {
        t.SetTempMapSwitch(1);
        t.SetHighTempMapSourceMin(text(highSourceMin));
        t.SetHighTempMapSourceMax(text(highSourceMax));
        t.SetHighTempMapTargetMin(text(highTargetMin));
        t.SetHighTempMapTargetMax(text(highTargetMax));
    } else {
        t.SetTempMapSwitch(2);
    }
    accept();
}

void TForm4::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    placeContent();
}

void TForm4::placeContent()
{
    const QSize least = m_content->minimumSizeHint();
    m_content->setGeometry(0, 0, qMax(width(), least.width()), qMax(height(), least.height()));
}
