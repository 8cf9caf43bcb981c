#pragma once
// Texts of the control protocol before they are read as JSON: the normalisation of a client message (URL-
// decoded, unwrapped from a quoted JSON string) and the test for an invoke; the mask that keeps secrets out of the
// log is in secret_mask.h. Stateless; any thread.

#include "control/secret_mask.h"

#include <string>

// Normalises text in place: percent-decoding, then the quotes around a wrapped object and every backslash go.
// A text that already is one JSON object is left as it stands, so that what its strings hold ("+", "%xx",
// escaped quotes and backslashes, unicode escapes) reaches the reader unchanged.
void parseRequest(std::string& text);
// True when the normalised text holds "authKey" or "webcontrolAuth".
bool isInvokeRequest(const std::string& text);
