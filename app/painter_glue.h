// Connects the GIF codec's animation painters to the application: an error that ends a painter with a
// thread of its own reaches the default error display on the user-interface thread, and a painter
// without a thread dispatches the window's events while it waits between frames.
#pragma once

void ConnectPaintersToApplication();
void DisconnectPaintersFromApplication();
