// Drains the process's main dispatch queue from the Qt event loop: a socket
// notifier on the queue's wake-up descriptor runs one drain step each time the
// descriptor turns readable. Made once, on the main thread, after the
// application object.
#pragma once

#include <QObject>

class QSocketNotifier;

class MainQueuePump : public QObject {
    Q_OBJECT
  public:
    explicit MainQueuePump(QObject *parent = nullptr);
    ~MainQueuePump() override;

  private:
    QSocketNotifier *_notifier;
};
