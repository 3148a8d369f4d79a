// The link's two helper threads, started when the link comes up.
#pragma once

#include "intercom.h"

// Starts "IntercomRxSrv": receives frames by DMA, checks them and hands
// each to its channel's callback or to the meta-frame handling.
void intercom_rx_start(Intercom* intercom);
// Handles the frame in rx_frame as the receive thread does: a corrupt one
// sets IntercomStatusErrorFraming, is dumped to the log and returns false
// (the link is down for good); a valid one is dispatched. Receive thread
// (and fuzz targets driving it).
bool intercom_rx_handle_frame(Intercom* intercom);
// Handles one valid frame as the receive thread does (exposed so that its
// reactions to every kind of frame can be exercised directly).
void intercom_rx_dispatch(Intercom* intercom, const IntercomFrame* frame);
// Starts "IntercomHeartbeatSrv": a heartbeat meta frame every 5 s.
void intercom_heartbeat_start(Intercom* intercom);
