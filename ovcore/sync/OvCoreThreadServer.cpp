#include "ovcore/sync/OvCoreThreadServer.h"

namespace {
thread_local unsigned long tBlockingCalls = 0;
}

void OvCoreThreadServer::AboutToBlock() { ++tBlockingCalls; }
void OvCoreThreadServer::DoneBlocking() { ++tBlockingCalls; }
unsigned long OvCoreThreadServer::BlockingCalls() { return tBlockingCalls; }
