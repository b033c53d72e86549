#pragma once

#include "OffUiThread.h"

#include <QDialog>

#include <memory>

class IXMLConfigType;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableWidget;
class TAnalysisRun;
class TMatchReview;
class TPanelHost;
class TVlConnectionPool;
struct TInfo;
struct TMatch;

// "Анализ базы ВЛ на уникальность фотографий": finds employees of the access-control database
// whose photos the ticked terminals judge alike. Showing the window reads the server
// configuration and counts the employees (off the user-interface thread); "Выполнить анализ"
// starts one worker per ticked terminal. A double click on a match shows both photos.
class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(TPanelHost& host, QWidget* parent = nullptr);
    ~TForm3() override;

    // Ready: the employees are counted and a run can start.
    bool isReady() const { return m_ready; }
    // Counting the employees is under way.
    bool isPreparing() const { return m_preparing; }
    TAnalysisRun& run() { return *m_run; }
    // The review of matches, once opened.
    TMatchReview* review() const { return m_review; }
    qint32 employeeCount() const;

    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* saveButton = nullptr;
    QSpinBox* threshold = nullptr;
    QSpinBox* photo = nullptr;
    QLineEdit* workers = nullptr;
    QTableWidget* grid = nullptr;
    QPlainTextEdit* memo = nullptr;
    QProgressBar* progress = nullptr;
    QSplitter* splitter = nullptr;

signals:
    // Preparation ended: ready or not.
    void prepared(bool ready);

public slots:
    void RzBitBtn1Click();  // "Выполнить анализ"
    void RzBitBtn3Click();  // "Остановить"
    void RzBitBtn2Click();  // "Сохранить лог"
    // Opens the review at a result row.
    void reviewRow(int row);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FormShow();
    void FormClose();
    bool LoadServerConfig();
    void SetStartEnabled(bool Enabled);
    void resetGrid();
    void sizeColumns();
    void AddResultRow(const TInfo& S);
    void AddLogLine(const QString& S);
    void showProgress(qint64 completed, qint64 total, int percent);
    void showThreadCount(qint64 count);
    TMatch matchAt(int row) const;

    TPanelHost& m_host;
    std::unique_ptr<IXMLConfigType> Cfg;
    std::unique_ptr<TAnalysisRun> m_run;
    std::shared_ptr<TVlConnectionPool> m_pool;  // the definition "VL" while the window is open
    bool m_ready = false;
    bool m_preparing = false;
    int m_runPhoto = 1;     // the photo number of the run whose rows the grid shows
    int m_preparation = 0;  // which showing a preparation result belongs to
    TMatchReview* m_review = nullptr;
    TOffUiThread m_calls;  // last: waits for the calls before the rest goes
};
