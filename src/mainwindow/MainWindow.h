#pragma once

#include "BatchJob.h"
#include "BatchOps.h"
#include "Defaults.h"
#include "Dialogs.h"
#include "PanelHost.h"
#include "RowRunner.h"
#include "SharedTypes.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <thread>

class QAction;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QSettings;
class QSpinBox;
class QSplitter;
class QTableView;
class QToolBar;
class TConf;
class TCollapsibleGroup;
class TExtraPanel;
class TListMenu;
class TAnalysisPanel;
class TNetworkPanel;
class TQrPanel;
class TRecognitionPanel;
class TSearchPanel;
class TServicePanel;
class TSideBar;
class TTemperaturePanel;
class TTerminalListModel;
class TVlFaceDriver;
class TVlFaceDriverHttpServer;

// What the window is given from outside; the program uses the defaults, tests their own.
struct TForm1Options {
    QString appDataFolder;                 // empty: the system's common application-data folder
    QString preferencesFile;               // the window's own preferences; empty: the user's
    std::shared_ptr<TDialogs> dialogs;     // null: the real dialogs
    quint16 serverPort = vldefaults::callbackServerPort;  // the firmware and callback server
    int timeoutMs = 0;                     // 0: the terminal timeout every client uses
    int discoveryTimeoutMs = 0;            // 0: the server link's own timeouts
    std::function<void(const QUrl&)> openUrl;  // null: the system's default program
    QString programFolder;                 // empty: the folder of the program file
    QString analysisStandIn;               // an SQLite file the analysis reads instead of SQL Server
};

// The main window: the terminal list, the side bar of settings groups, the toolbar, the log
// pane and the status bar. It wires controls to runs over the ticked terminals; the requests
// themselves live in the batch library. Runs work off the user-interface thread, one at a
// time, with every command that talks to terminals or changes the list disabled meanwhile.
class TForm1 : public QMainWindow, public TPanelHost {
    Q_OBJECT
public:
    explicit TForm1(TForm1Options options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // Called for a terminal's failure line and the window's own reports.
    void OnDriverLog(TFdObj FdObj, const QString& Mes);
    // Moves the progress field: -1 leaves a number as it was; a total of 0 clears it.
    void ShowProgress(int Done, int Total);

    // Runs Op on the ticked rows (every row with AllRows). False, after the error box, when
    // there is no row to work on. `then` runs after the run has ended, told whether it was
    // stopped; chained commands go on only when it was not.
    bool RunBatch(TBatchOp Op, bool AllRows, Then then = {}) override;
    bool RunOnRows(RowAction action, Then then = {}) override;
    void RunOnClient(Action action, Then then) override;
    void RunOnTerminal(const QString& address, Action action, Then then) override;
    TTerminalListModel& terminals() override { return *m_model; }
    int currentRow() override;
    TVlFaceDriverHttpServer& firmwareServer() override { return *VlFaceServ; }
    void setAttendanceStatus(bool on) override { AttendanceStatus = on; }
    void setScreenSaverFile(const QString& path) override { FScreenServerFile = path; }
    void setLogoFile(const QString& path) override { FLogoFile = path; }
    void setScreenSaverMinutes(int minutes) override;
    QString programFolder() override;
    QString settingsFolder() override;
    void openUrl(const QUrl& url) override;
    QString terminalPassword() override;
    TAnalysisDatabase analysisDatabase() override;
    void log(const QString& line) override { OnDriverLog(TFdObj::FdFaceDriver, line); }
    bool isRunning() const;
    bool isBusy() override { return isRunning(); }

    // For the panels and the tests.
    TTerminalListModel* terminalList() const { return m_model; }
    QTableView* terminalView() const { return m_view; }
    QPlainTextEdit* logPane() const { return m_log; }
    QProgressBar* progressField() const { return m_progress; }
    TSideBar* sideBar() const { return m_sideBar; }
    TSearchPanel* searchPanel() const { return m_search; }
    TNetworkPanel* networkPanel() const { return m_network; }
    TRecognitionPanel* recognitionPanel() const { return m_recognition; }
    TTemperaturePanel* temperaturePanel() const { return m_temperature; }
    TServicePanel* servicePanel() const { return m_service; }
    TQrPanel* qrPanel() const { return m_qr; }
    TExtraPanel* extraPanel() const { return m_extra; }
    TAnalysisPanel* analysisPanel() const { return m_analysis; }
    QSpinBox* parallelField() const { return m_parallel; }
    QAction* action(const QString& caption) const;
    TVlFaceDriver& client() override { return *VlFace; }
    TVlFaceDriverHttpServer* server() const { return VlFaceServ.get(); }
    TDialogs& dialogs() override { return *m_dialogs; }
    const TGridCols& GridCols() const;
    QString findIp() const { return findip; }
    bool confClear() const { return FconfClear; }


    // Fields of the window that the panels' commands read and write.
    bool AttendanceStatus = false;
    QString FScreenServerFile;
    QString FLogoFile;

signals:
    void progressChanged(int done, int total);
    // A run, or a chain of runs, has ended and commands are enabled again.
    void idle();

public slots:
    void SelectAllClick();
    void UnselectAllClick();
    void InfoClick();
    void ClearClick();
    void RestartClick();
    void ResetConfigClick();
    void SetTimeClick();
    void StopClick();
    void AddByIpClick();
    void AddFromServerClick();
    void SetNetClick();
    void SetPassForAllClick();
    void GridDblClick(const QModelIndex& index);
    void PhotosClick();
    void RetryFailedPhotosClick();
    void Memo1DblClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void FormConstrainedResize();
    void LoadSettings();
    void SaveSettings();

    std::unique_ptr<QSettings> preferences() const;
    void buildLayout();
    void buildToolbar(QWidget* pane);
    void buildSideBar();
    TBatchInputs batchInputs() const;
    TBatchClientState clientState() const;
    // Starts a job over `targets` with the window's client setup and parallel count.
    void startJob(QList<TBatchTarget> targets, TBatchJob::RowAction action, TRowRunner::RowDone onRow,
                  TRowRunner::Then then, bool trackProgress);
    void jobEnded(const TBatchJob& job);
    void runAction(const QString& address, TBatchClientState state, Action action, Then then);
    bool runRows(bool AllRows, RowAction action, Then then);
    void setBusy(bool busy);
    void resizeColumns();
    // Enrols files[i] on targets[i] for every i, one file after another.
    void startEnrolment(QStringList files, QList<QList<TBatchTarget>> targets);
    void updateProgressText();

    // Fields in the order the window has always kept them.
    std::unique_ptr<TVlFaceDriverHttpServer> VlFaceServ;
    QString findip;
    bool FconfClear = false;
    std::unique_ptr<TConf> FConf;
    std::unique_ptr<TVlFaceDriver> VlFace;

    TForm1Options m_options;
    std::shared_ptr<TDialogs> m_dialogs;
    TTerminalListModel* m_model = nullptr;
    QTableView* m_view = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QSplitter* m_splitter = nullptr;
    QToolBar* m_toolbar = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_clock = nullptr;
    QSpinBox* m_parallel = nullptr;
    QAction* m_stop = nullptr;
    QAction* m_retryPhotos = nullptr;
    // Photo/terminal pairs the last enrolment could not complete, for a second attempt.
    struct FailedPhoto {
        QString file;
        TBatchTarget target;
    };
    QList<FailedPhoto> m_failedPhotos;
    TSideBar* m_sideBar = nullptr;
    TListMenu* m_listMenu = nullptr;
    TSearchPanel* m_search = nullptr;
    TNetworkPanel* m_network = nullptr;
    TRecognitionPanel* m_recognition = nullptr;
    TTemperaturePanel* m_temperature = nullptr;
    TExtraPanel* m_extra = nullptr;
    TAnalysisPanel* m_analysis = nullptr;
    TServicePanel* m_service = nullptr;
    TQrPanel* m_qr = nullptr;
    QList<QAction*> m_commandActions;
    QList<QWidget*> m_commandWidgets;

    TRowRunner* m_runner = nullptr;
    bool m_busy = false;
    bool m_closed = false;
    std::thread m_discovery;
    int m_progressDone = 0;
    int m_progressTotal = 0;
    bool m_firstShow = true;
};
