/*
 * Keeps one process-wide reporter pointer; setting another replaces it without deleting it.
 */
#include "messagereporter.h"

namespace {
CMessageReporter* g_reporter = nullptr;
}

void SetMessageReporter(CMessageReporter* reporter) {
    g_reporter = reporter;
}

CMessageReporter* GetMessageReporter() {
    return g_reporter;
}
