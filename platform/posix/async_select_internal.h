// Inside the platform layer only: how the socket wrappers tell the
// WSAAsyncSelect poller what the application did. Each keeps errno as it
// was, and costs one atomic load while no socket is registered.
#pragma once
#include "platform/types.h"

// recv or recvfrom was called: FD_READ may be posted again.
void QvAsyncSelectReadDone(SOCKET s);
// send or sendto would have blocked: FD_WRITE is posted when room comes back.
void QvAsyncSelectWriteBlocked(SOCKET s);
// connect was called and did not fail at once: its end is watched.
void QvAsyncSelectConnectStarted(SOCKET s);
// The socket is about to be closed: forget it and drop its queued events.
void QvAsyncSelectForget(SOCKET s);
