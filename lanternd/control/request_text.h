#pragma once
// Texts of the control protocol before they are read as JSON: the normalisation of a client message (URL-
// decoded, unwrapped from a quoted JSON string), the test for an invoke, and the mask that keeps secrets out
// of the log. Stateless; any thread.

#include <string>

// Normalises text in place: percent-decoding, then the quotes around a wrapped object and every backslash go.
// A text that already is one JSON object is left as it stands, so that what its strings hold ("+", "%xx",
// escaped quotes and backslashes, unicode escapes) reaches the reader unchanged.
void parseRequest(std::string& text);
// True when the normalised text holds "authKey" or "webcontrolAuth".
bool isInvokeRequest(const std::string& text);
// The text with the values of "authKey", "proxyPwd" and "pempwd" replaced by "***", for the log.
std::string maskSecrets(const std::string& text);
