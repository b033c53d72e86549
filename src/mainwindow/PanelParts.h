#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QWidget>

class TConf;

// Building blocks the side-bar panels share: a labelled column and the controls in it, with
// each label the buddy of its control so that assistive technology names the control.
namespace panelparts {

QFormLayout* form(QWidget* panel);
QSpinBox* spin(int min, int max, int step, int value);
QDoubleSpinBox* decimalSpin(double min, double max, double step, double value, int decimals = 1);
QComboBox* list(const QStringList& entries, int index);
QLineEdit* line(const QString& text);
// A label over two lines ("Пароль" over "терминалов"); the accessible name joins them.
void addRow(QFormLayout* form, const QString& label, QWidget* field);
void addWide(QFormLayout* form, QWidget* widget);
QPushButton* button(QFormLayout* form, const QString& caption);
QCheckBox* check(QFormLayout* form, const QString& caption);

}  // namespace panelparts

// A panel whose controls are remembered in the settings record.
class TSettingsPanel {
public:
    virtual ~TSettingsPanel() = default;
    // The defaults a first run starts with.
    virtual void setDefaults() = 0;
    virtual void loadFrom(const TConf& conf) = 0;
    virtual void saveTo(TConf& conf) const = 0;
};
