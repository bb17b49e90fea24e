/*
 * The relay reports code 2 to the hub, whose source includes it.
 */
#include "hub/Relay.h"
#include "hub/Hub.h"
void Relay::pass() { Hub::instance().report(2); }
