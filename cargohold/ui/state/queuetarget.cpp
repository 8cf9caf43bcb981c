/*
 * Keeps one process-wide handler pointer, null until Register sets it; a later Register replaces
 * it, and null clears it.
 */
#include "state/queuetarget.h"

namespace {

CFailedEditUploads*& FailedEditUploads() {
    static CFailedEditUploads* handler = nullptr;
    return handler;
}

} // namespace

void CFailedEditUploads::Register(CFailedEditUploads* handler) {
    FailedEditUploads() = handler;
}

CFailedEditUploads* CFailedEditUploads::Registered() {
    return FailedEditUploads();
}
