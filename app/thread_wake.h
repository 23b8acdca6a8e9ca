// Connects the platform's Synchronize queue to the Qt event loop: a worker thread (an animation
// painter) that queues a call for the user-interface thread wakes the event loop, which runs it.
#pragma once

void ConnectSynchronizeToEventLoop();
// Before the application object goes: later calls are run by whatever waits for them instead.
void DisconnectSynchronizeFromEventLoop();
