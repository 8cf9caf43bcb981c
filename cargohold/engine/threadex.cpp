#include "threadex.h"

// The system thread. A joinable one is joined by Wait, so it has fully ended (toolkit bookkeeping included)
// before its owner goes away or the process exits.
class wxThreadExImpl : public wxThread {
public:
    wxThreadExImpl(wxThreadEx* owner, wxThreadKind kind) : wxThread(kind), m_owner(owner) {}

protected:
    ExitCode Entry() override { return m_owner->Entry(); }

private:
    wxThreadEx* m_owner;
};

wxThreadEx::wxThreadEx(wxThreadKind kind)
    : m_detached(kind == wxTHREAD_DETACHED), m_impl(new wxThreadExImpl(this, kind)) {}

wxThreadEx::~wxThreadEx() {
    if (m_started) {
        if (!m_detached) {
            Wait();
            delete m_impl;
        }
        // A running detached thread deletes itself.
        return;
    }
    // A created system thread waits to be run: Delete() wakes it and it ends without running the body.
    if (m_created) {
        m_impl->Delete();
        if (m_detached)
            return; // deletes itself
    }
    delete m_impl;
}

wxThreadError wxThreadEx::Create(unsigned int stackSize) {
    wxThreadError error = m_impl->Create(stackSize);
    if (error == wxTHREAD_NO_ERROR)
        m_created = true;
    return error;
}

wxThreadError wxThreadEx::Run() {
    wxThreadError error = m_impl->Run();
    if (error == wxTHREAD_NO_ERROR)
        m_started = true;
    return error;
}

wxThread::ExitCode wxThreadEx::Wait() {
    if (m_detached || !m_started)
        return reinterpret_cast<wxThread::ExitCode>(-1);
    if (!m_joined) {
        m_exitCode = m_impl->Wait();
        m_joined = true;
    }
    return m_exitCode;
}
