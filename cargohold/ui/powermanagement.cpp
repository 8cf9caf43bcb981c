/*
 * Keeps one busy flag in a process-wide instance; Instance returns null before Create and after
 * Destroy.
 */
#include "powermanagement.h"

#include "options.h"

namespace {
CPowerManagement* instance = nullptr;
}

void CPowerManagement::Create(CMainFrame* frame) {
    if (!instance)
        instance = new CPowerManagement(frame);
}

void CPowerManagement::Destroy() {
    delete instance;
    instance = nullptr;
}

CPowerManagement* CPowerManagement::Instance() {
    return instance;
}

// A busy notice retries SetBusy until the option lets the flag be set; later busy notices change
// nothing.
void CPowerManagement::HandleStateEvent(bool busy) {
    if (!busy)
        SetIdle();
    else if (!m_busy)
        SetBusy();
}

void CPowerManagement::SetBusy() {
    COptions* options = COptions::Instance();
    if (!options || !options->GetOptionNumber(OPTION_PREVENT_IDLESLEEP))
        return;
    m_busy = true;
}

void CPowerManagement::SetIdle() {
    m_busy = false;
}
