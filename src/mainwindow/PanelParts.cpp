/*
 * Factories for the side-bar form column and its controls. Each control is made without a parent,
 * given its range and value, and allowed to narrow; placing it in the form gives it its parent.
 */
#include "PanelParts.h"

namespace panelparts {

namespace {
// Fields may narrow to what the side bar leaves next to their labels.
template <class W>
W* narrowable(W* w)
{
    // A 48-pixel floor, growing only sideways, so the field gives way to its label when the side
    // bar is narrow.
    w->setMinimumWidth(48);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return w;
}
}  // namespace

QFormLayout* form(QWidget* panel)
{
    auto* layout = new QFormLayout(panel);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setRowWrapPolicy(QFormLayout::DontWrapRows);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return layout;
}

QSpinBox* spin(int min, int max, int step, int value)
{
    auto* s = new QSpinBox;
    // Range before value: under Qt's default range of 0 to 99, spin(2000, 5000, 500, 2000) would
    // clamp the value to 99.
    s->setRange(min, max);
    s->setSingleStep(step);
    s->setValue(value);
    return narrowable(s);
}

QDoubleSpinBox* decimalSpin(double min, double max, double step, double value, int decimals)
{
    auto* s = new QDoubleSpinBox;
    // Decimals first, since changing them rounds a range and value already set.
    s->setDecimals(decimals);
    s->setRange(min, max);
    s->setSingleStep(step);
    s->setValue(value);
    return narrowable(s);
}

QComboBox* list(const QStringList& entries, int index)
{
    auto* c = new QComboBox;
    c->addItems(entries);
    c->setCurrentIndex(index);
    // Sized by four characters rather than by the longest entry, so the list can narrow.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(4);
    return narrowable(c);
}

QLineEdit* line(const QString& text) { return narrowable(new QLineEdit(text)); }

void addRow(QFormLayout* form, const QString& label, QWidget* field)
{
    auto* l = new QLabel(label);
    l->setBuddy(field);
    // A copy, because replace works in place: "Пароль\nтерминалов" gets the name "Пароль
    // терминалов".
    field->setAccessibleName(QString(label).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    form->addRow(l, field);
}

void addWide(QFormLayout* form, QWidget* widget) { form->addRow(widget); }

QPushButton* button(QFormLayout* form, const QString& caption)
{
    auto* b = new QPushButton(caption);
    form->addRow(b);
    return b;
}

QCheckBox* check(QFormLayout* form, const QString& caption)
{
    auto* c = new QCheckBox(caption);
    form->addRow(c);
    return c;
}

}  // namespace panelparts
