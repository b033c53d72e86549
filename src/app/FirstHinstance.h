#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QLocalServer;
class QLocalSocket;

// Keeps one copy of the program per user session. The first copy listens on a local server
// named after its program file name (the folder does not count); a later start finds it,
// asks it to come forward and ends. Needs the application object; keep the guard alive
// until the program ends:
//
//   QApplication app(argc, argv);
//   FirstHinstance guard;
//   if (guard.CheckFirstInstance())
//       return 0;                       // the running copy has been asked to come forward
//   TForm1 window;
//   QObject::connect(&guard, &FirstHinstance::activationRequested, &window, [&window] { ... });
//   window.show();
//   return app.exec();
class FirstHinstance : public QObject {
    Q_OBJECT
public:
    explicit FirstHinstance(QObject* parent = nullptr);
    ~FirstHinstance() override;

    // True when another copy of this program runs in this user session, after asking it to
    // come forward. False for the first copy, which from then on listens for later starts.
    // False as well when the guard cannot be set up: the program then simply runs.
    // Asked again, gives the first answer without looking again.
    bool CheckFirstInstance();

    // Whether this copy listens for later starts, and where (the socket file on Unix, the
    // pipe on Windows); empty when it does not.
    bool IsGuarding() const;
    QString ServerPath() const;

signals:
    // A later start asked this copy to come forward. Emitted on this object's thread. A
    // request that arrives before anything is connected is delivered once, as soon as the
    // first receiver connects.
    void activationRequested();

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    enum class Peer { None, Answered, Silent, Gone };

    bool check();
    Peer askRunningCopy(const QString& name) const;
    bool listen(const QString& name);
    void takeConnections();
    void readRequest(QLocalSocket* peer);
    void requestActivation();

    std::optional<bool> m_answer;
    QLocalServer* m_server = nullptr;
    bool m_activationPending = false;
};
