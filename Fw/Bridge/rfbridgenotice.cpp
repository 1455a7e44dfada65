// rfbridgenotice.cpp - the bridge's notices and notice dialogs.
// (completed with the notice dialog)
