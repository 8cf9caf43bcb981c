#pragma once
// The mask that keeps secrets out of the log: the values of the secret members of an invoke text ("authKey",
// "proxyPwd", "pempwd", in any letter case), and every other place in the text where one of those values or the
// configured access key stands (after the JSON object, in a quoted copy inside a value, escaped, in a comment).
// Any thread (the settings are read-only once loaded).

#include <string>

// The text with the secrets replaced by "***", for the log.
std::string maskSecrets(const std::string& text);
