/*
 * Ties draining to this object's lifetime: the notifier, a child of the pump, triggers drains
 * until the destructor disables it.
 */
#include "MainQueuePump.h"

#include "pdispatch.h"

#include <QSocketNotifier>

MainQueuePump::MainQueuePump(QObject *parent)
    : QObject(parent),
      _notifier(new QSocketNotifier(pdispatch_main_fd(), QSocketNotifier::Read, this)) {
    connect(_notifier, &QSocketNotifier::activated, this, [] { pdispatch_main_drain(); });
    _notifier->setEnabled(true);
}

MainQueuePump::~MainQueuePump() { _notifier->setEnabled(false); }
