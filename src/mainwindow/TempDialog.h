#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QDoubleSpinBox;
class QPushButton;
class TVlFaceDriver;

// A number as the terminal's temperature fields take it: general format, at most 15
// significant digits, "." whatever the workstation's locale ("37.5", "38", never "38.0").
QString temperatureText(double value);
// The value a decimal field shows. Its arrows add binary fractions without rounding, so after
// some steps value() is off by a little (28.6000000000001) that 15 digits would send.
double shownValue(const QDoubleSpinBox* field);

// "Расширенные настройки измерения температуры": the measuring range and the two
// compensation maps. It sends nothing; "Сохранить" puts its values into the client's
// temperature record, which the group's "Задать" sends. Kept between openings, so that the
// fields show what was last entered.
class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(TVlFaceDriver& client, QWidget* parent = nullptr);

    // First block.
    QDoubleSpinBox* measureMin;
    QDoubleSpinBox* measureMax;
    QCheckBox* lowCompensation;
    QCheckBox* highCompensation;
    QPushButton* save;
    // Low map (left column).
    QDoubleSpinBox* lowSourceMin;
    QDoubleSpinBox* lowSourceMax;
    QDoubleSpinBox* lowTargetMin;
    QDoubleSpinBox* lowTargetMax;
    // High map (right column).
    QDoubleSpinBox* highSourceMin;
    QDoubleSpinBox* highSourceMax;
    QDoubleSpinBox* highTargetMin;
    QDoubleSpinBox* highTargetMax;

public slots:
    void SaveClick();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeContent();

    TVlFaceDriver& m_client;
    QWidget* m_content = nullptr;
};
