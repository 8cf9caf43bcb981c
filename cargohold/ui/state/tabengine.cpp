/*
 * Forwards each call of a connection tab to the one engine it owns, which is initialised on
 * construction with the receiver of its events.
 */
#include "state/tabengine.h"

#include "engine.h"

CWharfsideTabEngine::CWharfsideTabEngine(wxEvtHandler* receiver, COptionsBase* options)
    : m_engine(std::make_unique<CWharfsideEngine>()) {
    m_engine->Init(receiver, options);
}

// Defined here because the header only declares CWharfsideEngine, and unique_ptr needs the
// complete type to delete it.
CWharfsideTabEngine::~CWharfsideTabEngine() = default;

int CWharfsideTabEngine::Command(const CCommand& command) {
    return m_engine->Command(command);
}

bool CWharfsideTabEngine::IsBusy() const {
    return m_engine->IsBusy();
}

bool CWharfsideTabEngine::IsConnected() const {
    return m_engine->IsConnected();
}

CNotification* CWharfsideTabEngine::GetNextNotification() {
    return m_engine->GetNextNotification();
}

int CWharfsideTabEngine::CacheLookup(const CServerPath& path, CDirListing& listing) {
    return m_engine->CacheLookup(path, listing);
}

const wxObject* CWharfsideTabEngine::GetEventSource() const {
    return m_engine.get();
}
